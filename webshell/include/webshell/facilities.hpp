// The shell's facilities that a program adds to its builder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webshell/app_handle.hpp"
#include "webshell/error.hpp"

namespace webshell {

class Facility;
class Updater;

// ---- Single instance -------------------------------------------------------------------

// Called on the running instance with a later launch's arguments and working directory.
using SecondInstanceCallback = std::function<void(const App&, std::vector<std::string> args, std::string cwd)>;

// The socket path for an identifier: "/tmp/" + identifier ('.' and '-' as '_') + "_si.sock".
std::string single_instance_socket_path(std::string_view identifier);

std::unique_ptr<Facility> single_instance(SecondInstanceCallback callback);
// The same with the longest wait for a later launch that connects and does not finish its
// message (5 s by default); such a message is dropped. Later launches are served meanwhile.
std::unique_ptr<Facility> single_instance(SecondInstanceCallback callback, std::chrono::milliseconds peer_timeout);

// ---- Window state ----------------------------------------------------------------------

enum StateFlags : std::uint32_t {
    STATE_SIZE = 1,
    STATE_POSITION = 2,
    STATE_MAXIMIZED = 4,
    STATE_VISIBLE = 8,
    STATE_DECORATIONS = 16,
    STATE_FULLSCREEN = 32,
    STATE_ALL = 63,
};

struct WindowStateOptions {
    std::string filename = ".window-state.json";
    std::uint32_t flags = STATE_ALL;
    std::vector<std::string> denylist;
    std::vector<std::string> skip_initial_state;
};

std::unique_ptr<Facility> window_state(WindowStateOptions options);

// ---- Opener and dialogs ------------------------------------------------------------------

std::unique_ptr<Facility> opener();
std::unique_ptr<Facility> dialog();

// ---- Updater ---------------------------------------------------------------------------

struct UpdaterOptions {
    // Everything empty: endpoint and key come from the configuration's "updater" section.
};

// Builds the updater from the application's configuration (tests pass their own factory).
using UpdaterFactory = std::function<Result<std::shared_ptr<Updater>>(const App&)>;

std::unique_ptr<Facility> updater(UpdaterOptions options = {});
std::unique_ptr<Facility> updater_with_factory(UpdaterFactory factory);

// The updater of a built application, or an error (no updater facility, bad configuration).
Result<std::shared_ptr<Updater>> app_updater(const App& app);

}  // namespace webshell
