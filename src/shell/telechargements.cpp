/*
 * Chooses where a download is saved and opens some documents once they have arrived. The request
 * event settles the destination and records it under the URL's text; the finish event takes that
 * record out again and uses it when the event itself carries no path. The two events share nothing
 * but this map, which is touched under its lock.
 */
#include "shell/telechargements.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "shell/chemins.hpp"
#include "webshell/desktop.hpp"

namespace velnaris {

namespace {

void choisir_destination(const webshell::App& app, std::string& destination) {
    // An absolute destination is kept as it is; a bare name such as a.pdf becomes the download
    // folder, one slash and a.pdf.
    if (destination.starts_with('/')) return;
    const auto dossier = webshell::path_download_dir(app);
    const auto nom = dernier_composant(destination);
    // Without both, the web view's own proposal stands.
    if (!dossier || !nom) return;
    std::string chemin = *dossier;
    if (!chemin.ends_with('/')) chemin += '/';
    chemin += *nom;
    destination = std::move(chemin);
}

bool a_ouvrir(const std::string& fichier) {
    return extension_parmi(fichier, EXTENSIONS_A_OUVRIR);
}

bool existe(const std::string& chemin) {
    struct stat etat {};
    return ::stat(chemin.c_str(), &etat) == 0;
}

}  // namespace

bool sur_telechargement(TelechargementsEnCours& en_cours, const webshell::App& app, const webshell::WebviewWindow&,
                        webshell::DownloadEvent& evenement) {
    if (auto* demande = std::get_if<webshell::DownloadEvent::Requested>(&evenement.kind)) {
        if (!demande->destination) return true;
        std::string& destination = *demande->destination;
        choisir_destination(app, destination);
        std::string cle = demande->url.to_string();
        // A repeated request for the same URL replaces the recorded destination.
        en_cours.lock()->insert_or_assign(std::move(cle), destination);
        return true;
    }

    auto& fin = std::get<webshell::DownloadEvent::Finished>(evenement.kind);
    const std::string cle = fin.url.to_string();
    std::optional<std::string> retenue;
    {
        auto carte = en_cours.lock();
        if (auto entree = carte->find(cle); entree != carte->end()) {
            retenue = std::move(entree->second);
            // Removed before success is checked, so a failed download leaves no record behind; the
            // block also ends the lock before the opener is called.
            carte->erase(entree);
        }
    }
    if (!fin.success) return true;
    const std::optional<std::string>& fichier = fin.path ? fin.path : retenue;
    if (!fichier) return true;
    // The opener waits for the system's answer, so a file already gone is not handed to it.
    if (a_ouvrir(*fichier) && existe(*fichier)) (void)webshell::opener_open_path(app, *fichier);
    return true;
}

}  // namespace velnaris
