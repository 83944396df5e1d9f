#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/contexte.hpp"

namespace {

using Octets = std::vector<std::uint8_t>;

Octets lire(const std::string& chemin) {
    std::ifstream in(std::string(VELNARIS_SOURCE_DIR) + "/" + chemin, std::ios::binary);
    return Octets(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The start-up screen as built: the domain placeholder replaced by the build's domain.
Octets page_attendue() {
    const Octets brut = lire("dist/index.html");
    std::string texte(brut.begin(), brut.end());
    const std::string marque = "@VELNARIS_DOMAIN@";
    for (auto at = texte.find(marque); at != std::string::npos; at = texte.find(marque))
        texte.replace(at, marque.size(), VELNARIS_DOMAIN);
    return Octets(texte.begin(), texte.end());
}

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
    EXPECT_EQ(grand_boutien(*logo, 16), 560u);
    EXPECT_EQ(grand_boutien(*logo, 20), 118u);
    EXPECT_EQ((*logo)[24], 8);
    EXPECT_EQ((*logo)[25], 6);
}

TEST(TableFichiers, OnlyTheExactPathMatches) {
    const velnaris::TableFichiers table;
    for (const char* chemin : {"index.html", "/INDEX.HTML", "/Index.html", "/", "", "/index.html/", "/logo-texte"})
        EXPECT_FALSE(table.get(chemin).has_value()) << chemin;
}

TEST(TableFichiers, ListingKeepsTableOrderAndTheImageIsStoredUncompressed) {
    const velnaris::TableFichiers table;
    const auto liste = table.iter();
    ASSERT_EQ(liste.size(), 2u);
    EXPECT_EQ(liste[0].first, "/logo-texte.png");
    EXPECT_EQ(liste[1].first, "/index.html");
    // One uncompressed meta-block (3-byte header) and an empty last one (1 byte).
    EXPECT_EQ(liste[0].second.size(), lire("dist/logo-texte.png").size() + 4);
    EXPECT_LT(liste[1].second.size(), page_attendue().size());
    EXPECT_TRUE(table.csp_hashes("/index.html").empty());
}

TEST(TableFichiers, BrokenStreamGivesNothing) {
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
    EXPECT_EQ(icone.rgba.size(), 4096u);
    EXPECT_EQ(icone.rgba[3], 0);                         // transparent corner
    EXPECT_EQ(icone.rgba[(16 * 32 + 16) * 4 + 3], 255);  // opaque mark
}

}  // namespace
