// The content type under which the shell serves an embedded file.
#pragma once

#include <string_view>

namespace webshell {

// By the path's extension, case-insensitively; text types are UTF-8. Unknown or missing
// extensions are served as "application/octet-stream".
const char* content_type_for_path(std::string_view path);

}  // namespace webshell
