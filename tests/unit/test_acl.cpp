/*
 * Checks how labels are matched against patterns, and how an authority turns a command key, a
 * window label, a web-view label and a message origin into the rules that let the command pass.
 * Small builders make the rules and origins, and the fixture fills a table of allowed rules from
 * them before each of its tests. Its check() reduces a resolution to a list of origin texts that a
 * table of cases can compare, where an empty optional means refusal. A later test adds a denied
 * entry to the same authority and sees it win over the allowed ones.
 */
#include <gtest/gtest.h>

#include <memory>

#include "webshell/acl.hpp"

namespace {

using namespace webshell::acl;

RemoteUrlPattern remote(const std::string& text) {
    auto compiled = webshell::UrlPattern::compile_for_acl(text);
    EXPECT_TRUE(compiled) << text;
    // The compiled pattern sits behind a shared pointer, so rules copied from this value point to
    // the same one; a test below compares the pointers.
    return {std::make_shared<const webshell::UrlPattern>(*compiled), text};
}

// Without web-view patterns, a rule can pass through its window patterns only.
AccessRule rule(RuleOrigin origin, std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
    AccessRule r{std::move(origin), {}, {}, std::nullopt};
    for (auto& w : windows) r.windows.push_back({std::move(w)});
    for (auto& w : webviews) r.webviews.push_back({std::move(w)});
    return r;
}

MessageOrigin local() {
    return {MessageOrigin::Kind::Local, std::nullopt};
}
MessageOrigin from(const char* url) {
    // value() throws on an address that cannot be parsed, so a mistyped one fails the test instead
    // of passing for a refusal.
    return {MessageOrigin::Kind::Remote, webshell::Url::parse(url).value()};
}

TEST(LabelPattern, MatchesWholeLabelCaseSensitively) {
    struct Case {
        const char* pattern;
        const char* label;
        bool expected;
    };
    // A star may stand for nothing ("fen*" takes "fen") and also spans a slash, while a question
    // mark needs exactly one character. "[!a-c]" takes what lies outside the range, so "fdx"
    // passes and "fbx" does not.
    for (const auto& c : {Case{"principale", "principale", true}, Case{"principale", "Principale", false},
                          Case{"principale", "principale2", false}, Case{"principale", "xprincipale", false},
                          Case{"fen*", "fenetre-1", true}, Case{"fen*", "fen", true}, Case{"*", "a/b", true},
                          Case{"fen?", "fen1", true}, Case{"fen?", "fen", false}, Case{"f[a-c]x", "fbx", true},
                          Case{"f[!a-c]x", "fbx", false}, Case{"f[!a-c]x", "fdx", true}})
        EXPECT_EQ(LabelPattern{c.pattern}.matches(c.label), c.expected) << c.pattern << " / " << c.label;
}

class AuthorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        site_ = remote("https://velnaris.fr/*");
        subdomains_ = remote("https://*.velnaris.fr/*");
        // The local rule is there twice on purpose: a local message must get both back, which
        // shows that resolve() collects the passing rules and does not stop at the first.
        authority_.allowed["plugin:window|start_dragging"] = {
            rule(LocalOrigin{}, {"principale"}), rule(LocalOrigin{}, {"principale"}), rule(site_, {"principale"}),
            rule(subdomains_, {"principale"})};
        authority_.allowed["plugin:window|title"] = {rule(LocalOrigin{}, {"principale"})};
        authority_.allowed["plugin:app|version"] = {rule(LocalOrigin{}, {"autre"}, {"vue-*"})};
    }

    // The origin of each passing rule: "local", or the text of its URL pattern.
    std::optional<std::vector<std::string>> check(const std::string& key, const std::string& window,
                                                  const std::string& webview, const MessageOrigin& origin) const {
        // Refusal stays an empty optional here, distinct from a list without elements.
        auto rules = authority_.resolve(key, window, webview, origin);
        if (!rules) return std::nullopt;
        std::vector<std::string> origins;
        for (const auto& r : *rules)
            origins.push_back(
                std::holds_alternative<LocalOrigin>(r.origin) ? "local" : std::get<RemoteUrlPattern>(r.origin).text);
        return origins;
    }

    Authority authority_;
    RemoteUrlPattern site_, subdomains_;
};

TEST_F(AuthorityTest, ResolvesRulesByOriginAndLabels) {
    using Origins = std::optional<std::vector<std::string>>;
    struct Case {
        const char* key;
        const char* window;
        const char* webview;
        MessageOrigin origin;
        Origins expected;
    };
    const Origins refused = std::nullopt;
    // The two remote patterns do not overlap: the bare domain passes only the first, "app." only
    // the second. Another scheme, a longer host that merely starts with the domain, and a key with
    // a capital W are all refused.
    const Case cases[] = {
        {"plugin:window|start_dragging", "principale", "principale", local(), Origins({"local", "local"})},
        {"plugin:window|start_dragging", "principale", "x", from("https://velnaris.fr/page?q#f"),
         Origins({"https://velnaris.fr/*"})},
        {"plugin:window|start_dragging", "principale", "x", from("https://app.velnaris.fr/"),
         Origins({"https://*.velnaris.fr/*"})},
        {"plugin:window|start_dragging", "principale", "x", from("http://velnaris.fr/"), refused},
        {"plugin:window|start_dragging", "principale", "x", from("https://velnaris.fr.evil.com/"), refused},
        {"plugin:window|start_dragging", "principale", "x", from("about:blank"), refused},
        {"plugin:window|start_dragging", "autre", "principale", local(), refused},
        {"plugin:window|title", "principale", "principale", local(), Origins({"local"})},
        {"plugin:window|title", "principale", "principale", from("https://velnaris.fr/"), refused},
        {"plugin:Window|start_dragging", "principale", "principale", local(), refused},
        {"plugin:dialog|message", "principale", "principale", local(), refused},
        // A web-view pattern alone lets a rule pass; the window pattern is the fallback.
        {"plugin:app|version", "principale", "vue-1", local(), Origins({"local"})},
        {"plugin:app|version", "autre", "x", local(), Origins({"local"})},
        {"plugin:app|version", "principale", "x", local(), refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.key, c.window, c.webview, c.origin), c.expected) << c.key << " " << c.window;
}

TEST_F(AuthorityTest, DeniedTableRefusesOnOriginAloneAndRulesShareCompiledPatterns) {
    auto rules =
        authority_.resolve("plugin:window|start_dragging", "principale", "principale", from("https://velnaris.fr/"));
    ASSERT_TRUE(rules);
    // Compares addresses, not texts: the resolved rule must share the fixture's compiled pattern
    // rather than hold a new one.
    EXPECT_EQ(std::get<RemoteUrlPattern>(rules->front().origin).compiled, site_.compiled);

    // The denied rule names the window "ailleurs", yet the request from "principale" is refused:
    // labels play no part in this table.
    authority_.denied["plugin:window|start_dragging"] = {rule(site_, {"ailleurs"})};
    EXPECT_FALSE(
        authority_.resolve("plugin:window|start_dragging", "principale", "principale", from("https://velnaris.fr/")));
    // The denial covers the remote site only, so the local rules for the same key still pass.
    EXPECT_TRUE(authority_.resolve("plugin:window|start_dragging", "principale", "principale", local()));
}

TEST(Acl, RefusalText) {
    EXPECT_EQ(refusal_text("plugin:window|title"), "Command plugin:window|title not allowed by ACL");
}

}  // namespace
