#pragma once

// What the UI process and the web extension that WebKit loads into its web processes share.
namespace webshell::gtk {

// Asks the page's web process to collect its JavaScript garbage now.
inline constexpr const char* COLLECT_GARBAGE_MESSAGE = "webshell.collect-garbage";

}  // namespace webshell::gtk
