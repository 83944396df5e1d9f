// The GTK 3 + WebKitGTK backend.
#pragma once

#include <memory>

#include "webshell/backend.hpp"

namespace webshell::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace webshell::gtk
