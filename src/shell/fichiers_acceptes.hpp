// Which documents the page accepts, and the launch arguments that name such documents.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnaris {

inline constexpr std::array<std::string_view, 16> EXTENSIONS_ACCEPTEES = {
    "docx", "doc", "pdf", "zip",  "xlsx", "xlsm", "xls",  "csv",
    "eml",  "msg", "jpg", "jpeg", "png",  "heic", "webp", "txt",
};

// True when the final component's extension, lower-cased, is one of EXTENSIONS_ACCEPTEES.
bool extension_acceptee(std::string_view chemin);

// True when `chemin` names an existing regular file (links followed; any error is no).
bool est_fichier_regulier(const std::string& chemin);

// The accepted regular files named by `args` (program path first, skipped), in order.
// Relative paths are joined onto `cwd` when one is given.
std::vector<std::string> fichiers_des_arguments(const std::vector<std::string>& args,
                                                const std::optional<std::string>& cwd);

}  // namespace velnaris
