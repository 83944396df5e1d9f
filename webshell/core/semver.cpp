/*
 * Parses version texts strictly, writes them back and puts them in a total order. Parsing cuts the
 * text from the right, build metadata first, then the pre-release, and what remains must be
 * exactly three numbers. Identifiers are kept as text, so writing a parsed version gives back the
 * text it came from. Comparison goes through the numbers, the pre-release and the build metadata
 * in turn and stops at the first difference.
 */
#include "webshell/semver.hpp"

#include <algorithm>
#include <charconv>

namespace webshell {
namespace {

// Plain ASCII ranges, so the result depends neither on the locale nor on the sign of char.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// Accepts 0 to 18446744073709551615 without leading zeros: "0" passes, "01" does not. Digits are
// checked first, so a from_chars failure can only mean overflow.
Result<std::uint64_t> parse_number(std::string_view text) {
    if (!is_numeric(text)) return fail("version number expected");
    if (text.size() > 1 && text[0] == '0') return fail("leading zero in a version number");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return fail("version number too large");
    return value;
}

// Splits at dots and refuses empty parts, so "", "a..b" and "a." all fail. Only a pre-release
// forbids leading zeros: "007" is valid as build metadata, and "0a" is valid in both as it is not
// a number.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char))
            return fail("invalid version identifier");
        if (pre_release && is_numeric(part) && part.size() > 1 && part[0] == '0')
            return fail("leading zero in a pre-release number");
        identifiers.emplace_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return identifiers;
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers; digits-only
// texts of different lengths compare by length, as they have no leading zeros in a
// pre-release (build metadata may have them, then the text decides).
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_num = is_numeric(a), b_num = is_numeric(b);
    if (a_num && b_num) {
        // Numbers are compared as text without leading zeros, so they may be longer than any
        // integer type: "10" beats "9" by length. All zeros trim to "0".
        auto trim = [](const std::string& s) {
            auto first = s.find_first_not_of('0');
            return first == std::string::npos ? std::string_view("0") : std::string_view(s).substr(first);
        };
        auto ta = trim(a), tb = trim(b);
        if (ta.size() != tb.size()) return ta.size() <=> tb.size();
        if (auto c = ta.compare(tb); c != 0) return c <=> 0;
        // Equal values with different zeros still differ: "007" sorts before "7", so only
        // identical texts compare equal.
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    // Byte order, so upper case sorts before lower case: "RC" comes before "beta".
    return a.compare(b) <=> 0;
}

// The first differing identifier decides; if one list is the start of the other, the shorter ranks
// lower, as "alpha" before "alpha.1".
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    // An empty `out` marks the first part. This works because parsed identifiers are never empty;
    // an empty first part would lose its dot.
    for (const auto& part : parts) out += (out.empty() ? "" : ".") + part;
    return out;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    SemVer version;
    // The plus is looked for first because build metadata may contain dashes: in "1.2.3+a-b" the
    // dash must not start a pre-release. Likewise the first dash ends the numbers, and later ones
    // belong to the pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build) return std::unexpected(build.error());
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), true);
        if (!pre) return std::unexpected(pre.error());
        version.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return fail("a version has three numbers");
        auto number = parse_number(text.substr(0, dot));
        if (!number) return std::unexpected(number.error());
        *fields[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + join(pre);
    if (!build.empty()) out += "+" + join(build);
    return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A release ranks above every pre-release of the same numbers.
    if (pre.empty() != other.pre.empty())
        return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(pre, other.pre); c != 0) return c;
    // Build metadata does not make a version newer; it only keeps distinct versions apart.
    if (build.empty() != other.build.empty())
        return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_lists(build, other.build);
}

}  // namespace webshell
