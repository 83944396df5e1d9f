// Running the external tools that some tests drive (minisign, tar, openssl).
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace test_support {

inline bool installed(const char* program) {
    gchar* path = g_find_program_in_path(program);
    bool found = path != nullptr;
    g_free(path);
    return found;
}

// Runs a program found on PATH with its output discarded; true when it exits with 0.
inline bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gint status = 0;
    auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    return g_spawn_sync(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

}  // namespace test_support
