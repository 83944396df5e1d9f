// Where a download lands when nobody chose its destination.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace webshell {

// The file name a server suggested, reduced to a plain final component: directories are
// dropped and names that would walk out of the folder ("", ".", "..") become "download".
std::string download_file_name(std::string_view suggested);

// `folder` joined with `file_name`, or, when that file exists, with the first free numbered
// form ("name (1).ext", "name (2).ext", ...), so that a download never overwrites a file.
std::string free_download_path(std::string_view folder, std::string_view file_name,
                               const std::function<bool(const std::string&)>& exists);

}  // namespace webshell
