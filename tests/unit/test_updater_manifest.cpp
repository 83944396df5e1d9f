/*
 * Feeds literal text to the updater's helpers and compares what comes back: endpoint templates,
 * manifest bodies, RFC 3339 dates and content lengths. The manifest bodies are plain strings,
 * handed either to parse_manifest, which judges their form, or to read_manifest, which also takes
 * a config and settles on one download. config_at sets just the running version, so the darwin,
 * x86_64 and app in the expected values do not come from the tests' own config.
 */
#include <gtest/gtest.h>

#include "updater_internal.hpp"
#include "webshell/updater.hpp"

namespace {

using namespace webshell;
using namespace webshell::updater_detail;

// The text must be a full semantic version such as 1.3.1, because the parse result is dereferenced
// at once.
UpdaterConfig config_at(std::string_view version) {
    UpdaterConfig config;
    config.current_version = *SemVer::parse(version);
    return config;
}

TEST(UpdaterEndpoint, PlaceholdersAreReplacedInBothForms) {
    struct Case {
        std::string endpoint;
        std::string version;
        std::string expected;
    };
    // Braces may arrive percent-encoded, as %7B%7Btarget%7D%7D, and a placeholder used twice is
    // filled in twice. In 1.3.1-beta.2+build.7 the plus becomes %2B while dots and the hyphen
    // stay.
    const Case cases[] = {
        {"https://h/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", "1.3.1",
         "https://h/darwin/x86_64/app/1.3.1"},
        {"https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?t={{bundle_type}}", "1.3.1",
         "https://h/darwin-x86_64/1.3.1?t=app"},
        {"https://h/v/{{current_version}}", "1.3.1-beta.2+build.7", "https://h/v/1.3.1-beta.2%2Bbuild.7"},
        {"https://h/latest.json", "1.3.1", "https://h/latest.json"},
        {"https://h/{{target}}{{target}}", "1.3.1", "https://h/darwindarwin"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_endpoint(c.endpoint, config_at(c.version)), c.expected) << c.endpoint;
}

TEST(UpdaterEndpoint, VersionEncodingCoversControlsDelPlusAndHighBytes) {
    // The two bytes of the accented letter are encoded one by one, as %C3%A9 with capital hex
    // digits; the space and the tilde pass through unchanged.
    EXPECT_EQ(percent_encode_version("a\x01\x1f b\x7f+\xc3\xa9~"), "a%01%1F b%7F%2B%C3%A9~");
}

TEST(UpdaterManifest, ChoosesTheDownloadAndReadsTheVersion) {
    struct Case {
        std::string body;
        std::string version;
        std::string url;
    };
    // A fragment without braces, so that a case can splice it in after its own fields.
    const std::string entry = R"("url":"https://d/p.tar.gz","signature":"sig")";
    // A name field stands in for a missing version, and leading v letters are dropped, so
    // vv2.0.0-rc.1 gives 2.0.0-rc.1. The last body holds a null note, a leap day and second 60,
    // which are accepted together.
    const Case cases[] = {
        {R"({"version":"1.4.0",)" + entry + "}", "1.4.0", "https://d/p.tar.gz"},
        {R"({"version":"v1.4.0",)" + entry + "}", "1.4.0", "https://d/p.tar.gz"},
        {R"({"name":"vv2.0.0-rc.1",)" + entry + "}", "2.0.0-rc.1", "https://d/p.tar.gz"},
        // platforms wins over the top-level download
        {R"({"version":"1.4.0",)" + entry +
             R"(,"platforms":{"darwin-x86_64":{"url":"https://d/arch","signature":"s"}}})",
         "1.4.0", "https://d/arch"},
        // the key with the bundle type is tried first
        {R"({"version":"1.4.0","platforms":{"darwin-x86_64":{"url":"https://d/arch","signature":"s"},)"
         R"("darwin-x86_64-app":{"url":"https://d/app","signature":"s"}}})",
         "1.4.0", "https://d/app"},
        {R"({"version":"1.4.0","notes":null,"pub_date":"2024-02-29T23:59:60.5+01:00",)" + entry + "}", "1.4.0",
         "https://d/p.tar.gz"},
    };
    for (const auto& c : cases) {
        auto choice = read_manifest(c.body, config_at("1.3.1"));
        ASSERT_TRUE(choice) << c.body << ": " << choice.error().message;
        EXPECT_EQ(choice->update.version, c.version);
        EXPECT_EQ(choice->update.download_url, c.url);
        EXPECT_EQ(choice->update.current_version, "1.3.1");
    }
}

TEST(UpdaterManifest, InvalidManifestsAreRefused) {
    const std::string entry = R"("url":"https://d/p","signature":"s")";
    // These fail in parse_manifest, which is given no config, so the refusal cannot depend on the
    // running version. Among the defects are a two-part version, a numeric version, a download
    // with no signature and a 30 February.
    const std::string cases[] = {
        "",
        "[]",
        R"({"url":"https://d/p","signature":"s"})",
        R"({"version":"1.4",)" + entry + "}",
        R"({"version":140,)" + entry + "}",
        R"({"version":"1.4.0","url":"https://d/p"})",
        R"({"version":"1.4.0","url":"not a url","signature":"s"})",
        R"({"version":"1.4.0","notes":3,)" + entry + "}",
        R"({"version":"1.4.0","pub_date":"2024-02-30T00:00:00Z",)" + entry + "}",
        R"({"version":"1.4.0","pub_date":"2024-01-01 00:00:00Z",)" + entry + "}",
        R"({"version":"1.4.0","pub_date":"yesterday",)" + entry + "}",
        R"({"version":"1.4.0","platforms":{"darwin-x86_64":{"url":"https://d/p"}}})",
        R"({"version":"1.4.0","platforms":[]})",
    };
    for (const auto& body : cases) EXPECT_FALSE(parse_manifest(body)) << body;
}

TEST(UpdaterManifest, ChosenDownloadMustBeHttps) {
    struct Case {
        std::string body;
        bool valid;
    };
    const Case cases[] = {
        {R"({"version":"1.4.0","url":"http://d/p","signature":"s"})", false},
        {R"({"version":"1.4.0","url":"ftp://d/p","signature":"s"})", false},
        {R"({"version":"1.4.0","platforms":{"darwin-x86_64":{"url":"http://d/p","signature":"s"}}})", false},
        // Only the entry for this machine matters.
        {R"({"version":"1.4.0","platforms":{"darwin-x86_64":{"url":"https://d/p","signature":"s"},)"
         R"("windows-x86_64":{"url":"http://d/p","signature":"s"}}})",
         true},
        {R"({"version":"1.4.0","url":"HTTPS://d/p","signature":"s"})", true},
    };
    for (const auto& c : cases) {
        auto choice = read_manifest(c.body, config_at("1.3.1"));
        EXPECT_EQ(choice.has_value(), c.valid) << c.body;
        // The error may be read only when there is one; a case that wrongly succeeds has already
        // been reported by the line above.
        if (!c.valid && !choice) {
            EXPECT_NE(choice.error().message.find("only HTTPS addresses are allowed"), std::string::npos);
        }
    }
}

TEST(UpdaterManifest, MissingPlatformFailsWhateverTheVersion) {
    // One version is older than the running 1.3.1 and one is newer: a manifest without this
    // platform is an error even when it offers nothing newer.
    for (std::string version : {"0.1.0", "9.0.0"}) {
        auto choice = read_manifest(
            R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":"https://d/p","signature":"s"}}})",
            config_at("1.3.1"));
        ASSERT_FALSE(choice);
        EXPECT_NE(choice.error().message.find("darwin-x86_64-app"), std::string::npos);
    }
}

TEST(UpdaterManifest, Rfc3339Dates) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Second 60 and lower-case t and z are accepted. The offset is required and needs its colon, a
    // dot needs digits after it, and 29 February fails in 2023, which is no leap year.
    const Case cases[] = {
        {"1985-04-12T23:20:50.52Z", true},
        {"1996-12-19T16:39:57-08:00", true},
        {"1990-12-31t23:59:60z", true},
        {"2023-02-29T00:00:00Z", false},
        {"2024-13-01T00:00:00Z", false},
        {"2024-01-01T24:00:00Z", false},
        {"2024-01-01T00:00:00", false},
        {"2024-01-01T00:00:00.Z", false},
        {"2024-01-01T00:00:00+0100", false},
        {"2024-01-01T00:00:00Z ", false},
        {"2024-01-01", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_rfc3339(c.text), c.valid) << c.text;
}

TEST(UpdaterHttp, ContentLengthIsReadStrictly) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> length;
    };
    // 18446744073709551615 is the largest 64-bit value, and one more gives no length instead of
    // wrapping to 0. The last text is a non-ASCII digit in UTF-8, which does not count as a digit
    // here.
    const Case cases[] = {
        {"123", 123},
        {"+5", 5},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"\xd9\xa1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << c.value;
}

}  // namespace
