// The updater, reached through its facility.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "webshell/app.hpp"
#include "webshell/facilities.hpp"
#include "webshell/updater.hpp"

namespace {

// Reports no update and installs nothing, as the test looks only at which object comes back.
class NoUpdate final : public webshell::Updater {
public:
    webshell::Result<std::optional<webshell::Update>> check() override { return std::nullopt; }
    webshell::Result<void> download_and_install(const webshell::Update&, webshell::ChunkCallback,
                                                webshell::FinishCallback) override {
        return {};
    }
};

// Four separate apps cover the outcomes: no plugin, a plugin with its own factory, the standard
// plugin without settings, and the same plugin with them.
TEST(Updater, FoundThroughItsFacility) {
    {
        fixture::App f;
        auto missing = webshell::app_updater(f.app);
        // A missing facility is an error to read, unlike a missing state, which stops the process.
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().display(), "the updater facility is not installed");
    }
    {
        auto double_ = std::make_shared<NoUpdate>();
        webshell::Builder builder;
        builder.plugin(webshell::updater_with_factory(
            [double_](const webshell::App&) -> webshell::Result<std::shared_ptr<webshell::Updater>> {
                return double_;
            }));
        fixture::App f(std::move(builder));
        // Compares pointers: the caller gets the very object the factory returned, not a copy or a
        // wrapper.
        EXPECT_EQ(webshell::app_updater(f.app), std::shared_ptr<webshell::Updater>(double_));
    }
    {
        webshell::Builder builder;
        builder.plugin(webshell::updater());
        fixture::App unconfigured(std::move(builder));
        // Installing the plugin is not enough; without its settings the lookup fails.
        EXPECT_FALSE(webshell::app_updater(unconfigured.app));
    }
    {
        webshell::Builder builder;
        builder.plugin(webshell::updater());
        auto context = fixture::small_context();
        // An endpoint and a key are enough to build the updater. The test asks for no check.
        context.config.plugins["updater"] = {{"endpoints", {"https://exemple.fr/latest.json"}}, {"pubkey", "Y2xl"}};
        fixture::App configured(std::move(builder), std::move(context));
        auto made = webshell::app_updater(configured.app);
        ASSERT_TRUE(made);
        // The first assertion covers the result, this one the pointer inside, which must not be
        // null.
        EXPECT_TRUE(*made);
    }
}

}  // namespace
