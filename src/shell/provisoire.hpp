// TEMPORARY: stands in for remise.hpp, telechargements.hpp and mise_a_jour.hpp until the
// file hand-over, downloads and update flow land; delete it together with provisoire.cpp.
#pragma once

#include <string>
#include <vector>

#include "shell/etat.hpp"
#include "webshell/app.hpp"

namespace velnaris {

void sur_seconde_instance(const webshell::App&, std::vector<std::string> args, std::string cwd);
void mettre_en_attente(const webshell::App&, std::vector<std::string> chemins);
void sur_chargement_page(const webshell::App&, const webshell::WebviewWindow&, const webshell::Url&,
                         webshell::PageLoadEvent);
bool sur_telechargement(TelechargementsEnCours&, const webshell::App&, const webshell::WebviewWindow&,
                        webshell::DownloadEvent&);
void flux_mise_a_jour(webshell::App);

}  // namespace velnaris
