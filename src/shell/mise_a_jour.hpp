// The once-per-launch update: offer, postponement, the page's consent, banner, progress in
// the title, installation and restart.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/dialogs.hpp"

namespace velnaris {

inline constexpr std::uint64_t DUREE_REPORT_S = 86'400;
inline constexpr unsigned INTERVALLE_CONSENTEMENT_MS = 100;
inline constexpr unsigned ESSAIS_CONSENTEMENT = 6'000;  // about ten minutes

inline constexpr std::string_view FICHIER_REPORT = "mise-a-jour-reportee.json";
inline constexpr std::string_view TITRE_MISE_A_JOUR = "Mise à jour de Velnaris";
inline constexpr std::string_view TITRE_FENETRE = "Velnaris";
inline constexpr std::string_view TITRE_INSTALLATION = "Velnaris — installation de la mise à jour…";

// Asks the page and on yes navigates to the consent path, which the navigation handler turns
// into MISE_A_JOUR_CONSENTIE.
extern const std::string SCRIPT_MISE_A_JOUR;

// Covers the whole window with a notice and makes the page inert; added once.
inline constexpr std::string_view SCRIPT_BANDEAU =
    "(function(){ if (document.getElementById('velnaris-mise-a-jour')) return;var d = document.createElement('div'); "
    "d.id = 'velnaris-mise-a-jour'; d.setAttribute('role', 'alert');d.style.cssText = "
    "'position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;justify-content:center;padding:24px;"
    "text-align:center;background:rgba(245,245,247,.94);color:#1d1d1f;font:16px -apple-system,\"Segoe "
    "UI\",sans-serif';d.textContent = 'Installation de la mise à jour de Velnaris… La fenêtre va se fermer puis se "
    "rouvrir d’elle-même.';if (document.body) document.body.inert = true; document.documentElement.appendChild(d); "
    "})();";

// Gives the page back after a failed installation.
inline constexpr std::string_view SCRIPT_RETRAIT_BANDEAU =
    "(function(){ var d = document.getElementById('velnaris-mise-a-jour'); if (d) d.remove();if (document.body) "
    "document.body.inert = false; window.velnarisSortieAcceptee = false; })();";

// The update task, run once on the task runtime by the setup hook.
void flux_mise_a_jour(webshell::App app);

// Reads MISE_A_JOUR_CONSENTIE up to ESSAIS_CONSENTEMENT times, INTERVALLE_CONSENTEMENT_MS
// apart, the first reading before any pause; true as soon as a reading finds it set.
bool attendre_consentement();
// The same wait over any flag and pause.
bool attendre_consentement(const std::atomic<bool>& drapeau, const std::function<void()>& pause);

// The postponement record's path in the application-data directory; none when that
// directory is unknown. Creates nothing.
std::optional<std::string> chemin_report(const webshell::App& app);

webshell::MessageDialogBuilder& titre_dialogue_mise_a_jour(webshell::MessageDialogBuilder& dialogue);

// The dialogs' texts.
std::string message_offre(std::string_view version);
std::string message_echec(std::string_view erreur);
// "Velnaris — mise à jour N %".
std::string titre_progression(std::uint64_t pourcentage);

}  // namespace velnaris
