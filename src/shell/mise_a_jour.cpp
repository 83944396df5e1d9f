/*
 * Runs one update from check to restart, as a straight sequence in flux_mise_a_jour that stops at
 * the first reason not to go on. A refused offer leaves a small JSON record that silences the same
 * version for DUREE_REPORT_S seconds. An accepted one then needs the page's consent, which arrives
 * indirectly: a script makes the page navigate, sur_navigation sets MISE_A_JOUR_CONSENTIE, and a
 * polling wait reads it. Only after that is the page covered and the download started, with
 * progress in the window title. A failed installation uncovers the page and shows a dialog; a
 * successful one restarts the program.
 */
#include "shell/mise_a_jour.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "context/configuration.hpp"
#include "shell/chemins.hpp"
#include "shell/fenetre_principale.hpp"
#include "shell/navigation.hpp"
#include "webshell/desktop.hpp"
#include "webshell/facilities.hpp"
#include "webshell/run.hpp"
#include "webshell/runtime.hpp"
#include "webshell/text.hpp"
#include "webshell/updater.hpp"

namespace velnaris {

const std::string SCRIPT_MISE_A_JOUR = script_accord_page(CHEMIN_MISE_A_JOUR);

namespace {

// Owned by the per-chunk callback; the window is the one looked up just before the download.
struct SuiviProgression {
    // When empty, bytes are still counted but no title is set.
    std::optional<webshell::WebviewWindow> fenetre;
    std::uint64_t recus = 0;
    std::uint64_t dernier = std::numeric_limits<std::uint64_t>::max();  // nothing shown yet
};

// Whole seconds since the epoch; 0 for a clock set before it.
std::uint64_t secondes_depuis_epoque(std::chrono::system_clock::time_point instant) {
    const auto secondes = std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
    return secondes > 0 ? static_cast<std::uint64_t>(secondes) : 0;
}

// The record is a few dozen bytes: anything but a small regular file (a pipe would block the
// task for good, a device would fill the memory) counts as no record.
constexpr std::size_t TAILLE_MAX_REPORT = std::size_t{64} * 1024;

// True only if the record names this very version and its deadline is still ahead. With a record
// made at 1000, the deadline is 87400: at 87399 the offer is withheld, at 87400 it is shown again.
// An unreadable or malformed record answers false, so the worst outcome is one more offer.
bool est_reportee(const webshell::App& app, const std::string& version, std::uint64_t maintenant) {
    const auto chemin = chemin_report(app);
    if (!chemin) return false;
    const auto texte = webshell::read_small_file(*chemin, TAILLE_MAX_REPORT);
    if (!texte || !webshell::is_utf8(*texte)) return false;
    // With exceptions off, bad JSON yields a discarded value, which is not an object and so fails
    // the next test.
    const auto record = nlohmann::json::parse(*texte, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) return false;
    const auto v = record.find("version");
    const auto jusqua = record.find("jusqua");
    // The type is tested before get_ref, which would throw on a value that is not a string.
    if (v == record.end() || !v->is_string() || v->get_ref<const std::string&>() != version) return false;
    // Unsigned integers only: negative numbers, fractions and exponents never postpone.
    if (jusqua == record.end() || !jusqua->is_number_unsigned()) return false;
    return jusqua->get<std::uint64_t>() > maintenant;
}

// Each missing directory of `dossier`, made with every permission the mask leaves.
void creer_dossiers(const std::string& dossier) {
    // Searching from index 1 skips the leading slash: "/a/b" makes "/a", then "/a/b" when no slash
    // is left. Results of mkdir are ignored, since an existing directory also reports an error; a
    // real failure shows when the record is opened.
    for (std::size_t fin = dossier.find('/', 1);; fin = dossier.find('/', fin + 1)) {
        const std::string partie = dossier.substr(0, fin);
        if (!partie.empty()) ::mkdir(partie.c_str(), 0777);
        if (fin == std::string::npos) return;
    }
}

// Best effort: if the record cannot be written, the same version is simply offered again at the
// next launch.
void ecrire_report(const webshell::App& app, const std::string& version, std::uint64_t maintenant) {
    const auto chemin = chemin_report(app);
    if (!chemin) return;
    if (const auto barre = chemin->rfind('/'); barre != std::string::npos && barre > 0)
        creer_dossiers(chemin->substr(0, barre));
    nlohmann::json record;  // key-sorted: "jusqua" comes before "version"
    record["jusqua"] = maintenant + DUREE_REPORT_S;
    record["version"] = version;
    // The replace handler substitutes invalid UTF-8 in the version, where the default one would
    // throw.
    const std::string texte = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Non-blocking: a pipe in the record's place must not hold the task until a reader comes.
    const int fd = ::open(chemin->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return;
    (void)webshell::write_all(fd, texte);
    ::close(fd);
}

// Blocks until the user answers; the caller takes true as "Installer" and false as a postponement.
// The dialog is still shown, without a parent, when the window or its native handle is missing.
bool proposer(const webshell::App& app, const std::string& version) {
    auto dialogue = webshell::dialog_message(app, message_offre(version));
    titre_dialogue_mise_a_jour(dialogue).buttons("Installer", "Plus tard");
    if (auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE))
        if (auto poignee = webshell::window_native_handle(*fenetre)) dialogue.parent(*poignee);
    return dialogue.blocking_show();
}

// False when the page declined, never answered or the wait failed.
bool consentement_de_la_page(const webshell::App& app, const webshell::WebviewWindow& fenetre) {
    // An earlier visit of the consent path in this run must not count as consent.
    MISE_A_JOUR_CONSENTIE.exchange(false);
    // If the script cannot be posted the page cannot be asked, and that counts as consent, unlike
    // a wait that fails below.
    if (!webshell::webview_eval_script(fenetre, SCRIPT_MISE_A_JOUR)) return true;
    auto attente = webshell::app_spawn_blocking(app, [] { return attendre_consentement(); });
    if (!attente) return false;
    try {
        return attente->get();
    } catch (...) {
        return false;
    }
}

// The received count lives inside the mutable callback, so it must persist from chunk to chunk.
webshell::Result<void> telecharger_et_installer(webshell::Updater& updater, const webshell::Update& offre,
                                                const std::optional<webshell::WebviewWindow>& fenetre) {
    SuiviProgression suivi{fenetre};
    auto par_morceau = [suivi](std::size_t longueur, std::optional<std::uint64_t> total) mutable {
        suivi.recus += longueur;
        // Without a known, non-zero total there is no percentage, and the division below would
        // fail on zero.
        if (!suivi.fenetre || !total || *total == 0) return;
        // Whole percentages only: 512 bytes of 2048 give 51200 / 2048 = 25. The title is then set
        // only when this number changes, not for each chunk.
        const std::uint64_t pourcentage = suivi.recus * 100 / *total;
        if (pourcentage == suivi.dernier) return;
        suivi.dernier = pourcentage;
        (void)webshell::window_set_title(*suivi.fenetre, titre_progression(pourcentage));
    };
    auto corps_recu = [fenetre] {
        if (fenetre) (void)webshell::window_set_title(*fenetre, std::string(TITRE_INSTALLATION));
    };
    return updater.download_and_install(offre, par_morceau, corps_recu);
}

// The page and the title are restored before the dialog, which blocks, so the window is not left
// covered while the message is open.
void signaler_echec(const webshell::App& app, const webshell::Error& erreur) {
    if (auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE)) {
        (void)webshell::webview_eval_script(*fenetre, std::string(SCRIPT_RETRAIT_BANDEAU));
        (void)webshell::window_set_title(*fenetre, std::string(TITRE_FENETRE));
    }
    auto dialogue = webshell::dialog_message(app, message_echec(erreur.display()));
    (void)titre_dialogue_mise_a_jour(dialogue).blocking_show();
}

}  // namespace

std::string message_offre(std::string_view version) {
    std::string message = "Une nouvelle version de Velnaris (";
    message += version;
    message +=
        ") est disponible.\n\nL'installer maintenant ? Velnaris se fermera puis se rouvrira de lui-même, en quelques "
        "secondes. Vos dossiers ne sont pas concernés : ils restent sur le serveur.";
    return message;
}

std::string message_echec(std::string_view erreur) {
    std::string message = "La mise à jour n'a pas pu être installée (";
    message += erreur;
    message += "). Téléchargez la nouvelle version depuis « Mon profil » sur ";
    message += DOMAINE_SERVICE;
    message += '.';
    return message;
}

std::string titre_progression(std::uint64_t pourcentage) {
    return "Velnaris — mise à jour " + std::to_string(pourcentage) + " %";
}

webshell::MessageDialogBuilder& titre_dialogue_mise_a_jour(webshell::MessageDialogBuilder& dialogue) {
    return dialogue.title(std::string(TITRE_MISE_A_JOUR));
}

// Used for both reading and writing the record, so the two agree on the place. The slash is added
// only if the directory lacks one.
std::optional<std::string> chemin_report(const webshell::App& app) {
    auto dossier = webshell::path_app_data_dir(app);
    if (!dossier) return std::nullopt;
    std::string chemin = std::move(*dossier);
    if (!chemin.ends_with('/')) chemin += '/';
    chemin += FICHIER_REPORT;
    return chemin;
}

// Pauses after each reading that finds the flag unset; 6000 readings with 100 ms pauses make 600 s
// before it gives up.
bool attendre_consentement(const std::atomic<bool>& drapeau, const std::function<void()>& pause) {
    for (unsigned lecture = 0; lecture < ESSAIS_CONSENTEMENT; ++lecture) {
        if (drapeau.load()) return true;
        pause();
    }
    return false;
}

// Sleeps on the calling thread, possibly for minutes, which is why consentement_de_la_page runs it
// through app_spawn_blocking.
bool attendre_consentement() {
    return attendre_consentement(MISE_A_JOUR_CONSENTIE, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(INTERVALLE_CONSENTEMENT_MS));
    });
}

void flux_mise_a_jour(webshell::App app) {
    auto updater = webshell::app_updater(app);
    if (!updater) return;
    auto verification = (*updater)->check();
    // Two separate cases end quietly here: the check failed, or it succeeded and found no update.
    if (!verification || !*verification) return;
    // Refers into `verification`, which must stay alive until the installation is over.
    const webshell::Update& offre = **verification;
    const std::string version = offre.version;
    // One reading for the comparison and the new deadline: the postponement counts from the
    // check, however long the user leaves the offer open.
    const std::uint64_t maintenant = secondes_depuis_epoque(webshell::app_now(app));

    if (est_reportee(app, version, maintenant)) return;
    if (!proposer(app, version)) {
        ecrire_report(app, version, maintenant);
        return;
    }

    // With no window there is no page to ask, and the update goes on.
    if (auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE))
        if (!consentement_de_la_page(app, *fenetre)) return;

    if (auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE))
        (void)webshell::webview_eval_script(*fenetre, std::string(SCRIPT_BANDEAU));

    // Looked up again because the wait for consent can last minutes and the window may have gone
    // meanwhile.
    const auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE);
    if (auto installee = telecharger_et_installer(**updater, offre, fenetre); !installee) {
        signaler_echec(app, installee.error());
        return;
    }
    webshell::app_restart(app);
}

}  // namespace velnaris
