// Peak memory of an update of 200 MiB: download over HTTPS, signature check and installation
// of the bundle, through the updater the program uses, beside the package's size and beside
// the floor of holding the package in memory and checking its signature.
//
// Build and run: bench/mise_a_jour_200mib (configures with VELNARIS_BENCH=ON). Prints one table.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <sodium.h>

#include "memoire.hpp"
#include "support/http_server.hpp"
#include "support/programmes.hpp"
#include "webshell/updater.hpp"

namespace {

using velnaris::banc::kib;
using velnaris::banc::remettre_pic;

namespace fs = std::filesystem;
// Odd on purpose of the median: with five runs the middle value is one real run, not a pick
// between two.
constexpr int TOURS = 5;
// 200 × 1,048,576 = 209,715,200 bytes. The braces make the shift happen in size_t.
constexpr std::size_t TAILLE_DONNEES = std::size_t{200} << 20;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, not an
// error.
std::string lire(const fs::path& chemin) {
    std::ifstream in(chemin, std::ios::binary);
    std::stringstream texte;
    texte << in.rdbuf();
    return texte.str();
}

// GLib allocates the text, so it is copied into a string and then released with g_free.
std::string base64(const std::string& octets) {
    gchar* texte = g_base64_encode(reinterpret_cast<const guchar*>(octets.data()), octets.size());
    std::string out(texte);
    g_free(texte);
    return out;
}

// The peak above the resident size at its start of `travail`, run in a fresh child process
// so that no run inherits another's heap; -1 when the work failed.
long pic_dans_un_enfant(const std::function<bool()>& travail) {
    // bouts[0] is the parent's reading end and bouts[1] the child's writing end. Each side closes
    // the end it does not use; the parent's close matters most, since its read could not otherwise
    // see the end of the pipe if the child died.
    int bouts[2];
    if (::pipe(bouts) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(bouts[0]);
        // The child starts with the pages it shares with its parent already counted as resident.
        // Resetting the peak and reading the resting size here, before the work, leaves only what
        // the work adds in the difference.
        remettre_pic();
        const long repos = kib("VmRSS:");
        // The condition runs first, so the peak is read after the work. With 60,000 KiB at rest
        // and a peak of 270,000 KiB, 210,000 is sent.
        long pic = travail() ? kib("VmHWM:") - repos : -1;
        (void)!::write(bouts[1], &pic, sizeof pic);
        ::_exit(0);
    }
    ::close(bouts[1]);
    long pic = -1;
    // A child that crashes before writing closes the pipe, the read returns 0 bytes, and the run
    // counts as failed.
    if (::read(bouts[0], &pic, sizeof pic) != sizeof pic) pic = -1;
    ::close(bouts[0]);
    ::waitpid(pid, nullptr, 0);
    return pic;
}

// The stand-in for the update server, in a process of its own so that its copy of the
// package is not counted; gives its address and a pipe whose closing stops it.
std::pair<std::string, int> serveur(const fs::path& paquet) {
    // adresse carries the URL from the server process to the parent. Nothing is ever written to
    // arret: its end of file is the stop signal.
    int adresse[2], arret[2];
    if (::pipe(adresse) != 0 || ::pipe(arret) != 0) return {"", -1};
    if (::fork() == 0) {
        ::close(adresse[0]);
        ::close(arret[1]);
        // Declared before the server because the handler captures it by reference and needs it for
        // as long as requests can arrive.
        const std::string corps = lire(paquet);
        test_support::HttpsServer serveur([&](const test_support::SeenRequest& requete) {
            test_support::Reply reponse{200, "OK", corps};
            // Only /p.tar.gz declares its length. Any other path gets the same bytes without it,
            // which is how the third series is served.
            reponse.send_length = requete.target == "/p.tar.gz";
            return reponse;
        });
        const std::string url = serveur.url("/p.tar.gz");
        (void)!::write(adresse[1], url.data(), url.size());
        ::close(adresse[1]);
        // Blocks until every copy of the writing end is closed. The measuring children inherit
        // copies too, but each has exited before the parent closes its own.
        char octet = 0;
        (void)!::read(arret[0], &octet, 1);
        ::_exit(0);  // the certificate belongs to the parent: no static destructors here
    }
    ::close(adresse[1]);
    ::close(arret[0]);
    // The read waits until the server is constructed and has sent its URL, so the parent cannot
    // connect too early. The last byte of the buffer is kept as a terminator.
    char tampon[256] = {};
    const ssize_t lu = ::read(adresse[0], tampon, sizeof tampon - 1);
    ::close(adresse[0]);
    // An empty address means the server never came up; the caller must test for it and owns the
    // returned descriptor.
    return {lu > 0 ? std::string(tampon, static_cast<std::size_t>(lu)) : "", arret[1]};
}

// One line of the final table. min, max and mediane need at least one value, as they dereference
// or index without a check.
struct Serie {
    std::vector<double> rapports;  // peak extra / package size
    // A peak of 307,200 KiB for a package of 204,800 KiB is stored as 1.5.
    void ajouter(long pic_kib, double paquet_kib) { rapports.push_back(pic_kib / paquet_kib); }
    [[nodiscard]] double min() const { return *std::ranges::min_element(rapports); }
    [[nodiscard]] double max() const { return *std::ranges::max_element(rapports); }
    [[nodiscard]] double mediane() const {
        // Sorts a copy, so the runs keep their order and the method can stay const.
        auto v = rapports;
        std::ranges::sort(v);
        return v[v.size() / 2];
    }
};

}  // namespace

int main() {
    if (sodium_init() < 0) return 1;
    if (!test_support::installed("minisign") || !test_support::installed("tar")) {
        std::puts("minisign and tar are needed");
        return 1;
    }
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char modele[] = "/tmp/bench-mise-a-jour-XXXXXX";
    const fs::path racine = ::mkdtemp(modele);
    const fs::path nouvelle = racine / "release/New.app";
    fs::create_directories(nouvelle / "Contents/MacOS");
    fs::create_directories(nouvelle / "Contents/Resources");
    std::ofstream(nouvelle / "Contents/MacOS/X") << "#!/bin/sh\n";
    fs::permissions(nouvelle / "Contents/MacOS/X", fs::perms::owner_exec, fs::perm_options::add);
    {
        // Random bytes: gzip leaves them as they are, so the package is 200 MiB too.
        std::string octets(TAILLE_DONNEES, '\0');
        randombytes_buf(octets.data(), octets.size());
        // The temporary stream is closed at the end of the statement, so the data is on file
        // before tar reads it.
        std::ofstream(nouvelle / "Contents/Resources/donnees.bin", std::ios::binary) << octets;
    }
    const fs::path paquet = racine / "p.tar.gz";
    const fs::path installe = racine / "installed/X.app/Contents/MacOS/X";
    fs::create_directories(installe.parent_path());
    std::ofstream(installe) << "old";
    // The steps run in order and stop at the first failure: signing needs both the archive and the
    // key. -W makes a key without a password, so nothing prompts. The signed comment carries the
    // same version that the floor passes to verify_signature.
    if (!test_support::run({"tar", "-czf", paquet.string(), "-C", nouvelle.string(), "."}) ||
        !test_support::run(
            {"minisign", "-G", "-W", "-p", (racine / "k.pub").string(), "-s", (racine / "k.key").string()}) ||
        !test_support::run(
            {"minisign", "-S", "-s", (racine / "k.key").string(), "-m", paquet.string(), "-t", "version:1.4.0"})) {
        std::puts("could not make the signed package");
        return 1;
    }
    fs::remove_all(racine / "release");
    // Key and signature are handed over as Base64 of the whole minisign files, comment lines
    // included.
    const std::string cle = base64(lire(racine / "k.pub"));
    const std::string signature = base64(lire(paquet.string() + ".minisig"));
    const double paquet_kib = static_cast<double>(fs::file_size(paquet)) / 1024.0;

    const std::string ca = test_support::HttpsServer::ca_file();  // made here, shared with the server
    auto [url, arret] = serveur(paquet);
    if (url.empty()) return 1;
    // Tried once here only to learn whether the kernel allows it; a refusal does not stop the run
    // but is noted in the table's title.
    const bool pic_fiable = remettre_pic();

    webshell::UpdaterConfig config;
    config.pubkey = cle;
    config.current_version = *webshell::SemVer::parse("1.3.1");
    config.executable_path = installe.string();
    config.ca_file = ca;
    webshell::Update update;
    update.version = "1.4.0";
    update.download_url = url;
    update.signature = signature;
    webshell::Update sans_longueur = update;
    // Swaps the last path segment: /p.tar.gz becomes /sans-longueur on the same host and port.
    sans_longueur.download_url = url.substr(0, url.rfind('/')) + "/sans-longueur";

    Serie plancher, mise_a_jour, mise_a_jour_sans_longueur;
    for (int tour = 0; tour < TOURS; ++tour) {
        // The three paths take turns within each round, so a slow change in the machine's state
        // touches them all alike.
        const long p = pic_dans_un_enfant([&] {
            std::vector<std::uint8_t> octets(fs::file_size(paquet));
            std::ifstream(paquet, std::ios::binary)
                .read(reinterpret_cast<char*>(octets.data()), static_cast<std::streamsize>(octets.size()));
            return static_cast<bool>(webshell::updater_detail::verify_signature(octets, signature, cle, "1.4.0"));
        });
        const long m = pic_dans_un_enfant([&] {
            auto fait = webshell::make_http_updater(config)->download_and_install(update, nullptr, nullptr);
            // The child leaves through _exit, which flushes no stdio buffers; stderr is
            // unbuffered, so the message still gets out.
            if (!fait) std::fprintf(stderr, "update failed: %s\n", fait.error().message.c_str());
            return static_cast<bool>(fait);
        });
        const long s = pic_dans_un_enfant([&] {
            auto fait = webshell::make_http_updater(config)->download_and_install(sans_longueur, nullptr, nullptr);
            if (!fait) std::fprintf(stderr, "update failed: %s\n", fait.error().message.c_str());
            return static_cast<bool>(fait);
        });
        if (p < 0 || m < 0 || s < 0) return 1;
        plancher.ajouter(p, paquet_kib);
        mise_a_jour.ajouter(m, paquet_kib);
        mise_a_jour_sans_longueur.ajouter(s, paquet_kib);
    }
    ::close(arret);
    ::wait(nullptr);
    // Comes after the wait, once the server process has ended.
    fs::remove_all(racine);

    std::printf("update of a %.1f MiB package: peak memory above idle / package size, %d interleaved runs%s\n",
                paquet_kib / 1024.0, TOURS, pic_fiable ? "" : " — peak reset unavailable, figures are rough");
    std::printf("| %-46s | %7s | %7s | %7s | %14s |\n", "path", "min", "median", "max", "median (MiB)");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(9, '-').c_str(),
                std::string(9, '-').c_str(), std::string(9, '-').c_str(), std::string(16, '-').c_str());
    // The pairs hold references, so no series is copied. The last column turns the ratio back into
    // a size: 1.5 on a 200 MiB package prints 300.0.
    for (const auto& [nom, serie] :
         {std::pair<const char*, const Serie&>{"floor: package read + signature check", plancher},
          {"download + verify + install (the updater)", mise_a_jour},
          {"the same, the server sending no Content-Length", mise_a_jour_sans_longueur}})
        std::printf("| %-46s | %7.2f | %7.2f | %7.2f | %14.1f |\n", nom, serie.min(), serie.mediane(), serie.max(),
                    serie.mediane() * paquet_kib / 1024.0);
    return 0;
}
