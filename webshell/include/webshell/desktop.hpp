// The desktop's services: its default applications, and the user's folders.
#pragma once

#include <string>

#include "webshell/app_handle.hpp"
#include "webshell/error.hpp"

namespace webshell {

// Hands a URL or a file to the desktop's default application, and waits until it is handed.
Result<void> opener_open_url(const App& app, const std::string& url);
Result<void> opener_open_path(const App& app, const std::string& path);

// The user's application-data directory joined with the identifier.
Result<std::string> path_app_data_dir(const App& app);
// The configuration directory joined with the identifier.
Result<std::string> path_app_config_dir(const App& app);
// The user's Downloads folder.
Result<std::string> path_download_dir(const App& app);

}  // namespace webshell
