// The program assembled on the headless backend, as lancer_application assembles it.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "construction_sans_ecran.hpp"
#include "context/configuration.hpp"
#include "shell/etat.hpp"
#include "shell/fenetre_principale.hpp"
#include "shell/menu.hpp"
#include "shell/navigation.hpp"
#include "shell/sortie.hpp"
#include "webshell/app.hpp"
#include "webshell/headless.hpp"

namespace velnaris::test {

enum class Demarrage { AvecFenetre, SansFenetre };

struct AppliSansEcran {
    webshell::headless::Harness harness;
    webshell::App app;
    // What the start (the setup hook) requested, before the fixture cleared the record.
    std::vector<webshell::headless::Request> requetes_demarrage;

    explicit AppliSansEcran(Demarrage demarrage = Demarrage::AvecFenetre,
                            const std::function<void(webshell::headless::Harness&)>& avant = {}) {
        DERNIERE_DEMANDE_SORTIE_MS = 0;
        MISE_A_JOUR_CONSENTIE = false;
        if (avant) avant(harness);
        webshell::Builder builder;
        builder.manage_emplace<EnAttente>();
        builder.manage_emplace<PagePrete>();
        builder.manage_emplace<Remise>();
        builder.on_menu_event(sur_evenement_menu);
        if (demarrage == Demarrage::AvecFenetre)
            builder.setup(configurer_application);
        else
            builder.setup([](const webshell::App& a) -> webshell::Result<void> {
                webshell::app_manage_emplace<Zoom>(a, 1.0);
                return {};
            });
        app = construire_sans_ecran(builder, harness);
        harness.start(app, sur_evenement_application);
        harness.run_pending();
        requetes_demarrage = harness.requests();
        harness.clear_requests();
    }

    [[nodiscard]] webshell::WebviewWindow principale() const {
        return *webshell::webview_window_get(app, LIBELLE_PRINCIPALE);
    }

    // The operations recorded on windows, in order.
    [[nodiscard]] std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& r : harness.requests())
            if (!r.label.empty()) out.push_back(r.op);
        return out;
    }

    [[nodiscard]] std::vector<std::string> args_de(const std::string& op) const {
        std::vector<std::string> out;
        for (const auto& r : harness.requests())
            if (r.op == op) out.push_back(r.arg);
        return out;
    }
};

// `modele` with every "{d}" replaced by the service's domain.
inline std::string avec_domaine(std::string modele) {
    for (auto at = modele.find("{d}"); at != std::string::npos; at = modele.find("{d}", at))
        modele.replace(at, 3, DOMAINE_SERVICE);
    return modele;
}

}  // namespace velnaris::test
