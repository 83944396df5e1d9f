/*
 * Exercises URL patterns from compilation to matching. A pattern is compiled, then either tested
 * against whole addresses or asked for the normalised text of one component; patterns that must
 * not compile have a table of their own. Three parameterised fixtures share case_name, which turns
 * a row into a readable test name. The closing tests check that the limits on size and nesting
 * spare reasonable patterns, that compile_for_acl matches more widely than compile, and that very
 * long addresses can be matched.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include "webshell/url_pattern.hpp"

namespace {

using webshell::UrlComponent;
using webshell::UrlPattern;

// The pattern must compile; one that does not belongs in the Refusal table. A false result covers
// both an address that does not fit and text that is no address at all.
struct MatchCase {
    const char* pattern;
    const char* url;
    bool expected;
};

// A test name that says the case: its texts with every run of other characters as one "_",
// and its place in the table, which keeps two cases that read alike apart.
std::string case_name(std::initializer_list<std::string_view> texts, std::size_t index) {
    std::string name;
    for (auto text : texts) {
        // Read as unsigned because isalnum is undefined for negative values, which the UTF-8 bytes
        // of a pattern would be where char is signed.
        for (unsigned char c : text) {
            if (std::isalnum(c))
                name += static_cast<char>(c);
            else if (c == '*')
                name += name.empty() || name.back() == '_' ? "star_" : "_star_";
            else if (!name.empty() && name.back() != '_')
                name += '_';
        }
        // Separates one text from the next without doubling an underscore. An empty text adds
        // nothing, so the empty pattern in the refusal table is named by its index alone.
        if (!name.empty() && name.back() != '_') name += '_';
    }
    return name + std::to_string(index);
}

std::string match_name(const ::testing::TestParamInfo<MatchCase>& info) {
    return case_name({info.param.pattern, info.param.expected ? "matches" : "refuses", info.param.url}, info.index);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MatchCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* out) {
    *out << c.pattern << (c.expected ? " matches " : " refuses ") << c.url;
}

class UrlPatternTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternTest, Matches) {
    const auto& c = GetParam();
    auto pattern = UrlPattern::compile(c.pattern);
    // Stops the test here on a pattern that does not compile, since the next line dereferences it.
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    EXPECT_EQ(pattern->test(c.url), c.expected) << c.pattern << " against " << c.url;
}

INSTANTIATE_TEST_SUITE_P(Service, UrlPatternTest,
                         ::testing::Values(MatchCase{"https://velnaris.fr/*", "https://velnaris.fr/", true},
                                           MatchCase{"https://velnaris.fr/*", "https://velnaris.fr", true},
                                           MatchCase{"https://velnaris.fr/*", "https://velnaris.fr/a/b?x=1#f", true},
                                           MatchCase{"https://velnaris.fr/*", "https://VELNARIS.fr:443/x", true},
                                           MatchCase{"https://velnaris.fr/*", "https://user:pw@velnaris.fr/", true},
                                           MatchCase{"https://velnaris.fr/*", "http://velnaris.fr/", false},
                                           MatchCase{"https://velnaris.fr/*", "https://a.velnaris.fr/", false},
                                           MatchCase{"https://velnaris.fr/*", "https://velnaris.fr:8443/", false},
                                           MatchCase{"https://velnaris.fr/*", "https://evilvelnaris.fr/", false},
                                           MatchCase{"https://velnaris.fr/*", "https://velnaris.fr.evil.com/", false},
                                           MatchCase{"https://velnaris.fr/*", "https://velnaris.fr./", false},
                                           MatchCase{"https://velnaris.fr/*", "wss://velnaris.fr/", false},
                                           MatchCase{"https://velnaris.fr/*", "not a url", false},
                                           MatchCase{"https://*.velnaris.fr/*", "https://a.velnaris.fr/", true},
                                           MatchCase{"https://*.velnaris.fr/*", "https://a.b.velnaris.fr/x?y#z", true},
                                           MatchCase{"https://*.velnaris.fr/*", "https://velnaris.fr/", false},
                                           MatchCase{"https://*.velnaris.fr/*", "https://evilvelnaris.fr/", false},
                                           MatchCase{"https://*.velnaris.fr/*", "https://velnaris.fr.evil.com/", false},
                                           MatchCase{"https://*.velnaris.fr/*", "http://a.velnaris.fr/", false}),
                         match_name);

INSTANTIATE_TEST_SUITE_P(
    Syntax, UrlPatternTest,
    ::testing::Values(MatchCase{"https://example.com/foo/:id", "https://example.com/foo/123", true},
                      MatchCase{"https://example.com/foo/:id", "https://example.com/foo/", false},
                      MatchCase{"https://example.com/foo/:id", "https://example.com/foo/1/2", false},
                      MatchCase{"https://example.com/foo/:id?", "https://example.com/foo", true},
                      MatchCase{"https://example.com/foo/:id?", "https://example.com/foo/", false},
                      MatchCase{"https://example.com/foo/:id+", "https://example.com/foo/a/b", true},
                      MatchCase{"https://example.com/foo/:id+", "https://example.com/foo", false},
                      MatchCase{"https://example.com/foo/:id*", "https://example.com/foo", true},
                      MatchCase{"https://example.com/foo/:id*", "https://example.com/foo/a/b", true},
                      MatchCase{"https://example.com/foo/*", "https://example.com/foo/", true},
                      MatchCase{"https://example.com/foo/*", "https://example.com/foo", false},
                      MatchCase{"https://example.com/(\\d+)", "https://example.com/123", true},
                      MatchCase{"https://example.com/(\\d+)", "https://example.com/abc", false},
                      MatchCase{"https://example.com/{foo}?", "https://example.com/", true},
                      MatchCase{"https://example.com/{foo}?", "https://example.com/foo", true},
                      MatchCase{"https://example.com/{foo}?", "https://example.com/bar", false},
                      MatchCase{"https://example.com/*.pdf", "https://example.com/a/b.pdf", true},
                      MatchCase{"https://example.com/*.pdf", "https://example.com/a.txt", false},
                      MatchCase{"https://example.com/a\\*b", "https://example.com/a*b", true},
                      MatchCase{"https://example.com/a\\*b", "https://example.com/axxb", false},
                      MatchCase{"https://example.com/caf\xC3\xA9", "https://example.com/caf%C3%A9", true},
                      MatchCase{"https://example.com:8080/*", "https://example.com:8080/x", true},
                      MatchCase{"https://example.com:8080/*", "https://example.com/x", false},
                      MatchCase{"https://example.com:443/*", "https://example.com/x", true},
                      MatchCase{"https://example.com/*\\?q=1", "https://example.com/a?q=1", true},
                      MatchCase{"https://example.com/*\\?q=1", "https://example.com/a?q=2", false},
                      MatchCase{"https://example.com/#frag", "https://example.com/#frag", true},
                      MatchCase{"https://example.com/#frag", "https://example.com/?x#frag", false},
                      MatchCase{"https://example.com", "https://example.com/any/path", true},
                      MatchCase{"https://example.com/", "https://example.com/any", false},
                      MatchCase{"http{s}?://velnaris.fr/*", "http://velnaris.fr/", true},
                      MatchCase{"http{s}?://velnaris.fr/*", "https://velnaris.fr/", true},
                      MatchCase{"http{s}?://velnaris.fr/*", "ftp://velnaris.fr/", false},
                      MatchCase{"https://:sub.example.com/*", "https://a.example.com/", true},
                      MatchCase{"https://:sub.example.com/*", "https://a.b.example.com/", false},
                      MatchCase{"https://example.com/foo{/bar}?", "https://example.com/foo", true},
                      MatchCase{"https://example.com/foo{/bar}?", "https://example.com/foo/bar", true},
                      MatchCase{"https://example.com/foo{/bar}?", "https://example.com/foo/baz", false},
                      MatchCase{"https://{*.}?example.com/*", "https://example.com/", true},
                      MatchCase{"https://{*.}?example.com/*", "https://a.b.example.com/", true},
                      MatchCase{"https://{*.}?example.com/*", "https://aexample.com/", false},
                      MatchCase{"https://example.com/:name(a|b)", "https://example.com/b", true},
                      MatchCase{"https://example.com/:name(a|b)", "https://example.com/c", false},
                      MatchCase{"https://[\\:\\:1]:8080/*", "https://[0:0::1]:8080/x", true},
                      MatchCase{"data:*", "data:text/plain,x", true},
                      MatchCase{"mailto:*@velnaris.fr", "mailto:a@velnaris.fr", true},
                      MatchCase{"mailto:*@velnaris.fr", "mailto:a@b.fr", false}),
    match_name);

// A port's fixed text is read as digits alone; only a whole port equal to the scheme's
// default stands for no port.
INSTANTIATE_TEST_SUITE_P(Ports, UrlPatternTest,
                         ::testing::Values(MatchCase{"https://velnaris.fr:443*/*", "https://velnaris.fr:8443/", false},
                                           MatchCase{"https://velnaris.fr:443*/*", "https://velnaris.fr:1/", false},
                                           MatchCase{"https://velnaris.fr:443*/*", "https://velnaris.fr/", false},
                                           MatchCase{"https://velnaris.fr:443*/*", "https://velnaris.fr:4430/", true},
                                           MatchCase{"http://h:80{20}?/", "http://h/", false},
                                           MatchCase{"http://h:80{20}?/", "http://h:8020/", true},
                                           MatchCase{"http://h:80/", "http://h/", true},
                                           MatchCase{"http://h:80/", "http://h:8080/", false},
                                           MatchCase{"https://h:(44\\d)/", "https://h:442/", true},
                                           MatchCase{"https://h:(44\\d)/", "https://h/", false}),
                         match_name);

// One pattern may fill several rows, each asking for a different component.
struct ComponentCase {
    const char* pattern;
    UrlComponent component;
    const char* text;
};

const char* component_word(UrlComponent c) {
    // The enumerator's value is the index, so these words must follow the order of UrlComponent; a
    // new enumerator needs its word here, or the lookup would read past the end.
    constexpr const char* words[] = {"protocol", "username", "password", "hostname",
                                     "port",     "pathname", "search",   "hash"};
    return words[static_cast<int>(c)];
}

void PrintTo(const ComponentCase& c, std::ostream* out) {
    *out << c.pattern << " " << component_word(c.component);
}

class UrlPatternComponent : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(UrlPatternComponent, IsNormalised) {
    const auto& c = GetParam();
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    // Compares the pattern's own text after normalisation; no address is matched here.
    EXPECT_EQ(pattern->component(c.component), c.text) << c.pattern;
}

// Parts that the pattern does not mention come back as "*", but an omitted port after a host is
// empty, meaning the scheme's default. Fixed text is normalised as in an address: capitals in
// scheme and host are lowered, a space becomes %20 and /a/../b becomes /b. "(.*)" is written back
// as "*". The port 443 disappears from an https pattern, but "443*" stays, because there 443 is
// just the beginning of the port.
INSTANTIATE_TEST_SUITE_P(
    UrlPattern, UrlPatternComponent,
    ::testing::Values(ComponentCase{"https://velnaris.fr/*", UrlComponent::Protocol, "https"},
                      ComponentCase{"https://velnaris.fr/*", UrlComponent::Username, "*"},
                      ComponentCase{"https://velnaris.fr/*", UrlComponent::Hostname, "velnaris.fr"},
                      ComponentCase{"https://velnaris.fr/*", UrlComponent::Port, ""},
                      ComponentCase{"https://velnaris.fr/*", UrlComponent::Pathname, "/*"},
                      ComponentCase{"https://velnaris.fr/*", UrlComponent::Search, "*"},
                      ComponentCase{"https://velnaris.fr/*", UrlComponent::Hash, "*"},
                      ComponentCase{"HTTPS://EXAMPLE.com/a b", UrlComponent::Protocol, "https"},
                      ComponentCase{"HTTPS://EXAMPLE.com/a b", UrlComponent::Hostname, "example.com"},
                      ComponentCase{"HTTPS://EXAMPLE.com/a b", UrlComponent::Pathname, "/a%20b"},
                      ComponentCase{"https://example.com/foo/:id(\\d+)", UrlComponent::Pathname, "/foo/:id(\\d+)"},
                      ComponentCase{"https://example.com/(.*)", UrlComponent::Pathname, "/*"},
                      ComponentCase{"https://example.com/a/../b", UrlComponent::Pathname, "/b"},
                      ComponentCase{"https://*.velnaris.fr/*", UrlComponent::Hostname, "*.velnaris.fr"},
                      ComponentCase{"https://example.com:8080", UrlComponent::Port, "8080"},
                      ComponentCase{"https://example.com:443", UrlComponent::Port, ""},
                      ComponentCase{"https://velnaris.fr:443*/*", UrlComponent::Port, "443*"},
                      ComponentCase{"http://h:80{20}?/", UrlComponent::Port, "80{20}?"},
                      ComponentCase{"https://example.com/?a b", UrlComponent::Search, "a%20b"}),
    [](const ::testing::TestParamInfo<ComponentCase>& info) {
        // The component is part of the name because rows share patterns. The last row is called
        // https_example_com_a_b_search_18.
        return case_name({info.param.pattern, component_word(info.param.component)}, info.index);
    });

// A regexp group holding groups down to `depth` levels, itself included.
std::string nested_groups(std::size_t depth) {
    // The outer parentheses in the result are the first level, so the loop starts at 1: a depth of
    // 3 gives ((?:(?:a))). The inner groups do not capture, because a capturing group inside
    // another, as in ((a)), is refused at whatever depth and would hide the nesting limit.
    std::string groups = "a";
    for (std::size_t i = 1; i < depth; ++i) groups = "(?:" + groups + ")";
    return "https://h/(" + groups + ")";
}

struct Refusal {
    std::string text;
    std::string name;  // when the text itself does not make a readable name
};

// Lets a row give its text alone; the empty name then makes the text serve as the name.
Refusal refused(std::string text, std::string name = "") {
    return {std::move(text), std::move(name)};
}

// Cut to 80 characters because the deepest nested pattern is about 80,000 characters long.
void PrintTo(const Refusal& r, std::ostream* out) {
    *out << r.text.substr(0, 80);
}

class UrlPatternRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(UrlPatternRefusal, IsAnError) {
    const auto& text = GetParam().text;
    // Both ways of compiling must refuse the text, so the widening done for access rules cannot
    // let a bad pattern through.
    EXPECT_FALSE(UrlPattern::compile(text)) << text.substr(0, 80);
    EXPECT_FALSE(UrlPattern::compile_for_acl(text)) << text.substr(0, 80);
}

// The first rows have no scheme and there is no base to supply one. Others repeat the name :id,
// leave a group or brace open, end in a lone backslash or give a port that is no number or is
// above 65535. "[::1]" fails because a bare colon starts a name; the Syntax table writes the same
// host with its colons escaped. The 65 levels are one more than the 64 accepted in
// KeepsWhatTheLimitsLeave, so a change to that limit touches both.
INSTANTIATE_TEST_SUITE_P(
    UrlPattern, UrlPatternRefusal,
    ::testing::Values(refused(""), refused("/foo"), refused("velnaris.fr/*"), refused("https://example.com/:id/:id"),
                      refused("https://example.com/("), refused("https://example.com/{abc"),
                      refused("https://example.com/((a))"), refused("https://example.com/(?a)"),
                      refused("https://exa mple.com/"), refused("https://example.com:8a/"),
                      refused("https://example.com:99999/"), refused("https://example.com/\\"),
                      refused("https://example.com/(a)("), refused("1https://example.com/"), refused("https://[::1]/"),
                      // Back-references and decimal escapes, whose numbers the matcher does not bound.
                      refused("https://h/(\\99999999999999999999)", "backreference_99999999999999999999"),
                      refused("https://h/(?:a)(\\1)", "backreference_1"), refused("https://h/(a\\0)", "escape_0"),
                      refused("https://h/([\\1])", "escape_1_in_a_class"),
                      // Repetition counts past what a signed integer holds.
                      refused("https://h/(a{99999999999999999999})", "count_99999999999999999999"),
                      refused("https://h/(a{2,99999999999999999999})", "count_2_to_99999999999999999999"),
                      // Nesting and length past what the matcher's compiler can recurse through.
                      refused(nested_groups(20000), "groups_nested_20000_deep"),
                      refused(nested_groups(65), "groups_nested_65_deep"),
                      refused("https://h/" + std::string(20000, 'a') + "*", "path_of_20000_letters_and_a_wildcard")),
    [](const ::testing::TestParamInfo<Refusal>& info) {
        // A given name wins over the text, which keeps patterns of many thousand letters out of
        // the test names.
        return case_name({info.param.name.empty() ? info.param.text : info.param.name}, info.index);
    });

TEST(UrlPattern, KeepsWhatTheLimitsLeave) {
    // The accepted side of the limits: 64 levels where 65 fail, 4,000 letters where 20,000 fail,
    // and small repetition counts. In "[{]1" the brace stands inside a character class, so it is
    // plain text and must not be taken for the start of a count.
    for (const auto& text : {nested_groups(64), std::string("https://h/(a{2,99})"), std::string("https://h/([{]1)"),
                             std::string("https://h/(\\d{1,3})"), "https://h/" + std::string(4000, 'a') + "*"})
        EXPECT_TRUE(UrlPattern::compile(text)) << text.substr(0, 60);
    auto counted = UrlPattern::compile("https://h/(a{2,3})");
    ASSERT_TRUE(counted);
    // Three letters fit {2,3} and four do not, which shows that the count is applied and that the
    // group must cover the whole path after the slash.
    EXPECT_TRUE(counted->test("https://h/aaa"));
    EXPECT_FALSE(counted->test("https://h/aaaa"));
}

TEST(UrlPattern, AclRuleWidensEmptySearchHashAndRootPath) {
    struct Case {
        const char* pattern;
        const char* pathname;
        const char* search;
        const char* hash;
    };
    // An empty query or fragment becomes "*", and so does a path that is missing or just "/". What
    // the rule spells out is kept: the fragment x in the fourth row, the path /a and the query b
    // in the last.
    for (const auto& c : {Case{"https://velnaris.fr", "*", "*", "*"}, Case{"https://velnaris.fr/", "*", "*", "*"},
                          Case{"https://velnaris.fr/#", "*", "*", "*"}, Case{"https://velnaris.fr/?#x", "*", "*", "x"},
                          Case{"https://velnaris.fr/a?b", "/a", "b", "*"}}) {
        auto pattern = UrlPattern::compile_for_acl(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->component(UrlComponent::Pathname), c.pathname) << c.pattern;
        EXPECT_EQ(pattern->component(UrlComponent::Search), c.search) << c.pattern;
        EXPECT_EQ(pattern->component(UrlComponent::Hash), c.hash) << c.pattern;
    }
    // The same text goes through both compilers: as an access rule it covers the whole site, while
    // plain compile keeps the path at exactly "/" and refuses the deep page.
    auto root = UrlPattern::compile_for_acl("https://velnaris.fr/");
    EXPECT_TRUE(root->test("https://velnaris.fr/deep/page?q#f"));
    EXPECT_FALSE(UrlPattern::compile("https://velnaris.fr/")->test("https://velnaris.fr/deep/page"));
}

TEST(UrlPattern, LongUrlsMatchWithoutExhaustingTheStack) {
    // A matcher that recursed once per character would use up the stack on 200,000 letters. One
    // address matches and the other fails at the first letter of its path, so both outcomes are
    // tried at that length.
    auto pattern = UrlPattern::compile("https://velnaris.fr/a*");
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->test("https://velnaris.fr/a" + std::string(200000, 'b')));
    EXPECT_FALSE(pattern->test("https://velnaris.fr/c" + std::string(200000, 'b')));
}

}  // namespace
