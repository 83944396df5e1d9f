/*
 * Runs the update flow, flux_mise_a_jour, against a scripted updater and a headless application,
 * then compares the dialogs, scripts, window titles, downloads and postponement record it leaves
 * behind. Each Banc owns a temporary data folder, a fixed clock and its own updater; the consent
 * flag is a process-wide global, so the constructor lowers it. Flows that need the page's consent
 * run on a worker while the test thread serves the main loop, and the others run directly on the
 * test thread. Scripts, the consent wait and progress titles are also checked on their own.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "context/configuration.hpp"
#include "shell/mise_a_jour.hpp"
#include "shell/navigation.hpp"
#include "unit/appli_remise.hpp"
#include "unit/dossier_temporaire.hpp"
#include "webshell/updater.hpp"

namespace velnaris {
namespace {

using test::AppliRemise;
using test::DossierTemporaire;
using test::Fenetre;
using namespace std::chrono_literals;

// The clock every Banc starts from unless told otherwise. The hand-written records below spell out
// 1700000001, one second later, so changing this value means changing those literals too.
constexpr std::int64_t MAINTENANT = 1'700'000'000;

// The updater as the flow sees it: a scripted check, and a download that feeds the chunks
// it is given to the flow's callbacks before it answers.
struct UpdaterFactice final : webshell::Updater {
    // By default the check offers 1.4.0, the version record() writes by default, so a default
    // record concerns the default offer.
    webshell::Result<std::optional<webshell::Update>> offre = webshell::Update{.version = "1.4.0"};
    std::vector<std::size_t> morceaux;
    std::optional<std::uint64_t> total;
    // Independent of issue: a download can fail with its body received, as for a bad signature, or
    // break off before the end.
    bool corps_complet = true;
    webshell::Result<void> issue;
    // Atomic because the flow, and so the download, may run on a worker thread.
    std::atomic<int> telechargements{0};

    webshell::Result<std::optional<webshell::Update>> check() override { return offre; }
    webshell::Result<void> download_and_install(const webshell::Update&, webshell::ChunkCallback par_morceau,
                                                webshell::FinishCallback corps_recu) override {
        ++telechargements;
        // The callback gets the size of this chunk, not a running sum; adding them up is left to
        // the flow.
        for (auto m : morceaux) par_morceau(m, total);
        if (corps_complet) corps_recu();
        return issue;
    }
};

// Test bench for one run of the flow: data folder, updater and application. The folder is declared
// first, so it is destroyed last and outlives the application that was given its path.
struct Banc {
    DossierTemporaire dossier;
    std::shared_ptr<UpdaterFactice> updater = std::make_shared<UpdaterFactice>();
    std::unique_ptr<AppliRemise> appli;

    explicit Banc(Fenetre fenetre = Fenetre::Presente,
                  std::chrono::system_clock::time_point maintenant =
                      std::chrono::system_clock::time_point(std::chrono::seconds(MAINTENANT))) {
        // The flag outlives each test, and several of them leave it raised; without this a run
        // could start with the consent of the one before.
        MISE_A_JOUR_CONSENTIE = false;
        // The factory captures this copy of the shared pointer, so it shares ownership of the
        // updater while the test keeps scripting the same object through the member.
        auto u = updater;
        appli = std::make_unique<AppliRemise>(
            test::OptionsAppli{.fenetre = fenetre,
                               .fabrique_updater = [u](const webshell::App&)
                                   -> webshell::Result<std::shared_ptr<webshell::Updater>> { return u; }},
            [&](webshell::headless::Harness& h) {
                h.set_now(maintenant);
                h.set_app_data_dir(dossier.chemin);
            });
    }

    // The harness receives the parent folder; the application's own folder is a level below, named
    // after the identifier.
    [[nodiscard]] std::string dossier_appli() const { return dossier.chemin + "/" + std::string(IDENTIFIANT); }
    [[nodiscard]] std::string fichier() const { return dossier_appli() + "/" + std::string(FICHIER_REPORT); }
    void ecrire_report(const std::string& texte) const {
        // An ofstream creates no missing folder, so without this the write would fail silently.
        // The temporary stream closes at the end of its statement, which puts the text on disk
        // before the flow reads it.
        std::filesystem::create_directories(dossier_appli());
        std::ofstream(fichier(), std::ios::binary) << texte;
    }
    // A file that can't be opened gives nullopt, while an empty file gives an empty string, so "no
    // record" and "empty record" stay distinct.
    [[nodiscard]] std::optional<std::string> report() const {
        std::ifstream flux(fichier(), std::ios::binary);
        if (!flux) return std::nullopt;
        std::ostringstream tout;
        tout << flux.rdbuf();
        return tout.str();
    }

    // Runs the flow on this (the main) thread; true when it ended by asking for a restart.
    bool executer_ici() {
        // In the headless harness a restart surfaces as an exception; catching it here turns it
        // into a return value the test can check.
        try {
            flux_mise_a_jour(appli->app);
        } catch (const webshell::headless::RestartRequested&) {
            return true;
        }
        return false;
    }

    // Runs the flow on a worker while this thread serves the loop; the page consents as soon
    // as the consent script has been evaluated. True when the flow asked for a restart.
    bool executer_avec_consentement() {
        // Both are shared with the worker. redemarrage is written before fini, so once fini reads
        // true the answer is settled.
        std::atomic<bool> fini{false}, redemarrage{false};
        std::thread flux([&] {
            try {
                flux_mise_a_jour(appli->app);
            } catch (const webshell::headless::RestartRequested&) {
                redemarrage = true;
            }
            fini = true;
        });
        // fini is part of the condition so that a flow ending early, without evaluating the
        // consent script, ends this wait too.
        EXPECT_TRUE(appli->harness.wait_until([&] { return evalue(SCRIPT_MISE_A_JOUR) || fini; }));
        EXPECT_FALSE(MISE_A_JOUR_CONSENTIE) << "an earlier consent must not count";
        // Raised only after the script was seen: the flow discards a consent given earlier, so
        // raising it sooner could be lost and leave the flow waiting.
        MISE_A_JOUR_CONSENTIE = true;
        // Waiting also serves the loop, which the flow depends on for its window requests and
        // dialogs; a plain join here could block both threads.
        EXPECT_TRUE(appli->harness.wait_until([&] { return fini.load(); }));
        flux.join();
        // Carries out what the flow posted without waiting for an answer, so that the recorded
        // requests are complete when the test reads them.
        appli->harness.run_pending();
        return redemarrage;
    }

    // Compares whole scripts, so a script that merely contains the expected text does not count.
    [[nodiscard]] bool evalue(std::string_view script) const {
        for (const auto& s : appli->args_de("eval"))
            if (s == script) return true;
        return false;
    }
};

// Serves both as input and as the expected file content, so key order and the absence of spaces
// matter: record(5) is {"jusqua":5,"version":"1.4.0"}.
std::string record(std::int64_t jusqua, const std::string& version = "1.4.0") {
    return "{\"jusqua\":" + std::to_string(jusqua) + ",\"version\":\"" + version + "\"}";
}

TEST(MiseAJourScripts, ExactSizesAndPieces) {
    // Sizes are in bytes, not characters: the ellipsis and the accented letters take several bytes
    // each in UTF-8.
    EXPECT_EQ(SCRIPT_BANDEAU.size(), 631u);
    EXPECT_EQ(SCRIPT_RETRAIT_BANDEAU.size(), 180u);
    // The two double quotes are the pair around Segoe UI in the font list checked next.
    EXPECT_EQ(std::ranges::count(SCRIPT_BANDEAU, '"'), 2);
    EXPECT_NE(SCRIPT_BANDEAU.find("font:16px -apple-system,\"Segoe UI\",sans-serif';"), std::string_view::npos);
    EXPECT_NE(SCRIPT_BANDEAU.find("Velnaris\u2026 La fen\u00eatre va se fermer puis se rouvrir d\u2019elle-m\u00eame."),
              std::string_view::npos);
    // url_site() ends with a slash, so the path is appended without one.
    EXPECT_EQ(SCRIPT_MISE_A_JOUR,
              "(window.velnarisPeutQuitter ? window.velnarisPeutQuitter() : Promise.resolve(true)).then(function(ok){ "
              "if (ok) { location.href = '" +
                  url_site() + "__mise_a_jour'; } });");
}

TEST(MiseAJourConsentement, ReadsAtMostSixThousandTimesFirstBeforeAnyPause) {
    struct Cas {
        std::optional<unsigned> leve_a_la_pause;  // the flag goes up during that pause
        bool deja_leve;
        bool attendu;
        unsigned pauses;
    };
    // The flag is read before each pause. Raised in pause 5999, it is seen by read 6000, the last
    // one; raised in pause 6000, it comes too late, since no read follows that pause.
    const std::vector<Cas> cas = {
        {std::nullopt, true, true, 0},      {1, false, true, 1}, {5999, false, true, 5999}, {6000, false, false, 6000},
        {std::nullopt, false, false, 6000},
    };
    for (const auto& c : cas) {
        std::atomic<bool> drapeau{c.deja_leve};
        unsigned pauses = 0;
        const bool vu = attendre_consentement(drapeau, [&] {
            // An empty optional compares unequal to any number, so with nullopt the flag is never
            // raised from here.
            if (++pauses == c.leve_a_la_pause) drapeau = true;
        });
        EXPECT_EQ(vu, c.attendu);
        EXPECT_EQ(pauses, c.pauses);
    }
}

TEST(MiseAJourReport, WhichRecordsPostpone) {
    // A record postpones only when its deadline is strictly after now and its version is the one
    // offered. The deadline must be an integer: 1700000001.0, 1e10, a string and 2^64
    // (18446744073709551616) are refused. Extra keys and another key order are accepted, but
    // truncated JSON or an invalid UTF-8 byte, even in an unrelated key, voids the whole record.
    const std::vector<std::pair<std::optional<std::string>, bool>> cas = {
        {std::nullopt, false},
        {record(MAINTENANT + 1), true},
        {record(MAINTENANT), false},
        {record(MAINTENANT + 1, "1.3.9"), false},
        {record(-5), false},
        {"{\"jusqua\":1700000001.0,\"version\":\"1.4.0\"}", false},
        {"{\"jusqua\":1e10,\"version\":\"1.4.0\"}", false},
        {"{\"jusqua\":\"1700000001\",\"version\":\"1.4.0\"}", false},
        {"{\"jusqua\":18446744073709551616,\"version\":\"1.4.0\"}", false},
        {"{\"a\":[1],\"version\":\"1.4.0\",\"jusqua\":1700000001,\"z\":null}", true},
        {"{\"jusqua\":1700000001}", false},
        {"{\"version\":\"1.4.0\"}", false},
        {"[1700000001,\"1.4.0\"]", false},
        {"{\"jusqua\":1700000001,\"version\":\"1.4.0\"", false},
        {"", false},
        {"{\"jusqua\":1700000001,\"version\":\"1.4.0\",\"x\":\"\xff\"}", false},
    };
    for (const auto& [texte, reporte] : cas) {
        SCOPED_TRACE(texte.value_or("(no file)"));
        Banc banc;
        if (texte) banc.ecrire_report(*texte);
        // No dialog answer is queued, and the flow then behaves as for "Plus tard": it neither
        // downloads nor restarts.
        EXPECT_FALSE(banc.executer_ici());
        EXPECT_EQ(banc.appli->harness.dialogs().size(), reporte ? 0u : 1u);
        EXPECT_EQ(banc.updater->telechargements, 0);
    }
}

TEST(MiseAJourReport, AnythingButASmallRegularFileIsNoRecord) {
    // Each kind isolates one danger. Opening a pipe that has no writer would normally block for
    // good, and the oversized file holds a record that would postpone, padded with 1 MiB of spaces
    // that JSON permits, so its size alone disqualifies it.
    for (const char* sorte : {"pipe", "directory", "oversized"}) {
        SCOPED_TRACE(sorte);
        Banc banc;
        std::filesystem::create_directories(banc.dossier_appli());
        if (std::string_view(sorte) == "pipe")
            ASSERT_EQ(::mkfifo(banc.fichier().c_str(), 0600), 0);
        else if (std::string_view(sorte) == "directory")
            std::filesystem::create_directories(banc.fichier());
        else
            banc.ecrire_report(record(MAINTENANT + 1) + std::string(1 << 20, ' '));
        EXPECT_FALSE(banc.executer_ici());
        EXPECT_EQ(banc.appli->harness.dialogs().size(), 1u) << "the offer is shown as without a record";
    }
}

TEST(MiseAJourReport, PlusTardWritesTheRecordExactly) {
    // The deadline is the time of the check in whole seconds plus 86,400. The 999 ms are dropped,
    // and a clock one hour before 1970 counts as 0, which gives 86400.
    const std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> cas = {
        {std::chrono::system_clock::time_point(std::chrono::seconds(MAINTENANT)), record(MAINTENANT + 86'400)},
        {std::chrono::system_clock::time_point(std::chrono::seconds(MAINTENANT) + 999ms), record(MAINTENANT + 86'400)},
        {std::chrono::system_clock::time_point(-std::chrono::seconds(3600)), record(86'400)},
    };
    // umask can only be read by setting it, so it is zeroed here and put back by the next
    // statement.
    const mode_t masque = ::umask(0);
    ::umask(masque);
    for (const auto& [maintenant, attendu] : cas) {
        Banc banc(Fenetre::Presente, maintenant);
        banc.ecrire_report(record(MAINTENANT + 1, "1.3.9"));  // replaced, not appended to
        EXPECT_FALSE(banc.executer_ici());
        EXPECT_EQ(banc.report(), attendu);
        struct stat etat {};
        ASSERT_EQ(::stat(banc.fichier().c_str(), &etat), 0);
        // Ordinary creation rights, narrowed only by the process mask: with 022 the file gets
        // 0644.
        EXPECT_EQ(etat.st_mode & 0777, 0666 & ~masque);
    }
    Banc sans_dossier;
    // Even the parent data folder is gone here, so the flow has to create both levels before it
    // can write the record.
    std::filesystem::remove_all(sans_dossier.dossier.chemin);
    EXPECT_FALSE(sans_dossier.executer_ici());
    ASSERT_TRUE(sans_dossier.report());
    struct stat etat {};
    ASSERT_EQ(::stat(sans_dossier.dossier_appli().c_str(), &etat), 0);
    EXPECT_EQ(etat.st_mode & 0777, 0777 & ~masque);
}

TEST(MiseAJourReport, DeadlineCountsFromTheCheckNotTheAnswer) {
    Banc banc(Fenetre::Absente);
    // The offer blocks its thread until it is answered, so the flow runs on a worker and this
    // thread is free to move the clock in between.
    std::thread flux([&] { banc.executer_ici(); });
    // Without a window, the first request that reaches the loop is the offer itself.
    while (banc.appli->harness.pending() == 0) std::this_thread::sleep_for(1ms);
    // The check has already taken place at this point, while the dialog still waits in the queue.
    banc.appli->harness.set_now(std::chrono::system_clock::time_point(std::chrono::seconds(MAINTENANT + 5000)));
    ASSERT_TRUE(banc.appli->harness.wait_until([&] { return banc.appli->harness.dialogs().size() == 1; }));
    flux.join();
    // 1700086400, counted from the check. Counting from the answer would give 1700091400, the 5000
    // seconds added above.
    EXPECT_EQ(banc.report(), record(MAINTENANT + 86'400));
}

TEST(MiseAJourOffre, NothingWhenTheCheckOffersNothing) {
    // A failed check is treated like an absence of updates: no dialog, no window request and no
    // record.
    for (auto offre : {webshell::Result<std::optional<webshell::Update>>(std::nullopt),
                       webshell::Result<std::optional<webshell::Update>>(webshell::fail("network down"))}) {
        Banc banc;
        banc.updater->offre = offre;
        EXPECT_FALSE(banc.executer_ici());
        EXPECT_TRUE(banc.appli->harness.requests().empty());
        EXPECT_FALSE(banc.report());
    }
}

TEST(MiseAJourOffre, DialogTextButtonsAndParent) {
    Banc banc;
    EXPECT_FALSE(banc.executer_ici());
    const auto dialogues = banc.appli->harness.dialogs();
    ASSERT_EQ(dialogues.size(), 1u);
    EXPECT_EQ(
        dialogues[0].message,
        "Une nouvelle version de Velnaris (1.4.0) est disponible.\n\nL'installer maintenant ? Velnaris se fermera "
        "puis se rouvrira de lui-même, en quelques secondes. Vos dossiers ne sont pas concernés : ils restent sur "
        "le serveur.");
    EXPECT_EQ(dialogues[0].title, "Mise à jour de Velnaris");
    EXPECT_EQ(dialogues[0].kind, webshell::MessageKind::Info);
    EXPECT_EQ(dialogues[0].buttons, (std::vector<std::string>{"Installer", "Plus tard"}));
    // The offer is attached to the main window; the failure dialog tested further down has no
    // parent.
    EXPECT_EQ(dialogues[0].parent, webshell::window_native_handle(banc.appli->principale()).value());
}

TEST(MiseAJourInstallation, ConsentThenBannerThenDownloadThenRestart) {
    Banc banc;
    MISE_A_JOUR_CONSENTIE = true;  // a visit of the consent path before the offer
    banc.appli->harness.queue_dialog_answers({true});
    EXPECT_TRUE(banc.executer_avec_consentement());
    // The consent script comes first and the banner after it, so the page is not covered before it
    // has agreed to quit.
    EXPECT_EQ(banc.appli->args_de("eval"),
              (std::vector<std::string>{std::string(SCRIPT_MISE_A_JOUR), std::string(SCRIPT_BANDEAU)}));
    EXPECT_EQ(banc.updater->telechargements, 1);
    EXPECT_TRUE(banc.appli->harness.restarted());
    EXPECT_FALSE(banc.report());
}

TEST(MiseAJourInstallation, UnpostedConsentScriptGoesStraightToTheDownload) {
    Banc banc;
    // With scripts refused, the page can never give its consent. The flow must not wait for it: it
    // runs on this very thread, where nothing else would raise the flag.
    banc.appli->harness.window("principale").failing_ops = {"eval"};
    banc.appli->harness.queue_dialog_answers({true});
    EXPECT_TRUE(banc.executer_ici());
    EXPECT_EQ(banc.updater->telechargements, 1);
    // The updater feeds no chunk here, so no percentage precedes the installation title.
    EXPECT_EQ(banc.appli->args_de("title"), std::vector<std::string>{std::string(TITRE_INSTALLATION)});
}

TEST(MiseAJourInstallation, NoMainWindowNoPageNoTitlesButTheFailureDialog) {
    Banc banc(Fenetre::Absente);
    banc.updater->morceaux = {10, 90};
    banc.updater->total = 100;
    // corps_complet keeps its default, so this failure comes after the whole body was received,
    // and still leads to the second dialog.
    banc.updater->issue = webshell::fail("The signature verification failed");
    banc.appli->harness.queue_dialog_answers({true});
    EXPECT_FALSE(banc.executer_ici());
    EXPECT_EQ(banc.updater->telechargements, 1);
    EXPECT_EQ(banc.appli->args_de("eval"), std::vector<std::string>{});
    EXPECT_EQ(banc.appli->args_de("title"), std::vector<std::string>{});
    const auto dialogues = banc.appli->harness.dialogs();
    ASSERT_EQ(dialogues.size(), 2u);
    EXPECT_FALSE(dialogues[0].parent);
    EXPECT_FALSE(dialogues[1].parent);
}

TEST(MiseAJourInstallation, ProgressTitles) {
    struct Cas {
        const char* titre;
        std::vector<std::size_t> morceaux;
        std::optional<std::uint64_t> total;
        std::vector<std::string> titres;
    };
    const std::string fin(TITRE_INSTALLATION);
    // Percentages are cumulative and rounded down: 5, 10 and 1000 bytes of 1000 give 0, 1 and 100.
    // Chunks 1, 1, 1, 7 give 0 three times, shown once, then 1. A missing or zero total gives no
    // percentage, which also avoids dividing by zero, and nothing is capped at 100: 120 bytes of
    // 100 show 120.
    const std::vector<Cas> cas = {
        {"under one percent first",
         {5, 5, 990},
         1000,
         {titre_progression(0), titre_progression(1), titre_progression(100), fin}},
        {"only when the percentage changes", {1, 1, 1, 7}, 1000, {titre_progression(0), titre_progression(1), fin}},
        {"no announced length", {500, 500}, std::nullopt, {fin}},
        {"an announced length of 0", {500, 500}, 0, {fin}},
        {"more than announced", {60, 60}, 100, {titre_progression(60), titre_progression(120), fin}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.titre);
        Banc banc;
        banc.updater->morceaux = c.morceaux;
        banc.updater->total = c.total;
        banc.appli->harness.queue_dialog_answers({true});
        EXPECT_TRUE(banc.executer_avec_consentement());
        EXPECT_EQ(banc.appli->args_de("title"), c.titres);
    }
    EXPECT_EQ(titre_progression(7), "Velnaris — mise à jour 7 %");
}

TEST(MiseAJourInstallation, FailureAfterTheBannerGivesThePageBack) {
    Banc banc;
    banc.updater->morceaux = {50};
    banc.updater->total = 100;
    // The body never completes, so the installation title must not appear: the titles go from 50 %
    // straight back to "Velnaris".
    banc.updater->corps_complet = false;
    banc.updater->issue = webshell::fail("`Download request failed with status: 404 Not Found`");
    banc.appli->harness.queue_dialog_answers({true});
    EXPECT_FALSE(banc.executer_avec_consentement());
    // The third script removes the banner, so the user gets the page back when the installation
    // has failed.
    EXPECT_EQ(banc.appli->args_de("eval"),
              (std::vector<std::string>{std::string(SCRIPT_MISE_A_JOUR), std::string(SCRIPT_BANDEAU),
                                        std::string(SCRIPT_RETRAIT_BANDEAU)}));
    EXPECT_EQ(banc.appli->args_de("title"), (std::vector<std::string>{titre_progression(50), "Velnaris"}));
    const auto dialogues = banc.appli->harness.dialogs();
    ASSERT_EQ(dialogues.size(), 2u);
    EXPECT_EQ(dialogues[1].message,
              "La mise à jour n'a pas pu être installée (`Download request failed with status: 404 Not Found`). "
              "Téléchargez la nouvelle version depuis « Mon profil » sur " +
                  std::string(DOMAINE_SERVICE) + ".");
    EXPECT_EQ(dialogues[1].title, "Mise à jour de Velnaris");
    EXPECT_TRUE(dialogues[1].buttons.empty());
    EXPECT_FALSE(dialogues[1].parent);
    EXPECT_FALSE(banc.appli->harness.restarted());
    EXPECT_FALSE(banc.report());
}

}  // namespace
}  // namespace velnaris
