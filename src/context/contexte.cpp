/*
 * Assembles the application's context from compiled-in constants, and serves the embedded
 * front-end files out of their Brotli-compressed form. contexte_genere fills in the settings,
 * expands the permission manifests into the table of allowed commands, and takes over the file
 * table, which then lives in the context as its assets. Files are decompressed on each request and
 * nothing is cached. The two kinds of failure are kept apart: a bad built-in constant throws while
 * the context is being built, whereas a missing or damaged file just yields no value later on.
 */
#include "context/contexte.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <source_location>
#include <stdexcept>

#include "context/capacites.hpp"
#include "context/configuration.hpp"
#include "context/manifestes.hpp"

namespace velnaris {

namespace {

// Serves both as the largest slice of input fed at once and as the size of the output buffer.
constexpr std::size_t MORCEAU = 4096;

// Lets unique_ptr destroy the decoder on every way out of decompresser, the early returns
// included.
struct LibererDecodeur {
    void operator()(BrotliDecoderState* etat) const { BrotliDecoderDestroyInstance(etat); }
};

// Feeds the stream slice by slice and gathers the output until the decoder reports the end. A
// stream of 10,000 bytes goes in as 4096, 4096 and 1808. Returns no value, never a partial result,
// when the stream is cut short or corrupt.
std::optional<std::vector<std::uint8_t>> decompresser(std::span<const std::uint8_t> flux) {
    std::unique_ptr<BrotliDecoderState, LibererDecodeur> etat(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!etat) return std::nullopt;

    std::vector<std::uint8_t> sortie;
    // Only a starting capacity, since the decompressed size is not known beforehand; the vector
    // grows as needed.
    sortie.reserve(flux.size());
    std::size_t donne = 0;  // bytes handed to the decoder so far
    const std::uint8_t* entree = flux.data();
    // Starts at zero, so the first call makes the decoder ask for input and the first slice goes
    // through the same branch as the others.
    std::size_t disponible = 0;
    std::uint8_t morceau[MORCEAU];
    for (;;) {
        // The decoder moves ecrit forward and lowers place, so both are set back on every turn.
        std::uint8_t* ecrit = morceau;
        std::size_t place = MORCEAU;
        const auto resultat = BrotliDecoderDecompressStream(etat.get(), &disponible, &entree, &place, &ecrit, nullptr);
        // Done before the result is looked at, because the call that reports success may also have
        // produced the last bytes.
        sortie.insert(sortie.end(), morceau, ecrit);
        switch (resultat) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                return sortie;
            // The output buffer was full. entree and disponible stay as they are, so the next call
            // resumes with the input not yet consumed.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (donne == flux.size()) return std::nullopt;  // the stream is cut short
                // The decoder asks for more only after using up the previous slice, so overwriting
                // entree and disponible loses nothing.
                entree = flux.data() + donne;
                disponible = std::min(MORCEAU, flux.size() - donne);
                donne += disponible;
                break;
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

// The built-in constants always parse; if one ever does not, the context cannot exist and the
// context thread ends with the parse error and the place where it was met.
template <class T>
T exiger(webshell::Result<T> resultat, std::source_location lieu = std::source_location::current()) {
    // The default argument is evaluated where exiger is called, so the message names the caller's
    // line and not this one.
    if (!resultat)
        throw std::runtime_error(resultat.error().message + " (" + lieu.file_name() + ":" +
                                 std::to_string(lieu.line()) + ":" + std::to_string(lieu.column()) + ")");
    return std::move(*resultat);
}

// The domain has no trailing slash and the path begins with one, so they join directly.
std::string url_mise_a_jour() {
    return "https://" + std::string(DOMAINE_SERVICE) + std::string(CHEMIN_MANIFESTE_MISE_A_JOUR);
}

nlohmann::json reglages_mise_a_jour() {
    nlohmann::json reglages = nlohmann::json::object();
    reglages["endpoints"] = nlohmann::json::array({url_mise_a_jour()});
    reglages["pubkey"] = std::string(CLE_PUBLIQUE_MISE_A_JOUR);
    nlohmann::json windows = nlohmann::json::object();
    windows["installMode"] = "passive";
    reglages["windows"] = std::move(windows);
    return reglages;
}

}  // namespace

// Compares paths exactly, one after the other, and decompresses the first match again on every
// call. An unknown path and a damaged stream both give no value, so callers cannot tell them
// apart.
std::optional<std::vector<std::uint8_t>> TableFichiers::get(std::string_view chemin) const {
    for (const FichierEmbarque& fichier : fichiers_)
        if (fichier.chemin == chemin) return decompresser(fichier.octets);
    return std::nullopt;
}

// Unlike get, this hands out the bytes still compressed. The spans point at the embedded data and
// copy nothing.
std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> TableFichiers::iter() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> liste;
    liste.reserve(fichiers_.size());
    for (const FichierEmbarque& fichier : fichiers_) liste.emplace_back(fichier.chemin, fichier.octets);
    return liste;
}

std::vector<std::string> TableFichiers::csp_hashes(std::string_view) const {
    return {};
}

ContexteApplication contexte_genere(TableFichiers table) {
    ContexteApplication contexte;
    webshell::AppConfig& config = contexte.config;

    config.product_name = NOM_PRODUIT;
    config.main_binary_name = NOM_EXECUTABLE;
    config.version = VERSION;
    config.identifier = IDENTIFIANT;

    config.frontend_dist = "../dist";

    webshell::BundleConfig& bundle = config.bundle;
    bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.png",  "icons/icon.ico",    "icons/icon.icns"};
    bundle.rpm_release = "1";
    bundle.macos_minimum_system_version = "10.13";
    bundle.ios_minimum_system_version = "15.0";

    config.plugins.emplace("updater", reglages_mise_a_jour());

    // The table was taken by value, so it is moved into the context, which owns it from here on.
    contexte.assets = std::make_unique<TableFichiers>(std::move(table));

    contexte.package_info.name = NOM_PRODUIT;
    contexte.package_info.version = exiger(webshell::SemVer::parse(VERSION));

    auto manifestes = manifestes_permissions();
    // Throws when a grant names a permission that the manifests lack or when a URL pattern built
    // from the domain does not compile.
    auto autorisees = exiger(commandes_autorisees(manifestes, DOMAINE_SERVICE));

    bundle.macos_hardened_runtime = true;
    // Designated initialisers have to follow the order in which the fields are declared.
    bundle.dmg = {.window_width = 660,
                  .window_height = 400,
                  .app_x = 180,
                  .app_y = 170,
                  .applications_x = 480,
                  .applications_y = 170};
    bundle.android_min_sdk_version = 24;

    const IconeEmbarquee icone = icone_embarquee();
    contexte.default_window_icon = webshell::Icon{icone.rgba, icone.largeur, icone.hauteur};

    contexte.package_info.authors = "Velnaris";
    contexte.package_info.description = "Velnaris pour Windows et Mac";
    contexte.package_info.crate_name = "velnaris";

    // Moved only now, because the expansion above still had to read the manifests; the local
    // variable must not be used after this.
    contexte.authority.manifests = std::move(manifestes);
    contexte.authority.allowed = std::move(autorisees);
    return contexte;
}

}  // namespace velnaris
