/*
 * Checks signature verification against real output of the minisign tool, then base64 decoding and
 * the quoting of bad input by themselves. The suite setup makes two key pairs and one small
 * package in a temporary directory; the fixture's tests sign that package and pass the key and
 * signature files, wrapped in base64, to verify_signature. Without the tool the shared directory
 * stays null and the fixture's tests are skipped, while the plain tests still run.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/programmes.hpp"
#include "updater_internal.hpp"
#include "webshell/updater.hpp"

namespace {

namespace fs = std::filesystem;
using webshell::updater_detail::base64_decode;
using webshell::updater_detail::verify_signature;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// not as an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, std::string_view content) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before another process reads it.
    std::ofstream(path, std::ios::binary) << content;
}

std::string base64(std::string_view bytes) {
    // GLib allocates the text, so it is copied and then released with g_free. The size is passed
    // on its own, which lets the input hold NUL bytes.
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

using test_support::installed;
using test_support::run;

// Two key pairs made by the minisign tool, and signatures over a small package.
class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!installed("minisign")) return;
        // mkdtemp replaces the X letters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/minisign-test-XXXXXX";
        dir_ = new fs::path(mkdtemp(pattern));
        // -W makes keys without a password, so the signing commands later on can run unattended.
        for (std::string name : {"a", "b"})
            ASSERT_TRUE(run({"minisign", "-G", "-W", "-p", (*dir_ / (name + ".pub")).string(), "-s",
                             (*dir_ / (name + ".key")).string()}));
        write_file(*dir_ / "package", package());
    }
    static void TearDownTestSuite() {
        if (!dir_) return;
        fs::remove_all(*dir_);
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        // Skipping here keeps the test body from running, which is why the helpers below
        // dereference dir_ without a check.
        if (!dir_) GTEST_SKIP() << "the minisign tool is not installed";
    }

    // The length is explicit because the text holds a NUL: 13 characters, the NUL and 0xFF make 15
    // bytes. Without it the string would stop after 13.
    static std::string package() { return std::string("package bytes\0\xff", 15); }
    static std::vector<std::uint8_t> data(std::string_view bytes = package()) { return {bytes.begin(), bytes.end()}; }
    static std::string pubkey(const std::string& name = "a") { return base64(read_file(*dir_ / (name + ".pub"))); }

    // The signature file's text; `legacy` signs the data itself rather than its hash.
    static std::string signature_file(const std::string& trusted_comment, bool legacy = false,
                                      const std::string& key = "a") {
        // Each call writes to this same path, so the text is read back at once and an earlier
        // signature survives only in the string a test has kept.
        fs::path signature = *dir_ / "package.minisig";
        std::vector<std::string> args{"minisign", "-S",
                                      "-s",       (*dir_ / (key + ".key")).string(),
                                      "-m",       (*dir_ / "package").string(),
                                      "-x",       signature.string(),
                                      "-t",       trusted_comment};
        if (legacy) args.push_back("-l");
        // EXPECT and not ASSERT, since an ASSERT can only be used in a function returning void.
        EXPECT_TRUE(run(args));
        return read_file(signature);
    }
    static std::string signature(const std::string& trusted_comment, bool legacy = false,
                                 const std::string& key = "a") {
        return base64(signature_file(trusted_comment, legacy, key));
    }

    // Null means that the tool was not found; set once for the suite and shared by its tests.
    static fs::path* dir_;
};

fs::path* MinisignTest::dir_ = nullptr;

std::vector<std::string> lines_of(const std::string& file) {
    // Newlines are dropped, and the one ending the file adds no empty line. In a minisign
    // signature file, index 1 is the signature and index 2 the trusted comment.
    std::vector<std::string> lines;
    std::stringstream in(file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The signature file with one of its lines replaced.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
    auto lines = lines_of(file);
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST_F(MinisignTest, ValidSignaturesOfBothAlgorithmsAreAccepted) {
    struct Case {
        std::string comment;
        bool legacy;
        std::string announced;
        char algorithm;  // second letter of the algorithm tag
    };
    // A comment without a version field fits whatever version is announced, and a leading v makes
    // no difference on either side. In the last case "version:" does not begin the comment or
    // follow a tab, so 9.9.9 is not compared with 1.4.0.
    const Case cases[] = {
        {"timestamp:1700000000\tfile:package", false, "1.4.0", 'D'},
        {"timestamp:1700000000\tfile:package", true, "1.4.0", 'd'},
        {"timestamp:1\tversion:v1.4.0\tfile:package", false, "1.4.0", 'D'},
        {"version:1.4.0+build.2", true, "v1.4.0+build.2", 'd'},
        {"release version:9.9.9", false, "1.4.0", 'D'},
    };
    for (const auto& c : cases) {
        std::string file = signature_file(c.comment, c.legacy);
        // Reading the tag from the signature line proves that the tool really used the algorithm
        // the case is meant to cover.
        auto line = base64_decode(lines_of(file).at(1));
        ASSERT_TRUE(line);
        EXPECT_EQ(line->at(1), c.algorithm) << c.comment;
        auto result = verify_signature(data(), base64(file), pubkey(), c.announced);
        EXPECT_TRUE(result) << c.comment << ": " << (result ? "" : result.error().message);
    }
}

TEST_F(MinisignTest, RefusalsGiveTheirTexts) {
    const std::string file = signature_file("timestamp:1\tfile:package");
    auto lines = lines_of(file);
    // Starting from a genuine line and changing one letter of its tag leaves the rest well formed,
    // so the refusal can only be about the algorithm.
    auto main_line = *base64_decode(lines[1]);
    std::string other_algorithm(main_line.begin(), main_line.end());
    other_algorithm[1] = 'x';

    struct Case {
        std::string name;
        std::vector<std::uint8_t> data;
        std::string signature;
        std::string pubkey;
        std::string announced;
        std::string error;
    };
    std::string changed = package();
    // Flips the lowest bit of the fourth byte, turning k into j; the length stays the same.
    changed[3] ^= 1;
    // Whole texts are compared, so a reworded message fails here. A changed trusted comment fails
    // because the file's last signature covers it. The "@" is byte 64 at offset 4 of its text, and
    // "QUJD=" has a stray "=" after a complete group of four.
    const Case cases[] = {
        {"one byte changed", data(changed), base64(file), pubkey(), "1.4.0", "The signature verification failed"},
        {"trusted comment changed", data(), base64(with_line(file, 2, "trusted comment: timestamp:2")), pubkey(),
         "1.4.0", "The signature verification failed"},
        {"another key", data(), base64(file), pubkey("b"), "1.4.0",
         "The signature was created with a different key than the one provided"},
        {"unknown algorithm", data(), base64(with_line(file, 1, base64(other_algorithm))), pubkey(), "1.4.0",
         "Unexpected signature algorithm"},
        {"other version", data(), signature("timestamp:1\tversion:1.4.1"), pubkey(), "1.4.0",
         "The update was signed for version 1.4.1 but the update endpoint announced version 1.4.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"unparsable version", data(), signature("version:latest", true), pubkey(), "v1.4.0",
         "The update was signed for version latest but the update endpoint announced version 1.4.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"not minisign", data(), base64("hello\n"), pubkey(), "1.4.0", "Invalid encoding in minisign data"},
        {"three lines", data(), base64(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"), pubkey(), "1.4.0",
         "Invalid encoding in minisign data"},
        {"key not minisign", data(), base64(file), base64("untrusted comment: k\nAAAA\n"), "1.4.0",
         "Invalid encoding in minisign data"},
        {"bad symbol", data(), "c2ln@A==", pubkey(), "1.4.0", "Invalid symbol 64, offset 4."},
        {"bad padding", data(), base64(file), "QUJD=", "1.4.0", "Invalid padding"},
    };
    for (const auto& c : cases) {
        auto result = verify_signature(c.data, c.signature, c.pubkey, c.announced);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
    }
}

TEST_F(MinisignTest, TextThatIsNotUtf8IsQuotedInTheError) {
    for (bool in_key : {false, true}) {
        // 0xFF and 0xFE cannot occur in UTF-8, so the base64 decodes but the text inside does not.
        // The loop tries it first as the signature, then as the key.
        std::string bad = base64("untrusted comment: \xff\xfe\n");
        auto result = in_key ? verify_signature(data(), signature("x"), bad, "1.4.0")
                             : verify_signature(data(), bad, pubkey(), "1.4.0");
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find("\"untrusted comment: "), std::string::npos) << result.error().message;
        EXPECT_NE(result.error().message.find("cannot be decoded as a signature"), std::string::npos);
    }
}

// 22 MB of text in a dialog cannot be read: an error quotes a short, marked prefix.
TEST(UpdaterErrorText, LongOutsideInputIsQuotedCut) {
    // Two MiB of letters, with a final 0xFF that makes the whole text invalid UTF-8 and so leads
    // to the quoting error. The signature "x" is not valid base64 either; the message expected
    // below is about the key, which is therefore decoded first.
    std::string huge = "untrusted comment: " + std::string(2 << 20, 'a') + "\xff";
    auto result = verify_signature({}, "x", base64(huge), "1.4.0");
    ASSERT_FALSE(result);
    const auto& message = result.error().message;
    EXPECT_LT(message.size(), 200u) << message.size();
    EXPECT_TRUE(message.starts_with("\"untrusted comment: aaa")) << message;
    EXPECT_NE(message.find("a…\" cannot be decoded as a signature"), std::string::npos) << message;
}

TEST(UpdaterErrorText, QuotedPrefixIsValidAndMarkedWhereCut) {
    using webshell::updater_detail::quoted_prefix;
    struct Case {
        std::string text;
        std::size_t characters;
        std::string quoted;
    };
    // The limit counts characters: three of them here take five bytes. The mark appears only when
    // something was left out, so six letters with a limit of six stay bare. The literal around
    // 0xFF is split because "\xffb" would be read as one longer escape.
    const Case cases[] = {
        {"short", 80, "short"},
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcdef…"},
        {"\xc3\xa9t\xc3\xa9 \xc3\xa0", 3, "\xc3\xa9t\xc3\xa9…"},  // cut between characters, not bytes
        {"a\xff"
         "b",
         80,
         "a\xef\xbf\xbd"
         "b"},  // an undecodable byte is shown as U+FFFD
        {std::string(1000, '\xff'), 2, "\xef\xbf\xbd\xef\xbf\xbd…"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_prefix(c.text, c.characters), c.quoted) << c.text;
}

TEST(UpdaterBase64, DecodesTheStandardAlphabetStrictly) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // "TWF=" is refused for its spare bits: F is 000101, and the last two bits, which carry no
    // data before a single "=", must be zero, as in E, 000100. Missing or surplus padding and the
    // URL-safe "-" and "_" are refused as well.
    const Case cases[] = {
        {"", ""},
        {"TWE=", "Ma"},
        {"TWFu", "Man"},
        {"+/+/", "\xfb\xff\xbf"},
        {"TWE", std::nullopt},
        {"TWE==", std::nullopt},
        {"TW=E", std::nullopt},
        {"TWF=", std::nullopt},
        {"T", std::nullopt},
        {"-_-_", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode(c.text);
        // Presence is compared first, so the dereferences below have a value. Empty text is a
        // success with no bytes, not a failure.
        ASSERT_EQ(decoded.has_value(), c.bytes.has_value()) << c.text;
        if (c.bytes) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
        }
    }
}

}  // namespace
