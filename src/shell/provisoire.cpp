// TEMPORARY bodies until the file hand-over, downloads and update flow land (see provisoire.hpp).
#include "shell/provisoire.hpp"

namespace velnaris {

void sur_seconde_instance(const webshell::App&, std::vector<std::string>, std::string) {}

void mettre_en_attente(const webshell::App& app, std::vector<std::string> chemins) {
    // The lock lasts until the function returns, so a batch is appended whole, after the paths
    // already queued.
    auto file = webshell::app_state<EnAttente>(app).chemins.lock();
    file->insert(file->end(), chemins.begin(), chemins.end());
}

void sur_chargement_page(const webshell::App&, const webshell::WebviewWindow&, const webshell::Url&,
                         webshell::PageLoadEvent) {}

// Answers true for every event and leaves the event and the list of downloads untouched.
bool sur_telechargement(TelechargementsEnCours&, const webshell::App&, const webshell::WebviewWindow&,
                        webshell::DownloadEvent&) {
    return true;
}

void flux_mise_a_jour(webshell::App) {}

}  // namespace velnaris
