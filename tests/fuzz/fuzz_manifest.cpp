// Any endpoint answer: the manifest reader must refuse or accept it without crashing, and an
// accepted manifest must name a download and a canonical version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webshell/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const webshell::UpdaterConfig config = [] {
        webshell::UpdaterConfig c;
        c.current_version = *webshell::SemVer::parse("1.3.1");
        return c;
    }();
    std::string body(reinterpret_cast<const char*>(data), size);
    auto choice = webshell::updater_detail::read_manifest(body, config);
    if (choice) {
        if (choice->update.download_url.empty()) std::abort();
        if (choice->update.version != choice->version.to_string()) std::abort();
    }
    (void)webshell::updater_detail::render_endpoint(body, config);
    return 0;
}
