/*
 * Checks the base64 and UTF-8 helpers against fixed vectors and against libsodium. Encoding in
 * pieces works only if each piece but the last is a multiple of three bytes long, since such a
 * piece ends without padding and the next can follow directly. The random data comes from fixed
 * seeds, so a failure can be repeated.
 */
#include <sodium.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "webshell/text.hpp"

namespace {

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> octets(std::string_view texte) {
    return {reinterpret_cast<const std::uint8_t*>(texte.data()), texte.size()};
}

TEST(Base64, StandardVectorsWithPadding) {
    // The last vector splits into the six-bit values 63, 63, 59 and 61. Its slashes show the
    // standard alphabet, where the URL variant would have underscores.
    const std::pair<std::string_view, std::string_view> cas[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [entree, attendu] : cas) {
        // The leading x proves that existing text is kept.
        std::string sortie = "x";
        webshell::base64_append(sortie, octets(entree));
        EXPECT_EQ(sortie, "x" + std::string(attendu)) << entree;
    }
}

TEST(Base64, AppendsPastTheCapacityOfItsText) {
    std::mt19937 hasard(11);
    // Forty pieces of 3000 bytes, each giving 4000 characters, make the unreserved string grow
    // several times.
    std::vector<std::uint8_t> donnees(3 * 1000 * 40);
    for (auto& o : donnees) o = static_cast<std::uint8_t>(hasard());
    std::string entier;
    webshell::base64_append(entier, donnees);
    std::string morceaux;
    for (std::size_t debut = 0; debut < donnees.size(); debut += 3 * 1000)
        webshell::base64_append(morceaux, std::span(donnees).subspan(debut, 3 * 1000));
    EXPECT_EQ(morceaux.size(), webshell::base64_length(donnees.size()));
    EXPECT_TRUE(morceaux == entier);
}

// The hand-over encodes a file in pieces straight into its script; the pieces must join up
// into libsodium's text of the whole, byte for byte.
TEST(Base64, PiecesJoinIntoTheTextOfTheWhole) {
    std::mt19937 hasard(7);
    // 100'003 is 3 x 33'334 + 1, so the last piece ends in a lone byte and the text in "==".
    std::vector<std::uint8_t> donnees(100'003);
    for (auto& o : donnees) o = static_cast<std::uint8_t>(hasard());
    std::string attendu(sodium_base64_ENCODED_LEN(donnees.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(attendu.data(), attendu.size(), donnees.data(), donnees.size(), sodium_base64_VARIANT_ORIGINAL);
    // libsodium's length includes the terminating NUL, which is not part of the text.
    attendu.pop_back();

    std::string morceaux(webshell::base64_length(donnees.size()), '\0');
    char* fin = morceaux.data();
    for (std::size_t debut = 0; debut < donnees.size(); debut += 3 * 4096)
        fin = webshell::base64_encode(
            std::span(donnees).subspan(debut, std::min<std::size_t>(3 * 4096, donnees.size() - debut)), fin);
    // Each call returns where the next must write; the last has to land exactly on the computed
    // length.
    EXPECT_EQ(fin, morceaux.data() + morceaux.size());
    EXPECT_EQ(morceaux, attendu);
}

TEST(Utf8, WellFormedOnly) {
    // The refused sequences are, in order, two overlong forms, a surrogate, a value above
    // U+10FFFF, a cut sequence, a lone continuation byte and a byte that UTF-8 never uses. The
    // embedded NUL needs an explicit length, or the view would stop after the "a".
    const std::pair<std::string_view, bool> cas[] = {
        {"", true},
        {"abc", true},
        {"\xc3\xa9t\xc3\xa9", true},
        {std::string_view("a\0b", 3), true},
        {"\xf0\x9f\x98\x80", true},
        {"\xc0\xaf", false},
        {"\xe0\x80\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
        {"\xc3", false},
        {"\x80", false},
        {"\xff", false},
    };
    for (const auto& [texte, attendu] : cas)
        EXPECT_EQ(webshell::is_utf8(texte), attendu) << testing::PrintToString(texte);
}

TEST(Utf8, LowerCasingIsFullUnicode) {
    EXPECT_EQ(webshell::utf8_lower("PDF"), "pdf");
    EXPECT_EQ(webshell::utf8_lower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");  // ÉTÉ
    // Three bytes become one, so lower-casing may change the length of a text.
    EXPECT_EQ(webshell::utf8_lower("\xe2\x84\xaa"), "k");                       // KELVIN SIGN
}

}  // namespace
