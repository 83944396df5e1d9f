/*
 * Builds the French menu bar and carries out the commands chosen from it. construire_menu
 * assembles five submenus through sous_menu, which calls small item factories in turn, so the
 * caller gets either a complete bar or the first error. Custom items carry an id that comes back
 * through sur_evenement_menu and selects the command; the ids are literals written in both places
 * and must stay identical. Print, reload and zoom act on the window labelled LIBELLE_PRINCIPALE
 * and do nothing when it is absent. The current zoom factor is kept in the shared Zoom state,
 * behind a lock.
 */
#include "shell/menu.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "context/configuration.hpp"
#include "shell/etat.hpp"
#include "shell/fenetre_principale.hpp"
#include "shell/sortie.hpp"
#include "webshell/state.hpp"

namespace velnaris {

namespace {

using webshell::MenuItem;
using webshell::PredefinedItem;
using webshell::Result;
using webshell::Submenu;

Result<MenuItem> predefini(const webshell::App& app, PredefinedItem genre, std::string libelle) {
    return webshell::menu_item_predefined(app, genre, std::move(libelle));
}

// The id must match a branch of sur_evenement_menu byte for byte, otherwise choosing the item has
// no effect.
Result<MenuItem> element(const webshell::App& app, std::string id, std::string libelle, std::string_view raccourci) {
    return webshell::menu_item_custom(app, std::move(id), std::move(libelle), true, raccourci);
}

webshell::AboutMetadata a_propos() {
    webshell::AboutMetadata meta;
    meta.name = std::string(NOM_PRODUIT);
    meta.version = std::string(VERSION);
    meta.copyright = "© " + std::string(NOM_PRODUIT);
    return meta;
}

// Builds the items in order and then their submenu; the first failure is returned as is.
template <class... Fabriques>
Result<Submenu> sous_menu(const webshell::App& app, std::string libelle, Fabriques&&... fabriques) {
    std::vector<MenuItem> elements;
    std::optional<webshell::Error> erreur;
    // Once an error is stored, the remaining factories are skipped: no later item is created and
    // the first error is not overwritten. The comma fold below calls them left to right, which
    // sets the order of the items on screen.
    auto ajouter = [&](auto&& fabrique) {
        if (erreur) return;
        auto item = fabrique();
        if (!item) {
            erreur = item.error();
            return;
        }
        elements.push_back(std::move(*item));
    };
    (ajouter(fabriques), ...);
    if (erreur) return std::unexpected(*erreur);
    return webshell::submenu_with_items(app, std::move(libelle), true, std::move(elements));
}

// Without a window it returns before touching the state, so the stored factor does not drift from
// what is shown. Steps are clamped: at 1.9 "zoom-plus" gives 2.0 and a further one stays at 2.0;
// at 0.6 "zoom-moins" stays at 0.6.
void zoomer(const webshell::App& app, const std::string& id) {
    const auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE);
    if (!fenetre) return;
    auto facteur = webshell::app_state<Zoom>(app).facteur.lock();
    // The value kept for "zoom-normal", which matches neither branch below.
    double nouveau = 1.0;
    if (id == "zoom-plus")
        nouveau = std::min(*facteur + PAS_ZOOM, ZOOM_MAX);
    else if (id == "zoom-moins")
        nouveau = std::max(*facteur + (-PAS_ZOOM), ZOOM_MIN);
    *facteur = nouveau;
    // Posted while the lock is held, so the stored factor and the requests keep one order.
    (void)webshell::webview_set_zoom(*fenetre, nouveau);
}

}  // namespace

Result<MenuItem> element_tout_afficher(const webshell::App& app) {
    return predefini(app, PredefinedItem::ShowAll, "Tout afficher");
}

Result<webshell::Menu> construire_menu(const webshell::App& app) {
    // One factory is passed several times; each call makes a new separator item.
    auto separateur = [&] { return webshell::menu_separator(app); };
    auto application = sous_menu(
        app, "Velnaris",
        [&] { return webshell::menu_item_predefined(app, PredefinedItem::About, "À propos de Velnaris", a_propos()); },
        separateur, [&] { return predefini(app, PredefinedItem::Hide, "Masquer Velnaris"); },
        [&] { return predefini(app, PredefinedItem::HideOthers, "Masquer les autres"); },
        [&] { return element_tout_afficher(app); }, separateur,
        [&] { return element(app, "quitter", "Quitter Velnaris", "CmdOrCtrl+Q"); });
    // The error is wrapped again because Result<Submenu> and Result<Menu> are different types.
    // Returning here also means that the later submenus are not built.
    if (!application) return std::unexpected(application.error());

    auto fichier = sous_menu(
        app, "Fichier", [&] { return element(app, "imprimer", "Imprimer…", "CmdOrCtrl+P"); }, separateur,
        [&] { return predefini(app, PredefinedItem::CloseWindow, "Fermer la fenêtre"); });
    if (!fichier) return std::unexpected(fichier.error());

    auto edition = sous_menu(
        app, "Édition", [&] { return predefini(app, PredefinedItem::Undo, "Annuler"); },
        [&] { return predefini(app, PredefinedItem::Redo, "Rétablir"); }, separateur,
        [&] { return predefini(app, PredefinedItem::Cut, "Couper"); },
        [&] { return predefini(app, PredefinedItem::Copy, "Copier"); },
        [&] { return predefini(app, PredefinedItem::Paste, "Coller"); },
        [&] { return predefini(app, PredefinedItem::SelectAll, "Tout sélectionner"); });
    if (!edition) return std::unexpected(edition.error());

    auto presentation = sous_menu(
        app, "Présentation", [&] { return element(app, "recharger", "Recharger la page", "CmdOrCtrl+R"); }, separateur,
        [&] { return element(app, "zoom-normal", "Taille réelle", "CmdOrCtrl+0"); },
        [&] { return element(app, "zoom-plus", "Agrandir", "CmdOrCtrl+="); },
        [&] { return element(app, "zoom-moins", "Rétrécir", "CmdOrCtrl+-"); }, separateur,
        [&] { return predefini(app, PredefinedItem::Fullscreen, "Plein écran"); });
    if (!presentation) return std::unexpected(presentation.error());

    auto fenetre = sous_menu(
        app, "Fenêtre", [&] { return predefini(app, PredefinedItem::Minimize, "Réduire"); },
        [&] { return predefini(app, PredefinedItem::CloseWindow, "Fermer la fenêtre"); });
    if (!fenetre) return std::unexpected(fenetre.error());

    // Reached only when all five submenus exist; their order here is their order in the bar.
    return webshell::menu_with_items(app, {std::move(*application), std::move(*fichier), std::move(*edition),
                                           std::move(*presentation), std::move(*fenetre)});
}

// An id outside the branches below is ignored.
void sur_evenement_menu(const webshell::App& app, const std::string& id) {
    if (id == "quitter") {
        // The direct exit is taken only when demander_sortie returns false; on true, nothing more
        // is done here about leaving.
        if (!demander_sortie(app)) webshell::app_exit(app, 0);
    } else if (id == "imprimer") {
        if (const auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE))
            (void)webshell::webview_print(*fenetre);
    } else if (id == "recharger") {
        if (const auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE))
            (void)webshell::webview_eval_script(*fenetre, std::string(SCRIPT_RECHARGER));
    } else if (id == "zoom-plus" || id == "zoom-moins" || id == "zoom-normal") {
        zoomer(app, id);
    }
}

}  // namespace velnaris
