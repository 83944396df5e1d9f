/*
 * Picks a MIME type for a path by cutting out the text from its last dot, lowering it and
 * comparing it with a fixed table, falling back to a generic binary type when nothing matches.
 */
#include "content_type.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace webshell {

const char* content_type_for_path(std::string_view path) {
    struct Entry {
        std::string_view extension;
        const char* type;
    };
    static constexpr Entry TYPES[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
    };
    auto dot = path.rfind('.');
    // The dot must lie in the last path component: in "v1.2/readme" a slash follows the last dot,
    // so the file counts as having no extension.
    if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
        std::string extension(path.substr(dot));
        // The table holds lower-case extensions and the comparison is exact, so ".PNG" must be
        // lowered before it can match.
        std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto& entry : TYPES)
            if (entry.extension == extension) return entry.type;
    }
    return "application/octet-stream";
}

}  // namespace webshell
