/*
 * Reads names and extensions off path text alone. The views returned point into the caller's text,
 * which must outlive them.
 */
#include "shell/chemins.hpp"

#include <algorithm>

#include "webshell/text.hpp"

namespace velnaris {

std::optional<std::string_view> dernier_composant(std::string_view chemin) {
    for (;;) {
        while (!chemin.empty() && chemin.back() == '/') chemin.remove_suffix(1);
        if (chemin.empty()) return std::nullopt;
        const auto barre = chemin.rfind('/');
        const std::string_view nom = barre == std::string_view::npos ? chemin : chemin.substr(barre + 1);
        if (nom == "..") return std::nullopt;
        if (nom != ".") return nom;
        // Drops a final "." and goes round again: "a/b/." becomes "a/b/", then "a/b", and yields
        // "b".
        chemin.remove_suffix(1);
    }
}

std::optional<std::string_view> extension(std::string_view chemin) {
    const auto nom = dernier_composant(chemin);
    if (!nom) return std::nullopt;
    const auto point = nom->rfind('.');
    // ".profile" has no extension, while "a." has an empty one.
    if (point == std::string_view::npos || point == 0) return std::nullopt;
    return nom->substr(point + 1);
}

bool extension_parmi(std::string_view chemin, std::span<const std::string_view> liste) {
    const auto suffixe = extension(chemin);
    if (!suffixe || !webshell::is_utf8(*suffixe)) return false;
    // Only the suffix is lower-cased, so the entries of `liste` must already be in lower case.
    const std::string minuscule = webshell::utf8_lower(*suffixe);
    return std::find(liste.begin(), liste.end(), minuscule) != liste.end();
}

}  // namespace velnaris
