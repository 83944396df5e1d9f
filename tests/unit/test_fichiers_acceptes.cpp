/*
 * Checks which paths count as accepted files, first by extension alone and then as command-line
 * arguments resolved against a working directory. The extension tests work on plain strings and
 * need no disk. The argument tests share a fixture that fills a temporary directory with accepted,
 * refused and misleading entries, then compare the returned paths in order.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/fichiers_acceptes.hpp"
#include "unit/dossier_temporaire.hpp"

namespace velnaris {
namespace {

using test::DossierTemporaire;

struct CasExtension {
    std::string chemin;
    bool acceptee;
};

TEST(ExtensionAcceptee, ByTheFinalComponentLowerCased) {
    // A name that is nothing but a dot and letters, such as .pdf, has no extension. A trailing
    // "/." is ignored, so RAPPORT.PDF/. passes, whereas "/.." makes the final component "..". The
    // literal with \x84 is split because a hex escape would otherwise swallow the F that follows.
    const std::vector<CasExtension> cas = {
        {"RAPPORT.PDF", true},
        {"Photo.HeIc", true},
        {"/a/b/devis.docx", true},
        {"notes.v2.txt", true},
        {"archive.tar.gz", false},
        {".pdf", false},
        {"/x/.pdf", false},
        {"notes", false},
        {"pdf", false},
        {"fin.", false},
        {"", false},
        {"/", false},
        {"dossier.pdf/..", false},
        {"RAPPORT.PDF/.", true},
        {".", false},
        {"x.pd\xff", false},
        {"x.P\xc3\x84"
         "F",
         false},
        {"un.pdf.exe", false},
    };
    for (const auto& c : cas) EXPECT_EQ(extension_acceptee(c.chemin), c.acceptee) << c.chemin;
}

TEST(ExtensionAcceptee, EveryListedExtensionInCapitals) {
    for (auto extension : EXTENSIONS_ACCEPTEES) {
        std::string nom = "f.";
        // Shifts a letter to its capital, p to P for instance, which relies on the listed
        // extensions holding nothing but lower-case ASCII letters.
        for (char c : extension) nom += static_cast<char>(c - 'a' + 'A');
        EXPECT_TRUE(extension_acceptee(nom)) << nom;
    }
}

struct FichiersDesArguments : ::testing::Test {
    DossierTemporaire dossier;
    void SetUp() override {
        for (auto nom : {"RAPPORT.PDF", "Photo.HeIc", "archive.tar.gz", ".pdf", "notes", "-x.pdf", "a.pdf"})
            dossier.fichier(nom);
        // A directory with an accepted extension, to show that the name alone is not enough.
        dossier.dossier("x.pdf");
        std::filesystem::create_symlink(dossier.sous("a.pdf"), dossier.sous("lien.pdf"));
        // The target is never created, so this link has an accepted name but leads to no file.
        std::filesystem::create_symlink(dossier.sous("absent.pdf"), dossier.sous("casse.pdf"));
    }
};

// The link to a.pdf is returned under its own name, not its target's, and a.pdf appears twice
// because duplicates are kept.
TEST_F(FichiersDesArguments, KeepsAcceptedRegularFilesInArgumentOrder) {
    const std::vector<std::string> args = {
        dossier.sous("a.pdf"),  // the program path, skipped whatever it names
        "RAPPORT.PDF",         "archive.tar.gz", ".pdf", "notes", "x.pdf",      "absent.pdf", "lien.pdf",
        "casse.pdf",           "-x.pdf",         "-",    "",      "Photo.HeIc", "a.pdf",      dossier.sous("a.pdf"),
    };
    EXPECT_EQ(fichiers_des_arguments(args, dossier.chemin),
              (std::vector<std::string>{dossier.sous("RAPPORT.PDF"), dossier.sous("lien.pdf"),
                                        dossier.sous("Photo.HeIc"), dossier.sous("a.pdf"), dossier.sous("a.pdf")}));
}

// SetUp creates -x.pdf and its extension is accepted, so the leading dash is the one reason left
// to drop it.
TEST_F(FichiersDesArguments, DashArgumentsDroppedEvenWhenTheFileExists) {
    const std::string cwd = dossier.chemin;
    EXPECT_TRUE(fichiers_des_arguments({"prog", "-x.pdf"}, cwd).empty());
}

TEST_F(FichiersDesArguments, JoinsRelativePathsOntoTheWorkingDirectory) {
    // Relative to the test process's own directory, which is where an argument is looked up when
    // cwd is empty or absent.
    const auto relatif = std::filesystem::relative(dossier.chemin).string();
    struct Cas {
        std::optional<std::string> cwd;
        std::string argument;
        std::vector<std::string> attendu;
    };
    // A trailing slash on cwd is not doubled, an absolute argument ignores cwd, and with no usable
    // cwd the relative path comes back unchanged rather than made absolute.
    const std::vector<Cas> cas = {
        {dossier.chemin, "a.pdf", {dossier.sous("a.pdf")}},
        {dossier.chemin + "/", "a.pdf", {dossier.sous("a.pdf")}},
        {"/nulle-part", dossier.sous("a.pdf"), {dossier.sous("a.pdf")}},
        {"/nulle-part", "a.pdf", {}},
        {"", relatif + "/a.pdf", {relatif + "/a.pdf"}},
        {"", "a.pdf", {}},
        {std::nullopt, relatif + "/a.pdf", {relatif + "/a.pdf"}},
        {std::nullopt, "a.pdf", {}},
    };
    for (const auto& c : cas)
        EXPECT_EQ(fichiers_des_arguments({"prog", c.argument}, c.cwd), c.attendu)
            << c.cwd.value_or("(none)") << " + " << c.argument;
}

TEST_F(FichiersDesArguments, AnArgumentThatIsNotUtf8NamesNoFile) {
    const std::string latin1 = "caf\xe9.pdf";
    dossier.fichier(latin1);
    // Proves the file exists, so the empty result below must come from the name's encoding.
    ASSERT_TRUE(std::filesystem::is_regular_file(dossier.sous(latin1)));
    for (const std::optional<std::string>& cwd :
         {std::optional<std::string>(dossier.chemin), std::optional<std::string>()}) {
        EXPECT_TRUE(fichiers_des_arguments({"prog", dossier.sous(latin1)}, cwd).empty());
        // The unreadable argument is passed over without losing the valid one after it.
        EXPECT_EQ(fichiers_des_arguments({"prog", dossier.sous(latin1), dossier.sous("a.pdf")}, cwd),
                  std::vector<std::string>{dossier.sous("a.pdf")});
    }
}

TEST(FichiersDesArgumentsSansFichier, OnlyTheProgramPathOrNothing) {
    // With no arguments there is not even a program path to skip, and the result must still be
    // empty.
    EXPECT_TRUE(fichiers_des_arguments({}, std::nullopt).empty());
    EXPECT_TRUE(fichiers_des_arguments({"/usr/bin/prog"}, std::nullopt).empty());
}

}  // namespace
}  // namespace velnaris
