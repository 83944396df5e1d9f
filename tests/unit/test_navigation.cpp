/*
 * Checks where the main window may go: which origins it may load, which paths end the application
 * or record consent to an update, and which links leave for the system's default application.
 * Rules are tested first on parsed addresses, then through the harness, which sends a navigation
 * or a new-window request to a fresh headless application for each row. Addresses are written with
 * {d} in place of the service domain, which avec_domaine fills in, so the tables hold for whatever
 * domain is configured.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/navigation.hpp"
#include "unit/appli_sans_ecran.hpp"

namespace velnaris {
namespace {

using test::AppliSansEcran;
using test::avec_domaine;

TEST(UrlSite, HttpsDomainSlash) {
    // The final slash is part of the contract: the update script appends its path directly to this
    // text.
    EXPECT_EQ(url_site(), avec_domaine("https://{d}/"));
}

TEST(OrigineAutorisee, SchemeAndHostOnly) {
    struct Cas {
        std::string url;
        bool autorisee;
    };
    // For the service, only https counts; the port, user name and letter case of the host do not.
    // A subdomain must be separated by a dot, so a.b.c.{d} passes while x{d} does not, nor does a
    // domain that only appears in the path, query or fragment, or as the beginning of a longer
    // host.
    const std::vector<Cas> cas = {
        {"velnaris://localhost/index.html", true},
        {"velnaris://autre/x?y#z", true},
        {"http://velnaris.localhost/", true},
        {"https://velnaris.localhost:1234/a", true},
        {"about:blank", true},
        {"blob:https://exemple.com/0b1c", true},
        {"data:text/html,bonjour", true},
        {"https://{d}/", true},
        {"https://{d}/__quitter?x#y", true},
        {"https://www.{d}/", true},
        {"https://a.b.c.{d}/x", true},
        {"https://{d}:8443/", true},
        {"https://moi:secret@{d}/", true},
        {"https://{D}/", true},
        {"http://{d}/", false},
        {"wss://{d}/", false},
        {"ftp://{d}/", false},
        {"https://x{d}/", false},
        {"https://{d}.exemple.com/", false},
        {"https://{d}x/", false},
        {"https://{d}./", false},
        {"https://exemple.com/{d}", false},
        {"https://exemple.com/?h={d}#{d}", false},
        {"https://velnaris.localhost.exemple.com/", false},
        {"mailto:contact@{d}", false},
        {"tel:+33100000000", false},
        {"file:///tmp/a.pdf", false},
    };
    for (auto c : cas) {
        std::string texte = avec_domaine(c.url);
        // avec_domaine leaves {D} in place; the capitals are put in here to show that host
        // comparison ignores case. The marker is three characters long, hence the 3 below.
        if (auto at = texte.find("{D}"); at != std::string::npos) {
            std::string haut(DOMAINE_SERVICE);
            // toupper is undefined for negative values other than EOF, which a plain char can
            // hold, so the character goes through unsigned char first.
            for (char& ch : haut) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            texte.replace(at, 3, haut);
        }
        const auto url = webshell::Url::parse(texte);
        ASSERT_TRUE(url) << texte;
        EXPECT_EQ(origine_autorisee(*url), c.autorisee) << texte;
    }
}

struct CasNavigation {
    std::string url;
    bool continue_;
    // Empty when no exit was requested, which differs from an exit with code 0.
    std::optional<int> sortie;
    bool ouverte_dehors;
    bool consentement;
};

TEST(SurNavigation, SpecialPathsAllowListAndOutsideLinks) {
    // Special paths match exactly, apart from query and fragment: /__quitter/ and /__QUITTER are
    // ordinary pages. They also need an allowed origin, so over http or on another host they are
    // just outside links. Web and mailto links are opened outside, while tel and file are
    // cancelled and go nowhere.
    const std::vector<CasNavigation> cas = {
        {"https://{d}/__quitter?x=1#fin", false, 0, false, false},
        {"velnaris://localhost/__quitter", false, 0, false, false},
        {"https://{d}/__quitter/", true, std::nullopt, false, false},
        {"https://{d}/__QUITTER", true, std::nullopt, false, false},
        {"http://{d}/__quitter", false, std::nullopt, true, false},
        {"https://exemple.com/__quitter", false, std::nullopt, true, false},
        {"https://www.{d}/__mise_a_jour", false, std::nullopt, false, true},
        {"https://exemple.com/__mise_a_jour", false, std::nullopt, true, false},
        {"https://{d}/dossiers", true, std::nullopt, false, false},
        {"https://x{d}/", false, std::nullopt, true, false},
        {"mailto:contact@{d}", false, std::nullopt, true, false},
        {"tel:+33100000000", false, std::nullopt, false, false},
        {"file:///tmp/a.pdf", false, std::nullopt, false, false},
    };
    for (const auto& c : cas) {
        AppliSansEcran appli;
        const std::string url = avec_domaine(c.url);
        EXPECT_EQ(appli.harness.navigate("principale", url), c.continue_) << url;
        // Drains the loop before looking, so that effects posted to it are counted as well as
        // those carried out at once.
        appli.harness.run_pending();
        EXPECT_EQ(appli.harness.exit_code(), c.sortie) << url;
        // The expected text is the parsed address written out again, because parsing may normalise
        // what the table spells.
        EXPECT_EQ(appli.harness.opened_urls(), c.ouverte_dehors
                                                   ? std::vector<std::string>{webshell::Url::parse(url)->to_string()}
                                                   : std::vector<std::string>{})
            << url;
        EXPECT_EQ(MISE_A_JOUR_CONSENTIE.load(), c.consentement) << url;
    }
}

TEST(SurNavigation, OpenerFailureStillCancels) {
    AppliSansEcran appli;
    appli.harness.queue_opener_results({webshell::fail("no opener")});
    // A link that can't be opened outside must not fall back to loading in the main window.
    EXPECT_FALSE(appli.harness.navigate("principale", "https://exemple.com/"));
    appli.harness.run_pending();
    EXPECT_EQ(appli.harness.exit_code(), std::nullopt);
}

TEST(SurNouvelleFenetre, OnlyServicePathsUnderApi) {
    struct Cas {
        std::string url;
        webshell::NewWindowResponse reponse;
        bool ouverte_dehors;
    };
    // Only paths below /api/ get a window of their own; /api without the slash and /apix do not. A
    // refused web address goes to the outside opener, even on the service's own domain, but
    // about:blank is simply refused.
    const std::vector<Cas> cas = {
        {"https://{d}/api/x", webshell::NewWindowResponse::Allow, false},
        {"https://www.{d}/api/", webshell::NewWindowResponse::Allow, false},
        {"https://{d}/api", webshell::NewWindowResponse::Deny, true},
        {"https://{d}/apix/y", webshell::NewWindowResponse::Deny, true},
        {"https://{d}/dossiers", webshell::NewWindowResponse::Deny, true},
        {"https://exemple.com/api/x", webshell::NewWindowResponse::Deny, true},
        {"about:blank", webshell::NewWindowResponse::Deny, false},
    };
    for (const auto& c : cas) {
        AppliSansEcran appli;
        const std::string url = avec_domaine(c.url);
        EXPECT_EQ(appli.harness.new_window("principale", url), c.reponse) << url;
        EXPECT_EQ(appli.harness.opened_urls().size(), c.ouverte_dehors ? 1u : 0u) << url;
    }
}

}  // namespace
}  // namespace velnaris
