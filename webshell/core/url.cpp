// A parser for absolute URLs that follows the WHATWG URL parsing rules (without a base URL),
// so that what the program compares — scheme, host, port, path — is what the web view
// itself sees for the same text.
#include "webshell/url.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "url_internal.hpp"
#include "webshell/text.hpp"

namespace webshell {
namespace url_detail {
namespace {

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// The caller must have checked is_ascii_hex; other characters give meaningless values.
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return to_lower(c) - 'a' + 10;
}

bool in_set(unsigned char c, EncodeSet set) {
    // Controls, DEL and non-ASCII bytes are encoded in every set. The switch below only adds the
    // printable characters of each set.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        // Differs from Query only by the apostrophe, which is encoded in the queries of special
        // schemes.
        case EncodeSet::SpecialQuery:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
                   c == '{' || c == '}';
        case EncodeSet::Userinfo:
            // Extends the path set with the characters that separate parts of an authority, so a
            // user name holding "@" or ":" cannot be taken for the delimiters.
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
                   c == '\\' || c == ']' || c == '|';
    }
    return true;
}

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Domains are stricter than opaque hosts. A "%" here is one that survived percent-decoding, so it
// does not belong to a valid escape in the input.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 -----------------------------------------------------------------------------

// One dotted part: decimal, 0x-hexadecimal or 0-octal. None when it is not a number;
// values beyond 32 bits are clamped so that the range checks still refuse them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    // "0x" alone leaves no digits after the prefix and counts as zero. A single "0" has only one
    // character and is read as decimal.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        // A digit outside the radix makes the part invalid: "08" is octal by its leading zero, and
        // 8 is no octal digit.
        if (digit < 0) return std::nullopt;
        // The cap of 2^40 lies above the largest limit parse_ipv4 tests, 2^32, so a capped value
        // is still refused. It also keeps the multiplication from overflowing for a part of any
        // length.
        value = std::min<std::uint64_t>(value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit),
                                        std::uint64_t{1} << 40);
    }
    return value;
}

// Keeps empty parts: "1.2." gives "1", "2" and "", and an empty text gives one empty part. The
// result therefore has at least one element, which lets callers use back().
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Decides whether a host must be read as IPv4. Only the last part counts, after one trailing dot
// is ignored, so "example.1" is sent to parse_ipv4 and refused there instead of passing as a name.
bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return fail("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    // The last part fills all the bytes the earlier ones leave. With two parts it may go up to
    // 2^24 - 1, with four up to 255.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// ---- IPv6 -----------------------------------------------------------------------------

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    // Index of the first piece after "::", or empty when none was seen. It marks where the pieces
    // are split once parsing ends.
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reading past the end gives NUL, which allows looking ahead without a bounds check. Input can
    // hold a real NUL too, so the end itself is tested through `p`.
    auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
    auto bad = [] { return fail("invalid IPv6 address"); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad();
        p += 2;
        // The "::" takes up one piece here, and the final shift widens it to as many zeros as
        // needed.
        compress = ++piece;
    }
    while (p < input.size()) {
        if (piece == 8) return bad();
        if (at(p) == ':') {
            // A second "::" would leave the lengths of the two gaps undetermined.
            if (compress) return bad();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < input.size() && is_ascii_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.' && p < input.size()) {
            if (length == 0) return bad();
            // The digits just read as hexadecimal belong to a dotted IPv4 tail, so the position
            // goes back and they are read again as decimal.
            p -= length;
            // The tail fills two pieces, so it can start at index 6 at the latest.
            if (piece > 6) return bad();
            int numbers_seen = 0;
            while (p < input.size()) {
                std::optional<unsigned> v4;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return bad();
                }
                if (p >= input.size() || !is_ascii_digit(at(p))) return bad();
                while (p < input.size() && is_ascii_digit(at(p))) {
                    unsigned n = static_cast<unsigned>(at(p) - '0');
                    if (!v4)
                        v4 = n;
                    else if (*v4 == 0)
                        return bad();
                    else
                        v4 = *v4 * 10 + n;
                    if (*v4 > 255) return bad();
                    ++p;
                }
                // Two numbers share a piece: 1 and 2 give 1 * 0x100 + 2 = 0x0102. The index moves
                // on after the second and the fourth.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return bad();
            break;
        } else if (p < input.size() && at(p) == ':') {
            ++p;
            // A single colon must be followed by something, so "1:" fails. In "1::" the second
            // colon is still ahead and starts the compression.
            if (p >= input.size()) return bad();
        } else if (p < input.size()) {
            return bad();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first, leaving zeros in between. For
        // "::1" the 1 sits at index 1 with `compress` 1, so one swap takes it to index 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad();
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written "::".
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
    // the first of two equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // The piece before has already written one colon, so a second one completes "::". At
            // index 0 nothing precedes it and both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned v = address[i];
        // The do loop writes at least one digit, so zero becomes "0", and it adds no leading
        // zeros.
        do {
            piece.insert(piece.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// Gives the lower-case ASCII form of a host name, so that equal names compare equal. ASCII names
// are only lower-cased, and others go through GLib's IDNA conversion, which returns null when it
// fails.
Result<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string lower = domain;
        std::transform(lower.begin(), lower.end(), lower.begin(), to_lower);
        return lower;
    }
    // A NUL would cut the name short for the IDNA conversion.
    if (!is_utf8(domain) || domain.find('\0') != std::string::npos) return fail("invalid host");
    gchar* converted = g_hostname_to_ascii(domain.c_str());
    if (converted == nullptr) return fail("invalid host");
    std::string result(converted);
    // The converted name belongs to the caller and must be released with g_free, after it has been
    // copied.
    g_free(converted);
    std::transform(result.begin(), result.end(), result.begin(), to_lower);
    return result;
}

// Path segments "." and "..", also in their percent-encoded spellings.
bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
    if (s == "..") return true;
    // Four characters cover the mixed spellings ".%2e" and "%2e.", and six the fully encoded
    // "%2e%2e".
    if (s.size() == 4 && s[0] == '.') return is_single_dot(s.substr(1));
    if (s.size() == 4 && s[3] == '.') return is_single_dot(s.substr(0, 3));
    return s.size() == 6 && is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
}
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

}  // namespace

void percent_encode_into(std::string& out, std::string_view input, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            // "%" is in none of the sets, so escapes already in the input pass through and are not
            // encoded twice. Code that means a literal "%" has to write "%25" itself, as
            // from_file_path does.
            out += ch;
        }
    }
}

std::string percent_encode(std::string_view input, EncodeSet set) {
    std::string out;
    percent_encode_into(out, input, set);
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Only complete escapes are decoded. "%41" gives "A", while "%4" and "%zz" stay as
        // written.
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Other schemes have no default port, "file" included, so parse_port keeps whatever port is given
// for them.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// A scheme starts with a letter, followed by letters, digits, "+", "-" or ".". It is returned in
// lower case, because the later comparisons are exact.
std::optional<std::string> canonical_scheme(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
    std::string out;
    for (char c : text) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        out += to_lower(c);
    }
    return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        // The opening bracket alone satisfies neither test, and checking the size here keeps the
        // subtraction below from wrapping around.
        if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address");
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(address.error());
        return serialize_ipv6(*address);
    }
    // For other schemes the host is opaque: no decoding, lower-casing or IPv4 reading, just a
    // check for forbidden characters and escaping of controls and non-ASCII bytes.
    if (!special) {
        for (char c : input)
            if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return fail("invalid host");
        return percent_encode(input, EncodeSet::C0Control);
    }
    // Decoding comes before the conversion and the checks, so an escaped delimiter is seen as what
    // it is: "a%2Fb" becomes "a/b" and is refused by the loop below.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii;
    if (ascii->empty()) return fail("empty host");
    for (char c : *ascii)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail("invalid host");
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

std::string parse_path(std::string_view input, bool special, bool file_scheme) {
    auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
    std::vector<std::string> segments;
    std::size_t p = 0;
    // The leading separator is skipped because the output puts a "/" before each segment. An empty
    // input still gives one empty segment, so the result is "/".
    if (!input.empty() && is_separator(input[0])) p = 1;
    std::string buffer;
    // Runs one step past the last character, so the final segment is handled by the same branch as
    // those that end at a separator.
    for (;; ++p) {
        bool end = p >= input.size();
        if (end || is_separator(input[p])) {
            if (is_double_dot(buffer)) {
                // ".." must not remove the drive letter of a file URL: "/C:/.." becomes "/C:/".
                bool keep_drive =
                    file_scheme && segments.size() == 1 && is_normalized_windows_drive_letter(segments[0]);
                if (!segments.empty() && !keep_drive) segments.pop_back();
                // A dot segment at the end leaves an empty segment, which keeps the trailing
                // slash: "/a/b/.." gives "/a/" and not "/a".
                if (end) segments.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (end) segments.emplace_back();
            } else {
                // The old "C|" spelling is rewritten to "C:", only as the first segment, so that
                // the drive test above recognises it.
                if (file_scheme && segments.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                segments.push_back(buffer);
            }
            buffer.clear();
            if (end) break;
        } else {
            // Encoding single bytes is enough, since each byte of a multi-byte character is
            // escaped separately.
            percent_encode_into(buffer, input.substr(p, 1), EncodeSet::Path);
        }
    }
    std::string out;
    for (const auto& segment : segments) out += "/" + segment;
    return out;
}

}  // namespace url_detail

using namespace url_detail;

namespace {

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string preprocess(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view text, std::string_view scheme) {
    // A colon with nothing after it is allowed and means no port.
    if (text.empty()) return std::optional<std::uint16_t>{};
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fail("invalid port");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit refuses large values before the 32-bit number can overflow.
        // Leading zeros are harmless: "0080" is 80.
        if (value > 65535) return fail("invalid port");
    }
    auto port = static_cast<std::uint16_t>(value);
    if (default_port(scheme) == port) return std::optional<std::uint16_t>{};
    return std::optional<std::uint16_t>{port};
}

}  // namespace

// Splits the text from the outside in: scheme, fragment, query, then authority and path by the
// kind of scheme. `url` is filled along the way but returned only on success, so callers never get
// a half-parsed one.
Result<Url> Url::parse(std::string_view raw) {
    const std::string input = preprocess(raw);
    std::string_view rest = input;

    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return fail("not an absolute URL");
    auto scheme = canonical_scheme(rest.substr(0, colon));
    if (!scheme) return fail("not an absolute URL");
    rest.remove_prefix(colon + 1);

    Url url;
    url.scheme_ = *scheme;
    const bool special = is_special_scheme(url.scheme_);
    const bool file = url.scheme_ == "file";
    auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };

    // The fragment and then the query are cut off first: neither can hold the other's start.
    std::string_view fragment_text, query_text;
    bool has_fragment = false, has_query = false;
    // The first "#" ends everything before it, so a "?" after it belongs to the fragment. In
    // "a:b#c?d" there is no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment_text = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        // Kept apart from the text, because "x:y#" has an empty fragment, which is not the same as
        // having none and is written back with its "#".
        has_fragment = true;
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        query_text = rest.substr(question + 1);
        rest = rest.substr(0, question);
        has_query = true;
    }

    auto parse_authority = [&](std::string_view authority) -> Result<void> {
        // The last "@" ends the credentials, and earlier ones become part of them as "%40". In
        // "a@b@host" the user is "a%40b" and the host is "host".
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            auto userinfo = authority.substr(0, at);
            // The first colon separates the name from the password, so later colons belong to the
            // password. An empty password is stored as none.
            auto separator = userinfo.find(':');
            url.username_ = percent_encode(userinfo.substr(0, separator), EncodeSet::Userinfo);
            if (separator != std::string_view::npos) {
                auto password = percent_encode(userinfo.substr(separator + 1), EncodeSet::Userinfo);
                if (!password.empty()) url.password_ = password;
            }
            authority.remove_prefix(at + 1);
            if (authority.empty()) return fail("credentials without a host");
        }
        std::size_t port_start = std::string_view::npos;
        // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the one after
        // "]" starts the port.
        bool in_brackets = false;
        for (std::size_t i = 0; i < authority.size(); ++i) {
            if (authority[i] == '[') in_brackets = true;
            if (authority[i] == ']') in_brackets = false;
            if (authority[i] == ':' && !in_brackets) {
                port_start = i;
                break;
            }
        }
        auto host_text = authority.substr(0, port_start);
        if (host_text.empty() && (special || port_start != std::string_view::npos)) return fail("missing host");
        auto host = parse_host(host_text, special);
        if (!host) return std::unexpected(host.error());
        url.host_ = *host;
        if (port_start != std::string_view::npos) {
            auto port = parse_port(authority.substr(port_start + 1), url.scheme_);
            if (!port) return std::unexpected(port.error());
            url.port_ = *port;
        }
        return {};
    };

    if (file) {
        url.host_ = "";
        if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
            rest.remove_prefix(2);
            std::size_t end = 0;
            while (end < rest.size() && !is_separator(rest[end])) ++end;
            auto host_text = rest.substr(0, end);
            if (is_windows_drive_letter(host_text)) {
                // "file://C:/x": the drive letter is the path's first segment.
                url.path_ = parse_path(rest, true, true);
            } else {
                if (!host_text.empty()) {
                    auto host = parse_host(host_text, true);
                    if (!host) return std::unexpected(host.error());
                    // "localhost" and an empty host mean the same machine, and storing both as
                    // empty makes such URLs equal.
                    url.host_ = *host == "localhost" ? "" : *host;
                }
                url.path_ = parse_path(rest.substr(end), true, true);
            }
        } else {
            url.path_ = parse_path(rest, true, true);
        }
    } else if (special) {
        while (!rest.empty() && is_separator(rest[0])) rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        if (auto done = parse_authority(rest.substr(0, end)); !done) return std::unexpected(done.error());
        url.path_ = parse_path(rest.substr(end), true, false);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // min turns a failed search (npos) into the end of the text. Only "/" ends the authority
        // here, as a backslash is an ordinary character outside the special schemes.
        auto end = std::min(rest.find('/'), rest.size());
        if (auto done = parse_authority(rest.substr(0, end)); !done) return std::unexpected(done.error());
        auto path = rest.substr(end);
        // Outside the special schemes an empty path stays empty, where parse_path would return
        // "/".
        url.path_ = path.empty() ? "" : parse_path(path, false, false);
    } else if (rest.starts_with("/")) {
        url.path_ = parse_path(rest, false, false);
    } else {
        // An opaque path ("mailto:a@b.fr", "about:blank"): kept as written, controls escaped.
        url.path_ = percent_encode(rest, EncodeSet::C0Control);
    }
    url.has_authority_ = url.host_.has_value();

    if (has_query) url.query_ = percent_encode(query_text, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    if (has_fragment) url.fragment_ = percent_encode(fragment_text, EncodeSet::Fragment);
    return url;
}

Result<Url> Url::from_file_path(std::string_view absolute_path) {
    if (absolute_path.empty() || absolute_path.front() != '/') return fail("not an absolute path");
    // A NUL is refused early, as it could not be part of a file name and would otherwise be
    // written as "%00".
    if (absolute_path.find('\0') != std::string_view::npos) return fail("path holds a NUL byte");
    std::string text = "file://";
    for (char c : absolute_path) {
        // '%' and '\' would read back as an escape and a separator.
        if (c == '%' || c == '\\')
            text += c == '%' ? "%25" : "%5C";
        else
            percent_encode_into(text, std::string_view(&c, 1), EncodeSet::Path);
    }
    return parse(text);
}

// Joins the stored parts, which are already encoded, without encoding them again.
std::string Url::to_string() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        // A password may come without a name, which gives ":secret@host", so either one is enough
        // for the "@".
        if (!username_.empty() || password_) {
            out += username_;
            if (password_) out += ":" + *password_;
            out += "@";
        }
        out += *host_;
        if (port_) out += ":" + std::to_string(*port_);
    } else if (path_.starts_with("//")) {
        // Keeps a path that begins with "//" from reading back as an authority.
        out += "/.";
    }
    out += path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

std::optional<std::string> Url::to_file_path() const {
    // Only a file URL on this machine names a local path; one with another host gives nothing.
    if (scheme_ != "file" || (host_ && !host_->empty() && *host_ != "localhost")) return std::nullopt;
    auto path = percent_decode(path_);
    // The check comes after decoding, because "%00" turns into a NUL only then and would cut the
    // path short in C functions.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

}  // namespace webshell
