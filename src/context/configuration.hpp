// The program's compiled-in identity and settings.
#pragma once

#include <string_view>

namespace velnaris {

inline constexpr std::string_view NOM_PRODUIT = "Velnaris";
inline constexpr std::string_view NOM_EXECUTABLE = "Velnaris";
inline constexpr std::string_view VERSION = "1.3.1";
inline constexpr std::string_view IDENTIFIANT = "fr.velnaris.mac";
// The service's domain: lower case, ASCII, no port (a build setting).
inline constexpr std::string_view DOMAINE_SERVICE = VELNARIS_DOMAIN;
// Base64 of the updater's minisign public-key file (a build setting).
inline constexpr std::string_view CLE_PUBLIQUE_MISE_A_JOUR = VELNARIS_UPDATER_PUBKEY;
inline constexpr std::string_view CHEMIN_MANIFESTE_MISE_A_JOUR = "/telechargements/windows/latest.json";

}  // namespace velnaris
