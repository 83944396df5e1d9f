// Builds the program's application on the headless backend with its own identity.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/configuration.hpp"
#include "webshell/app.hpp"
#include "webshell/headless.hpp"

namespace velnaris::test {

// Stops the test binary when the build fails: every test after it would be meaningless.
inline webshell::App construire_sans_ecran(webshell::Builder& builder, webshell::headless::Harness& harness) {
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
    return *construite;
}

}  // namespace velnaris::test
