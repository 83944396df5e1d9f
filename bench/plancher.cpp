// The floor of a hand-over: read a file whole and encode it in Base64 with the table encoder
// that the program shares, in a tight loop. One JSON line per round on stdout, so that the
// benchmark driver can set the real path's figures beside it.
//
// Usage: bench-plancher FILE [ROUNDS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "memoire.hpp"
#include "webshell/text.hpp"

namespace {

using velnaris::banc::kib;
using velnaris::banc::remettre_pic;

// Fresh buffers every round, as a hand-over has: their first touch is part of the cost.
std::size_t lire_et_encoder(const char* chemin) {
    const int fd = ::open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    ::fstat(fd, &st);
    const auto taille = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<std::uint8_t[]> octets(new std::uint8_t[taille]);
    std::size_t lus = 0;
    while (lus < taille) {
        const ssize_t n = ::read(fd, octets.get() + lus, taille - lus);
        if (n <= 0) break;
        lus += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::unique_ptr<char[]> texte(new char[webshell::base64_length(lus)]);
    const char* fin = webshell::base64_encode(std::span<const std::uint8_t>(octets.get(), lus), texte.get());
    return static_cast<std::size_t>(fin - texte.get());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int tours = argc > 2 ? std::atoi(argv[2]) : 5;
    for (int i = 0; i < tours; ++i) {
        remettre_pic();
        const long repos = kib("VmRSS:");
        const auto debut = std::chrono::steady_clock::now();
        const std::size_t longueur = lire_et_encoder(argv[1]);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut).count();
        if (longueur == 0) return 1;
        std::printf("{\"ms\": %.3f, \"pic_kib\": %ld, \"base64\": %zu}\n", ms, kib("VmHWM:") - repos, longueur);
        std::fflush(stdout);
    }
    return 0;
}
