#include "shell/fichiers_acceptes.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "shell/chemins.hpp"
#include "webshell/text.hpp"

namespace velnaris {

bool extension_acceptee(std::string_view chemin) {
    return extension_parmi(chemin, EXTENSIONS_ACCEPTEES);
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
        // Arguments are texts: one that is not UTF-8 names no file, at start-up as in the
        // message of a later launch (which carries it emptied).
        if (!webshell::is_utf8(argument)) continue;
        std::string chemin = argument;
        if (cwd && !cwd->empty() && !argument.starts_with('/'))
            chemin = cwd->ends_with('/') ? *cwd + argument : *cwd + "/" + argument;
        if (est_fichier_regulier(chemin) && extension_acceptee(chemin)) fichiers.push_back(std::move(chemin));
    }
    return fichiers;
}

}  // namespace velnaris
