#include "context/contexte.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace velnaris {

namespace {

constexpr std::size_t MORCEAU = 4096;

struct LibererDecodeur {
    void operator()(BrotliDecoderState* etat) const { BrotliDecoderDestroyInstance(etat); }
};

std::optional<std::vector<std::uint8_t>> decompresser(std::span<const std::uint8_t> flux) {
    std::unique_ptr<BrotliDecoderState, LibererDecodeur> etat(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!etat) return std::nullopt;

    std::vector<std::uint8_t> sortie;
    sortie.reserve(flux.size());
    std::size_t donne = 0;  // bytes handed to the decoder so far
    const std::uint8_t* entree = flux.data();
    std::size_t disponible = 0;
    std::uint8_t morceau[MORCEAU];
    for (;;) {
        std::uint8_t* ecrit = morceau;
        std::size_t place = MORCEAU;
        const auto resultat = BrotliDecoderDecompressStream(etat.get(), &disponible, &entree, &place, &ecrit, nullptr);
        sortie.insert(sortie.end(), morceau, ecrit);
        switch (resultat) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                return sortie;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (donne == flux.size()) return std::nullopt;  // the stream is cut short
                entree = flux.data() + donne;
                disponible = std::min(MORCEAU, flux.size() - donne);
                donne += disponible;
                break;
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> TableFichiers::get(std::string_view chemin) const {
    for (const FichierEmbarque& fichier : fichiers_)
        if (fichier.chemin == chemin) return decompresser(fichier.octets);
    return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> TableFichiers::iter() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> liste;
    liste.reserve(fichiers_.size());
    for (const FichierEmbarque& fichier : fichiers_) liste.emplace_back(fichier.chemin, fichier.octets);
    return liste;
}

std::vector<std::string> TableFichiers::csp_hashes(std::string_view) const {
    return {};
}

}  // namespace velnaris
