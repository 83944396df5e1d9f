// Events from the system and from pages reaching the program's handlers.
#include <gtest/gtest.h>

#include "app_core.hpp"
#include "app_fixture.hpp"

namespace {

TEST(Events, MenuChoicesReachTheMenuHandlerThenTheRunHandler) {
    std::vector<std::string> chosen;
    webshell::Builder builder;
    // The handler is registered before the builder is moved into the fixture, and it writes to
    // chosen by reference, so chosen is declared first and outlives the application.
    builder.on_menu_event([&](const webshell::App&, const std::string& id) { chosen.push_back(id); });
    fixture::App f(std::move(builder));
    f.start();
    f.harness.menu("quitter");
    f.harness.opened({"file:///tmp/a.pdf"});
    f.harness.reopen(false);
    EXPECT_EQ(chosen, std::vector<std::string>{"quitter"});
    // Opened files and reopening reach the run handler alone, which is why chosen holds one entry.
    EXPECT_EQ(f.events, (std::vector<std::string>{"ready", "menu:quitter", "opened", "reopen"}));
}

TEST(Events, PageMessagesAreAnsweredAsUnknownCommands) {
    fixture::App f;
    f.start();
    std::optional<webshell::Result<nlohmann::json>> answer;
    webshell::InvokeRequest request;
    request.command = "dire_bonjour";
    request.page_url = "produit://localhost/index.html";
    // The request carries the key of this very application, taken from its core.
    request.key = webshell::detail::bridge_invoke_key(f.app.core());
    f.harness.invoke(request, [&](webshell::Result<nlohmann::json> r) { answer = std::move(r); });
    // Two conditions in one: the callback has run, and it received an error.
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(answer->error().display(), "Command dire_bonjour not found");
}

}  // namespace
