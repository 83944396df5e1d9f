// The allowed-command table: which page origin may call which native command of the shell.
#pragma once

#include <string_view>

#include "webshell/acl.hpp"
#include "webshell/error.hpp"

namespace velnaris {

// Expands the program's grants through `manifestes`; fails when a grant names a permission
// that no manifest holds or when a URL pattern formed from `domaine` does not compile.
webshell::Result<webshell::acl::CommandTable> commandes_autorisees(const webshell::acl::ManifestMap& manifestes,
                                                                   std::string_view domaine);

}  // namespace velnaris
