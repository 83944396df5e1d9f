/*
 * Turns a suggested name into one plain path component, then finds a path for it that the caller's
 * exists test reports as free.
 */
#include "download_path.hpp"

namespace webshell {

std::string download_file_name(std::string_view suggested) {
    while (!suggested.empty() && suggested.back() == '/') suggested.remove_suffix(1);
    // Trailing slashes are already gone here, so "a/b/" yields "b" and not an empty name.
    if (auto slash = suggested.rfind('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    if (suggested.empty() || suggested == "." || suggested == "..") return "download";
    return std::string(suggested);
}

std::string free_download_path(std::string_view folder, std::string_view file_name,
                               const std::function<bool(const std::string&)>& exists) {
    std::string base(folder);
    if (base.empty() || base.back() != '/') base += '/';
    std::string candidate = base + std::string(file_name);
    if (!exists(candidate)) return candidate;

    // "report.pdf" -> "report", ".pdf"; a leading dot names a file, not an extension.
    std::string_view stem = file_name, extension;
    // Only the last dot splits the name: "archive.tar.gz" becomes "archive.tar (1).gz". For
    // ".profile" the dot is at position 0, the extension stays empty and the result is ".profile
    // (1)".
    if (auto dot = file_name.rfind('.'); dot != std::string_view::npos && dot != 0) {
        stem = file_name.substr(0, dot);
        extension = file_name.substr(dot);
    }
    // Numbering starts at 1 and ends only when exists returns false, so a test that is always true
    // would never let this return.
    for (unsigned long n = 1;; ++n) {
        candidate = base + std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
        if (!exists(candidate)) return candidate;
    }
}

}  // namespace webshell
