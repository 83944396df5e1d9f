// The main window and the setup hook that wires the program into the running shell.
#pragma once

#include <string>
#include <string_view>

#include "context/configuration.hpp"
#include "webshell/window.hpp"

namespace velnaris {

// Logical pixels taken off each side of the work area when the window does not fit on it.
inline constexpr double MARGE_ECRAN = 40.0;

inline constexpr webshell::Rgba FOND_CLAIR{245, 245, 247, 255};
inline constexpr webshell::Rgba FOND_SOMBRE{0, 0, 0, 255};

// The start-up script of every page of the main frame: the program's globals for the page.
std::string script_demarrage();

// The setup hook: menu, zoom state, main window, fit, appearance, close handling, updates.
webshell::Result<void> configurer_application(const webshell::App& app);

// Resizes and centres the window when its outer size overflows its monitor's work area.
void ajuster_a_l_ecran(const webshell::WebviewWindow& fenetre);

// Under a dark appearance, turns the window's background (and then the web view's) black.
void appliquer_apparence_sombre(const webshell::WebviewWindow& fenetre);

// The main window's event handler: a close request only hides the window.
void sur_evenement_fenetre(const webshell::WebviewWindow& fenetre, const webshell::WindowEvent& evenement);

// Whether bringing a window forward also restores it when it is minimised.
enum class Reduite { Restaurer, Laisser };

// Brings a window forward: restored first when asked, then shown, then focused; each request
// is only posted and its failure ignored.
void ramener(const webshell::WebviewWindow& fenetre, Reduite reduite);

}  // namespace velnaris
