// URL patterns: a constructor string is split into its eight components, each component
// pattern is parsed into parts (fixed text, wildcards, named and regexp groups with their
// modifiers), the fixed text is canonicalised the way URLs are, and the parts become one
// anchored regular expression per component.
#include "webshell/url_pattern.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <regex>
#include <vector>

#include "url_internal.hpp"

namespace webshell {
namespace {

using url_detail::EncodeSet;

// Sizes the arrays that hold one entry per URL component. They are indexed with index_of and no
// bounds check, so every UrlComponent value has to stay below this count.
constexpr std::size_t COMPONENT_COUNT = 8;
constexpr std::size_t index_of(UrlComponent c) {
    return static_cast<std::size_t>(c);
}

// ---- Code points ----------------------------------------------------------------------

// Decodes the UTF-8 code point at `at`; a malformed byte stands for itself (non-ASCII).
char32_t code_point_at(std::string_view s, std::size_t at, std::size_t& next) {
    auto b = static_cast<unsigned char>(s[at]);
    // The lead byte alone gives the expected length: 0xC3 shifted right by 5 is 0x6, so two bytes.
    // A stray continuation byte such as 0x80 fits none of the forms and counts as one.
    std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut short by the end of the input is read as a single byte, so nothing past the
    // view is touched. `at` itself must be inside the input.
    if (at + length > s.size()) length = 1;
    gunichar c = length == 1 ? b : g_utf8_get_char_validated(s.data() + at, static_cast<gssize>(length));
    // GLib reports an invalid sequence as -1 and an incomplete one as -2. Falling back to one byte
    // keeps `next` moving forward, which the callers' loops need in order to end.
    if (length > 1 && (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2))) {
        length = 1;
        c = b;
    }
    next = at + length;
    return c;
}

// Decides where a ":name" stops. The tokenizer reads names with it and generate_pattern_string
// uses it to see whether following text would be absorbed into a name, so both must share the same
// rule.
bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == '$' || c == '_') return true;
    if (c < 0x80) {
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return first ? alpha : alpha || (c >= '0' && c <= '9');
    }
    // The zero-width non-joiner and joiner may continue a name but not start one.
    if (!first && (c == 0x200C || c == 0x200D)) return true;
    switch (g_unichar_type(c)) {
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_LETTER_NUMBER:
            return true;
        // Marks, decimal digits and connector punctuation are accepted only after the first
        // character, the same way ASCII digits are.
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_CONNECT_PUNCTUATION:
            return !first;
        default:
            return false;
    }
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// ---- Tokenizer ------------------------------------------------------------------------

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };
enum class Policy { Strict, Lenient };

// `value` leaves out the syntax around the text: no colon for a Name, no parentheses for a Regexp,
// no backslash for an EscapedChar. `index` does point at that syntax, so cutting the input between
// two token indexes loses nothing.
struct Token {
    TokenType type;
    std::size_t index;  // byte offset of the token in the input
    std::string value;
};

// Deeper nesting of groups inside a regexp group is refused: far more than any real pattern
// needs, far less than what exhausts the stack.
constexpr int MAX_GROUP_DEPTH = 64;

// Bytes of one component's regular expression: well below what exhausts the stack of a
// thread of the default size, under the sanitizers too.
constexpr std::size_t MAX_REGEXP_LENGTH = 8192;

// A repetition count ("{n}", "{n,m}") of more digits than any useful count: the matcher's
// compiler reads it into a signed integer without checking for overflow.
bool has_oversized_count(std::string_view regexp) {
    // Nine digits reach at most 999999999, which fits a 32-bit signed integer; ten might not.
    constexpr std::size_t MAX_COUNT_DIGITS = 9;
    bool in_class = false;
    for (std::size_t i = 0; i < regexp.size(); ++i) {
        const char c = regexp[i];
        // A brace that is escaped or inside a character class is literal text and starts no count,
        // so both cases are stepped over.
        if (c == '\\') {
            ++i;
        } else if (in_class) {
            in_class = c != ']';
        } else if (c == '[') {
            in_class = true;
        } else if (c == '{') {
            std::size_t digits = 0;
            for (std::size_t j = i + 1; j < regexp.size() && (is_ascii_digit(regexp[j]) || regexp[j] == ','); ++j) {
                // The comma restarts the tally because each bound is a number of its own:
                // "{12,345}" counts 1, 2, 0, 1, 2, 3 and passes.
                digits = regexp[j] == ',' ? 0 : digits + 1;
                if (digits > MAX_COUNT_DIGITS) return true;
            }
        }
    }
    return false;
}

// Makes one pass from left to right and closes the list with an End token placed at the input's
// length. Both parsers depend on that last token: one to know it has finished, the other to answer
// lookups past the end. Only Strict can make it fail.
Result<std::vector<Token>> tokenize(std::string_view input, Policy policy) {
    std::vector<Token> tokens;
    std::size_t index = 0;
    // `index` still marks the start of the token when it is stored, so it may only move
    // afterwards. The value has its own range because names, groups and escapes drop part of their
    // text.
    auto add = [&](TokenType type, std::size_t next, std::size_t value_start, std::size_t value_length) {
        tokens.push_back({type, index, std::string(input.substr(value_start, value_length))});
        index = next;
    };
    auto add_default = [&](TokenType type, std::size_t next) { add(type, next, index, next - index); };
    // Strict parsing refuses; lenient parsing keeps the text as an invalid character.
    auto error = [&](std::size_t next, std::size_t value_start) -> bool {
        if (policy == Policy::Strict) return false;
        // For a ':' or '(' the callers pass the position just after that character, so it alone
        // becomes the invalid token and the text behind it is tokenized afresh.
        add(TokenType::InvalidChar, next, value_start, next - value_start);
        return true;
    };
    while (index < input.size()) {
        std::size_t next = 0;
        char32_t c = code_point_at(input, index, next);
        if (c == '*') {
            add_default(TokenType::Asterisk, next);
        } else if (c == '+' || c == '?') {
            add_default(TokenType::OtherModifier, next);
        } else if (c == '\\') {
            if (next >= input.size()) {
                if (!error(next, index)) return fail("a pattern ends with a lone backslash");
                continue;
            }
            std::size_t escaped = next;
            // Reads a whole code point, so an escaped multi-byte character stays in one token.
            code_point_at(input, escaped, next);
            add(TokenType::EscapedChar, next, escaped, next - escaped);
        } else if (c == '{') {
            add_default(TokenType::Open, next);
        } else if (c == '}') {
            add_default(TokenType::Close, next);
        } else if (c == ':') {
            // Takes the longest run of name characters: ":id.html" gives the name "id" and leaves
            // ".html" as text. In ":8080" the first character is a digit, so there is no name and
            // the colon is an error or an invalid character.
            std::size_t position = next, start = next;
            while (position < input.size()) {
                std::size_t after = 0;
                char32_t n = code_point_at(input, position, after);
                if (!is_valid_name_code_point(n, position == start)) break;
                position = after;
            }
            if (position <= start) {
                if (!error(start, index)) return fail("a pattern has a group name missing after ':'");
                continue;
            }
            add(TokenType::Name, position, start, position - start);
        } else if (c == '(') {
            // The opening parenthesis is already consumed, so the depth starts at 1 and the group
            // ends when it falls to 0. Character classes are not tracked here: an unescaped ')'
            // inside "[...]" counts as well.
            int depth = 1;
            std::size_t position = next, start = next;
            const char* failed = nullptr;
            constexpr const char* invalid = "a pattern has an invalid regular expression group";
            while (position < input.size()) {
                std::size_t after = 0;
                char32_t n = code_point_at(input, position, after);
                // A leading '?' would merge with the parenthesis that generate_regexp puts before
                // the value and change the kind of group, so "(?:x)" is refused at the top level.
                // Non-ASCII text is refused anywhere in the group.
                if (n >= 0x80 || (position == start && n == '?')) {
                    failed = invalid;
                    break;
                }
                if (n == '\\') {
                    if (position + 1 >= input.size()) {
                        failed = invalid;
                        break;
                    }
                    // The position is passed by value and the result by reference, so `after` can
                    // serve as both; it ends up behind the escaped character. Stepping over the
                    // pair keeps "\)" from closing the group.
                    char32_t escaped = code_point_at(input, after, after);
                    // A digit after a backslash is a back-reference or an octal escape, which
                    // the matcher's dialect reads differently from the pages' one, and whose
                    // number the matcher's compiler does not bound.
                    if (escaped >= '0' && escaped <= '9') {
                        failed = "a pattern has a back-reference or a decimal escape in a regular expression group";
                        break;
                    }
                    if (escaped >= 0x80) {
                        failed = invalid;
                        break;
                    }
                    position = after;
                    continue;
                }
                if (n == ')') {
                    if (--depth == 0) {
                        // Leaves `position` just after the closing parenthesis, which the length
                        // calculations below subtract again.
                        position = after;
                        break;
                    }
                } else if (n == '(') {
                    // The matcher's compiler recurses once per level of nesting.
                    if (++depth > MAX_GROUP_DEPTH) {
                        failed = "a pattern nests groups too deeply in a regular expression group";
                        break;
                    }
                    if (position + 1 >= input.size()) {
                        failed = invalid;
                        break;
                    }
                    std::size_t peek = 0;
                    if (code_point_at(input, after, peek) != '?') {
                        // Capturing groups inside a regexp group would shift the results.
                        failed = invalid;
                        break;
                    }
                }
                position = after;
            }
            // An unclosed group leaves the depth above zero, and "()" gives start 1 and position
            // 2, hence length 0. For "(\d+)" start is 1 and position 5, so the value has 3 bytes.
            // The count check that follows relies on this one having settled that the group is
            // closed.
            if (!failed && (depth != 0 || position - start - 1 == 0)) failed = invalid;
            if (!failed && has_oversized_count(input.substr(start, position - start - 1)))
                failed = "a pattern repeats a regular expression group's piece too many times";
            if (failed) {
                if (!error(start, index)) return fail(failed);
                continue;
            }
            add(TokenType::Regexp, position, start, position - start - 1);
        } else {
            add_default(TokenType::Char, next);
        }
    }
    tokens.push_back({TokenType::End, input.size(), ""});
    return tokens;
}

// ---- Pattern parser -------------------------------------------------------------------

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// For fixed text `value` is the canonicalised text; for a Regexp it is the expression; for the two
// wildcard types it stays empty, as the type says it all. `prefix` and `suffix` are repeated or
// made optional together with the group but lie outside its capture. Unnamed groups get a decimal
// number as their name.
struct Part {
    PartType type = PartType::FixedText;
    std::string value;
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// `delimiter` is the character a bare ":name" does not cross. `prefix` is the character that,
// standing right before a group, is drawn into it: in "/foo/:id?" the second slash becomes
// optional along with the id.
struct Options {
    std::string delimiter;
    std::string prefix;
};

// PatternParser keeps a reference to the options it is given, so these live at namespace scope and
// outlast every parser.
const Options DEFAULT_OPTIONS{"", ""};
// A hostname splits at dots, but a dot before a group stays ordinary fixed text, since there is no
// prefix character.
const Options HOSTNAME_OPTIONS{".", ""};
const Options PATHNAME_OPTIONS{"/", "/"};
constexpr std::string_view FULL_WILDCARD = ".*";

using Encoder = std::function<Result<std::string>(std::string_view)>;

// Works byte by byte, which leaves UTF-8 intact: the escaped characters are all ASCII and never
// occur inside a multi-byte sequence.
std::string escape_regexp(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Escapes only what the tokenizer treats as syntax, so the literal text "a+b" is written "a\+b"
// and reads back as text.
std::string escape_pattern(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Gives "[^\/]+?" for pathnames and "[^\.]+?" for hostnames. With no delimiter it gives "[^]+?",
// which still serves as a comparison key and as pattern text, while generate_regexp substitutes
// another spelling for matching.
std::string segment_wildcard(const Options& options) {
    return "[^" + escape_regexp(options.delimiter) + "]+?";
}

// The reverse of the mapping in add_part. Patterns and regular expressions spell these modifiers
// alike, so both generators use it.
std::string_view modifier_text(Modifier m) {
    switch (m) {
        case Modifier::Optional:
            return "?";
        case Modifier::ZeroOrMore:
            return "*";
        case Modifier::OneOrMore:
            return "+";
        case Modifier::None:
            break;
    }
    return "";
}

// Turns the strict tokens of one component into parts. Literal characters gather in `pending_` and
// are encoded as one run when a group or the end is reached, which keeps the parts in input order.
// An instance is good for one parse, because parse moves its result out, and the options must
// outlive it.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const Options& options, Encoder encode)
        : tokens_(std::move(tokens)),
          options_(options),
          encode_(std::move(encode)),
          segment_wildcard_(segment_wildcard(options)) {}

    Result<std::vector<Part>> parse() {
        while (index_ < tokens_.size()) {
            // The character is taken before it is known whether a group follows, because it may be
            // that group's prefix. If none follows, it is treated as fixed text further down.
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* regexp_token = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_token) {
                std::string prefix = char_token ? char_token->value : "";
                // Only the option's own prefix character stays with the group. In "a:id" the "a"
                // goes back to the pending text, and with an empty option prefix any character
                // does.
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_ += prefix;
                    prefix.clear();
                }
                if (auto r = flush_pending(); !r) return std::unexpected(r.error());
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_token, "", modifier); !r)
                    return std::unexpected(r.error());
                continue;
            }
            // An escaped character is never considered as a prefix, so "\/:id?" makes only the id
            // optional and keeps the slash required.
            const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            // Braces hold text, at most one group, then text. A nested '{' or a second group
            // leaves something other than '}' next, so it ends in the failure below.
            if (try_consume(TokenType::Open)) {
                std::string prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                regexp_token = try_consume_regexp_or_wildcard(name_token);
                std::string suffix = consume_text();
                if (!try_consume(TokenType::Close)) return fail("a pattern has an unclosed '{' group");
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_token, suffix, modifier); !r)
                    return std::unexpected(r.error());
                continue;
            }
            if (auto r = flush_pending(); !r) return std::unexpected(r.error());
            // What gets this far is the end of the component or a token that cannot stand here,
            // such as a stray '}' or the '+' of "a+", which has no group to modify.
            if (!try_consume(TokenType::End)) return fail("a pattern has an unexpected character");
        }
        return std::move(parts_);
    }

private:
    // Returns null and consumes nothing when the type differs. The pointers stay valid for the
    // whole parse because `tokens_` does not change after construction.
    const Token* try_consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }
    // '*' doubles as wildcard and modifier. Right after a group it is a modifier, so "**" is a
    // single wildcard repeated zero or more times.
    const Token* try_consume_modifier() {
        const Token* t = try_consume(TokenType::OtherModifier);
        return t ? t : try_consume(TokenType::Asterisk);
    }
    // After a name the asterisk is left alone for try_consume_modifier: ":id*" repeats the id,
    // while ":id(.*)" gives the id a full wildcard.
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::Regexp);
        if (!name_token && !t) t = try_consume(TokenType::Asterisk);
        return t;
    }
    std::string consume_text() {
        std::string text;
        for (;;) {
            const Token* t = try_consume(TokenType::Char);
            if (!t) t = try_consume(TokenType::EscapedChar);
            if (!t) return text;
            text += t->value;
        }
    }

    // Encodes the collected run in one call, because the canonicalisers depend on context: the
    // port text "080" becomes "80" as a whole but would stay "080" digit by digit. Must run before
    // a group is stored, or the text would land behind it.
    Result<void> flush_pending() {
        if (pending_.empty()) return {};
        auto encoded = encode_(pending_);
        if (!encoded) return std::unexpected(encoded.error());
        pending_.clear();
        parts_.push_back({PartType::FixedText, std::move(*encoded), Modifier::None, "", "", ""});
        return {};
    }

    Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_token,
                          const std::string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            modifier = modifier_token->value == "?"   ? Modifier::Optional
                       : modifier_token->value == "*" ? Modifier::ZeroOrMore
                                                      : Modifier::OneOrMore;
        }
        // Braces around plain text without a modifier change nothing, so the text joins the
        // pending run: "a{b}c" is encoded as "abc". The suffix can be ignored here, as the prefix
        // has already taken all the text when there is no group.
        if (!name_token && !regexp_token && modifier == Modifier::None) {
            pending_ += prefix;
            return {};
        }
        if (auto r = flush_pending(); !r) return r;
        if (!name_token && !regexp_token) {
            // An empty group such as "{}?" produces no part at all.
            if (prefix.empty()) return {};
            auto encoded = encode_(prefix);
            if (!encoded) return std::unexpected(encoded.error());
            parts_.push_back({PartType::FixedText, std::move(*encoded), modifier, "", "", ""});
            return {};
        }
        // A bare name matches one segment, an asterisk matches anything, and a group in
        // parentheses brings its own expression.
        std::string regexp;
        if (!regexp_token)
            regexp = segment_wildcard_;
        else if (regexp_token->type == TokenType::Asterisk)
            regexp = FULL_WILDCARD;
        else
            regexp = regexp_token->value;
        PartType type = PartType::Regexp;
        // Comparing the text makes a hand-written "(.*)" the same part as "*", and "([^\/]+?)" in
        // a pathname the same as a segment wildcard. generate_pattern_string writes such
        // spellings, and they read back as the same type.
        if (regexp == segment_wildcard_) {
            type = PartType::SegmentWildcard;
            regexp.clear();
        } else if (regexp == FULL_WILDCARD) {
            type = PartType::FullWildcard;
            regexp.clear();
        }
        // Only unnamed groups advance the counter: "(a)/:x/(b)" names its groups 0, x and 1. A
        // written name cannot start with a digit, so the two kinds never collide.
        std::string name;
        if (name_token)
            name = name_token->value;
        else
            name = std::to_string(next_numeric_name_++);
        // Every component has its own parser, so a name may appear again in another component but
        // not twice in the same one.
        for (const auto& part : parts_)
            if (part.type != PartType::FixedText && part.name == name) return fail("a pattern repeats a group name");
        // Prefix and suffix are encoded apart from each other and are often empty, so an encoder
        // has to accept an empty string.
        auto encoded_prefix = encode_(prefix);
        if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
        auto encoded_suffix = encode_(suffix);
        if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
        parts_.push_back({type, std::move(regexp), modifier, std::move(name), std::move(*encoded_prefix),
                          std::move(*encoded_suffix)});
        return {};
    }

    std::vector<Token> tokens_;
    // A reference, not a copy: the caller's options must live as long as the parser.
    const Options& options_;
    Encoder encode_;
    std::string segment_wildcard_;
    std::vector<Part> parts_;
    // Raw text not yet encoded. add_part may put text back here, so it is not only filled from the
    // main loop.
    std::string pending_;
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
};

// The regular expression for the parts, in the dialect std::regex reads.
std::string generate_regexp(const std::vector<Part>& parts, const Options& options) {
    // An empty class negation matches any character; std::regex spells it differently.
    const std::string segment = options.delimiter.empty() ? "[\\s\\S]+?" : segment_wildcard(options);
    // The anchors hold for the whole expression: a '|' in fixed text is escaped, and one in a
    // regexp group stays within that group's parentheses.
    std::string out = "^";
    for (const auto& part : parts) {
        auto modifier = modifier_text(part.modifier);
        if (part.type == PartType::FixedText) {
            // The non-capturing group makes the modifier apply to the whole text: "{abc}?" becomes
            // "(?:abc)?", not "abc?".
            if (part.modifier == Modifier::None)
                out += escape_regexp(part.value);
            else
                out += "(?:" + escape_regexp(part.value) + ")" + std::string(modifier);
            continue;
        }
        std::string value = part.type == PartType::SegmentWildcard ? segment
                            : part.type == PartType::FullWildcard  ? std::string(FULL_WILDCARD)
                                                                   : part.value;
        // With no prefix or suffix, a repeated group becomes "((?:v)*)", so the capture spans the
        // whole run of repetitions instead of just the last one.
        bool single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single)
                out += "(" + value + ")" + std::string(modifier);
            else
                out += "((?:" + value + ")" + std::string(modifier) + ")";
            continue;
        }
        auto prefix = escape_regexp(part.prefix), suffix = escape_regexp(part.suffix);
        // Prefix and suffix sit inside the optional group but outside the capture. The pathname
        // "/foo/:id?" becomes "^\/foo(?:\/([^\/]+?))?$", which matches both "/foo" and "/foo/1".
        if (single) {
            out += "(?:" + prefix + "(" + value + ")" + suffix + ")" + std::string(modifier);
            continue;
        }
        // Between two repetitions the suffix of one and the prefix of the next must appear. "/:p+"
        // becomes "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", which takes "/a/b" and captures "a/b".
        // This form requires one occurrence, so "*" needs the extra "?" added after it.
        out += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
        if (part.modifier == Modifier::ZeroOrMore) out += "?";
    }
    return out + "$";
}

// The normalised pattern text of the parts, as the component getters give it.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    // The parts are written with braces or backslashes wherever the plain spelling would be
    // tokenized or parsed differently. The options must be the ones the parts were parsed with,
    // since they decide which prefixes are implicit.
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None)
                out += escape_pattern(part.value);
            else
                out += "{" + escape_pattern(part.value) + "}" + std::string(modifier_text(part.modifier));
            continue;
        }
        // A leading digit marks a number given out by the parser, which is not written.
        bool custom_name = part.name.empty() || !is_ascii_digit(part.name[0]);
        // A suffix, or a prefix other than the implicit one, can only be expressed inside braces.
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A bare ":id" would swallow what follows it: with the text "s" behind it, it would read
        // as ":ids", so it is written "{:id}s". An unnamed group behind it would likewise become
        // the expression of the id.
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                std::size_t after = 0;
                if (!next->value.empty() && is_valid_name_code_point(code_point_at(next->value, 0, after), false))
                    needs_grouping = true;
            } else if (!next->name.empty() && is_ascii_digit(next->name[0])) {
                needs_grouping = true;
            }
        }
        // Without braces a preceding slash would be drawn into the group as its prefix. "/{:id}"
        // therefore keeps its braces, as "/:id" parses into different parts.
        if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
            !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0])
            needs_grouping = true;
        if (needs_grouping) out += "{";
        out += escape_pattern(part.prefix);
        if (custom_name) out += ":" + part.name;
        if (part.type == PartType::Regexp) {
            out += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            out += "(" + segment_wildcard(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            // Directly after a group that has no modifier, "*" would be read as that group's
            // modifier, so "(.*)" is written instead. A named wildcard also needs the long form.
            if (!custom_name && (!previous || previous->type == PartType::FixedText ||
                                 previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty()))
                out += "*";
            else
                out += "(" + std::string(FULL_WILDCARD) + ")";
        }
        // Inside the braces, a suffix beginning with a name character would lengthen the name. The
        // backslash ends it: the name "id" with the suffix "bar" is written "{:id\bar}".
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty()) {
            std::size_t after = 0;
            if (is_valid_name_code_point(code_point_at(part.suffix, 0, after), false)) out += "\\";
        }
        out += escape_pattern(part.suffix);
        if (needs_grouping) out += "}";
        out += modifier_text(part.modifier);
    }
    return out;
}

// ---- Components -----------------------------------------------------------------------

struct CompiledComponent {
    // Tells component_matches which field to look at: `exact` for Exact, `regexp` for Regexp,
    // neither for Everything. `pattern` is filled for all three.
    enum class Kind { Everything, Exact, Regexp };
    std::string pattern;
    // Most components are "*" or plain text; only the others need a regular expression.
    Kind kind = Kind::Everything;
    std::string exact;
    std::regex regexp;
};

std::regex::flag_type regexp_flags() {
    // Matching only asks for yes or no, so the groups need not be recorded. The state-set matcher
    // chosen below supports no back-references; the tokenizer has already refused them.
    auto flags = std::regex::ECMAScript | std::regex::nosubs;
#ifdef __GLIBCXX__
    // Matches by sets of states: the default backtracking matcher recurses once per
    // character and would exhaust the stack on a long URL.
    flags |= std::regex_constants::__polynomial;
#endif
    return flags;
}

// Tokenizes strictly, parses while canonicalising the fixed text through `encode`, records the
// normalised pattern, then picks the cheapest way to match. A failure at one stage ends the work
// with that stage's error.
Result<CompiledComponent> compile_component(std::string_view input, const Encoder& encode, const Options& options) {
    auto tokens = tokenize(input, Policy::Strict);
    if (!tokens) return std::unexpected(tokens.error());
    auto parts = PatternParser(std::move(*tokens), options, encode).parse();
    if (!parts) return std::unexpected(parts.error());
    CompiledComponent component;
    component.pattern = generate_pattern_string(*parts, options);
    // A named full wildcard such as ":all(.*)" qualifies too, since the name has no bearing on
    // what matches.
    const bool everything = parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard &&
                            (*parts)[0].prefix.empty() && (*parts)[0].suffix.empty() &&
                            (*parts)[0].modifier == Modifier::None;
    // Also true for an empty list: an empty pattern has no parts and becomes an exact match for
    // the empty string. An empty port pattern depends on this to accept only URLs without a port.
    const bool exact = std::all_of(parts->begin(), parts->end(), [](const Part& part) {
        return part.type == PartType::FixedText && part.modifier == Modifier::None;
    });
    if (everything) return component;
    if (exact) {
        component.kind = CompiledComponent::Kind::Exact;
        // Fixed text can be spread over several parts, as in "a{}?b", where the empty group splits
        // the run, so the pieces are joined.
        for (const auto& part : *parts) component.exact += part.value;
        return component;
    }
    component.kind = CompiledComponent::Kind::Regexp;
    // The matcher's compiler also recurses once per piece of the expression.
    auto regexp = generate_regexp(*parts, options);
    // Has to come before the std::regex is built. The limit applies to the generated text, which
    // can be much longer than the pattern: escapes add bytes, and a repeated group with a prefix
    // holds its expression twice.
    if (regexp.size() > MAX_REGEXP_LENGTH) return fail("a pattern is too long");
    // The tokenizer looks only at parentheses, escapes and counts, so a group like "([)" gets this
    // far and std::regex throws on it.
    try {
        component.regexp = std::regex(regexp, regexp_flags());
    } catch (const std::regex_error&) {
        return fail("a pattern holds an invalid regular expression");
    }
    return component;
}

// Compares the whole value, never a part of it, and case matters. The value should be in canonical
// form, as the pattern's fixed text is.
bool component_matches(const CompiledComponent& component, const std::string& value) {
    if (component.kind == CompiledComponent::Kind::Everything) return true;
    if (component.kind == CompiledComponent::Kind::Exact) return value == component.exact;
    try {
        return std::regex_match(value, component.regexp);
    } catch (const std::regex_error&) {
        // The matcher's own limits (state or stack budget): no match rather than a crash.
        return false;
    }
}

// Tries the compiled protocol on each special scheme, so patterns such as "http{s}?" and "*" count
// as special too. One match is enough.
bool matches_special_scheme(const CompiledComponent& protocol) {
    for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"})
        if (component_matches(protocol, scheme)) return true;
    return false;
}

// ---- Canonicalisation of fixed text ---------------------------------------------------

Result<std::string> canonicalize_protocol(std::string_view value) {
    // Empty prefixes and suffixes of groups arrive here, and canonical_scheme would reject them
    // for want of a leading letter.
    if (value.empty()) return std::string();
    auto scheme = url_detail::canonical_scheme(value);
    if (!scheme) return fail("a pattern has an invalid protocol");
    return *scheme;
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
    return url_detail::percent_encode(value, EncodeSet::Userinfo);
}

Result<std::string> canonicalize_hostname(std::string_view value, bool special) {
    // An empty piece is returned before it reaches the host parser, because groups pass their
    // empty prefixes and suffixes through here.
    if (value.empty()) return std::string();
    return url_detail::parse_host(value, special);
}

// A pattern's fixed text may be just a piece of an address, which cannot be parsed as one. Only
// the characters are checked, and letters are lowered, so "DB8" becomes "db8".
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        bool hex = is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') return fail("a pattern has an invalid IPv6 hostname");
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Fixed text of a port pattern, read without a scheme: only a whole port equal to the
// scheme's default becomes empty (below), never a piece of one ("443" in "443*").
Result<std::string> canonicalize_port(std::string_view value) {
    if (value.empty()) return std::string();
    unsigned number = 0;
    for (char c : value) {
        if (!is_ascii_digit(c)) return fail("a pattern has an invalid port");
        number = number * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit bounds the value: at most 65535 * 10 + 9 is ever computed, so
        // it cannot overflow however long the text is.
        if (number > 65535) return fail("a pattern has an invalid port");
    }
    // Printing the number drops leading zeros, so "0080" becomes "80".
    return std::to_string(number);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    bool leading_slash = value.front() == '/';
    // The path parser works on text with a leading slash, so a piece without one borrows "/-" and
    // loses those two characters afterwards. The dash keeps a piece such as ".." from being
    // resolved as a dot segment, since "/-.." is an ordinary one.
    std::string modified = leading_slash ? std::string(value) : "/-" + std::string(value);
    std::string path = url_detail::parse_path(modified, true, false);
    if (!leading_slash) path.erase(0, 2);
    return path;
}

// Used when the protocol matches no special scheme. The path is not split into segments, so dots
// and slashes stay as written; the matching options have no delimiter, which lets a ":name" run
// across slashes.
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    return url_detail::percent_encode(value, EncodeSet::C0Control);
}

Result<std::string> canonicalize_search(std::string_view value) {
    return url_detail::percent_encode(value, EncodeSet::Query);
}

Result<std::string> canonicalize_hash(std::string_view value) {
    return url_detail::percent_encode(value, EncodeSet::Fragment);
}

// ---- Constructor strings --------------------------------------------------------------

using Init = std::array<std::optional<std::string>, COMPONENT_COUNT>;

// A state machine that finds where each component of a constructor string starts and ends, and
// cuts the raw text out of `input_`. It often reads ahead to a separator and then rewinds to read
// the same tokens in the right state. A slot left unset means the component was not mentioned,
// which differs from an empty one.
class ConstructorParser {
public:
    explicit ConstructorParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    Result<Init> parse() {
        while (index_ < tokens_.size()) {
            // The default step of one token. change_state and the rewinds place `index_`
            // themselves and set this to 0, so that the addition at the end of a round does not
            // skip a token.
            increment_ = 1;
            if (tokens_[index_].type == TokenType::End) {
                // No ':' separator was found, so the text names no protocol. It is read again from
                // the start as a hash, a search or a path, and the protocol slot stays unset.
                if (state_ == State::Init) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    else if (is_search_prefix())
                        change_state(State::Search, 1);
                    else
                        change_state(State::Pathname, 0);
                    index_ += increment_;
                    continue;
                }
                if (state_ == State::Authority) {
                    rewind_and_set(State::Hostname);
                    index_ += increment_;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            // Text within braces never separates components, so tokens are skipped until the group
            // closes. The closing brace itself goes on to step, which has no rule for it.
            if (tokens_[index_].type == TokenType::Open) {
                ++group_depth_;
                index_ += increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[index_].type == TokenType::Close) {
                    --group_depth_;
                } else {
                    index_ += increment_;
                    continue;
                }
            }
            if (auto r = step(); !r) return std::unexpected(r.error());
            index_ += increment_;
        }
        if (result_[index_of(UrlComponent::Hostname)] && !result_[index_of(UrlComponent::Port)])
            result_[index_of(UrlComponent::Port)] = "";
        return result_;
    }

private:
    enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

    Result<void> step() {
        switch (state_) {
            case State::Init:
                // Only a literal ':' shows that a protocol is present; a ":name" token does not.
                // The rewind lets the Protocol state start at the first token and cut out the text
                // before the colon.
                if (is_char(index_, ':')) rewind_and_set(State::Protocol);
                break;
            case State::Protocol:
                if (is_char(index_, ':')) {
                    // The protocol must be compiled this early because the split depends on it: a
                    // special scheme has an authority even without "//", and its omitted path is
                    // "/" rather than empty.
                    auto special = protocol_is_special();
                    if (!special) return std::unexpected(special.error());
                    special_scheme_ = *special;
                    State next = State::Pathname;
                    std::size_t skip = 1;
                    if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
                        next = State::Authority;
                        skip = 3;
                    } else if (special_scheme_) {
                        next = State::Authority;
                    }
                    change_state(next, skip);
                }
                break;
            case State::Authority:
                // Looks ahead to learn whether there are credentials. Either way the authority is
                // read again from its start, as a username if an '@' turned up and otherwise as a
                // hostname.
                if (is_char(index_, '@'))
                    rewind_and_set(State::Username);
                else if (is_char(index_, '/') || is_search_prefix() || is_hash_prefix())
                    rewind_and_set(State::Hostname);
                break;
            case State::Username:
                // With "user@" the password is skipped and its slot stays unset, so it later
                // becomes "*".
                if (is_char(index_, ':'))
                    change_state(State::Password, 1);
                else if (is_char(index_, '@'))
                    change_state(State::Hostname, 1);
                break;
            case State::Password:
                if (is_char(index_, '@')) change_state(State::Hostname, 1);
                break;
            case State::Hostname:
                // Colons within brackets belong to the IPv6 address. In "[::1]:80" only the last
                // colon is seen at depth 0 and starts the port.
                if (is_char(index_, '['))
                    ++ipv6_depth_;
                else if (is_char(index_, ']'))
                    --ipv6_depth_;
                else if (is_char(index_, ':') && ipv6_depth_ == 0)
                    change_state(State::Port, 1);
                else if (is_char(index_, '/'))
                    change_state(State::Pathname, 0);
                else if (is_search_prefix())
                    change_state(State::Search, 1);
                else if (is_hash_prefix())
                    change_state(State::Hash, 1);
                break;
            case State::Port:
                // The slash is part of the pathname, so nothing is skipped, whereas '?' and '#'
                // are pure separators and are dropped.
                if (is_char(index_, '/'))
                    change_state(State::Pathname, 0);
                else if (is_search_prefix())
                    change_state(State::Search, 1);
                else if (is_hash_prefix())
                    change_state(State::Hash, 1);
                break;
            case State::Pathname:
                if (is_search_prefix())
                    change_state(State::Search, 1);
                else if (is_hash_prefix())
                    change_state(State::Hash, 1);
                break;
            case State::Search:
                // Another '?' is ordinary text here; only '#' ends the search. The hash then runs
                // to the end of the input.
                if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Hash:
            case State::Done:
                break;
        }
        return {};
    }

    // Init, Authority and Done correspond to no component, so leaving one of them stores nothing.
    static std::optional<UrlComponent> component_of(State s) {
        switch (s) {
            case State::Protocol:
                return UrlComponent::Protocol;
            case State::Username:
                return UrlComponent::Username;
            case State::Password:
                return UrlComponent::Password;
            case State::Hostname:
                return UrlComponent::Hostname;
            case State::Port:
                return UrlComponent::Port;
            case State::Pathname:
                return UrlComponent::Pathname;
            case State::Search:
                return UrlComponent::Search;
            case State::Hash:
                return UrlComponent::Hash;
            default:
                return std::nullopt;
        }
    }

    std::optional<std::string>& slot(UrlComponent c) { return result_[index_of(c)]; }

    void change_state(State next, std::size_t skip) {
        // Must run before the index and the component start move, because component_string cuts
        // the text between them.
        if (auto component = component_of(state_)) slot(*component) = component_string();
        auto in = [](State s, std::initializer_list<State> set) {
            for (State x : set)
                if (x == s) return true;
            return false;
        };
        if (state_ != State::Init && next != State::Done) {
            if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password}) &&
                in(next, {State::Port, State::Pathname, State::Search, State::Hash}) && !slot(UrlComponent::Hostname))
                slot(UrlComponent::Hostname) = "";
            if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password, State::Hostname,
                            State::Port}) &&
                in(next, {State::Search, State::Hash}) && !slot(UrlComponent::Pathname))
                slot(UrlComponent::Pathname) = special_scheme_ ? "/" : "";
            if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password, State::Hostname,
                            State::Port, State::Pathname}) &&
                next == State::Hash && !slot(UrlComponent::Search))
                slot(UrlComponent::Search) = "";
        }
        state_ = next;
        index_ += skip;
        component_start_ = index_;
        increment_ = 0;
    }

    void rewind() {
        index_ = component_start_;
        increment_ = 0;
    }
    // Unlike change_state this stores no text and keeps the component's start, so the same tokens
    // are read again under the new state.
    void rewind_and_set(State s) {
        rewind();
        state_ = s;
    }

    // Lookups past the end give the End token, which lets step peek two tokens ahead. The list is
    // never empty, as tokenize appends End to it.
    const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }

    bool is_char(std::size_t i, char value) const {
        const Token& t = safe_token(i);
        if (t.value.size() != 1 || t.value[0] != value) return false;
        return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
    }

    // An unescaped '?' is a modifier after a name, a group, a closing brace or an asterisk, and
    // starts the search elsewhere: "/:id?" has an optional id, "/a?x" has the search "x". After a
    // wildcard, "\?" starts the search.
    bool is_search_prefix() const {
        if (is_char(index_, '?')) return true;
        if (safe_token(index_).value != "?") return false;
        if (index_ == 0) return true;
        auto previous = safe_token(index_ - 1).type;
        return !(previous == TokenType::Name || previous == TokenType::Regexp || previous == TokenType::Close ||
                 previous == TokenType::Asterisk);
    }
    bool is_hash_prefix() const { return is_char(index_, '#'); }

    // Cuts from the original input by byte offsets, so escapes and braces survive for the strict
    // pass later. A component with no tokens gives an empty string.
    std::string component_string() const {
        std::size_t end = safe_token(index_).index;
        std::size_t start = safe_token(component_start_).index;
        return std::string(input_.substr(start, end > start ? end - start : 0));
    }

    Result<bool> protocol_is_special() const {
        auto protocol = compile_component(component_string(), canonicalize_protocol, DEFAULT_OPTIONS);
        if (!protocol) return std::unexpected(protocol.error());
        return matches_special_scheme(*protocol);
    }

    // Only a view: the constructor string must outlive the parser.
    std::string_view input_;
    std::vector<Token> tokens_;
    Init result_;
    State state_ = State::Init;
    std::size_t index_ = 0;
    std::size_t increment_ = 1;
    std::size_t component_start_ = 0;
    int group_depth_ = 0;
    int ipv6_depth_ = 0;
    bool special_scheme_ = false;
};

// With Yes, a missing or empty search or hash, and a path that is missing, empty or "/", each
// become a wildcard.
enum class AclDefaults { No, Yes };

}  // namespace

// Built completely before it is handed out, and then reached only through a pointer to const.
struct UrlPattern::Compiled {
    std::array<CompiledComponent, COMPONENT_COUNT> components;
};

namespace {

// Splits the string, fills in the missing components and compiles each one. The order matters:
// defaults come before compilation, and the protocol is compiled before the host and path, whose
// rules depend on it.
Result<std::shared_ptr<const UrlPattern::Compiled>> compile_constructor_string(std::string_view text, AclDefaults acl) {
    auto tokens = tokenize(text, Policy::Lenient);
    if (!tokens) return std::unexpected(tokens.error());
    auto init = ConstructorParser(text, std::move(*tokens)).parse();
    if (!init) return std::unexpected(init.error());
    auto& value = *init;
    // Without a base URL, only a pattern that names its protocol is absolute.
    if (!value[index_of(UrlComponent::Protocol)]) return fail("a URL pattern without a base must name its protocol");

    auto& search = value[index_of(UrlComponent::Search)];
    auto& hash = value[index_of(UrlComponent::Hash)];
    auto& pathname = value[index_of(UrlComponent::Pathname)];
    if (acl == AclDefaults::Yes) {
        if (!search || search->empty()) search = "*";
        if (!hash || hash->empty()) hash = "*";
        if (!pathname || pathname->empty() || *pathname == "/") pathname = "*";
    }
    // From here on every slot holds a value, which the unchecked dereferences below rely on.
    for (auto& component : value)
        if (!component) component = "*";

    const std::string protocol_text = *value[index_of(UrlComponent::Protocol)];
    auto& port = value[index_of(UrlComponent::Port)];
    if (url_detail::is_special_scheme(protocol_text)) {
        auto default_port = url_detail::default_port(protocol_text);
        if (default_port && *port == std::to_string(*default_port)) port = "";
    }

    auto compiled = std::make_shared<UrlPattern::Compiled>();
    auto& out = compiled->components;
    auto put = [&](UrlComponent which, const Encoder& encode, const Options& options) -> Result<void> {
        auto component = compile_component(*value[index_of(which)], encode, options);
        if (!component) return std::unexpected(component.error());
        out[index_of(which)] = std::move(*component);
        return {};
    };
    if (auto r = put(UrlComponent::Protocol, canonicalize_protocol, DEFAULT_OPTIONS); !r)
        return std::unexpected(r.error());
    const bool special = matches_special_scheme(out[index_of(UrlComponent::Protocol)]);
    const std::string& hostname = *value[index_of(UrlComponent::Hostname)];
    // Recognises an address by its opening bracket, whether bare, just inside a brace group or
    // escaped. Only the start of the text is examined.
    bool ipv6 = hostname.starts_with("[") || hostname.starts_with("{[") || hostname.starts_with("\\[");
    Encoder host_encoder = ipv6 ? Encoder(canonicalize_ipv6_hostname)
                                : Encoder([special](std::string_view v) { return canonicalize_hostname(v, special); });
    // The braced list runs all the calls, left to right, before the loop looks at the first
    // result. The error returned is thus the first in this order, even though the later components
    // were compiled too.
    for (auto step : {put(UrlComponent::Username, canonicalize_userinfo, DEFAULT_OPTIONS),
                      put(UrlComponent::Password, canonicalize_userinfo, DEFAULT_OPTIONS),
                      put(UrlComponent::Hostname, host_encoder, HOSTNAME_OPTIONS),
                      put(UrlComponent::Port, canonicalize_port, DEFAULT_OPTIONS),
                      special ? put(UrlComponent::Pathname, canonicalize_pathname, PATHNAME_OPTIONS)
                              : put(UrlComponent::Pathname, canonicalize_opaque_pathname, DEFAULT_OPTIONS),
                      put(UrlComponent::Search, canonicalize_search, DEFAULT_OPTIONS),
                      put(UrlComponent::Hash, canonicalize_hash, DEFAULT_OPTIONS)})
        if (!step) return std::unexpected(step.error());
    return std::shared_ptr<const UrlPattern::Compiled>(std::move(compiled));
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string) {
    auto compiled = compile_constructor_string(constructor_string, AclDefaults::No);
    if (!compiled) return std::unexpected(compiled.error());
    return UrlPattern(std::move(*compiled));
}

Result<UrlPattern> UrlPattern::compile_for_acl(std::string_view constructor_string) {
    auto compiled = compile_constructor_string(constructor_string, AclDefaults::Yes);
    if (!compiled) return std::unexpected(compiled.error());
    return UrlPattern(std::move(*compiled));
}

// Text that does not parse as a URL is simply no match, not an error.
bool UrlPattern::test(std::string_view url) const {
    auto parsed = Url::parse(url);
    return parsed && test(*parsed);
}

bool UrlPattern::test(const Url& url) const {
    const auto& c = compiled_->components;
    // A URL without a port is matched as the empty string. Missing hosts, passwords, queries and
    // fragments are treated the same way below, so a pattern cannot tell an absent one from an
    // empty one.
    auto port = url.port() ? std::to_string(*url.port()) : std::string();
    // The cheap, selective components first: most refusals end at the protocol or host.
    return component_matches(c[index_of(UrlComponent::Protocol)], url.scheme()) &&
           component_matches(c[index_of(UrlComponent::Hostname)], url.host().value_or("")) &&
           component_matches(c[index_of(UrlComponent::Port)], port) &&
           component_matches(c[index_of(UrlComponent::Username)], url.username()) &&
           component_matches(c[index_of(UrlComponent::Password)], url.password().value_or("")) &&
           component_matches(c[index_of(UrlComponent::Pathname)], url.path()) &&
           component_matches(c[index_of(UrlComponent::Search)], url.query().value_or("")) &&
           component_matches(c[index_of(UrlComponent::Hash)], url.fragment().value_or(""));
}

// Returns the normalised text rather than what was passed in: defaults are filled in and fixed
// text is canonicalised, so a component that was not mentioned may read "*".
std::string UrlPattern::component(UrlComponent which) const {
    return compiled_->components[index_of(which)].pattern;
}

}  // namespace webshell
