/*
 * Creates the main window and ties it to the rest of the program. configurer_application() runs as
 * the setup hook: it installs the menu, registers the zoom state, creates the window from
 * config_principale(), then adjusts it and starts the update flow. The window's callbacks forward
 * to the navigation, download and page-load handlers, each holding its own copy of the app handle.
 * Failing to build or install the menu, or to create the window, stops the setup; later requests
 * are best effort.
 */
#include "shell/fenetre_principale.hpp"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "context/configuration.hpp"
#include "shell/etat.hpp"
#include "shell/menu.hpp"
#include "shell/mise_a_jour.hpp"
#include "shell/navigation.hpp"
#include "shell/remise.hpp"
#include "shell/telechargements.hpp"
#include "webshell/runtime.hpp"
#include "webshell/state.hpp"

namespace velnaris {

namespace {

webshell::WindowConfig config_principale(const webshell::App& app,
                                         const std::shared_ptr<TelechargementsEnCours>& telechargements) {
    webshell::WindowConfig config;
    config.label = std::string(LIBELLE_PRINCIPALE);
    config.url = "index.html";
    config.title = std::string(NOM_PRODUIT);
    config.inner_size = {1320, 880};
    config.min_size = webshell::LogicalSize{820, 560};
    config.background_color = FOND_CLAIR;
    config.center = true;
    // The page is drawn under the title bar; only the window's buttons stand over it.
    config.title_bar_style = webshell::TitleBarStyle::Overlay;
    config.hidden_title = true;
    config.traffic_light_position = webshell::LogicalPosition{18, 24};
    config.webview_background_color = FOND_CLAIR;
    config.initialization_scripts = {{script_demarrage(), webshell::ScriptFrames::MainFrameOnly}};
    // Dropped files are the page's business: the shell must not take them first.
    config.drag_drop_handler = false;

    config.on_navigation = [app](const webshell::Url& url) { return sur_navigation(app, url); };
    config.on_new_window = [app](const webshell::Url& url, webshell::WindowFeatures features) {
        return sur_nouvelle_fenetre(app, url, features);
    };
    // The closure holds a share of the download table, so the table lives on after
    // configurer_application() has returned.
    config.on_download = [app, telechargements](const webshell::WebviewWindow& fenetre,
                                                webshell::DownloadEvent& evenement) {
        return sur_telechargement(*telechargements, app, fenetre, evenement);
    };
    config.on_page_load = [app](const webshell::WebviewWindow& fenetre, const webshell::Url& url,
                                webshell::PageLoadEvent evenement) {
        sur_chargement_page(app, fenetre, url, evenement);
    };
    return config;
}

}  // namespace

std::string script_demarrage() {
    std::string script = "window.velnarisApp = { version: \"";
    // VERSION goes between the quotes as it stands, so it must hold no character that needs
    // escaping in a script string.
    script += VERSION;
    script += "\", plateforme: \"mac\" }; window.velnarisSite = ";
    // dump() writes the address as a quoted and escaped JSON string, which is also a valid script
    // literal; no quotes are added by hand.
    script += nlohmann::json(url_site()).dump();
    script += ';';
    return script;
}

void ajuster_a_l_ecran(const webshell::WebviewWindow& fenetre) {
    const auto moniteur = webshell::window_current_monitor(fenetre);
    const auto exterieur = webshell::window_outer_size(fenetre);
    // The monitor query can fail or succeed with no monitor, hence the two tests before the double
    // dereference below.
    if (!moniteur || !*moniteur || !exterieur) return;
    const webshell::Monitor& ecran = **moniteur;
    // Both sizes are compared as they come, before any scaling; a window that fits exactly is left
    // alone.
    if (exterieur->width <= ecran.work_size.width && exterieur->height <= ecran.work_size.height) return;
    // Dividing by the scale factor gives logical pixels, then the margin comes off each dimension
    // once. A 2880 x 1800 work area at scale 2 is 1440 x 900 logical, so the window is asked to
    // become 1400 x 860.
    const webshell::LogicalSize taille{
        static_cast<double>(ecran.work_size.width) / ecran.scale_factor - MARGE_ECRAN,
        static_cast<double>(ecran.work_size.height) / ecran.scale_factor - MARGE_ECRAN,
    };
    (void)webshell::window_set_size(fenetre, taille);
    (void)webshell::window_center(fenetre);
}

void appliquer_apparence_sombre(const webshell::WebviewWindow& fenetre) {
    const auto theme = webshell::window_theme(fenetre);
    // The window is created with the light background, so a light theme, or one that cannot be
    // read, needs no change.
    if (!theme || *theme != webshell::Theme::Dark) return;
    // The web view is changed only if the window accepted the colour, so a refusal leaves both
    // light.
    if (webshell::window_set_background_color(fenetre, FOND_SOMBRE))
        (void)webshell::webview_set_background_color(fenetre, FOND_SOMBRE);
}

void sur_evenement_fenetre(const webshell::WebviewWindow& fenetre, const webshell::WindowEvent& evenement) {
    if (evenement.kind != webshell::WindowEvent::Kind::CloseRequested) return;
    // The close is cancelled before the window is hidden, so the window and its page survive and
    // ramener() can show them again.
    webshell::close_request_prevent(evenement);
    (void)webshell::window_hide(fenetre);
}

webshell::Result<void> configurer_application(const webshell::App& app) {
    auto menu = construire_menu(app);
    // Returning the error here means no window is created without its menu.
    if (!menu) return std::unexpected(menu.error());
    if (auto installe = webshell::app_set_menu(app, std::move(*menu)); !installe)
        return std::unexpected(installe.error());

    (void)webshell::app_manage_emplace<Zoom>(app, 1.0);

    auto telechargements = std::make_shared<TelechargementsEnCours>();

    auto fenetre = webshell::webview_window_create(app, config_principale(app, telechargements));
    if (!fenetre) return std::unexpected(fenetre.error());

    // Fitting needs an existing window, since it reads the window's monitor and outer size.
    ajuster_a_l_ecran(*fenetre);
    appliquer_apparence_sombre(*fenetre);

    (void)webshell::window_on_event(*fenetre, [principale = *fenetre](const webshell::WindowEvent& evenement) {
        sur_evenement_fenetre(principale, evenement);
    });

    (void)webshell::app_spawn(app, [copie = app] { flux_mise_a_jour(copie); });
    // Success is reported whatever becomes of the spawned update flow.
    return {};
}

void ramener(const webshell::WebviewWindow& fenetre, Reduite reduite) {
    // Under Laisser, no request to restore is made, so a minimised window gets only the show and
    // focus requests.
    if (reduite == Reduite::Restaurer) (void)webshell::window_unminimize(fenetre);
    (void)webshell::window_show(fenetre);
    (void)webshell::window_set_focus(fenetre);
}

}  // namespace velnaris
