// The program's assembly on the shell: its facilities, the files of this launch, the state
// that the file hand-over shares and its handlers. The program and the tests build from the
// same assembly; only the backend, the context and what a test replaces differ.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/fenetre_principale.hpp"
#include "webshell/builder.hpp"

namespace velnaris {

// The program's five facilities, in the order in which they are added: single instance,
// window-state store, opener, dialogs, updater.
std::vector<std::unique_ptr<webshell::Facility>> facilites_du_programme();

// What a launch brings to the assembly.
struct Lancement {
    // This launch's arguments as texts, the program path first.
    std::vector<std::string> arguments;
    std::vector<std::unique_ptr<webshell::Facility>> facilites = facilites_du_programme();
    webshell::SetupHook installation = configurer_application;
};

// A builder holding the facilities in order, EnAttente filled with the launch's openable
// files, PagePrete and Remise, the menu-event handler and the setup hook. Creates, opens and
// changes nothing: the arguments' paths are only looked at.
webshell::Builder assembler(Lancement lancement);

}  // namespace velnaris
