// The program's compiled-in identity and settings.
#pragma once

#include <string_view>

namespace velnaris {

inline constexpr std::string_view NOM_PRODUIT = "Velnaris";
inline constexpr std::string_view NOM_EXECUTABLE = "Velnaris";
// The version of project() in CMakeLists.txt.
inline constexpr std::string_view VERSION = VELNARIS_VERSION;
inline constexpr std::string_view IDENTIFIANT = "fr.velnaris.mac";
// The service's domain: lower case, ASCII, no port (a build setting).
inline constexpr std::string_view DOMAINE_SERVICE = VELNARIS_DOMAIN;
// Base64 of the updater's minisign public-key file (a build setting).
inline constexpr std::string_view CLE_PUBLIQUE_MISE_A_JOUR = VELNARIS_UPDATER_PUBKEY;
// The main window's label: every handler that acts on the main window finds it again by
// this label, and it is the one window that pages may call commands from.
inline constexpr std::string_view LIBELLE_PRINCIPALE = "principale";
inline constexpr std::string_view CHEMIN_MANIFESTE_MISE_A_JOUR = "/telechargements/windows/latest.json";

}  // namespace velnaris
