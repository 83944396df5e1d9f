/*
 * Sends simulated page messages through the headless harness and checks what comes back: a value,
 * an error text or silence. The fixture builds an application on a small access table, starts it,
 * opens two windows and reads the key that messages must carry. Its send helper turns a command,
 * page address, window and key into one request and returns the answer. One table-driven test
 * covers access and routing, and the others cover effects on the window, a wrong key, and the
 * key's place in the page scripts.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app_core.hpp"
#include "app_fixture.hpp"
#include "webshell/backend.hpp"

namespace {

using webshell::headless::Request;
using namespace webshell::acl;

// Every rule built here names only the window label "w", which is why the same local page is
// refused when it calls from "autre".
AccessRule rule(RuleOrigin origin) {
    return {std::move(origin), {LabelPattern{"w"}}, {}, std::nullopt};
}

webshell::Context context_with_table() {
    auto context = fixture::small_context();
    auto site =
        std::make_shared<const webshell::UrlPattern>(*webshell::UrlPattern::compile_for_acl("https://velnaris.fr/*"));
    auto& allowed = context.authority.allowed;
    // The only command given a remote rule as well as a local one, so SITE may start a drag but
    // gets a refusal for the title.
    allowed["plugin:window|start_dragging"] = {rule(LocalOrigin{}),
                                               rule(RemoteUrlPattern{site, "https://velnaris.fr/*"})};
    // These are open to local pages only. Listing plugin:tray|new lets it pass the access check
    // and reach the "not available in this shell" answer; plugin:dialog|message, which is not
    // added here, stops at the refusal.
    for (const char* key : {"plugin:window|internal_toggle_maximize", "plugin:window|title", "plugin:window|inner_size",
                            "plugin:window|get_all_windows", "plugin:app|name", "plugin:app|version",
                            "plugin:app|identifier", "plugin:tray|new"})
        allowed[key] = {rule(LocalOrigin{})};
    return context;
}

class Bridge : public ::testing::Test {
protected:
    Bridge() : f({}, context_with_table()) {
        f.start();
        (void)f.window("w");
        (void)f.window("autre");
        // The harness's window state is what the commands read: this title and size come back as
        // "Titre" and 800 by 600 in the cases below.
        f.harness.window("w").title = "Titre";
        f.harness.window("w").inner_size = {800, 600};
        key = webshell::detail::bridge_invoke_key(f.app.core());
    }

    // The page's answer: a value, an error text, or nothing at all.
    std::optional<webshell::Result<nlohmann::json>> send(const std::string& command, const std::string& page_url,
                                                         const std::string& window = "w",
                                                         std::optional<std::string> with_key = std::nullopt) {
        // Stays empty if the callback never runs, which is how a dropped message shows. The
        // callback writes to this local by reference, so it must run before this function returns.
        std::optional<webshell::Result<nlohmann::json>> answer;
        webshell::InvokeRequest request{
            window, window, page_url, with_key.value_or(key), command, nlohmann::json::object()};
        f.harness.invoke(request, [&](webshell::Result<nlohmann::json> r) { answer = std::move(r); });
        return answer;
    }

    fixture::App f;
    std::string key;
};

constexpr const char* LOCAL = "produit://localhost/index.html";
constexpr const char* SITE = "https://velnaris.fr/page?q#f";

TEST_F(Bridge, RoutesEachMessageThroughTheChecks) {
    using Json = nlohmann::json;
    struct Case {
        const char* command;
        const char* page_url;
        const char* window;
        // Json(nullptr) is a value, the null that a successful start_dragging answers, and differs
        // from std::nullopt, which expects an error.
        std::optional<Json> value;  // none: the error below
        const char* error;
    };
    // Access comes before lookup: the unknown dire_bonjour is "not found" from the local page but
    // "not allowed" from SITE. The window list is an ordered JSON array, with "autre" first
    // although "w" was opened first.
    const Case cases[] = {
        {"plugin:window|title", LOCAL, "w", Json("Titre"), ""},
        {"plugin:window|title", "produit://localhost:8080/index.html", "w", Json("Titre"), ""},
        // The shell's host name under another scheme is anyone's page served over loopback.
        {"plugin:window|title", "http://produit.localhost/x", "w", std::nullopt,
         "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", "http://produit.localhost:8080/", "w", std::nullopt,
         "Command plugin:window|title not allowed by ACL"},
        {"plugin:app|identifier", "https://produit.localhost/", "w", std::nullopt,
         "Command plugin:app|identifier not allowed by ACL"},
        {"plugin:window|title", "http://localhost/", "w", std::nullopt,
         "Command plugin:window|title not allowed by ACL"},
        // Pages of no origin are answered with the refusal, not left waiting.
        {"plugin:window|title", "data:text/html,<p>x</p>", "w", std::nullopt,
         "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", "about:blank", "w", std::nullopt, "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", "blob:produit://localhost/0b8f", "w", std::nullopt,
         "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|inner_size", LOCAL, "w", Json{{"width", 800}, {"height", 600}}, ""},
        {"plugin:window|get_all_windows", LOCAL, "w", Json{"autre", "w"}, ""},
        {"plugin:app|name", LOCAL, "w", Json("Produit"), ""},
        {"plugin:app|version", LOCAL, "w", Json("1.2.3"), ""},
        {"plugin:app|identifier", LOCAL, "w", Json("fr.exemple.produit"), ""},
        {"plugin:window|start_dragging", SITE, "w", Json(nullptr), ""},
        {"plugin:window|title", SITE, "w", std::nullopt, "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", "produit://other/index.html", "w", std::nullopt,
         "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", "not a url", "w", std::nullopt, "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", LOCAL, "autre", std::nullopt, "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|start_dragging", "http://velnaris.fr/", "w", std::nullopt,
         "Command plugin:window|start_dragging not allowed by ACL"},
        {"plugin:dialog|message", LOCAL, "w", std::nullopt, "Command plugin:dialog|message not allowed by ACL"},
        {"dire_bonjour", LOCAL, "w", std::nullopt, "Command dire_bonjour not found"},
        {"dire_bonjour", SITE, "w", std::nullopt, "Command dire_bonjour not allowed by ACL"},
        {"plugin:tray|new", LOCAL, "w", std::nullopt, "command plugin:tray|new is not available in this shell"},
    };
    for (const auto& c : cases) {
        auto answer = send(c.command, c.page_url, c.window);
        // Silence fails the case here, before the answer is dereferenced; the first failed ASSERT
        // ends the whole table.
        ASSERT_TRUE(answer) << c.command << " from " << c.page_url;
        if (c.value) {
            ASSERT_TRUE(*answer) << c.command << ": " << answer->error().display();
            EXPECT_EQ(**answer, *c.value) << c.command;
        } else {
            ASSERT_FALSE(*answer) << c.command << " from " << c.page_url;
            EXPECT_EQ(answer->error().display(), c.error);
        }
    }
}

TEST_F(Bridge, WindowCommandsActOnTheCallingWindow) {
    // Forgets the requests made while the fixture started up, so the exact list below holds only
    // what these three commands caused.
    f.harness.clear_requests();
    // value() unwraps the optional, so the check is on the success of the Result, not on the JSON
    // null inside it.
    EXPECT_TRUE(send("plugin:window|start_dragging", LOCAL).value());
    EXPECT_TRUE(send("plugin:window|internal_toggle_maximize", LOCAL).value());
    EXPECT_TRUE(f.harness.window("w").maximized);
    EXPECT_TRUE(send("plugin:window|internal_toggle_maximize", LOCAL).value());
    EXPECT_FALSE(f.harness.window("w").maximized);
    EXPECT_EQ(f.harness.requests(),
              (std::vector<Request>{{"w", "start_dragging", ""}, {"w", "maximize", ""}, {"w", "unmaximize", ""}}));
}

TEST_F(Bridge, WrongKeyIsDroppedWithoutAnswer) {
    testing::internal::CaptureStderr();
    auto answer = send("plugin:window|title", LOCAL, "w", "0123");
    // Ends the capture before the expectations, so their own failure messages are not swallowed.
    // The line must quote the key received, never the expected one.
    auto line = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer);
    EXPECT_NE(line.find("\"0123\""), std::string::npos) << line;
    EXPECT_EQ(line.find(key), std::string::npos) << "the launch's key stays secret";
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST_F(Bridge, PageScriptsCarryThisLaunchsKey) {
    ASSERT_EQ(key.size(), 32u);
    const auto& scripts = f.harness.window("w").page_scripts;
    // front() on an empty vector is undefined, so the test must stop here if there are no scripts.
    ASSERT_FALSE(scripts.empty());
    EXPECT_NE(scripts.front().source.find("__SHELL__"), std::string::npos);
    EXPECT_NE(scripts.front().source.find("\"" + key + "\""), std::string::npos);
    // A second application in the same process must get a different key, so the key cannot be a
    // constant or shared process-wide.
    fixture::App other({}, context_with_table());
    EXPECT_NE(webshell::detail::bridge_invoke_key(other.app.core()), key);
}

}  // namespace
