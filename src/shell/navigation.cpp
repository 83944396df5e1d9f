/*
 * Decides what becomes of each address the main web view wants to open. origine_autorisee is the
 * common test: sur_navigation lets such addresses load, sur_nouvelle_fenetre also requires a path
 * prefix, and the rest goes to ouvrir_dehors. Two reserved paths are signals from the page, not
 * pages: one exits the program, the other sets MISE_A_JOUR_CONSENTIE for the update flow waiting
 * on another thread.
 */
#include "shell/navigation.hpp"

#include <string_view>

#include "context/configuration.hpp"
#include "webshell/desktop.hpp"
#include "webshell/local_origin.hpp"
#include "webshell/run.hpp"

namespace velnaris {

std::atomic<bool> MISE_A_JOUR_CONSENTIE{false};

namespace {

constexpr std::string_view PREFIXE_NOUVELLE_FENETRE = "/api/";

// The shell's local asset origin; computed once so that the predicate never allocates.
struct OrigineLocale {
    std::string schema = webshell::local_scheme_for(NOM_EXECUTABLE);
    std::string hote = webshell::local_host_name_for(NOM_EXECUTABLE);
};

// Built on the first call; C++ makes the initialisation of a local static thread-safe.
const OrigineLocale& origine_locale() {
    static const OrigineLocale origine;
    return origine;
}

// The dot test keeps look-alike names out: for a domain "d.fr", "a.d.fr" passes and "ad.fr" does
// not. The size test comes first so that the index cannot wrap below zero.
bool hote_du_service(std::string_view hote) {
    if (hote == DOMAINE_SERVICE) return true;
    return hote.size() > DOMAINE_SERVICE.size() && hote.ends_with(DOMAINE_SERVICE) &&
           hote[hote.size() - DOMAINE_SERVICE.size() - 1] == '.';
}

}  // namespace

std::string url_site() {
    std::string site = "https://";
    site += DOMAINE_SERVICE;
    site += '/';
    return site;
}

// `chemin` goes unescaped into a quoted JavaScript string, so it must contain no quote or
// backslash. velnarisPeutQuitter must return a promise, since .then is called on its result.
std::string script_accord_page(std::string_view chemin) {
    std::string script =
        "(window.velnarisPeutQuitter ? window.velnarisPeutQuitter() : Promise.resolve(true))"
        ".then(function(ok){ if (ok) { location.href = 'https://";
    script += DOMAINE_SERVICE;
    script += chemin;
    script += "'; } });";
    return script;
}

bool origine_autorisee(const webshell::Url& url) {
    const auto& locale = origine_locale();
    const std::string& schema = url.scheme();
    const auto& hote = url.host();
    if (schema == locale.schema) return true;
    if (hote && *hote == locale.hote) return true;
    if (schema == "about" || schema == "blob" || schema == "data") return true;
    return schema == "https" && hote && hote_du_service(*hote);
}

// The reserved paths are tested first, otherwise they would load as ordinary pages. Returning
// false leaves the current page in place.
bool sur_navigation(const webshell::App& app, const webshell::Url& url) {
    const std::string& chemin = url.path();
    if (chemin == CHEMIN_QUITTER && origine_autorisee(url)) {
        webshell::app_exit(app, 0);
        return false;
    }
    if (chemin == CHEMIN_MISE_A_JOUR && origine_autorisee(url)) {
        MISE_A_JOUR_CONSENTIE.exchange(true);
        return false;
    }
    if (origine_autorisee(url)) return true;
    ouvrir_dehors(app, url);
    return false;
}

webshell::NewWindowResponse sur_nouvelle_fenetre(const webshell::App& app, const webshell::Url& url,
                                                 webshell::WindowFeatures features) {
    (void)features;
    if (origine_autorisee(url) && url.path().starts_with(PREFIXE_NOUVELLE_FENETRE))
        return webshell::NewWindowResponse::Allow;
    ouvrir_dehors(app, url);
    return webshell::NewWindowResponse::Deny;
}

void ouvrir_dehors(const webshell::App& app, const webshell::Url& url) {
    const std::string& schema = url.scheme();
    if (schema != "http" && schema != "https" && schema != "mailto") return;
    // The opener reports its own failures; a link that cannot be opened is simply dropped.
    (void)webshell::opener_open_url(app, url.to_string());
}

}  // namespace velnaris
