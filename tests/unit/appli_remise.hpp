// A headless application for the hand-over, download and update tests: the program's state,
// an optional main window wired to the page-load and download handlers, optional updater.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "construction_sans_ecran.hpp"
#include "context/configuration.hpp"
#include "shell/etat.hpp"
#include "shell/fenetre_principale.hpp"
#include "shell/remise.hpp"
#include "shell/telechargements.hpp"
#include "webshell/app.hpp"
#include "webshell/facilities.hpp"
#include "webshell/headless.hpp"

namespace velnaris::test {

enum class Fenetre { Presente, Absente };

struct OptionsAppli {
    Fenetre fenetre = Fenetre::Presente;
    std::vector<std::string> en_attente;  // the queue at start-up
    webshell::UpdaterFactory fabrique_updater;
};

struct AppliRemise {
    webshell::headless::Harness harness;
    webshell::App app;
    std::shared_ptr<TelechargementsEnCours> telechargements = std::make_shared<TelechargementsEnCours>();

    explicit AppliRemise(OptionsAppli options = {},
                         const std::function<void(webshell::headless::Harness&)>& avant = {}) {
        if (avant) avant(harness);
        webshell::Builder builder;
        builder.plugin(webshell::opener());
        builder.plugin(webshell::dialog());
        if (options.fabrique_updater) builder.plugin(webshell::updater_with_factory(options.fabrique_updater));
        builder.manage_emplace<EnAttente>(std::move(options.en_attente));
        builder.manage_emplace<PagePrete>();
        builder.manage_emplace<Remise>();
        builder.setup(
            [fenetre = options.fenetre, carte = telechargements](const webshell::App& a) -> webshell::Result<void> {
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
            });
        app = construire_sans_ecran(builder, harness);
        harness.start(app, [](const webshell::App&, webshell::RunEvent&) {});
        harness.run_pending();
        harness.clear_requests();
    }

    AppliRemise(const AppliRemise&) = delete;
    AppliRemise& operator=(const AppliRemise&) = delete;

    [[nodiscard]] webshell::WebviewWindow principale() const {
        return *webshell::webview_window_get(app, LIBELLE_PRINCIPALE);
    }

    [[nodiscard]] std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& r : harness.requests()) out.push_back(r.op);
        return out;
    }

    [[nodiscard]] std::vector<std::string> args_de(std::string_view op) const {
        std::vector<std::string> out;
        for (const auto& r : harness.requests())
            if (r.op == op) out.push_back(r.arg);
        return out;
    }
};

}  // namespace velnaris::test
