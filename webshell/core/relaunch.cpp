// Starting the application again after an update: a new process of its own, no shell.
#include <spawn.h>
#include <sys/types.h>

#include <cstring>

#include "text.hpp"
#include "webshell/backend.hpp"

extern char** environ;

namespace webshell {

Result<void> Backend::relaunch(const std::string& executable) {
    posix_spawnattr_t attributes;
    if (int failed = posix_spawnattr_init(&attributes); failed != 0)
        return fail(detail::cat("cannot prepare the new process: ", std::strerror(failed)));
    // Its own process group, so that a signal to this one's group (a terminal's Ctrl+C
    // while this process ends) does not reach the new instance.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string path = executable;
    char* argv[] = {path.data(), nullptr};
    pid_t child = 0;
    int failed = posix_spawn(&child, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return fail(detail::cat("cannot start ", executable, ": ", std::strerror(failed)));
    return {};
}

}  // namespace webshell
