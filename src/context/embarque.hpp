// The files and pixels that the build embeds (tools/embed.cpp writes their definitions).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velnaris {

// One file of dist/ as the program carries it: its whole path ("/index.html") and its
// Brotli stream.
struct FichierEmbarque {
    std::string_view chemin;
    std::span<const std::uint8_t> octets;
};

// The window icon's pixels: straight 8-bit RGBA, rows from the top.
struct IconeEmbarquee {
    std::span<const std::uint8_t> rgba;
    std::uint32_t largeur = 0;
    std::uint32_t hauteur = 0;
};

// In table order: "/logo-texte.png", then "/index.html".
std::span<const FichierEmbarque> fichiers_embarques() noexcept;

// The pixels of icons/32x32.png.
IconeEmbarquee icone_embarquee() noexcept;

}  // namespace velnaris
