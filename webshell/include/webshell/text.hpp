// Text and byte helpers that the shell and the program share, each defined once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace webshell {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
[[nodiscard]] bool is_utf8(std::string_view text);

// Full Unicode lower-casing of valid UTF-8 text (a letter may change its length).
[[nodiscard]] std::string utf8_lower(std::string_view text);

// Length of the padded Base64 text of `bytes` bytes.
[[nodiscard]] constexpr std::size_t base64_length(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// Standard Base64 with padding, written at `out`, which holds base64_length(bytes.size())
// characters; returns the end of what was written. Text encoded in pieces whose sizes are
// multiples of 3 joins up into the text of the whole.
char* base64_encode(std::span<const std::uint8_t> bytes, char* out);

// Appends the Base64 text of `bytes` to `out`, encoded in place.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);

// Writes all of `bytes` to `fd`, across short writes and interruptions: 0, or the errno of
// the write that failed (ENOSPC when the device took nothing more).
[[nodiscard]] int write_all(int fd, std::string_view bytes);

// The whole content of the regular file at `path`, or none: for anything else in its place
// (a directory, a pipe, a device), for a read error, and for a file past `limit` bytes. It
// never waits for a writer and never reads past the limit, whatever size the file claims.
[[nodiscard]] std::optional<std::string> read_small_file(const std::string& path, std::size_t limit);

}  // namespace webshell
