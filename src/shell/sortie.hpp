// The quit flow, in which the page has the last word, and the application's run events.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "webshell/run.hpp"

namespace velnaris {

// Time of the latest quit request, in milliseconds since the epoch (0 at start).
extern std::atomic<std::uint64_t> DERNIERE_DEMANDE_SORTIE_MS;

// A request closer than this to the previous one does not ask the page again.
inline constexpr std::uint64_t INTERVALLE_SORTIE_MS = 4000;

// Asks the page whether it may quit; on yes the page navigates to the service's /__quitter.
extern const std::string SCRIPT_SORTIE;

// The application's wall clock in milliseconds since the epoch; 0 before the epoch.
std::uint64_t maintenant_ms(const webshell::App& app);

// True when the page was asked; false when the caller must end the application itself.
bool demander_sortie(const webshell::App& app);

// The run-event handler.
void sur_evenement_application(const webshell::App& app, webshell::RunEvent& evenement);

}  // namespace velnaris
