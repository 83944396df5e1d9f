// The French menu bar and the commands of its own items.
#pragma once

#include <string>
#include <string_view>

#include "webshell/menu.hpp"

namespace velnaris {

inline constexpr double PAS_ZOOM = 0.1;
inline constexpr double ZOOM_MIN = 0.6;
inline constexpr double ZOOM_MAX = 2.0;

// Reloads through the page's own reload when it has one, so that it keeps what it holds.
inline constexpr std::string_view SCRIPT_RECHARGER =
    "window.rechargerSansPerte ? window.rechargerSansPerte() : location.reload()";

// The predefined "show all applications" item.
webshell::Result<webshell::MenuItem> element_tout_afficher(const webshell::App& app);

// The whole menu bar: five submenus, items built in order, the bar last.
webshell::Result<webshell::Menu> construire_menu(const webshell::App& app);

// The menu-event handler: the program's six item ids, compared byte for byte.
void sur_evenement_menu(const webshell::App& app, const std::string& id);

}  // namespace velnaris
