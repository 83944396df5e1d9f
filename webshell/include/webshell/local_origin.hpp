// The words of the shell's local asset origin, derived from the main executable's name.
#pragma once

#include <string>
#include <string_view>

namespace webshell {

// The scheme (served with the host "localhost") and a host name usable under any scheme.
std::string local_scheme_for(std::string_view main_binary_name);     // "Velnaris" -> "velnaris"
std::string local_host_name_for(std::string_view main_binary_name);  // -> "velnaris.localhost"

}  // namespace webshell
