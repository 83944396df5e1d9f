// The program assembled on the headless backend, as lancer_application assembles it, without
// facilities and without launch arguments.
#pragma once

#include <string>
#include <vector>

#include "construction_sans_ecran.hpp"
#include "context/configuration.hpp"
#include "shell/etat.hpp"
#include "shell/navigation.hpp"
#include "shell/sortie.hpp"

namespace velnaris::test {

enum class Demarrage { AvecFenetre, SansFenetre };

struct AppliSansEcran : AppliDeTest {
    // What the start (the setup hook) requested, before the fixture cleared the record.
    std::vector<webshell::headless::Request> requetes_demarrage;

    explicit AppliSansEcran(Demarrage demarrage = Demarrage::AvecFenetre, const AvantConstruction& avant = {}) {
        DERNIERE_DEMANDE_SORTIE_MS = 0;
        MISE_A_JOUR_CONSENTIE = false;
        Lancement lancement{.facilites = {}};
        if (demarrage == Demarrage::SansFenetre)
            lancement.installation = [](const webshell::App& a) -> webshell::Result<void> {
                webshell::app_manage_emplace<Zoom>(a, 1.0);
                return {};
            };
        requetes_demarrage = demarrer(std::move(lancement), avant);
    }
};

// `modele` with every "{d}" replaced by the service's domain.
inline std::string avec_domaine(std::string modele) {
    for (auto at = modele.find("{d}"); at != std::string::npos; at = modele.find("{d}", at))
        modele.replace(at, 3, DOMAINE_SERVICE);
    return modele;
}

}  // namespace velnaris::test
