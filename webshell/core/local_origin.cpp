/*
 * Derives the application's URL scheme and host name from its binary name, dropping unsuitable
 * characters and lowering the rest: "My_App 2" gives "myapp2" and "myapp2.localhost".
 */
#include <cctype>
#include <string>

#include "webshell/app.hpp"

namespace webshell {

std::string local_scheme_for(std::string_view main_binary_name) {
    std::string scheme;
    for (char c : main_binary_name) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')
            scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

std::string local_host_name_for(std::string_view main_binary_name) {
    return local_scheme_for(main_binary_name) + ".localhost";
}

}  // namespace webshell
