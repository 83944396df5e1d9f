// A headless application for the hand-over, download and update tests: the program's
// assembly with the opener, the dialogs and an optional updater for facilities, and an
// optional main window wired to the page-load and download handlers only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "construction_sans_ecran.hpp"
#include "context/configuration.hpp"
#include "shell/etat.hpp"
#include "shell/fenetre_principale.hpp"
#include "shell/remise.hpp"
#include "shell/telechargements.hpp"
#include "webshell/facilities.hpp"

namespace velnaris::test {

enum class Fenetre { Presente, Absente };

struct OptionsAppli {
    Fenetre fenetre = Fenetre::Presente;
    std::vector<std::string> en_attente;  // the launch's file arguments, hence the queue at start-up
    webshell::UpdaterFactory fabrique_updater;
};

struct AppliRemise : AppliDeTest {
    std::shared_ptr<TelechargementsEnCours> telechargements = std::make_shared<TelechargementsEnCours>();

    explicit AppliRemise(OptionsAppli options = {}, const AvantConstruction& avant = {}) {
        std::vector<std::string> arguments{std::string(NOM_EXECUTABLE)};
        for (auto& chemin : options.en_attente) arguments.push_back(std::move(chemin));
        std::vector<std::unique_ptr<webshell::Facility>> facilites;
        facilites.push_back(webshell::opener());
        facilites.push_back(webshell::dialog());
        if (options.fabrique_updater) facilites.push_back(webshell::updater_with_factory(options.fabrique_updater));
        Lancement lancement{.arguments = std::move(arguments), .facilites = std::move(facilites)};
        lancement.installation = [fenetre = options.fenetre,
                                  carte = telechargements](const webshell::App& a) -> webshell::Result<void> {
            if (fenetre == Fenetre::Absente) return {};
            webshell::WindowConfig config;
            config.label = std::string(LIBELLE_PRINCIPALE);
            config.url = "index.html";
            config.on_download = [a, carte](const webshell::WebviewWindow& w, webshell::DownloadEvent& e) {
                return sur_telechargement(*carte, a, w, e);
            };
            config.on_page_load = [a](const webshell::WebviewWindow& w, const webshell::Url& u,
                                      webshell::PageLoadEvent e) { sur_chargement_page(a, w, u, e); };
            auto creee = webshell::webview_window_create(a, std::move(config));
            if (!creee) return std::unexpected(creee.error());
            return {};
        };
        demarrer(std::move(lancement), avant);
    }
};

}  // namespace velnaris::test
