// The program's assembly, which main and the test fixtures build from.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/assemblage.hpp"
#include "unit/appli_remise.hpp"
#include "unit/dossier_temporaire.hpp"

namespace velnaris {
namespace {

TEST(Assemblage, TheFiveFacilitiesInTheirOrder) {
    std::vector<std::string> noms;
    for (const auto& facilite : facilites_du_programme()) noms.emplace_back(facilite->name());
    // The whole vector is compared, so a missing, extra or moved facility fails the test.
    EXPECT_EQ(noms, (std::vector<std::string>{"single-instance", "window-state", "opener", "dialog", "updater"}));
}

TEST(Assemblage, TheLaunchsOpenableFilesWaitInArgumentOrder) {
    test::DossierTemporaire dossier;
    const auto texte = dossier.fichier("b.txt");
    const auto pdf = dossier.fichier("a.pdf");
    // Of the six arguments, the option, the .exe, the absent.pdf path and the folder itself must
    // be dropped. b.txt comes before a.pdf both here and in the expected list, so sorting the
    // paths would fail the test.
    test::AppliRemise appli(
        {.fenetre = test::Fenetre::Absente,
         .en_attente = {texte, "--option", dossier.fichier("c.exe"), dossier.sous("absent.pdf"), dossier.chemin, pdf}});
    EXPECT_EQ(*webshell::app_state<EnAttente>(appli.app).chemins.lock(), (std::vector<std::string>{texte, pdf}));
    EXPECT_FALSE(webshell::app_state<PagePrete>(appli.app).valeur);
    EXPECT_FALSE(webshell::app_state<Remise>(appli.app).valeur);
}

}  // namespace
}  // namespace velnaris
