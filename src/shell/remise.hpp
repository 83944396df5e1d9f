// Files opened with the application, handed to the service's page in the main window: the
// queue, the delivery thread, the second launch and the page-load trigger.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/window.hpp"

namespace velnaris {

// A delivery thread sleeps this long, so that files opened together travel in one batch.
inline constexpr unsigned DELAI_REMISE_MS = 700;
// The page receives a file whole, in one script: these bound the memory of one hand-over.
inline constexpr std::uint64_t TAILLE_MAX_FICHIER = 41'943'040;
inline constexpr std::uint64_t TAILLE_MAX_LOT = 62'914'560;

// The name given to a file whose path has no usable final component.
inline constexpr std::string_view NOM_SANS_NOM = "document";
// Appended to the name of a file that could not be read.
inline constexpr std::string_view SUFFIXE_ILLISIBLE = " (illisible : fermez-le dans Word ou vérifiez vos droits)";

// Calls the page's velnarisOuvrirFichiers(l, t), retrying every 250 ms (240 tries) until the
// page defines it. The two "{}" take the JSON of l (files) and of t (refused names).
inline constexpr std::string_view SCRIPT_OUVRIR_FICHIERS =
    "(function(l,t){var n=0;var f=function(){if(window.velnarisOuvrirFichiers){window.velnarisOuvrirFichiers(l,t);}"
    "else if(++n<240){setTimeout(f,250);}};f();})({},{});";

// One file as the page receives it, {"base64":"…","nom":"…"} (compact, keys in that order),
// written inside its hand-over script (l = [fichier], t = []). The Base64 text goes into the
// script piece by piece as the file is read, so the file never sits in memory beside it.
class FichierTransmis {
public:
    // `taille`: the bytes expected, so that the whole script takes one allocation.
    FichierTransmis(std::string_view nom, std::uint64_t taille);
    // Pieces whose sizes are multiples of 3 bytes, except the last one.
    void ajouter(std::span<const std::uint8_t> octets);
    // The finished script.
    [[nodiscard]] std::string script() &&;

private:
    [[nodiscard]] std::size_t longueur_script(std::uint64_t taille) const;

    std::string nom_json_;
    std::string script_;
};

// The "nom" of a path: its final component when that is UTF-8, else NOM_SANS_NOM.
std::string nom_transmis(std::string_view chemin);

// The closing script of a batch (l = [], t = refuses).
std::string script_refuses(const std::vector<std::string>& refuses);

// A second launch's arguments (program path first) and working directory.
void sur_seconde_instance(const webshell::App&, const std::vector<std::string>& args, std::string cwd);

// Queues files for the page; once the page is ready, schedules a delivery thread.
void mettre_en_attente(const webshell::App&, std::vector<std::string> chemins);

// The delivery thread's body.
void fil_remise(webshell::App app);

// Brings the main window forward and hands the batch to its page, file by file. A file is
// read only once the page has evaluated the previous file's script: on a thread of its own
// the call waits for that; on the loop's thread it returns after the first script and the
// loop carries the batch on.
void transmettre_fichiers(const webshell::App& app, std::vector<std::string> lot);

// The main web view's page-load handler: the first finished load of the service's origin
// makes the page ready and hands over what waited for it.
void sur_chargement_page(const webshell::App&, const webshell::WebviewWindow&, const webshell::Url&,
                         webshell::PageLoadEvent);

}  // namespace velnaris
