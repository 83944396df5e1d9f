/*
 * Turns a launch into a configured webshell::Builder, which the caller then builds and runs. The
 * facilities and the setup hook are moved out of the Lancement, which is why it is taken by value.
 */
#include "main/assemblage.hpp"

#include <optional>
#include <utility>

#include "shell/etat.hpp"
#include "shell/fichiers_acceptes.hpp"
#include "shell/menu.hpp"
#include "shell/remise.hpp"
#include "webshell/facilities.hpp"

namespace velnaris {

std::vector<std::unique_ptr<webshell::Facility>> facilites_du_programme() {
    std::vector<std::unique_ptr<webshell::Facility>> facilites;
    facilites.push_back(webshell::single_instance(sur_seconde_instance));
    facilites.push_back(webshell::window_state({".window-state.json", webshell::STATE_ALL}));
    facilites.push_back(webshell::opener());
    facilites.push_back(webshell::dialog());
    facilites.push_back(webshell::updater());
    return facilites;
}

webshell::Builder assembler(Lancement lancement) {
    webshell::Builder builder;
    // Keeps the vector's order and leaves null pointers behind in it.
    for (auto& facilite : lancement.facilites) builder.plugin(std::move(facilite));

    // Only EnAttente starts with content; PagePrete and Remise both start false, meaning no page
    // loaded and no delivery scheduled.
    builder.manage_emplace<EnAttente>(fichiers_des_arguments(lancement.arguments, std::nullopt));
    builder.manage_emplace<PagePrete>();
    builder.manage_emplace<Remise>();

    builder.on_menu_event(sur_evenement_menu);
    builder.setup(std::move(lancement.installation));
    return builder;
}

}  // namespace velnaris
