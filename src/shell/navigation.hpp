// What the main web view may show, the page's two special paths, and links handed to the
// system.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "webshell/window.hpp"

namespace velnaris {

// Set when the page consents to an update restart; cleared by the update flow before it asks.
extern std::atomic<bool> MISE_A_JOUR_CONSENTIE;

// The page's two special paths on the service's origin.
inline constexpr std::string_view CHEMIN_QUITTER = "/__quitter";
inline constexpr std::string_view CHEMIN_MISE_A_JOUR = "/__mise_a_jour";

// "https://" + the service's domain + "/".
std::string url_site();

// Asks the page whether it may quit (velnarisPeutQuitter, absent meaning yes) and on yes
// navigates to `chemin` (one of the special paths) on the service's origin.
std::string script_accord_page(std::string_view chemin);

// True when the URL may be shown in the main web view (only scheme and host are looked at).
bool origine_autorisee(const webshell::Url& url);

// The main web view's navigation handler: false cancels the navigation.
bool sur_navigation(const webshell::App& app, const webshell::Url& url);

// The main web view's new-window handler.
webshell::NewWindowResponse sur_nouvelle_fenetre(const webshell::App& app, const webshell::Url& url,
                                                 webshell::WindowFeatures features);

// Hands web and mail links to the desktop's default application; other schemes are dropped.
void ouvrir_dehors(const webshell::App& app, const webshell::Url& url);

}  // namespace velnaris
