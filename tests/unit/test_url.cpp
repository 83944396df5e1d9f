/*
 * Pins down how Url splits, normalises and prints addresses, and how it converts to and from file
 * paths. A table gives the expected components and printed form of each accepted input, and the
 * printed form is parsed again to show that nothing was lost. The other tests cover text that must
 * be refused, since there is no base address to resolve it against or a part is malformed, and the
 * escaping that file paths need in both directions.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "webshell/url.hpp"

namespace {

using webshell::Url;

struct ParseCase {
    const char* input;
    const char* scheme;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    const char* path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    const char* serialised;
};

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, GivesComponentsAndSerialisation) {
    const auto& c = GetParam();
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->to_string(), c.serialised);
    // Catches a printed form that means something else when read back. For web+x:/.//p the path is
    // //p; printed without the "/." it would read as an address whose host is p.
    auto again = Url::parse(url->to_string());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *url) << "serialisation reads back the same";
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    ::testing::Values(
        ParseCase{"https://velnaris.fr/", "https", "velnaris.fr", {}, "/", {}, {}, "https://velnaris.fr/"},
        ParseCase{"HTTPS://VelNaris.FR", "https", "velnaris.fr", {}, "/", {}, {}, "https://velnaris.fr/"},
        ParseCase{"https://velnaris.fr:443/a?b=1#c",
                  "https",
                  "velnaris.fr",
                  {},
                  "/a",
                  "b=1",
                  "c",
                  "https://velnaris.fr/a?b=1#c"},
        ParseCase{"http://velnaris.fr:80/", "http", "velnaris.fr", {}, "/", {}, {}, "http://velnaris.fr/"},
        ParseCase{
            "https://velnaris.fr:8443/x", "https", "velnaris.fr", 8443, "/x", {}, {}, "https://velnaris.fr:8443/x"},
        ParseCase{"ws://h:80/", "ws", "h", {}, "/", {}, {}, "ws://h/"},
        ParseCase{"wss://h:443/", "wss", "h", {}, "/", {}, {}, "wss://h/"},
        ParseCase{"ftp://h:21/", "ftp", "h", {}, "/", {}, {}, "ftp://h/"},
        ParseCase{
            "https://velnaris.fr/a/./b/../c", "https", "velnaris.fr", {}, "/a/c", {}, {}, "https://velnaris.fr/a/c"},
        ParseCase{"https://velnaris.fr/a b?x y#z w",
                  "https",
                  "velnaris.fr",
                  {},
                  "/a%20b",
                  "x%20y",
                  "z%20w",
                  "https://velnaris.fr/a%20b?x%20y#z%20w"},
        ParseCase{
            "https://velnaris.fr/%C3%A9", "https", "velnaris.fr", {}, "/%C3%A9", {}, {}, "https://velnaris.fr/%C3%A9"},
        ParseCase{"https://v\xC3\xA9lnaris.fr/",
                  "https",
                  "xn--vlnaris-bya.fr",
                  {},
                  "/",
                  {},
                  {},
                  "https://xn--vlnaris-bya.fr/"},
        ParseCase{"https://velnaris.fr./", "https", "velnaris.fr.", {}, "/", {}, {}, "https://velnaris.fr./"},
        ParseCase{
            "https://user:pw@velnaris.fr/", "https", "velnaris.fr", {}, "/", {}, {}, "https://user:pw@velnaris.fr/"},
        ParseCase{"http://0x7f.1/", "http", "127.0.0.1", {}, "/", {}, {}, "http://127.0.0.1/"},
        ParseCase{"http://[0:0::1]:8080/", "http", "[::1]", 8080, "/", {}, {}, "http://[::1]:8080/"},
        ParseCase{"https:\\\\velnaris.fr\\a", "https", "velnaris.fr", {}, "/a", {}, {}, "https://velnaris.fr/a"},
        ParseCase{"  https://velnaris.fr/\t\n ", "https", "velnaris.fr", {}, "/", {}, {}, "https://velnaris.fr/"},
        ParseCase{"velnaris://localhost/index.html",
                  "velnaris",
                  "localhost",
                  {},
                  "/index.html",
                  {},
                  {},
                  "velnaris://localhost/index.html"},
        ParseCase{"about:blank", "about", {}, {}, "blank", {}, {}, "about:blank"},
        ParseCase{"data:text/plain,x", "data", {}, {}, "text/plain,x", {}, {}, "data:text/plain,x"},
        ParseCase{"blob:https://velnaris.fr/uuid",
                  "blob",
                  {},
                  {},
                  "https://velnaris.fr/uuid",
                  {},
                  {},
                  "blob:https://velnaris.fr/uuid"},
        ParseCase{"mailto:a@b.fr", "mailto", {}, {}, "a@b.fr", {}, {}, "mailto:a@b.fr"},
        ParseCase{"tel:+33123", "tel", {}, {}, "+33123", {}, {}, "tel:+33123"},
        ParseCase{"file:///tmp/a%20b.pdf", "file", "", {}, "/tmp/a%20b.pdf", {}, {}, "file:///tmp/a%20b.pdf"},
        ParseCase{"file://localhost/tmp/x", "file", "", {}, "/tmp/x", {}, {}, "file:///tmp/x"},
        ParseCase{"file:/tmp/x", "file", "", {}, "/tmp/x", {}, {}, "file:///tmp/x"},
        ParseCase{"file://Server/share", "file", "server", {}, "/share", {}, {}, "file://server/share"},
        ParseCase{"foo://Host:12/a", "foo", "Host", 12, "/a", {}, {}, "foo://Host:12/a"},
        ParseCase{"foo:/a/b", "foo", {}, {}, "/a/b", {}, {}, "foo:/a/b"},
        ParseCase{"web+x:/.//p", "web+x", {}, {}, "//p", {}, {}, "web+x:/.//p"}));

TEST(Url, RefusesRelativeReferencesAndGarbage) {
    // The first four have no scheme. Of the rest, some lack a host, even with a user or a port
    // present; 99999 is above the largest port, 65535; [1::2::3] shortens zeros twice; 1.2.3.4.5
    // has too many numbers and 256 does not fit a byte. Escapes in a host are decoded before the
    // check: %C3%28 is not valid UTF-8, and %00 yields a NUL.
    for (const char* input : {"",
                              "/index.html",
                              "//velnaris.fr/",
                              "velnaris.fr",
                              "1http://a/",
                              "ht tp://a/",
                              "http://",
                              "https://:443/",
                              "http://a b/",
                              "http://a:99999/",
                              "http://a:8x/",
                              "http://user@/",
                              "http://[::1/",
                              "http://[1::2::3]/",
                              "http://1.2.3.4.5/",
                              "http://256.0.0.1/",
                              "http://exa%mple/",
                              "foo://a b/",
                              "http://%C3%28/",
                              "http://%C3%A9%00x/"})
        EXPECT_FALSE(Url::parse(input)) << input;
}

TEST(Url, FilePathsDecodeOnlyForTheLocalMachine) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    // Each address here parses, so a missing path comes from to_file_path itself. localhost counts
    // as this machine and another host does not. An escaped NUL is refused; as a C string the path
    // would end at that byte.
    for (const auto& c : {Case{"file:///tmp/a%20b.pdf", "/tmp/a b.pdf"},
                          Case{"file://localhost/tmp/%C3%A9t%C3%A9.txt", "/tmp/\xC3\xA9t\xC3\xA9.txt"},
                          Case{"file://other/tmp/x", std::nullopt}, Case{"https://velnaris.fr/x", std::nullopt},
                          Case{"file:///tmp/a%00b", std::nullopt}}) {
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(url->to_file_path(), c.path) << c.url;
    }
}

TEST(Url, FromFilePathRoundTrips) {
    // The characters are chosen because they mean something in an address: left bare, "?" would
    // start a query and "#" a fragment, and "%" would look like an escape. The last path holds one
    // real backslash, which must not come back as a slash.
    for (const char* path : {"/tmp/a b.pdf", "/tmp/100%?#x.txt", "/tmp/\xC3\xA9t\xC3\xA9/c\\d"}) {
        auto url = Url::from_file_path(path);
        ASSERT_TRUE(url) << path;
        EXPECT_EQ(url->scheme(), "file");
        EXPECT_EQ(url->to_file_path(), path);
        EXPECT_EQ(url->query(), std::nullopt);
    }
    EXPECT_EQ(Url::from_file_path("/tmp/a b")->to_string(), "file:///tmp/a%20b");
    // A file address has no directory to start from, so a relative path gives no result.
    EXPECT_FALSE(Url::from_file_path("relative/x"));
}

}  // namespace
