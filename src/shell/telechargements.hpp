// Downloads of the main web view: saved in the Downloads folder, common documents opened.
#pragma once

#include <array>
#include <string_view>

#include "shell/etat.hpp"
#include "webshell/window.hpp"

namespace velnaris {

// Finished downloads with these extensions (lower-cased) are opened in their application.
inline constexpr std::array<std::string_view, 11> EXTENSIONS_A_OUVRIR = {
    "docx", "xlsx", "jpeg", "pdf", "zip", "png", "jpg", "svg", "txt", "csv", "ics",
};

// The main web view's download handler, for both events; never cancels a download.
bool sur_telechargement(TelechargementsEnCours&, const webshell::App&, const webshell::WebviewWindow&,
                        webshell::DownloadEvent&);

}  // namespace velnaris
