// Errors of the shell: a display text that dialogs and messages quote as it is.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace webshell {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}

    // The text shown to the user (dialogs, the start-up failure message).
    [[nodiscard]] const std::string& display() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace webshell
