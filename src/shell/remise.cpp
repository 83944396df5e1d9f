#include "shell/remise.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/chemins.hpp"
#include "shell/etat.hpp"
#include "shell/fenetre_principale.hpp"
#include "shell/fichiers_acceptes.hpp"
#include "shell/navigation.hpp"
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

// The whole file, however its size changed since its status was read.
std::optional<std::vector<std::uint8_t>> lire_fichier(const std::string& chemin, std::uint64_t taille_prevue) {
    const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> contenu(static_cast<std::size_t>(taille_prevue));
    std::size_t lus = 0;
    bool echec = false;
    auto lire = [&](std::uint8_t* dans, std::size_t place) -> ssize_t {
        for (;;) {
            const ssize_t n = ::read(fd, dans, place);
            if (n >= 0 || errno != EINTR) return n;
        }
    };
    while (lus < contenu.size()) {
        const ssize_t n = lire(contenu.data() + lus, contenu.size() - lus);
        if (n < 0) echec = true;
        if (n <= 0) break;
        lus += static_cast<std::size_t>(n);
    }
    contenu.resize(lus);
    // A file that grew since its status was read is still sent whole.
    if (!echec && lus == static_cast<std::size_t>(taille_prevue)) {
        std::uint8_t reste[65536];
        for (;;) {
            const ssize_t n = lire(reste, sizeof reste);
            if (n < 0) echec = true;
            if (n <= 0) break;
            contenu.insert(contenu.end(), reste, reste + n);
        }
    }
    ::close(fd);
    if (echec) return std::nullopt;
    return contenu;
}

void ramener(const webshell::WebviewWindow& fenetre) {
    (void)webshell::window_unminimize(fenetre);
    (void)webshell::window_show(fenetre);
    (void)webshell::window_set_focus(fenetre);
}

[[noreturn]] void arret(const char* quoi, const char* pourquoi) {
    std::fprintf(stderr, "Velnaris: %s: %s\n", quoi, pourquoi);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

std::size_t FichierTransmis::taille_json() const {
    return DEBUT_FICHIER.size() + webshell::base64_length(contenu.size()) + APRES_BASE64.size() +
           json_texte(nom).size() + 1;
}

void FichierTransmis::ecrire_json(std::string& sortie) const {
    sortie += DEBUT_FICHIER;
    webshell::base64_append(sortie, contenu);
    sortie += APRES_BASE64;
    sortie += json_texte(nom);
    sortie += '}';
}

std::string nom_transmis(std::string_view chemin) {
    const auto nom = dernier_composant(chemin);
    if (!nom || !webshell::is_utf8(*nom)) return std::string(NOM_SANS_NOM);
    return std::string(*nom);
}

std::string script_fichier(const FichierTransmis& fichier) {
    constexpr Gabarit g = gabarit();
    std::string script;
    script.reserve(g.avant.size() + 1 + fichier.taille_json() + 1 + g.entre.size() + 2 + g.apres.size());
    script += g.avant;
    script += '[';
    fichier.ecrire_json(script);
    script += ']';
    script += g.entre;
    script += "[]";
    script += g.apres;
    return script;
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

void sur_seconde_instance(const webshell::App& app, std::vector<std::string> args, std::string cwd) {
    auto fichiers = fichiers_des_arguments(args, std::optional<std::string>(std::move(cwd)));
    if (!fichiers.empty()) {
        // The window comes forward when these files reach the page, not before.
        mettre_en_attente(app, std::move(fichiers));
        return;
    }
    if (auto fenetre = webshell::webview_window_get(app, LIBELLE_PRINCIPALE)) ramener(*fenetre);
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
    ramener(*fenetre);

    std::vector<std::string> refuses;
    std::uint64_t total = 0;
    std::uint64_t remis = 0;
    for (const auto& chemin : lot) {
        std::string nom = nom_transmis(chemin);
        struct stat etat {};
        if (::stat(chemin.c_str(), &etat) != 0) {
            refuses.push_back(std::move(nom));
            continue;
        }
        const auto taille = static_cast<std::uint64_t>(etat.st_size);
        if (taille > TAILLE_MAX_FICHIER || total + taille > TAILLE_MAX_LOT) {
            refuses.push_back(std::move(nom));
            continue;
        }
        total += taille;
        std::string script;
        {
            auto contenu = lire_fichier(chemin, taille);
            if (!contenu) {
                refuses.push_back(nom + std::string(SUFFIXE_ILLISIBLE));
                continue;
            }
            script = script_fichier(FichierTransmis{*contenu, nom});
        }  // the bytes are let go before the script travels on
        if (webshell::webview_eval_script(*fenetre, std::move(script)))
            ++remis;
        else
            refuses.push_back(std::move(nom));
    }
    if (refuses.empty() && remis > 0) return;
    (void)webshell::webview_eval_script(*fenetre, script_refuses(refuses));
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
