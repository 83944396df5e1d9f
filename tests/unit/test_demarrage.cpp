/*
 * Launches the built program in a child process with no display and checks its exit status and
 * what it writes to standard error. Each test first asks instance_en_cours() whether a running
 * copy would take over the launch, and skips if so. lancer_sans_ecran() then prepares the
 * environment, spawns the program, reads its errors through a pipe and collects its status.
 */
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/configuration.hpp"
#include "unit/dossier_temporaire.hpp"
#include "webshell/facilities.hpp"

// Has to be declared at global scope; inside the namespace it would name a different variable.
extern char** environ;

namespace velnaris {
namespace {

// A status of -1 means that the program could not be started or did not exit normally.
struct Issue {
    int statut = -1;
    std::string erreurs;
};

const std::string BINAIRE = VELNARIS_BINARY_DIR "/Velnaris.app/Contents/MacOS/Velnaris";

// A launch hands over to a running instance of the same user before it needs a display, so
// these tests mean nothing while one runs on the machine (a developer's own Velnaris).
bool instance_en_cours() {
    const std::string chemin = webshell::single_instance_socket_path(IDENTIFIANT);
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    // The path needs room for its terminating null, so one that exactly fills the array is already
    // too long.
    if (chemin.size() >= sizeof adresse.sun_path) return false;
    std::memcpy(adresse.sun_path, chemin.c_str(), chemin.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connecting succeeds only while a process is listening; a socket file left behind by a dead
    // instance is refused and counts as not running.
    const bool ecoute = ::connect(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) == 0;
    ::close(fd);
    return ecoute;
}

// Runs the built program with no display at all, and gathers its standard error stream.
Issue lancer_sans_ecran(const std::string& binaire = BINAIRE) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
            v.starts_with("DBUS_SESSION_BUS_ADDRESS="))
            continue;
        env.emplace_back(v);
    }
    // An address that leads nowhere is set, not just left out, because a bus library may look for
    // a default address when the variable is missing.
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velnaris-test-bus");
    std::vector<char*> envp;
    // These pointers refer into the strings of env, so env must not be changed from here until the
    // spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int tube[2];
    if (pipe(tube) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, tube[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string nom = binaire;
    char* argv[] = {nom.data(), nullptr};
    pid_t pid = 0;
    const int lance = posix_spawn(&pid, binaire.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop below would never see end of file.
    close(tube[1]);
    Issue issue;
    if (lance != 0) {
        close(tube[0]);
        return issue;
    }
    char morceau[4096];
    // The pipe is drained before waiting: a child that filled it would block on writing while the
    // parent blocked in waitpid.
    for (ssize_t n; (n = read(tube[0], morceau, sizeof morceau)) > 0;) issue.erreurs.append(morceau, n);
    close(tube[0]);
    int statut = 0;
    waitpid(pid, &statut, 0);
    issue.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
    return issue;
}

TEST(Demarrage, WithoutDisplayPrintsTheFrenchMessageAndExitsOne) {
    if (instance_en_cours()) GTEST_SKIP() << "a Velnaris of this user is running and would take the launch";
    const auto issue = lancer_sans_ecran();
    EXPECT_EQ(issue.statut, 1) << issue.erreurs;
    const std::string debut = "Velnaris n'a pas pu démarrer (";
    const std::string conseil = "\n\nRedémarrez l'ordinateur, puis réinstallez Velnaris depuis " +
                                std::string(DOMAINE_SERVICE) +
                                " si le problème persiste. Vous pouvez aussi utiliser Velnaris dans votre "
                                "navigateur.\n";
    ASSERT_TRUE(issue.erreurs.starts_with(debut)) << issue.erreurs;
    ASSERT_TRUE(issue.erreurs.ends_with(conseil)) << issue.erreurs;
    // The ASSERTs above guarantee that the text is at least as long as the advice, so this
    // subtraction cannot wrap.
    const std::string premiere = issue.erreurs.substr(0, issue.erreurs.size() - conseil.size());
    EXPECT_TRUE(premiere.ends_with(")."));
    // The 2 counts the closing parenthesis and full stop, so at least one character must stand
    // between the parentheses.
    EXPECT_GT(premiere.size(), debut.size() + 2) << "the shell's error text is missing";
    EXPECT_EQ(premiere.find('\n'), std::string::npos) << issue.erreurs;
}

TEST(Demarrage, BundleWithoutItsWindowBackendPrintsTheFrenchMessageAndExitsOne) {
    if (instance_en_cours()) GTEST_SKIP() << "a Velnaris of this user is running and would take the launch";
    test::DossierTemporaire dossier;
    const auto macos = std::filesystem::path(dossier.chemin) / "Velnaris.app" / "Contents" / "MacOS";
    std::filesystem::create_directories(macos);
    // Only the executable is copied, so nothing else from the bundle lies beside it, and startup
    // must stop at loading the window backend.
    std::filesystem::copy_file(BINAIRE, macos / "Velnaris");
    const auto issue = lancer_sans_ecran((macos / "Velnaris").string());
    EXPECT_EQ(issue.statut, 1) << issue.erreurs;
    EXPECT_TRUE(issue.erreurs.starts_with("Velnaris n'a pas pu démarrer (cannot load the window backend: "))
        << issue.erreurs;
}

}  // namespace
}  // namespace velnaris
