#include <gtest/gtest.h>

#include <string>

#include "webshell/url_pattern.hpp"

namespace {

using webshell::UrlComponent;
using webshell::UrlPattern;

struct MatchCase {
    const char* pattern;
    const char* url;
    bool expected;
};

class UrlPatternTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternTest, Matches) {
    const auto& c = GetParam();
    auto pattern = UrlPattern::compile(c.pattern);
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
                                           MatchCase{"https://*.velnaris.fr/*", "http://a.velnaris.fr/", false}));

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
                      MatchCase{"mailto:*@velnaris.fr", "mailto:a@b.fr", false}));

TEST(UrlPattern, ComponentsAreNormalised) {
    struct Case {
        const char* pattern;
        UrlComponent component;
        const char* text;
    };
    for (const auto& c : {Case{"https://velnaris.fr/*", UrlComponent::Protocol, "https"},
                          Case{"https://velnaris.fr/*", UrlComponent::Username, "*"},
                          Case{"https://velnaris.fr/*", UrlComponent::Hostname, "velnaris.fr"},
                          Case{"https://velnaris.fr/*", UrlComponent::Port, ""},
                          Case{"https://velnaris.fr/*", UrlComponent::Pathname, "/*"},
                          Case{"https://velnaris.fr/*", UrlComponent::Search, "*"},
                          Case{"https://velnaris.fr/*", UrlComponent::Hash, "*"},
                          Case{"HTTPS://EXAMPLE.com/a b", UrlComponent::Protocol, "https"},
                          Case{"HTTPS://EXAMPLE.com/a b", UrlComponent::Hostname, "example.com"},
                          Case{"HTTPS://EXAMPLE.com/a b", UrlComponent::Pathname, "/a%20b"},
                          Case{"https://example.com/foo/:id(\\d+)", UrlComponent::Pathname, "/foo/:id(\\d+)"},
                          Case{"https://example.com/(.*)", UrlComponent::Pathname, "/*"},
                          Case{"https://example.com/a/../b", UrlComponent::Pathname, "/b"},
                          Case{"https://*.velnaris.fr/*", UrlComponent::Hostname, "*.velnaris.fr"},
                          Case{"https://example.com:8080", UrlComponent::Port, "8080"},
                          Case{"https://example.com/?a b", UrlComponent::Search, "a%20b"}}) {
        auto pattern = UrlPattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->component(c.component), c.text) << c.pattern;
    }
}

TEST(UrlPattern, RefusesBadPatterns) {
    for (const char* text :
         {"", "/foo", "velnaris.fr/*", "https://example.com/:id/:id", "https://example.com/(",
          "https://example.com/{abc", "https://example.com/((a))", "https://example.com/(?a)", "https://exa mple.com/",
          "https://example.com:8a/", "https://example.com:99999/", "https://example.com/\\", "https://example.com/(a)(",
          "1https://example.com/", "https://[::1]/"})
        EXPECT_FALSE(UrlPattern::compile(text)) << text;
}

TEST(UrlPattern, AclRuleWidensEmptySearchHashAndRootPath) {
    struct Case {
        const char* pattern;
        const char* pathname;
        const char* search;
        const char* hash;
    };
    for (const auto& c : {Case{"https://velnaris.fr", "*", "*", "*"}, Case{"https://velnaris.fr/", "*", "*", "*"},
                          Case{"https://velnaris.fr/#", "*", "*", "*"}, Case{"https://velnaris.fr/?#x", "*", "*", "x"},
                          Case{"https://velnaris.fr/a?b", "/a", "b", "*"}}) {
        auto pattern = UrlPattern::compile_for_acl(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->component(UrlComponent::Pathname), c.pathname) << c.pattern;
        EXPECT_EQ(pattern->component(UrlComponent::Search), c.search) << c.pattern;
        EXPECT_EQ(pattern->component(UrlComponent::Hash), c.hash) << c.pattern;
    }
    auto root = UrlPattern::compile_for_acl("https://velnaris.fr/");
    EXPECT_TRUE(root->test("https://velnaris.fr/deep/page?q#f"));
    EXPECT_FALSE(UrlPattern::compile("https://velnaris.fr/")->test("https://velnaris.fr/deep/page"));
}

TEST(UrlPattern, LongUrlsMatchWithoutExhaustingTheStack) {
    auto pattern = UrlPattern::compile("https://velnaris.fr/a*");
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->test("https://velnaris.fr/a" + std::string(200000, 'b')));
    EXPECT_FALSE(pattern->test("https://velnaris.fr/c" + std::string(200000, 'b')));
}

}  // namespace
