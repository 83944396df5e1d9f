/*
 * Checks how the main window is set up, fitted to its monitor, turned dark and hidden on close,
 * without a real screen. Apart from the script text check, the tests build an AppliSansEcran,
 * whose harness holds the window's state and records the requests made to it. The table-driven
 * tests build a new application for each row, change the state the row needs, call one function
 * and then read the recorded requests back by operation name. A list of requests that stays empty
 * is therefore as much a result as one that is filled.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/etat.hpp"
#include "shell/fenetre_principale.hpp"
#include "unit/appli_sans_ecran.hpp"

namespace velnaris {
namespace {

using test::AppliSansEcran;
using test::avec_domaine;
using webshell::Monitor;
using webshell::PhysicalSize;

// The text is compared exactly, so a change of version, platform or even spacing in the script has
// to be made here too.
TEST(ScriptDemarrage, ExactText) {
    EXPECT_EQ(script_demarrage(), avec_domaine("window.velnarisApp = { version: \"1.3.1\", plateforme: \"mac\" }; "
                                               "window.velnarisSite = \"https://{d}/\";"));
}

TEST(ConfigurerApplication, MainWindowSettings) {
    AppliSansEcran appli;
    // ASSERT ends the test here, because every check on config below needs the window to exist.
    ASSERT_TRUE(appli.harness.has_window("principale"));
    const auto& config = appli.harness.window("principale").config;
    EXPECT_EQ(config.label, "principale");
    EXPECT_EQ(config.url, "index.html");
    EXPECT_EQ(config.title, "Velnaris");
    EXPECT_EQ(config.inner_size, (webshell::LogicalSize{1320, 880}));
    EXPECT_EQ(config.min_size, (webshell::LogicalSize{820, 560}));
    EXPECT_EQ(config.background_color, (webshell::Rgba{245, 245, 247, 255}));
    EXPECT_EQ(config.webview_background_color, (webshell::Rgba{245, 245, 247, 255}));
    EXPECT_TRUE(config.center);
    // Only Visible is ruled out, so the test does not pin which other style is chosen.
    EXPECT_NE(config.title_bar_style, webshell::TitleBarStyle::Visible);
    EXPECT_TRUE(config.hidden_title);
    EXPECT_EQ(config.traffic_light_position, (webshell::LogicalPosition{18, 24}));
    EXPECT_FALSE(config.drag_drop_handler);
    EXPECT_TRUE(config.resizable && config.decorations && config.visible && config.focused);
    // The count must hold before entry 0 is read, and it also shows that no second script is
    // injected.
    ASSERT_EQ(config.initialization_scripts.size(), 1u);
    EXPECT_EQ(config.initialization_scripts[0].source, script_demarrage());
    EXPECT_EQ(config.initialization_scripts[0].frames, webshell::ScriptFrames::MainFrameOnly);
    // These handlers are only checked for being set; none of them is called here.
    EXPECT_TRUE(config.on_navigation && config.on_new_window && config.on_download && config.on_page_load);
    EXPECT_TRUE(appli.harness.menu_installed());
    // The guard returned by lock() lives until the end of the statement, so the factor is read
    // while the lock is held.
    EXPECT_EQ(*webshell::app_state<Zoom>(appli.app).facteur.lock(), 1.0);
}

TEST(ConfigurerApplication, FitsThenDarkensInThatOrder) {
    // The callback gives the harness a 1024x700 monitor, smaller than the configured 1320x880
    // window, and a dark theme, so that start-up has to both shrink and darken.
    AppliSansEcran appli(test::Demarrage::AvecFenetre, [](webshell::headless::Harness& h) {
        h.set_monitors({Monitor{"petit", {}, {1024, 700}, {}, {1024, 700}, 1.0}});
        h.set_theme(webshell::Theme::Dark);
    });
    std::vector<std::string> ops;
    // Other start-up requests are left out, so the test fixes the relative order of these four and
    // nothing else.
    for (const auto& r : appli.requetes_demarrage)
        if (r.op == "size" || r.op == "center" || r.op == "background" || r.op == "webview_background")
            ops.push_back(r.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"size", "center", "background", "webview_background"}));
}

// The two rows also show the order of the steps: a menu failure leaves neither menu nor window,
// while a window failure leaves the menu already installed.
TEST(ConfigurerApplication, AFailedStepStopsTheSetupWithItsError) {
    struct Cas {
        const char* nom;
        // A pointer to a harness member function, so each row can name the failure it switches on.
        void (webshell::headless::Harness::*echec)(bool);
        bool menu_installe;
    };
    const std::vector<Cas> cas = {
        {"menu", &webshell::headless::Harness::set_menu_fails, false},
        {"window", &webshell::headless::Harness::set_window_creation_fails, true},
    };
    for (const auto& c : cas) {
        // Starts without the main window, so that the call below is the one that tries to create
        // it, after the failure has been armed.
        AppliSansEcran appli(test::Demarrage::SansFenetre);
        (appli.harness.*c.echec)(true);
        const auto issue = configurer_application(appli.app);
        // Must stop on success, because error() is read on the next line.
        ASSERT_FALSE(issue) << c.nom;
        EXPECT_FALSE(issue.error().display().empty()) << c.nom;
        EXPECT_FALSE(appli.harness.has_window("principale")) << c.nom;
        EXPECT_EQ(appli.harness.menu_installed().has_value(), c.menu_installe) << c.nom;
    }
}

// "WxH" as recorded, read back as two numbers.
std::optional<std::pair<double, double>> taille_demandee(const AppliSansEcran& appli) {
    const auto tailles = appli.args_de("size");
    // No size request gives nullopt, which is what the rows without a resize expect.
    if (tailles.empty()) return std::nullopt;
    char* fin = nullptr;
    const double w = std::strtod(tailles.back().c_str(), &fin);
    // For "1240x760" the first strtod stops at the x and leaves fin on it, so fin + 1 is where the
    // height starts.
    return std::pair{w, std::strtod(fin + 1, nullptr)};
}

// When either dimension overflows, both are set again, to the work area divided by the scale, less
// 40. With scale 2, an outer size of 2640x1760 exceeds 2560x1600, giving 2560 / 2 - 40 = 1240 and
// 1600 / 2 - 40 = 760. An outer size equal to the work area is left alone.
TEST(AjusterALEcran, OnlyWhenTheOuterSizeOverflowsTheWorkArea) {
    struct Cas {
        const char* nom;
        std::optional<Monitor> moniteur;
        PhysicalSize exterieur;
        // nullopt stands for no resize, and then no centring either.
        std::optional<std::pair<double, double>> attendu;
    };
    const auto ecran = [](std::uint32_t w, std::uint32_t h, double echelle) {
        return Monitor{"m", {}, {w, h}, {}, {w, h}, echelle};
    };
    // The pairs are compared as exact doubles, so for the fractional scale the recorded text must
    // keep enough digits to read back as the same value.
    const std::vector<Cas> cas = {
        {"fits", ecran(1600, 1000, 1), {1320, 908}, std::nullopt},
        {"scale 2 overflow", ecran(2560, 1600, 2), {2640, 1760}, std::pair{1240.0, 760.0}},
        {"only the height", ecran(1600, 800, 1), {1320, 908}, std::pair{1560.0, 760.0}},
        {"only the width", ecran(1300, 1000, 1), {1320, 908}, std::pair{1260.0, 960.0}},
        {"equal to the work area", ecran(1320, 908, 1), {1320, 908}, std::nullopt},
        {"fractional scale", ecran(1000, 700, 1.5), {1320, 908}, std::pair{1000 / 1.5 - 40, 700 / 1.5 - 40}},
        {"no monitor", std::nullopt, {5000, 5000}, std::nullopt},
    };
    for (const auto& c : cas) {
        AppliSansEcran appli;
        auto& etat = appli.harness.window("principale");
        // State is changed after start-up and just before the call, so the result depends on this
        // row's monitor and outer size.
        etat.monitor = c.moniteur;
        etat.outer_size = c.exterieur;
        ajuster_a_l_ecran(appli.principale());
        EXPECT_EQ(taille_demandee(appli), c.attendu) << c.nom;
        EXPECT_EQ(appli.args_de("center").size(), c.attendu ? 1u : 0u) << c.nom;
    }
}

TEST(AppliquerApparenceSombre, DarkTurnsBothBlackLightLeavesThem) {
    struct Cas {
        const char* nom;
        webshell::Theme theme;
        std::vector<std::string> echecs;
        // How many times the webview is expected to be painted black; 0 when the window's own
        // colour was refused, since that failure stops the second step.
        std::size_t vues_noircies;
    };
    const std::vector<Cas> cas = {
        {"dark", webshell::Theme::Dark, {}, 1},
        {"light", webshell::Theme::Light, {}, 0},
        {"dark, window colour refused", webshell::Theme::Dark, {"background"}, 0},
    };
    for (const auto& c : cas) {
        AppliSansEcran appli;
        auto& etat = appli.harness.window("principale");
        etat.theme = c.theme;
        etat.failing_ops = c.echecs;
        appliquer_apparence_sombre(appli.principale());
        // A count of 0 makes an empty list, so one comparison covers both the painted and the
        // untouched case.
        const std::vector<std::string> noir(c.vues_noircies, "0,0,0,255");
        EXPECT_EQ(appli.args_de("webview_background"), noir) << c.nom;
        // The refused row is skipped, so the test says nothing about whether a refused request is
        // still recorded.
        if (c.echecs.empty()) {
            EXPECT_EQ(appli.args_de("background"), noir) << c.nom;
        }
    }
}

// The window has to outlive the close request: it still exists, is no longer visible, and hide is
// the sole window operation recorded.
TEST(SurEvenementFenetre, CloseIsPreventedThenTheWindowHidden) {
    AppliSansEcran appli;
    appli.harness.close_requested("principale");
    appli.harness.run_pending();
    EXPECT_TRUE(appli.harness.has_window("principale"));
    EXPECT_FALSE(appli.harness.window("principale").visible);
    EXPECT_EQ(appli.ops_des_fenetres(), std::vector<std::string>{"hide"});
}

TEST(SurEvenementFenetre, OtherEventsDoNothing) {
    using Kind = webshell::WindowEvent::Kind;
    AppliSansEcran appli;
    for (auto kind : {Kind::Moved, Kind::Resized, Kind::Focused, Kind::ScaleFactorChanged, Kind::ThemeChanged,
                      Kind::DragDrop, Kind::Destroyed}) {
        webshell::WindowEvent evenement;
        evenement.kind = kind;
        sur_evenement_fenetre(appli.principale(), evenement);
        // A handler that prevented closing for every kind of event would fail here.
        EXPECT_FALSE(evenement.close_prevented());
    }
    // Checked once after the loop, so a single stray request from any of the seven kinds fails the
    // test.
    EXPECT_TRUE(appli.harness.requests().empty());
}

}  // namespace
}  // namespace velnaris
