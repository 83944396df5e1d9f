/*
 * Routes the application's run events: an exit request without a code goes to the page first,
 * opened files go to the delivery queue, and a reopen brings the main window forward. The quit
 * path depends on the time of the previous request, kept in one atomic that each request
 * overwrites. A request that comes too soon, or finds no main window, is not held back, so the
 * application ends.
 */
#include "shell/sortie.hpp"

#include <chrono>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "shell/fenetre_principale.hpp"
#include "shell/fichiers_acceptes.hpp"
#include "shell/navigation.hpp"
#include "shell/remise.hpp"

namespace velnaris {

std::atomic<std::uint64_t> DERNIERE_DEMANDE_SORTIE_MS{0};

namespace {

// Keeps the URLs that name a regular file with an accepted extension, in their order; the others
// are dropped silently, so the result can be empty.
std::vector<std::string> fichiers_ouverts(const std::vector<std::string>& urls) {
    std::vector<std::string> chemins;
    for (const auto& texte : urls) {
        const auto url = webshell::Url::parse(texte);
        if (!url) continue;
        auto chemin = url->to_file_path();
        if (!chemin) continue;
        if (est_fichier_regulier(*chemin) && extension_acceptee(*chemin)) chemins.push_back(std::move(*chemin));
    }
    return chemins;
}

void montrer_principale(const webshell::App& app) {
    if (const auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE)) ramener(*fenetre, Reduite::Laisser);
}

}  // namespace

const std::string SCRIPT_SORTIE = script_accord_page(CHEMIN_QUITTER);

std::uint64_t maintenant_ms(const webshell::App& app) {
    const auto depuis_epoque = webshell::app_now(app).time_since_epoch();
    // A date before the epoch gives a negative count, which the unsigned result would turn into a
    // huge time.
    if (depuis_epoque < decltype(depuis_epoque)::zero()) return 0;
    const auto secondes = std::chrono::duration_cast<std::chrono::seconds>(depuis_epoque);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(depuis_epoque - secondes);
    return static_cast<std::uint64_t>(secondes.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

bool demander_sortie(const webshell::App& app) {
    // The time is stored even when the page is then not asked, so the interval runs from the
    // latest request: one at 10,000 ms and the next at 12,500 ms are 2,500 apart, below 4,000, and
    // the second returns false.
    const std::uint64_t precedente = DERNIERE_DEMANDE_SORTIE_MS.exchange(maintenant_ms(app));
    const std::uint64_t maintenant = maintenant_ms(app);
    const std::uint64_t ecoule = maintenant < precedente ? 0 : maintenant - precedente;
    if (ecoule < INTERVALLE_SORTIE_MS) return false;
    const auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE);
    if (!fenetre) return false;
    ramener(*fenetre, Reduite::Laisser);
    return webshell::webview_eval_script(*fenetre, SCRIPT_SORTIE);
}

void sur_evenement_application(const webshell::App& app, webshell::RunEvent& evenement) {
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, webshell::RunEvent::ExitRequested>) {
                if (!e.code && demander_sortie(app)) e.prevent_exit();
            } else if constexpr (std::is_same_v<E, webshell::RunEvent::Opened>) {
                mettre_en_attente(app, fichiers_ouverts(e.urls));
            } else if constexpr (std::is_same_v<E, webshell::RunEvent::Reopen>) {
                montrer_principale(app);
            }
        },
        evenement.kind);
}

}  // namespace velnaris
