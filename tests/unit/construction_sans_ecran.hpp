// The program built from its own assembly on the headless backend, with the program's
// identity, and the helpers that read what it asked of the shell.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "context/configuration.hpp"
#include "main/assemblage.hpp"
#include "shell/fenetre_principale.hpp"
#include "shell/sortie.hpp"
#include "webshell/app.hpp"
#include "webshell/headless.hpp"

namespace velnaris::test {

using AvantConstruction = std::function<void(webshell::headless::Harness&)>;

class AppliDeTest {
public:
    webshell::headless::Harness harness;
    webshell::App app;

    AppliDeTest() = default;
    AppliDeTest(const AppliDeTest&) = delete;
    AppliDeTest& operator=(const AppliDeTest&) = delete;

    [[nodiscard]] webshell::WebviewWindow principale() const {
        return *webshell::webview_window_get(app, LIBELLE_PRINCIPALE);
    }

    // The operations recorded since the start, in order.
    [[nodiscard]] std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& r : harness.requests()) out.push_back(r.op);
        return out;
    }

    // The same, for operations on windows only.
    [[nodiscard]] std::vector<std::string> ops_des_fenetres() const {
        std::vector<std::string> out;
        for (const auto& r : harness.requests())
            if (!r.label.empty()) out.push_back(r.op);
        return out;
    }

    [[nodiscard]] std::vector<std::string> args_de(std::string_view op) const {
        std::vector<std::string> out;
        for (const auto& r : harness.requests())
            if (r.op == op) out.push_back(r.arg);
        return out;
    }

protected:
    // Builds the application from the program's assembly (after `avant` has prepared the
    // backend), starts the loop with the program's run-event handler and runs what the start
    // posted. Returns what the start requested, and clears that record. Stops the test binary
    // when the build fails: every test after it would be meaningless.
    std::vector<webshell::headless::Request> demarrer(Lancement lancement, const AvantConstruction& avant) {
        if (avant) avant(harness);
        webshell::Builder builder = assembler(std::move(lancement));
        webshell::Context contexte;
        contexte.config.product_name = std::string(NOM_PRODUIT);
        contexte.config.main_binary_name = std::string(NOM_EXECUTABLE);
        contexte.config.version = std::string(VERSION);
        contexte.config.identifier = std::string(IDENTIFIANT);
        auto construite = builder.build(std::move(contexte), harness.backend());
        if (!construite) {
            std::fprintf(stderr, "headless build failed: %s\n", construite.error().display().c_str());
            std::abort();
        }
        app = *construite;
        harness.start(app, sur_evenement_application);
        harness.run_pending();
        auto requetes = harness.requests();
        harness.clear_requests();
        return requetes;
    }
};

}  // namespace velnaris::test
