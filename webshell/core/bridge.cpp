// The bridge between pages and the shell: page messages and the scripts that send them.
#include "app_core.hpp"

namespace webshell::detail {

std::vector<InitScript> bridge_page_scripts(AppCore&) {
    return {};
}

// No command is routed yet: every page message is answered as unknown.
void bridge_invoke(AppCore&, InvokeRequest request, InvokeReply reply) {
    if (reply) reply(fail("Command " + request.command + " not found"));
}

}  // namespace webshell::detail
