// The program's managed state, shared between its handlers and threads. The shell stores
// each type once and hands it back by type (webshell::app_state<T>).
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "webshell/guarded.hpp"

namespace velnaris {

template <class T>
using Verrou = webshell::Guarded<T>;

// Files waiting to be handed to the page, in arrival order.
struct EnAttente {
    Verrou<std::vector<std::string>> chemins;
    EnAttente() = default;
    explicit EnAttente(std::vector<std::string> initiaux) : chemins(std::move(initiaux)) {}
};

// A page of the service has finished loading in the main window (set for good).
struct PagePrete {
    std::atomic<bool> valeur{false};
};

// A delivery thread is scheduled and has not woken up yet.
struct Remise {
    std::atomic<bool> valeur{false};
};

// The page zoom factor of the main web view (1.0 = 100 %).
struct Zoom {
    Verrou<double> facteur{1.0};
    Zoom() = default;
    explicit Zoom(double f) : facteur(f) {}
};

// Destinations of the downloads in progress, by the download's URL text.
using TelechargementsEnCours = Verrou<std::map<std::string, std::string>>;

}  // namespace velnaris
