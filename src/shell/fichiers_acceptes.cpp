#include "shell/fichiers_acceptes.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <glib.h>

namespace velnaris {

namespace {

// The text after the last "." of the final component; none for "", "/", "..", ".name".
std::optional<std::string_view> extension_de(std::string_view chemin) {
    while (chemin.size() > 1 && chemin.back() == '/') chemin.remove_suffix(1);
    const auto barre = chemin.rfind('/');
    const std::string_view nom = barre == std::string_view::npos ? chemin : chemin.substr(barre + 1);
    if (nom.empty() || nom == "." || nom == "..") return std::nullopt;
    const auto point = nom.rfind('.');
    if (point == std::string_view::npos || point == 0) return std::nullopt;
    return nom.substr(point + 1);
}

}  // namespace

bool extension_acceptee(std::string_view chemin) {
    const auto extension = extension_de(chemin);
    if (!extension) return false;
    if (!g_utf8_validate(extension->data(), static_cast<gssize>(extension->size()), nullptr)) return false;
    gchar* bas = g_utf8_strdown(extension->data(), static_cast<gssize>(extension->size()));
    const std::string_view minuscule(bas);
    const bool acceptee =
        std::find(EXTENSIONS_ACCEPTEES.begin(), EXTENSIONS_ACCEPTEES.end(), minuscule) != EXTENSIONS_ACCEPTEES.end();
    g_free(bas);
    return acceptee;
}

bool est_fichier_regulier(const std::string& chemin) {
    struct stat info {};
    return !chemin.empty() && ::stat(chemin.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> fichiers_des_arguments(const std::vector<std::string>& args,
                                                const std::optional<std::string>& cwd) {
    std::vector<std::string> fichiers;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& argument = args[i];
        if (!argument.empty() && argument.front() == '-') continue;
        std::string chemin = argument;
        if (cwd && !cwd->empty() && !argument.starts_with('/'))
            chemin = cwd->ends_with('/') ? *cwd + argument : *cwd + "/" + argument;
        if (est_fichier_regulier(chemin) && extension_acceptee(chemin)) fichiers.push_back(std::move(chemin));
    }
    return fichiers;
}

}  // namespace velnaris
