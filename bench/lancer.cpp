// Runs one command and prints what it cost as a whole process: wall time, CPU time and peak
// resident size, with the wall-clock moment of its start, as one JSON line.
//
// The kernel counts a process's peak across exec, from the address space it was forked with:
// started straight from the benchmark driver, a small program would inherit the driver's tens
// of MiB. Started from here, through posix_spawn, the inherited part is this launcher's own
// size (the "/bin/true" row of the benchmark shows it).
//
// Usage: bench-lancer COMMAND [ARGUMENT...]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>

extern char** environ;

namespace {

double secondes(clockid_t horloge) {
    timespec ts{};
    clock_gettime(horloge, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double secondes(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const double debut = secondes(CLOCK_REALTIME);
    const double depart = secondes(CLOCK_MONOTONIC);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) return 127;
    int statut = 0;
    rusage usage{};
    if (wait4(pid, &statut, 0, &usage) != pid) return 127;
    const double fin = secondes(CLOCK_MONOTONIC);
    std::printf("{\"debut\": %.6f, \"s\": %.6f, \"cpu_s\": %.6f, \"pic_kib\": %ld, \"statut\": %d}\n", debut,
                fin - depart, secondes(usage.ru_utime) + secondes(usage.ru_stime), usage.ru_maxrss,
                WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut));
    return 0;
}
