/*
 * Checks the French menu bar and what choosing its entries does to the main window. The layout
 * test walks the installed menu beside a table of expected items. The others send menu ids through
 * the harness, then read the recorded requests and the shared Zoom factor, which has to agree with
 * the last zoom sent to the window.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/etat.hpp"
#include "shell/menu.hpp"
#include "unit/appli_sans_ecran.hpp"

namespace velnaris {
namespace {

using test::AppliSansEcran;
using test::Demarrage;
using webshell::MenuItem;
using webshell::PredefinedItem;

// One expected menu entry. Which fields are compared depends on genre, so predefini can keep its
// default for custom items and separators, where it is never read.
struct Attendu {
    MenuItem::Kind genre;
    std::string libelle;
    std::string id;
    std::optional<std::string> raccourci;
    PredefinedItem predefini = PredefinedItem::About;
};

Attendu perso(std::string libelle, std::string id, std::string raccourci) {
    return {MenuItem::Kind::Custom, std::move(libelle), std::move(id), std::move(raccourci)};
}
Attendu predef(PredefinedItem genre, std::string libelle) {
    return {MenuItem::Kind::Predefined, std::move(libelle), "", std::nullopt, genre};
}
Attendu separateur() {
    return {MenuItem::Kind::Separator, "", "", std::nullopt};
}

TEST(MenuFrancais, FiveFrenchSubmenusInOrder) {
    const std::vector<std::pair<std::string, std::vector<Attendu>>> attendu = {
        {"Velnaris",
         {predef(PredefinedItem::About, "À propos de Velnaris"), separateur(),
          predef(PredefinedItem::Hide, "Masquer Velnaris"), predef(PredefinedItem::HideOthers, "Masquer les autres"),
          predef(PredefinedItem::ShowAll, "Tout afficher"), separateur(),
          perso("Quitter Velnaris", "quitter", "CmdOrCtrl+Q")}},
        {"Fichier",
         {perso("Imprimer…", "imprimer", "CmdOrCtrl+P"), separateur(),
          predef(PredefinedItem::CloseWindow, "Fermer la fenêtre")}},
        {"Édition",
         {predef(PredefinedItem::Undo, "Annuler"), predef(PredefinedItem::Redo, "Rétablir"), separateur(),
          predef(PredefinedItem::Cut, "Couper"), predef(PredefinedItem::Copy, "Copier"),
          predef(PredefinedItem::Paste, "Coller"), predef(PredefinedItem::SelectAll, "Tout sélectionner")}},
        {"Présentation",
         {perso("Recharger la page", "recharger", "CmdOrCtrl+R"), separateur(),
          perso("Taille réelle", "zoom-normal", "CmdOrCtrl+0"), perso("Agrandir", "zoom-plus", "CmdOrCtrl+="),
          perso("Rétrécir", "zoom-moins", "CmdOrCtrl+-"), separateur(),
          predef(PredefinedItem::Fullscreen, "Plein écran")}},
        {"Fenêtre",
         {predef(PredefinedItem::Minimize, "Réduire"), predef(PredefinedItem::CloseWindow, "Fermer la fenêtre")}},
    };
    AppliSansEcran appli;
    const auto menu = appli.harness.menu_installed();
    ASSERT_TRUE(menu);
    // Both size checks are ASSERTs because the loops index the expected and the actual lists with
    // the same counter.
    ASSERT_EQ(menu->submenus.size(), attendu.size());
    for (std::size_t s = 0; s < attendu.size(); ++s) {
        const auto& sous = menu->submenus[s];
        EXPECT_EQ(sous.label, attendu[s].first);
        EXPECT_TRUE(sous.enabled);
        ASSERT_EQ(sous.items.size(), attendu[s].second.size()) << sous.label;
        for (std::size_t i = 0; i < sous.items.size(); ++i) {
            const auto& item = sous.items[i];
            const auto& a = attendu[s].second[i];
            // Numbers items from 1, so a failure on the print entry is reported under "Fichier
            // #1".
            SCOPED_TRACE(sous.label + " #" + std::to_string(i + 1));
            EXPECT_EQ(item.kind, a.genre);
            // A separator is compared by kind alone, since it has no label or id worth checking.
            if (a.genre == MenuItem::Kind::Separator) continue;
            EXPECT_EQ(item.label, a.libelle);
            EXPECT_TRUE(item.enabled);
            if (a.genre == MenuItem::Kind::Custom) {
                EXPECT_EQ(item.id, a.id);
                // Shortcuts are compared once parsed, not as text, so another spelling of the same
                // keys would also match. The expected text must itself be readable, because the
                // result is dereferenced unchecked.
                EXPECT_EQ(item.accelerator, *webshell::Accelerator::parse(*a.raccourci));
            } else {
                EXPECT_EQ(item.predefined, a.predefini);
            }
        }
    }
    // The About entry has to stay first in the first submenu for this lookup to find its details.
    const auto& about = menu->submenus[0].items[0].about;
    ASSERT_TRUE(about);
    EXPECT_EQ(about->name, "Velnaris");
    EXPECT_EQ(about->version, "1.3.1");
    EXPECT_TRUE(about->copyright && !about->copyright->empty());
    // Fails if any of these optional details is filled in, so adding one means updating this line.
    EXPECT_FALSE(about->short_version || about->comments || about->license || about->website || about->credits);
    EXPECT_TRUE(about->authors.empty());
}

// Reads the recorded factors back as doubles, in the order they were sent.
std::vector<double> zooms(const AppliSansEcran& appli) {
    std::vector<double> out;
    for (const auto& arg : appli.args_de("zoom")) out.push_back(std::strtod(arg.c_str(), nullptr));
    return out;
}

// The factor moves by 0.1 and its rounding error is kept, so two steps up from 1.0 give
// 1.2000000000000002. The ends are clamped: a step up from 1.9000000000000008 gives exactly 2.0,
// and a step down from 0.6000000000000001 gives 0.6. A step taken at a limit still sends a
// request, hence the repeated last values.
TEST(Zoom, ExactFloatingPointSequences) {
    struct Cas {
        const char* nom;
        std::vector<std::string> avant;  // commands before the recorded ones
        std::vector<std::string> commandes;
        std::vector<double> attendu;
    };
    const std::vector<std::string> dix_plus(10, "zoom-plus");
    const std::vector<std::string> dix_moins(10, "zoom-moins");
    // Ten steps down from 2.0 end at 0.9999999999999992, not 1.0, so the closing zoom-normal shows
    // that actual size sets the factor outright instead of stepping to it. Rounding the factor to
    // tenths would break these lists.
    const std::vector<Cas> cas = {
        {"eleven up from 1.0",
         {},
         std::vector<std::string>(11, "zoom-plus"),
         {1.1, 1.2000000000000002, 1.3000000000000003, 1.4000000000000004, 1.5000000000000004, 1.6000000000000005,
          1.7000000000000006, 1.8000000000000007, 1.9000000000000008, 2.0, 2.0}},
        {"six down from 1.0",
         {},
         std::vector<std::string>(6, "zoom-moins"),
         {0.9, 0.8, 0.7000000000000001, 0.6000000000000001, 0.6, 0.6}},
        {"ten down from 2.0, then actual size",
         dix_plus,
         {"zoom-moins", "zoom-moins", "zoom-moins", "zoom-moins", "zoom-moins", "zoom-moins", "zoom-moins",
          "zoom-moins", "zoom-moins", "zoom-moins", "zoom-normal"},
         {1.9, 1.7999999999999998, 1.6999999999999997, 1.5999999999999996, 1.4999999999999996, 1.3999999999999995,
          1.2999999999999994, 1.1999999999999993, 1.0999999999999992, 0.9999999999999992, 1.0}},
    };
    for (const auto& c : cas) {
        AppliSansEcran appli;
        for (const auto& id : c.avant) appli.harness.menu(id);
        // Drops the requests made while reaching the starting factor, so that zooms sees just the
        // commands under test.
        appli.harness.clear_requests();
        for (const auto& id : c.commandes) appli.harness.menu(id);
        EXPECT_EQ(zooms(appli), c.attendu) << c.nom;
        // The stored factor must equal the last one sent, or the next step would start from the
        // wrong value.
        EXPECT_EQ(*webshell::app_state<Zoom>(appli.app).facteur.lock(), c.attendu.back()) << c.nom;
    }
}

// The factor is first set to 1.5, away from its initial 1.0, so that even a reset by zoom-normal
// would show. No command may change it when there is no window to apply it to.
TEST(Zoom, WithoutMainWindowTheFactorStays) {
    AppliSansEcran appli(Demarrage::SansFenetre);
    *webshell::app_state<Zoom>(appli.app).facteur.lock() = 1.5;
    for (auto id : {"zoom-plus", "zoom-moins", "zoom-normal", "imprimer", "recharger"}) appli.harness.menu(id);
    EXPECT_EQ(*webshell::app_state<Zoom>(appli.app).facteur.lock(), 1.5);
    EXPECT_TRUE(appli.harness.requests().empty());
}

TEST(SurEvenementMenu, PrintAndReload) {
    AppliSansEcran appli;
    appli.harness.menu("imprimer");
    appli.harness.menu("recharger");
    // Reloading is done by evaluating a script in the page, so it is recorded as eval rather than
    // as an operation of its own.
    EXPECT_EQ(appli.ops_des_fenetres(), (std::vector<std::string>{"print", "eval"}));
    EXPECT_EQ(appli.args_de("eval"), std::vector<std::string>{std::string(SCRIPT_RECHARGER)});
    // Pins the script's length, so an edit to the constant fails here even though the line above
    // compares it with itself.
    EXPECT_EQ(SCRIPT_RECHARGER.size(), 75u);
}

// Ids are matched exactly: a different case, a trailing space or a mere beginning such as "zoom"
// must not trigger anything.
TEST(SurEvenementMenu, OtherIdsDoNothing) {
    AppliSansEcran appli;
    for (auto id : {"Quitter", "QUITTER", "Zoom-Plus", "imprimer ", "", "zoom", "fermer"}) appli.harness.menu(id);
    // Lets queued work run first, so that a delayed exit or request would be seen by the checks
    // below.
    appli.harness.run_pending();
    EXPECT_TRUE(appli.harness.requests().empty());
    EXPECT_EQ(appli.harness.exit_code(), std::nullopt);
    EXPECT_EQ(*webshell::app_state<Zoom>(appli.app).facteur.lock(), 1.0);
}

}  // namespace
}  // namespace velnaris
