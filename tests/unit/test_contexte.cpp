/*
 * Compares the files, icon and settings built into the program with the source tree and with fixed
 * values. lire() reads the originals at run time, and page_attendue() repeats the domain
 * substitution so that the embedded page can be compared byte for byte. The first group of tests
 * works on the file table alone, including one made of damaged entries. The second reads a single
 * generated context, shared through contexte(), and checks its settings, package data, icon, file
 * table and authority.
 */
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/contexte.hpp"

namespace {

using Octets = std::vector<std::uint8_t>;

// The path is relative to the source directory. A file that cannot be opened gives an empty vector
// and no error, so callers that need the file must check for that.
Octets lire(const std::string& chemin) {
    std::ifstream in(std::string(VELNARIS_SOURCE_DIR) + "/" + chemin, std::ios::binary);
    return Octets(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The start-up screen as built: the domain placeholder replaced by the build's domain.
Octets page_attendue() {
    const Octets brut = lire("dist/index.html");
    std::string texte(brut.begin(), brut.end());
    const std::string marque = "@VELNARIS_DOMAIN@";
    // Each search restarts at the beginning, so the loop ends only if the build's domain does not
    // itself contain the marker.
    for (auto at = texte.find(marque); at != std::string::npos; at = texte.find(marque))
        texte.replace(at, marque.size(), VELNARIS_DOMAIN);
    return Octets(texte.begin(), texte.end());
}

// Reads four bytes, most significant first; at + 3 must lie inside the vector. Bytes 00 00 02 30
// give 2 × 256 + 48 = 560. The widening to 32 bits comes before the shifts, as a byte would
// otherwise be promoted to signed int and could overflow at 24 bits.
std::uint32_t grand_boutien(const Octets& o, std::size_t at) {
    return std::uint32_t{o[at]} << 24 | std::uint32_t{o[at + 1]} << 16 | std::uint32_t{o[at + 2]} << 8 | o[at + 3];
}

TEST(TableFichiers, LookUpGivesThePlainBytes) {
    const velnaris::TableFichiers table;
    const auto page = table.get("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, page_attendue());
    EXPECT_EQ(std::string(page->begin(), page->end()).find("@VELNARIS_DOMAIN@"), std::string::npos);

    const auto logo = table.get("/logo-texte.png");
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(*logo, lire("dist/logo-texte.png"));
    // IHDR: 560 × 118, 8 bits a channel, colour type 6 (RGBA).
    ASSERT_GT(logo->size(), 26u);
    // A PNG starts with an 8-byte signature, then the chunk's 4-byte length and 4-byte type, so
    // the width lies at 16, the height at 20, the bit depth at 24 and the colour type at 25.
    EXPECT_EQ(grand_boutien(*logo, 16), 560u);
    EXPECT_EQ(grand_boutien(*logo, 20), 118u);
    EXPECT_EQ((*logo)[24], 8);
    EXPECT_EQ((*logo)[25], 6);
}

TEST(TableFichiers, OnlyTheExactPathMatches) {
    const velnaris::TableFichiers table;
    // The leading slash and the case are part of the key, and neither a bare slash nor a trailing
    // one leads to the index page.
    for (const char* chemin : {"index.html", "/INDEX.HTML", "/Index.html", "/", "", "/index.html/", "/logo-texte"})
        EXPECT_FALSE(table.get(chemin).has_value()) << chemin;
}

TEST(TableFichiers, ListingKeepsTableOrderAndTheImageIsStoredUncompressed) {
    const velnaris::TableFichiers table;
    const auto liste = table.iter();
    ASSERT_EQ(liste.size(), 2u);
    // The order is not alphabetical, so a container that sorts its keys would break this.
    // BrokenStreamGivesNothing also relies on the page being entry 1.
    EXPECT_EQ(liste[0].first, "/logo-texte.png");
    EXPECT_EQ(liste[1].first, "/index.html");
    // One uncompressed meta-block (3-byte header) and an empty last one (1 byte).
    EXPECT_EQ(liste[0].second.size(), lire("dist/logo-texte.png").size() + 4);
    // iter() hands out the stored, compressed bytes, whereas get() returns the decoded file.
    EXPECT_LT(liste[1].second.size(), page_attendue().size());
    EXPECT_TRUE(table.csp_hashes("/index.html").empty());
}

TEST(TableFichiers, BrokenStreamGivesNothing) {
    // Half of the real page's stream tests a truncated input: decoding must yield no file at all,
    // not the part decoded so far. An entry with zero bytes is likewise reported as absent, not as
    // an empty file.
    const auto vrai = velnaris::fichiers_embarques()[1].octets;
    const std::vector<std::uint8_t> coupe(vrai.begin(), vrai.begin() + vrai.size() / 2);
    const std::vector<std::uint8_t> dechet = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    const velnaris::FichierEmbarque fichiers[] = {{"/coupe", coupe}, {"/dechet", dechet}, {"/vide", {}}};
    const velnaris::TableFichiers table(fichiers);
    for (const char* chemin : {"/coupe", "/dechet", "/vide"}) EXPECT_FALSE(table.get(chemin).has_value()) << chemin;
}

TEST(TableFichiers, WindowIconIsThirtyTwoSquareRgba) {
    const auto icone = velnaris::icone_embarquee();
    EXPECT_EQ(icone.largeur, 32u);
    EXPECT_EQ(icone.hauteur, 32u);
    // 32 × 32 pixels at 4 bytes each make 4096 bytes.
    EXPECT_EQ(icone.rgba.size(), 4096u);
    EXPECT_EQ(icone.rgba[3], 0);                         // transparent corner
    // Row 16, column 16 is pixel 528, whose alpha byte lies at 528 × 4 + 3 = 2115.
    EXPECT_EQ(icone.rgba[(16 * 32 + 16) * 4 + 3], 255);  // opaque mark
}

}  // namespace

namespace {

// Built on first call and kept until the program ends, so the references that the tests take into
// it stay valid.
const velnaris::ContexteApplication& contexte() {
    static const velnaris::ContexteApplication c = velnaris::contexte_genere(velnaris::TableFichiers{});
    return c;
}

TEST(ContexteGenere, IdentityBuildAndBundleSections) {
    const auto& config = contexte().config;
    EXPECT_EQ(config.product_name, "Velnaris");
    EXPECT_EQ(config.main_binary_name, "Velnaris");
    EXPECT_EQ(config.version, "1.3.1");
    EXPECT_EQ(config.identifier, "fr.velnaris.mac");
    EXPECT_TRUE(config.windows.empty());
    EXPECT_FALSE(config.security_csp.has_value());
    EXPECT_EQ(config.frontend_dist, "../dist");

    const auto& bundle = config.bundle;
    EXPECT_EQ(bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.png", "icons/icon.ico", "icons/icon.icns"}));
    // lire() returns nothing for a missing file, so this catches an icon that is listed but not
    // present.
    for (const auto& icone : bundle.icons)
        EXPECT_FALSE(lire(icone).empty()) << icone << " is missing from the source tree";
    EXPECT_TRUE(bundle.appimage_files.empty());
    EXPECT_TRUE(bundle.deb_files.empty());
    EXPECT_EQ(bundle.rpm_release, "1");
    EXPECT_TRUE(bundle.rpm_files.empty());
    EXPECT_TRUE(bundle.macos_files.empty());
    EXPECT_EQ(bundle.macos_minimum_system_version, "10.13");
    EXPECT_TRUE(bundle.macos_hardened_runtime);
    EXPECT_EQ(bundle.dmg.window_width, 660u);
    EXPECT_EQ(bundle.dmg.window_height, 400u);
    EXPECT_EQ(bundle.dmg.app_x, 180);
    EXPECT_EQ(bundle.dmg.app_y, 170);
    EXPECT_EQ(bundle.dmg.applications_x, 480);
    EXPECT_EQ(bundle.dmg.applications_y, 170);
    EXPECT_EQ(bundle.ios_minimum_system_version, "15.0");
    EXPECT_EQ(bundle.android_min_sdk_version, 24u);
}

TEST(ContexteGenere, OnlyTheUpdaterHasSettingsWithItsKeysInByteOrder) {
    const auto& plugins = contexte().config.plugins;
    ASSERT_EQ(plugins.size(), 1u);
    for (const char* autre : {"single-instance", "window-state", "opener", "dialog", "Updater"})
        EXPECT_FALSE(plugins.contains(autre)) << autre;
    // The comparison is on the serialised text, so key order and the absence of spaces count as
    // well as the values.
    const std::string attendu = std::string(R"({"endpoints":["https://)") + VELNARIS_DOMAIN +
                                R"(/telechargements/windows/latest.json"],"pubkey":")" + VELNARIS_UPDATER_PUBKEY +
                                R"(","windows":{"installMode":"passive"}})";
    EXPECT_EQ(plugins.at("updater").dump(), attendu);
}

TEST(ContexteGenere, PackageInformationAndIcon) {
    const auto& paquet = contexte().package_info;
    EXPECT_EQ(paquet.name, "Velnaris");
    EXPECT_EQ(paquet.version.major, 1u);
    EXPECT_EQ(paquet.version.minor, 3u);
    EXPECT_EQ(paquet.version.patch, 1u);
    EXPECT_TRUE(paquet.version.pre.empty());
    EXPECT_TRUE(paquet.version.build.empty());
    EXPECT_EQ(paquet.authors, "Velnaris");
    EXPECT_EQ(paquet.description, "Velnaris pour Windows et Mac");
    EXPECT_EQ(paquet.crate_name, "velnaris");

    ASSERT_TRUE(contexte().default_window_icon.has_value());
    EXPECT_EQ(contexte().default_window_icon->width, 32u);
    EXPECT_EQ(contexte().default_window_icon->height, 32u);
    EXPECT_EQ(contexte().default_window_icon->rgba.size(), 4096u);
}

TEST(ContexteGenere, FileTableAndAuthorityAreInPlace) {
    ASSERT_NE(contexte().assets, nullptr);
    // An absent file would compare unequal to the page, so no separate presence check is needed.
    EXPECT_EQ(contexte().assets->get("/index.html"), page_attendue());
    EXPECT_TRUE(contexte().assets->csp_hashes("/index.html").empty());
    const auto& autorite = contexte().authority;
    EXPECT_EQ(autorite.manifests.size(), 14u);
    EXPECT_EQ(autorite.allowed.size(), 93u);
    EXPECT_TRUE(autorite.denied.empty());
    EXPECT_TRUE(autorite.command_scope_cache.empty());
    EXPECT_TRUE(autorite.global_scope_cache.empty());
}

}  // namespace
