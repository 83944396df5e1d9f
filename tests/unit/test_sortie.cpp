/*
 * Drives the quit path and the application-event handler through a harness with no real window. A
 * quit either shows the window and evaluates a script, letting the page decide whether to navigate
 * to the quit address, or ends the application at once. The choice depends on the clock and on the
 * time of the previous request, so a test sets the harness time before it fires a menu item or an
 * event. Work started that way is drained with run_pending before the recorded window operations
 * and the exit code are read.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/etat.hpp"
#include "shell/sortie.hpp"
#include "unit/appli_sans_ecran.hpp"
#include "unit/dossier_temporaire.hpp"

namespace velnaris {
namespace {

using namespace std::chrono_literals;
using test::AppliSansEcran;
using test::avec_domaine;
using test::Demarrage;
using Instant = std::chrono::system_clock::time_point;

// A whole second long after the epoch: T0 - 1h is still a positive time, and in milliseconds T0 is
// exactly 1'800'000'000'000.
const Instant T0 = Instant(std::chrono::seconds(1'800'000'000));

TEST(MaintenantMs, WholeSecondsTimesThousandPlusTruncatedMilliseconds) {
    struct Cas {
        Instant instant;
        std::uint64_t attendu;
    };
    // Fractions of a millisecond are cut, not rounded: 2 s + 3'999'999 ns gives 2003. Instants
    // before the epoch give 0, since a negative count put into the unsigned result would become a
    // huge time. The casts are needed because the clock's tick may be coarser than a nanosecond.
    const std::vector<Cas> cas = {
        {Instant(), 0},
        {Instant(1500ms), 1500},
        {Instant(std::chrono::duration_cast<Instant::duration>(1s + 999'999ns)), 1000},
        {Instant(std::chrono::duration_cast<Instant::duration>(2s + 3'999'999ns)), 2003},
        {Instant(std::chrono::duration_cast<Instant::duration>(-1ns)), 0},
        {Instant(-5s), 0},
    };
    AppliSansEcran appli;
    for (const auto& c : cas) {
        appli.harness.set_now(c.instant);
        EXPECT_EQ(maintenant_ms(appli.app), c.attendu) << c.instant.time_since_epoch().count();
    }
}

TEST(ScriptSortie, AsksThePageThenNavigatesToQuit) {
    // A page that does not define velnarisPeutQuitter counts as a yes through
    // Promise.resolve(true). A page that does must return a promise, because then() is called on
    // the result.
    EXPECT_EQ(SCRIPT_SORTIE,
              avec_domaine("(window.velnarisPeutQuitter ? window.velnarisPeutQuitter() : Promise.resolve(true))"
                           ".then(function(ok){ if (ok) { location.href = 'https://{d}/__quitter'; } });"));
}

// One quit from the menu at `instant`: whether the page was asked, whether the app exited.
struct Issue {
    bool page_demandee;
    bool sortie;
};

// Earlier requests are cleared first, so an eval seen afterwards belongs to this quit.
// page_demandee requires exactly one evaluation, of SCRIPT_SORTIE; sortie only says that an exit
// code exists, and callers compare its value themselves.
Issue quitter_au_menu(AppliSansEcran& appli, Instant instant) {
    appli.harness.clear_requests();
    appli.harness.set_now(instant);
    appli.harness.menu("quitter");
    appli.harness.run_pending();
    return {appli.args_de("eval") == std::vector<std::string>{SCRIPT_SORTIE}, appli.harness.exit_code().has_value()};
}

TEST(DemanderSortie, FirstRequestShowsFocusesAndAsksThePage) {
    AppliSansEcran appli;
    const auto issue = quitter_au_menu(appli, T0);
    EXPECT_TRUE(issue.page_demandee);
    EXPECT_FALSE(issue.sortie);
    // The order is part of the contract: the window has to be visible and focused before the page
    // can put a question to the user.
    EXPECT_EQ(appli.ops_des_fenetres(), (std::vector<std::string>{"show", "focus", "eval"}));
    EXPECT_EQ(DERNIERE_DEMANDE_SORTIE_MS.load(), 1'800'000'000'000u);
}

TEST(DemanderSortie, RepeatWithinTheIntervalExitsAtOnceFromTheMenu) {
    struct Cas {
        const char* nom;
        Instant deuxieme;
        bool page_demandee;
    };
    // The interval is open at its end: 3999 ms later is a repeat and exits, 4000 ms later asks
    // again. A clock set back counts as a repeat too; a plain unsigned subtraction would wrap to a
    // huge delay there and ask the page once more.
    const std::vector<Cas> cas = {
        {"3999 ms later", T0 + 3999ms, false},
        {"4000 ms later", T0 + 4000ms, true},
        {"clock set back", T0 - 1h, false},
    };
    for (const auto& c : cas) {
        AppliSansEcran appli;
        // Guards the premise of the case: the second quit is a repeat only if the first one really
        // asked the page.
        ASSERT_TRUE(quitter_au_menu(appli, T0).page_demandee);
        const auto issue = quitter_au_menu(appli, c.deuxieme);
        EXPECT_EQ(issue.page_demandee, c.page_demandee) << c.nom;
        EXPECT_EQ(issue.sortie, !c.page_demandee) << c.nom;
        if (issue.sortie) {
            EXPECT_EQ(appli.harness.exit_code(), 0) << c.nom;
        }
    }
}

TEST(DemanderSortie, ClockBefore1970NeverAsks) {
    // maintenant_ms reads such an instant as 0, and even a first request then ends like a repeat,
    // with exit code 0.
    AppliSansEcran appli;
    const auto issue = quitter_au_menu(appli, Instant(-1000s));
    EXPECT_FALSE(issue.page_demandee);
    EXPECT_EQ(appli.harness.exit_code(), 0);
}

TEST(DemanderSortie, NoMainWindowExitsAtOnce) {
    AppliSansEcran appli(Demarrage::SansFenetre);
    const auto issue = quitter_au_menu(appli, T0);
    EXPECT_FALSE(issue.page_demandee);
    EXPECT_EQ(appli.harness.exit_code(), 0);
}

TEST(DemanderSortie, FailedEvaluationLetsTheMenuExit) {
    AppliSansEcran appli;
    // With eval failing, no answer can ever come from the page, so the menu has to exit by itself
    // or the user could not quit.
    appli.harness.window("principale").failing_ops = {"eval"};
    appli.harness.set_now(T0);
    appli.harness.menu("quitter");
    appli.harness.run_pending();
    EXPECT_EQ(appli.harness.exit_code(), 0);
}

webshell::RunEvent demande_de_sortie(std::optional<int> code) {
    webshell::RunEvent::ExitRequested demande;
    demande.code = code;
    return {demande};
}

TEST(SurEvenementApplication, ExitRequests) {
    struct Cas {
        const char* nom;
        std::optional<Instant> precedente;  // a menu quit before the request
        std::optional<int> code;
        bool empechee;
        bool page_demandee;
    };
    // Only a request without a code can be held back, and only when no quit was asked within the
    // interval. An explicit code, 0 or the restart one, goes through without asking the page.
    const std::vector<Cas> cas = {
        {"no code, first request", std::nullopt, std::nullopt, true, true},
        {"no code, 3999 ms after a quit", T0 - 3999ms, std::nullopt, false, false},
        {"code 0", std::nullopt, 0, false, false},
        {"restart code", std::nullopt, webshell::RESTART_EXIT_CODE, false, false},
    };
    for (const auto& c : cas) {
        AppliSansEcran appli;
        if (c.precedente) {
            ASSERT_TRUE(quitter_au_menu(appli, *c.precedente).page_demandee);
        }
        // Drops the eval recorded by the preceding menu quit, which would otherwise be counted for
        // this request.
        appli.harness.clear_requests();
        appli.harness.set_now(T0);
        // Kept in a variable because the handler marks the refusal on the event itself, and
        // prevented() is read from that same object after the call.
        auto evenement = demande_de_sortie(c.code);
        sur_evenement_application(appli.app, evenement);
        EXPECT_EQ(std::get<webshell::RunEvent::ExitRequested>(evenement.kind).prevented(), c.empechee) << c.nom;
        EXPECT_EQ(appli.args_de("eval").size(), c.page_demandee ? 1u : 0u) << c.nom;
    }
}

TEST(SurEvenementApplication, LastWindowGoneAsksThePageAndStays) {
    AppliSansEcran appli;
    appli.harness.set_now(T0);
    appli.harness.last_window_closed();
    appli.harness.run_pending();
    EXPECT_EQ(appli.args_de("eval"), std::vector<std::string>{SCRIPT_SORTIE});
    EXPECT_EQ(appli.harness.exit_code(), std::nullopt);
}

TEST(SurEvenementApplication, OpenedQueuesOnlyAcceptedRegularLocalFiles) {
    test::DossierTemporaire dossier;
    // The space is escaped in the URL, so finding this path in the queue also proves that it was
    // decoded.
    const auto accepte = dossier.fichier("a b.pdf");
    const auto refuse = dossier.fichier("notes.xyz");
    const auto repertoire = dossier.dossier("x.pdf");
    const auto url_de = [](const std::string& chemin) { return webshell::Url::from_file_path(chemin)->to_string(); };
    AppliSansEcran appli;
    // Five of the six are dropped: a directory despite its .pdf name, an extension not accepted, a
    // file URL naming another host, a web address and a file that does not exist.
    appli.harness.opened({url_de(repertoire), url_de(refuse), "file://ailleurs.exemple" + accepte, url_de(accepte),
                          "https://exemple.com/a.pdf", url_de(dossier.sous("absent.pdf"))});
    appli.harness.run_pending();
    EXPECT_EQ(*webshell::app_state<EnAttente>(appli.app).chemins.lock(), std::vector<std::string>{accepte});
}

TEST(SurEvenementApplication, ReopenShowsAndFocusesWithoutUnminimizing) {
    AppliSansEcran appli;
    appli.harness.window("principale").visible = false;
    appli.harness.reopen(false);
    appli.harness.run_pending();
    // The list is compared whole, so an extra operation such as an unminimize would fail the test.
    EXPECT_EQ(appli.ops_des_fenetres(), (std::vector<std::string>{"show", "focus"}));
}

TEST(SurEvenementApplication, ReopenWithoutMainWindowDoesNothing) {
    AppliSansEcran appli(Demarrage::SansFenetre);
    appli.harness.reopen(true);
    appli.harness.run_pending();
    EXPECT_TRUE(appli.ops_des_fenetres().empty());
}

}  // namespace
}  // namespace velnaris
