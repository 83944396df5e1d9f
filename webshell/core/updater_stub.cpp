// Stands in for the HTTP updater until it is written: every call fails.
#include "webshell/updater.hpp"

namespace webshell {

namespace {

class UnavailableUpdater final : public Updater {
public:
    Result<std::optional<Update>> check() override { return fail("the updater is not available in this build"); }
    Result<void> download_and_install(const Update&, ChunkCallback, FinishCallback) override {
        return fail("the updater is not available in this build");
    }
};

}  // namespace

std::shared_ptr<Updater> make_http_updater(UpdaterConfig) {
    return std::make_shared<UnavailableUpdater>();
}

}  // namespace webshell
