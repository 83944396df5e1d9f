// The hand-over of one 40 MiB file, from the queue to the page's call, beside the floor of
// reading and Base64-encoding the same file: wall time and peak memory above idle.
//
// Build and run: bench/remise_40mib (configures with VELNARIS_BENCH=ON). Prints one table.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>

#include "context/configuration.hpp"
#include "shell/remise.hpp"
#include "unit/appli_remise.hpp"
#include "unit/dossier_temporaire.hpp"

namespace {

using Horloge = std::chrono::steady_clock;
constexpr int TOURS = 5;
constexpr std::size_t TAILLE = velnaris::TAILLE_MAX_FICHIER;

// The key includes its colon so that it matches one field only. stol skips the blanks and stops at
// the unit: "VmRSS:   5120 kB" gives 5120.
long kib(const char* cle) {
    std::ifstream statut("/proc/self/status");
    std::string ligne;
    while (std::getline(statut, ligne))
        if (ligne.starts_with(cle)) return std::stol(ligne.substr(ligne.find(':') + 1));
    return 0;
}

// Resets the peak (VmHWM) to the current resident size; false on kernels without it.
bool remettre_pic() {
    // The flush forces the write to happen now, so a refusal by the kernel, like a failed open,
    // shows in the returned state.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// One run: elapsed milliseconds, and the peak in KiB above the resident size just before it.
struct Mesure {
    double ms = 0;
    long pic_kib = 0;
};

Mesure plancher(const std::string& chemin) {
    remettre_pic();
    // Read before the clock starts, so that parsing /proc is not timed.
    const long repos = kib("VmRSS:");
    const auto debut = Horloge::now();
    {
        // The vector zero-fills its memory, so every page is touched before the first read. Both
        // buffers are freed at the end of this block, inside the timed span; the peak survives,
        // being a high-water mark.
        std::vector<unsigned char> octets(TAILLE);
        const int fd = ::open(chemin.c_str(), O_RDONLY);
        std::size_t lus = 0;
        // A read may return less than asked, so it goes on from where the last one stopped, until
        // the buffer is full, the file ends or an error comes.
        while (lus < octets.size()) {
            const ssize_t n = ::read(fd, octets.data() + lus, octets.size() - lus);
            if (n <= 0) break;
            lus += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // The length macro counts the terminating NUL: 3 bytes need 4 characters, so it gives 5.
        std::string base64(sodium_base64_ENCODED_LEN(lus, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(base64.data(), base64.size(), octets.data(), lus, sodium_base64_VARIANT_ORIGINAL);
        if (base64.size() < 2) std::puts("");  // keeps the work observable
    }
    // Braced initialisers are evaluated left to right, so the clock stops before /proc is read
    // again.
    return {std::chrono::duration<double, std::milli>(Horloge::now() - debut).count(), kib("VmHWM:") - repos};
}

// From the queue to the posted evaluation request; the delivery delay is taken off.
Mesure remise(velnaris::test::AppliRemise& appli, const std::string& chemin) {
    // The wait below counts pending requests from zero; leftovers from an earlier run would end it
    // too soon.
    appli.harness.clear_requests();
    remettre_pic();
    const long repos = kib("VmRSS:");
    const auto debut = Horloge::now();
    velnaris::mettre_en_attente(appli.app, {chemin});
    // Unminimise, show and focus come first; the fourth request is the file's script.
    while (appli.harness.pending() < 4) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The wait polls every 200 microseconds, so this can be late by about one such pause.
    const auto fin = Horloge::now();
    // Taken before the pending requests run, so their execution adds nothing to the figure.
    const long pic = kib("VmHWM:") - repos;
    appli.harness.run_pending();
    appli.harness.clear_requests();
    // With a delay of 700 ms, 812 ms on the clock is reported as 112 ms.
    const double ms = std::chrono::duration<double, std::milli>(fin - debut).count() - velnaris::DELAI_REMISE_MS;
    return {ms, pic};
}

// Takes its vector by value and sorts that copy; it must not be empty.
double mediane(std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
}

}  // namespace

int main() {
    if (sodium_init() < 0) return 1;
    velnaris::test::DossierTemporaire dossier;
    const std::string chemin = dossier.sous("rapport.pdf");
    {
        // The block frees this file-sized buffer before any measurement starts.
        std::string octets(TAILLE, '\0');
        randombytes_buf(octets.data(), octets.size());
        std::ofstream(chemin, std::ios::binary) << octets;
    }
    const bool pic_fiable = remettre_pic();

    velnaris::test::AppliRemise appli;
    appli.harness.page_load("principale", "https://" + std::string(velnaris::DOMAINE_SERVICE) + "/",
                            webshell::PageLoadEvent::Finished);

    std::vector<double> t_plancher, t_remise;
    long p_plancher = 0, p_remise = 0;
    // Floor and hand-over alternate. Times are all kept for a median, while for memory only the
    // largest peak counts.
    for (int i = 0; i < TOURS; ++i) {
        const auto p = plancher(chemin);
        t_plancher.push_back(p.ms);
        p_plancher = std::max(p_plancher, p.pic_kib);
        const auto r = remise(appli, chemin);
        t_remise.push_back(r.ms);
        p_remise = std::max(p_remise, r.pic_kib);
    }

    const double fichier_kib = TAILLE / 1024.0;
    std::printf("hand-over of one %.0f MiB file, median of %d (time) and largest peak (memory)%s\n", TAILLE / 1048576.0,
                TOURS, pic_fiable ? "" : " — peak reset unavailable, figures are rough");
    std::printf("| %-44s | %10s | %16s | %8s |\n", "path", "time (ms)", "peak extra (MiB)", "x file");
    std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
                std::string(18, '-').c_str(), std::string(10, '-').c_str());
    std::printf("| %-44s | %10.1f | %16.1f | %8.2f |\n", "floor: read + Base64 in a tight loop", mediane(t_plancher),
                p_plancher / 1024.0, p_plancher / fichier_kib);
    std::printf("| %-44s | %10.1f | %16.1f | %8.2f |\n", "queue -> page call (700 ms delay taken off)",
                mediane(t_remise), p_remise / 1024.0, p_remise / fichier_kib);
    // For a 40 MiB file the limit is 2.5 × 40,960 = 102,400 KiB. The verdict is only printed: the
    // exit status is 0 either way.
    std::printf("goal: peak extra of the hand-over <= 2.50 x file: %s\n",
                p_remise <= 2.5 * fichier_kib ? "met" : "NOT met");
    return 0;
}
