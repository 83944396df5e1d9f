// Pieces of the URL parser that the URL pattern compiler reuses to canonicalise the fixed
// text of its component patterns exactly as URLs are canonicalised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/error.hpp"

namespace webshell::url_detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends `input` with every byte of `set` written as %XX ('%' itself is kept).
void percent_encode_into(std::string& out, std::string_view input, EncodeSet set);
std::string percent_encode(std::string_view input, EncodeSet set);
std::string percent_decode(std::string_view input);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// A scheme as the parser accepts it (ASCII letter, then letters, digits, "+", "-", "."), in
// lower case; none otherwise.
std::optional<std::string> canonical_scheme(std::string_view text);

// The serialised host: a domain in lower-case ASCII, a dotted IPv4 address or a bracketed
// IPv6 address for special schemes, an opaque percent-encoded host for the others.
Result<std::string> parse_host(std::string_view input, bool special);

// The serialised path of a hierarchical URL ("/a/b"), dot segments resolved. `input` is the
// text of the path alone (no query or fragment).
std::string parse_path(std::string_view input, bool special, bool file_scheme);

}  // namespace webshell::url_detail
