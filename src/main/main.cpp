// The program's entry: assembles the shell (assemblage.cpp), builds the context on its own
// thread, builds the application on the GTK backend and runs the loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/configuration.hpp"
#include "context/contexte.hpp"
#include "main/assemblage.hpp"
#include "shell/sortie.hpp"
#include "webshell/app.hpp"
#include "webshell/gtk.hpp"

namespace velnaris {

// The context thread's body: the whole context, built from the embedded-file table.
ContexteApplication fil_contexte(TableFichiers table);

namespace {

// The context is built with a stack of its own size, not the platform's default
// thread stack, so that its needs do not depend on where the program runs.
constexpr std::size_t PILE_FIL_CONTEXTE = 8'388'608;
constexpr int STATUT_CONTEXTE_EN_ECHEC = 101;
constexpr int STATUT_DEMARRAGE_EN_ECHEC = 1;

struct TacheContexte {
    std::optional<TableFichiers> table;
    std::optional<ContexteApplication> contexte;
};

void* corps_fil_contexte(void* donnees) {
    auto* tache = static_cast<TacheContexte*>(donnees);
    (void)pthread_setname_np(pthread_self(), "contexte-genere");
    try {
        tache->contexte.emplace(fil_contexte(std::move(*tache->table)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread 'contexte-genere' panicked: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "thread 'contexte-genere' panicked\n");
    }
    return nullptr;
}

// This launch's arguments as texts, the program path first.
std::vector<std::string> arguments_du_lancement() {
    std::vector<std::string> arguments;
    std::ifstream ligne("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(ligne, argument, '\0')) arguments.push_back(argument);
    return arguments;
}

[[noreturn]] void echec_fil(int code) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(code));
    std::exit(STATUT_CONTEXTE_EN_ECHEC);
}

ContexteApplication construire_contexte() {
    TacheContexte tache;
    tache.table.emplace();
    pthread_attr_t attributs;
    if (const int code = pthread_attr_init(&attributs); code != 0) echec_fil(code);
    if (const int code = pthread_attr_setstacksize(&attributs, PILE_FIL_CONTEXTE); code != 0) echec_fil(code);
    pthread_t fil;
    const int code = pthread_create(&fil, &attributs, corps_fil_contexte, &tache);
    pthread_attr_destroy(&attributs);
    if (code != 0) echec_fil(code);
    pthread_join(fil, nullptr);
    if (!tache.contexte) {
        std::fprintf(stderr, "the generated context panicked during creation\n");
        std::exit(STATUT_CONTEXTE_EN_ECHEC);
    }
    return std::move(*tache.contexte);
}

}  // namespace

ContexteApplication fil_contexte(TableFichiers table) {
    return contexte_genere(std::move(table));
}

void message_echec_demarrage(const std::string& erreur) {
    std::string message = "Velnaris n'a pas pu démarrer (" + erreur + ").\n\n";
    message += "Redémarrez l'ordinateur, puis réinstallez Velnaris depuis ";
    message += DOMAINE_SERVICE;
    message +=
        " si le problème persiste. Vous pouvez aussi utiliser Velnaris "
        "dans votre navigateur.\n";
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
}

[[noreturn]] void lancer_application() {
    webshell::Builder builder = assembler({.arguments = arguments_du_lancement()});

    // The context is complete before anything of the application's build begins.
    ContexteApplication contexte = construire_contexte();
    auto app = builder.build(std::move(contexte), webshell::gtk::make_backend());
    if (!app) {
        message_echec_demarrage(app.error().display());
        std::exit(STATUT_DEMARRAGE_EN_ECHEC);
    }
    webshell::app_run(std::move(*app), sur_evenement_application);
}

}  // namespace velnaris

int main() {
    velnaris::lancer_application();
}
