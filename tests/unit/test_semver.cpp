/*
 * Checks parsing, printing and ordering of semantic versions: accepted texts must print back
 * unchanged, malformed ones must be refused, and build metadata decides only between versions that
 * are otherwise equal.
 */
#include <gtest/gtest.h>

#include "webshell/semver.hpp"

namespace {

using webshell::SemVer;

// A failed parse records a failure without stopping the test; the default version returned then
// lets a caller's loop go on to its next text.
SemVer v(const char* text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesAndKeepsCanonicalText) {
    for (const char* text : {"0.0.0", "1.3.1", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                             "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                             "1.0.0+21AF26D3----117B344092BD", "1.0.0-rc.1+build.001", "18446744073709551615.0.0"})
        EXPECT_EQ(v(text).to_string(), text);
    auto parsed = v("1.2.3-rc.1+b.2");
    EXPECT_EQ(parsed.major, 1u);
    EXPECT_EQ(parsed.minor, 2u);
    EXPECT_EQ(parsed.patch, 3u);
    EXPECT_EQ(parsed.pre, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(parsed.build, (std::vector<std::string>{"b", "2"}));
}

TEST(SemVer, RefusesWhatIsNotStrict) {
    // 18446744073709551616 is 2^64, one above the largest number accepted in the test before, so a
    // part that overflows 64 bits must be refused, not wrapped.
    for (const char* text : {"",         "1",          "1.2",       "1.2.3.4",     "v1.2.3",
                             "01.2.3",   "1.02.3",     "1.2.03",    "1.2.3-",      "1.2.3+",
                             "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a..b",  " 1.2.3",
                             "1.2.3 ",   "1.2.-3",     "-1.2.3",    "1.2.3-a+b+c", "18446744073709551616.0.0",
                             "a.b.c"})
        EXPECT_FALSE(SemVer::parse(text)) << text;
}

TEST(SemVer, OrdersByPrecedence) {
    const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0"};
    // Each text is compared with its neighbour only. The step from beta.2 to beta.11 would fail if
    // numeric identifiers were compared as text.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
        EXPECT_GT(v(chain[i + 1]), v(chain[i]));
    }
    EXPECT_EQ(v("1.0.0"), v("1.0.0"));
}

TEST(SemVer, BuildMetadataOnlyBreaksTies) {
    EXPECT_LT(v("1.0.0"), v("1.0.0+b"));
    EXPECT_LT(v("1.0.0+a"), v("1.0.0+b"));
    EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
    // The pre-release part outranks metadata: +z cannot lift rc.1 above the plain release.
    EXPECT_LT(v("1.0.0-rc.1+z"), v("1.0.0"));
    EXPECT_LT(v("1.0.0+zzz"), v("1.0.1"));
}

}  // namespace
