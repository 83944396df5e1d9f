// Building short texts (messages, recorded arguments) without a formatting library.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <system_error>

namespace webshell::detail {

// The shortest text that reads back as the same double ("1", "1.1", "0.6").
inline std::string number_text(double value) {
    char buffer[64];
    auto [end, failed] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return failed == std::errc() ? std::string(buffer, end) : std::string("nan");
}

template <class T>
void append_text(std::string& out, const T& part) {
    if constexpr (std::same_as<T, bool>) {
        out += part ? "true" : "false";
    } else if constexpr (std::floating_point<T>) {
        out += number_text(static_cast<double>(part));
    } else if constexpr (std::integral<T>) {
        out += std::to_string(part);
    } else {
        out += std::string_view(part);
    }
}

template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (append_text(out, parts), ...);
    return out;
}

}  // namespace webshell::detail
