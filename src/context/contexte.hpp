// The built-in application context: everything the shell is built from, compiled in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/embarque.hpp"
#include "webshell/context.hpp"

namespace velnaris {

using ContexteApplication = webshell::Context;

// The embedded files, served to the main window under the shell's local scheme. Every
// look-up decompresses again: the files are read rarely (the start-up screen, once), and
// keeping them compressed keeps the resident program small.
class TableFichiers final : public webshell::Assets {
public:
    explicit TableFichiers(std::span<const FichierEmbarque> fichiers = fichiers_embarques()) : fichiers_(fichiers) {}

    void setup() override {}
    // Exact, case-sensitive match of the whole path, leading "/" included.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view chemin) const override;
    [[nodiscard]] std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const override;
    [[nodiscard]] std::vector<std::string> csp_hashes(std::string_view chemin) const override;

private:
    std::span<const FichierEmbarque> fichiers_;
};

// Builds the whole context. It returns no error: the only things that can fail are the
// parses of built-in constants, and such a failure throws (std::runtime_error, with the
// parse error's text and the place of the failure), which ends the context thread.
ContexteApplication contexte_genere(TableFichiers table);

}  // namespace velnaris
