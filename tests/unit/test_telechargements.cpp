/*
 * Exercises what happens when a download is requested and when it finishes. The request may
 * rewrite the proposed destination and remembers the result in a locked map keyed by URL. The
 * finish takes that entry out again and, after a success, opens the file if it exists and has a
 * known document type. The request and the finish must therefore carry the same URL, unless the
 * finish brings a path of its own.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/telechargements.hpp"
#include "unit/appli_remise.hpp"
#include "unit/dossier_temporaire.hpp"

namespace velnaris {
namespace {

using test::AppliRemise;
using test::DossierTemporaire;

const std::string URL = "https://velnaris.test/api/export?id=1";

// Returns a copy, because the lock ends with the function. An absent entry gives nullopt, which
// stays distinct from an entry holding an empty path.
std::optional<std::string> retenue(const AppliRemise& appli, const std::string& url) {
    auto carte = appli.telechargements->lock();
    const auto entree = carte->find(url);
    if (entree == carte->end()) return std::nullopt;
    return entree->second;
}

TEST(Telechargements, DestinationWithoutAbsolutePathGoesToDownloads) {
    struct Cas {
        std::string proposee;
        std::optional<std::string> dossier;
        std::string attendue;
    };
    // A relative proposal keeps only its last component, placed in the download folder:
    // sub/report.pdf becomes /home/u/Downloads/report.pdf. Absolute paths stay as they are. So do
    // "" and "sub/..", which offer no usable file name, and any proposal when there is no download
    // folder.
    const std::vector<Cas> cas = {
        {"report.pdf", "/home/u/Downloads", "/home/u/Downloads/report.pdf"},
        {"sub/report.pdf", "/home/u/Downloads", "/home/u/Downloads/report.pdf"},
        {"report.pdf", "/home/u/Downloads/", "/home/u/Downloads/report.pdf"},
        {"/srv/partage/report.pdf", "/home/u/Downloads", "/srv/partage/report.pdf"},
        {"", "/home/u/Downloads", ""},
        {"sub/..", "/home/u/Downloads", "sub/.."},
        {"report.pdf", std::nullopt, "report.pdf"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.proposee);
        AppliRemise appli({}, [&](auto& h) { h.set_download_dir(c.dossier); });
        // A copy, since the request rewrites its argument in place.
        std::string destination = c.proposee;
        EXPECT_TRUE(appli.harness.download_requested("principale", URL, destination));
        EXPECT_EQ(destination, c.attendue);
        // The remembered path must equal the rewritten one, because a finish without a path has
        // nothing else to go by.
        EXPECT_EQ(retenue(appli, URL), c.attendue);
    }
}

TEST(Telechargements, LaterRequestOfTheSameUrlReplacesTheDestination) {
    AppliRemise appli;
    std::string premiere = "/a/un.pdf", seconde = "/a/deux.pdf";
    ASSERT_TRUE(appli.harness.download_requested("principale", URL, premiere));
    ASSERT_TRUE(appli.harness.download_requested("principale", URL, seconde));
    EXPECT_EQ(retenue(appli, URL), "/a/deux.pdf");
    // The map holds one entry per URL, so the first destination is gone, not queued behind the
    // second.
    EXPECT_EQ(appli.telechargements->lock()->size(), 1u);
}

TEST(Telechargements, FinishedDocumentsOfKnownTypesAreOpened) {
    // Extensions are compared without regard to case. archive.tar.gz is not opened on account of
    // its last extension, .pdf is a bare name with a leading dot, and "fin." has an empty
    // extension.
    const std::vector<std::pair<std::string, bool>> fichiers = {
        {"Facture.PDF", true}, {"photo.JPEG", true}, {"liste.csv", true},
        {"agenda.ics", true},  {"data.json", false}, {"archive.tar.gz", false},
        {"README", false},     {".pdf", false},      {"fin.", false},
    };
    for (const auto& [nom, ouvert] : fichiers) {
        SCOPED_TRACE(nom);
        AppliRemise appli;
        DossierTemporaire dossier;
        // The file is really created, because a missing one would not be opened whatever its type.
        std::string destination = dossier.fichier(nom);
        ASSERT_TRUE(appli.harness.download_requested("principale", URL, destination));
        EXPECT_TRUE(appli.harness.download_finished("principale", URL, std::nullopt, true));
        EXPECT_EQ(appli.harness.opened_urls(),
                  ouvert ? std::vector<std::string>{destination} : std::vector<std::string>{});
        // The entry is dropped even when the type is not one to open.
        EXPECT_FALSE(retenue(appli, URL));
    }
}

TEST(Telechargements, WhatTheFinishOpens) {
    struct Cas {
        const char* titre;
        bool demande;                       // a request came first, for a.pdf
        bool cree;                          // a.pdf exists at the finish
        std::optional<std::string> chemin;  // what the finish carries ("b" = b.pdf, which exists)
        bool succes;
        std::optional<std::string> ouvert;  // "a" or "b"
    };
    // The path carried by the finish wins over the remembered one and needs no earlier request. A
    // failure opens nothing, even when it carries a path to an existing file.
    const std::vector<Cas> cas = {
        {"the remembered destination", true, true, std::nullopt, true, "a"},
        {"the finish's own path first", true, true, "b", true, "b"},
        {"a failed download", true, true, std::nullopt, false, std::nullopt},
        {"a failed download with a path", true, true, "b", false, std::nullopt},
        {"a file removed before the finish", true, false, std::nullopt, true, std::nullopt},
        {"nothing remembered, no path", false, true, std::nullopt, true, std::nullopt},
        {"nothing remembered, a path", false, true, "b", true, "b"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.titre);
        AppliRemise appli;
        DossierTemporaire dossier;
        // sous only builds the path, while fichier also creates the file; a.pdf therefore exists
        // only in the cases that set cree.
        const std::string a = dossier.sous("a.pdf");
        const std::string b = dossier.fichier("b.pdf");
        if (c.cree) dossier.fichier("a.pdf");
        if (c.demande) {
            std::string destination = a;
            ASSERT_TRUE(appli.harness.download_requested("principale", URL, destination));
        }
        std::optional<std::string> chemin;
        // The "b" of the table is a marker: the real path is known only once the temporary folder
        // exists.
        if (c.chemin) chemin = b;
        EXPECT_TRUE(appli.harness.download_finished("principale", URL, chemin, c.succes));
        std::vector<std::string> attendu;
        if (c.ouvert) attendu.push_back(*c.ouvert == "a" ? a : b);
        EXPECT_EQ(appli.harness.opened_urls(), attendu);
        // Holds for failures too. An entry left behind could make a later finish of the same URL
        // open an outdated file.
        EXPECT_TRUE(appli.telechargements->lock()->empty());
    }
}

TEST(Telechargements, OpenerFailureIsIgnored) {
    AppliRemise appli;
    DossierTemporaire dossier;
    // The opener still records the attempt, so opened_urls has the file although opening it
    // failed, and the finish reports true all the same.
    appli.harness.queue_opener_results({webshell::fail("no application for this type")});
    std::string destination = dossier.fichier("a.pdf");
    ASSERT_TRUE(appli.harness.download_requested("principale", URL, destination));
    EXPECT_TRUE(appli.harness.download_finished("principale", URL, std::nullopt, true));
    EXPECT_EQ(appli.harness.opened_urls(), std::vector<std::string>{destination});
}

}  // namespace
}  // namespace velnaris
