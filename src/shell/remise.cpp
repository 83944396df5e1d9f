#include "shell/remise.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/chemins.hpp"
#include "shell/etat.hpp"
#include "shell/fenetre_principale.hpp"
#include "shell/fichiers_acceptes.hpp"
#include "shell/navigation.hpp"
#include "webshell/runtime.hpp"
#include "webshell/state.hpp"
#include "webshell/text.hpp"

namespace velnaris {

namespace {

constexpr std::string_view DEBUT_FICHIER = "{\"base64\":\"";
constexpr std::string_view APRES_BASE64 = "\",\"nom\":";

// The hand-over script around its two lists: before the first, between them, after the second.
struct Gabarit {
    std::string_view avant, entre, apres;
};

constexpr Gabarit gabarit() {
    constexpr auto premier = SCRIPT_OUVRIR_FICHIERS.find("{}");
    constexpr auto second = SCRIPT_OUVRIR_FICHIERS.find("{}", premier + 2);
    static_assert(premier != std::string_view::npos && second != std::string_view::npos);
    return {SCRIPT_OUVRIR_FICHIERS.substr(0, premier), SCRIPT_OUVRIR_FICHIERS.substr(premier + 2, second - premier - 2),
            SCRIPT_OUVRIR_FICHIERS.substr(second + 2)};
}

std::string json_texte(std::string_view texte) {
    return nlohmann::json(std::string(texte)).dump();
}

// A descriptor closed on every way out.
class Descripteur {
public:
    explicit Descripteur(int fd) : fd_(fd) {}
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;
    ~Descripteur() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

enum class Lecture { Lue, TropGrande, Illisible };

// Read and encoded in pieces of this many bytes (a multiple of 3, so that pieces join up).
constexpr std::size_t MORCEAU = std::size_t{3} * 64 * 1024;

// Reads the open file into its script, never more than the file limit and one byte whatever
// its status said: a file of /proc reads as 0 bytes and then never ends.
Lecture lire_dans(int fd, FichierTransmis& fichier) {
    std::vector<std::uint8_t> tampon(MORCEAU);
    std::size_t garde = 0;  // bytes read and not encoded yet: fewer than 3 between reads
    std::uint64_t lus = 0;
    for (;;) {
        const auto place =
            static_cast<std::size_t>(std::min<std::uint64_t>(tampon.size() - garde, TAILLE_MAX_FICHIER + 1 - lus));
        const ssize_t n = ::read(fd, tampon.data() + garde, place);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Lecture::Illisible;
        if (n == 0) break;
        lus += static_cast<std::uint64_t>(n);
        if (lus > TAILLE_MAX_FICHIER) return Lecture::TropGrande;
        garde += static_cast<std::size_t>(n);
        const std::size_t entier = garde / 3 * 3;
        fichier.ajouter({tampon.data(), entier});
        std::memmove(tampon.data(), tampon.data() + entier, garde - entier);
        garde -= entier;
    }
    fichier.ajouter({tampon.data(), garde});
    return Lecture::Lue;
}

// A file's script ready to go, and the name to report should it not be posted.
struct ScriptPret {
    std::string script;
    std::string nom;
};

// A batch on its way to the page.
class LotEnCours {
public:
    LotEnCours(webshell::WebviewWindow fenetre, std::vector<std::string> chemins)
        : fenetre(std::move(fenetre)), chemins_(std::move(chemins)) {}

    const webshell::WebviewWindow fenetre;

    // The script of the next file that can be handed over, noting those refused on the way;
    // none once the batch has no file left.
    std::optional<ScriptPret> prochain();
    void remis() { ++remis_; }
    void refuse(std::string texte) { refuses_.push_back(std::move(texte)); }
    // After the last file: the names not handed over, in one call, unless all went through.
    void conclure() const {
        if (refuses_.empty() && remis_ > 0) return;
        (void)webshell::webview_eval_script(fenetre, script_refuses(refuses_));
    }

private:
    std::vector<std::string> chemins_;
    std::size_t suivant_ = 0;
    std::vector<std::string> refuses_;
    std::uint64_t total_ = 0;
    std::uint64_t remis_ = 0;
};

std::optional<ScriptPret> LotEnCours::prochain() {
    while (suivant_ < chemins_.size()) {
        const std::string& chemin = chemins_[suivant_++];
        std::string nom = nom_transmis(chemin);
        // Opened once, and everything known from the descriptor: the path may name another
        // file by now (a device, a pipe that would block the read for good).
        const Descripteur fd(::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat etat {};
        // A file that exists but cannot be opened still counts toward the batch.
        if ((fd ? ::fstat(fd.get(), &etat) : ::stat(chemin.c_str(), &etat)) != 0) {
            refuse(std::move(nom));
            continue;
        }
        const auto taille = static_cast<std::uint64_t>(std::max<off_t>(etat.st_size, 0));
        if (taille > TAILLE_MAX_FICHIER || total_ + taille > TAILLE_MAX_LOT) {
            refuse(std::move(nom));
            continue;
        }
        total_ += taille;
        if (!fd || !S_ISREG(etat.st_mode)) {
            refuse(nom + std::string(SUFFIXE_ILLISIBLE));
            continue;
        }
        FichierTransmis fichier(nom, taille);
        switch (lire_dans(fd.get(), fichier)) {
            case Lecture::Lue:
                return ScriptPret{std::move(fichier).script(), std::move(nom)};
            case Lecture::TropGrande:
                refuse(std::move(nom));
                break;
            case Lecture::Illisible:
                refuse(nom + std::string(SUFFIXE_ILLISIBLE));
                break;
        }
    }
    return std::nullopt;
}

// On a thread of its own the batch waits for each evaluation before it reads the next file,
// so that one file's script at most is in memory, here and in the web view.
void remettre_en_attendant(LotEnCours& lot) {
    while (auto pret = lot.prochain()) {
        auto evalue = std::make_shared<std::promise<void>>();
        auto fin = evalue->get_future();
        if (!webshell::webview_eval_script(lot.fenetre, std::move(pret->script), [evalue] { evalue->set_value(); })) {
            lot.refuse(std::move(pret->nom));
            continue;
        }
        lot.remis();
        fin.wait();
        // The page has the file: what it let go of goes back before the next one comes.
        (void)webshell::webview_collect_garbage(lot.fenetre);
    }
    lot.conclure();
}

// The loop's thread must not wait: the evaluation's end, reported by the loop, reads the next.
void remettre_sur_la_boucle(const std::shared_ptr<LotEnCours>& lot) {
    while (auto pret = lot->prochain()) {
        if (webshell::webview_eval_script(lot->fenetre, std::move(pret->script), [lot] {
                (void)webshell::webview_collect_garbage(lot->fenetre);
                remettre_sur_la_boucle(lot);
            })) {
            lot->remis();
            return;
        }
        lot->refuse(std::move(pret->nom));
    }
    lot->conclure();
}

[[noreturn]] void arret(const char* quoi, const char* pourquoi) {
    std::fprintf(stderr, "Velnaris: %s: %s\n", quoi, pourquoi);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

FichierTransmis::FichierTransmis(std::string_view nom, std::uint64_t taille) : nom_json_(json_texte(nom)) {
    constexpr Gabarit g = gabarit();
    script_.reserve(longueur_script(taille));
    script_ += g.avant;
    script_ += '[';
    script_ += DEBUT_FICHIER;
}

std::size_t FichierTransmis::longueur_script(std::uint64_t taille) const {
    constexpr Gabarit g = gabarit();
    return g.avant.size() + 1 + DEBUT_FICHIER.size() + webshell::base64_length(taille) + APRES_BASE64.size() +
           nom_json_.size() + 2 + g.entre.size() + 2 + g.apres.size();
}

void FichierTransmis::ajouter(std::span<const std::uint8_t> octets) {
    // A file that grew since its status was read gets room for the largest file at once,
    // rather than copies of a buffer doubled again and again.
    if (script_.size() + webshell::base64_length(octets.size()) > script_.capacity())
        script_.reserve(longueur_script(TAILLE_MAX_FICHIER));
    webshell::base64_append(script_, octets);
}

std::string FichierTransmis::script() && {
    constexpr Gabarit g = gabarit();
    script_ += APRES_BASE64;
    script_ += nom_json_;
    script_ += "}]";
    script_ += g.entre;
    script_ += "[]";
    script_ += g.apres;
    return std::move(script_);
}

std::string nom_transmis(std::string_view chemin) {
    const auto nom = dernier_composant(chemin);
    if (!nom || !webshell::is_utf8(*nom)) return std::string(NOM_SANS_NOM);
    return std::string(*nom);
}

std::string script_refuses(const std::vector<std::string>& refuses) {
    constexpr Gabarit g = gabarit();
    std::string script(g.avant);
    script += "[]";
    script += g.entre;
    script += nlohmann::json(refuses).dump();
    script += g.apres;
    return script;
}

void sur_seconde_instance(const webshell::App& app, const std::vector<std::string>& args, std::string cwd) {
    auto fichiers = fichiers_des_arguments(args, std::optional<std::string>(std::move(cwd)));
    if (!fichiers.empty()) {
        // The window comes forward when these files reach the page, not before.
        mettre_en_attente(app, std::move(fichiers));
        return;
    }
    if (auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE)) ramener(*fenetre, Reduite::Restaurer);
}

void mettre_en_attente(const webshell::App& app, std::vector<std::string> chemins) {
    if (chemins.empty()) return;
    {
        auto file = webshell::app_state<EnAttente>(app).chemins.lock();
        file->insert(file->end(), std::make_move_iterator(chemins.begin()), std::make_move_iterator(chemins.end()));
    }
    // Appending before reading the flags: a delivery that has already taken the queue
    // cleared Remise first, so these files always find a thread to carry them.
    if (!webshell::app_state<PagePrete>(app).valeur.load()) return;
    if (webshell::app_state<Remise>(app).valeur.exchange(true)) return;
    try {
        std::thread(fil_remise, app).detach();
    } catch (const std::system_error& erreur) {
        arret("cannot start the delivery thread", erreur.what());
    }
}

void fil_remise(webshell::App app) {
    std::this_thread::sleep_for(std::chrono::milliseconds(DELAI_REMISE_MS));
    webshell::app_state<Remise>(app).valeur.store(false);
    auto lot = webshell::app_state<EnAttente>(app).chemins.take();
    transmettre_fichiers(app, std::move(lot));
}

void transmettre_fichiers(const webshell::App& app, std::vector<std::string> lot) {
    auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE);
    if (!fenetre) return;
    ramener(*fenetre, Reduite::Restaurer);
    auto en_cours = std::make_shared<LotEnCours>(*fenetre, std::move(lot));
    if (webshell::app_on_main_thread(app))
        remettre_sur_la_boucle(en_cours);
    else
        remettre_en_attendant(*en_cours);
}

void sur_chargement_page(const webshell::App& app, const webshell::WebviewWindow&, const webshell::Url& url,
                         webshell::PageLoadEvent evenement) {
    if (evenement != webshell::PageLoadEvent::Finished) return;
    const auto origine = webshell::Url::parse(url_site());
    if (!origine) return;
    // Host and port only: the service's page under http is the service's page too.
    if (url.host() != origine->host() || url.port() != origine->port()) return;
    // Ready before the take: a file queued after the take then starts a delivery thread.
    webshell::app_state<PagePrete>(app).valeur.store(true);
    auto lot = webshell::app_state<EnAttente>(app).chemins.take();
    if (!lot.empty()) transmettre_fichiers(app, std::move(lot));
}

}  // namespace velnaris
