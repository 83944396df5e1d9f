// The permission manifests of every group of native commands that the shell could offer.
#pragma once

#include "webshell/acl.hpp"

namespace velnaris {

webshell::acl::ManifestMap manifestes_permissions();

}  // namespace velnaris
