// The thin facilities: the opener, the dialogs and the updater's access point.

#include "app_core.hpp"
#include "text.hpp"
#include "webshell/app.hpp"
#include "webshell/facilities.hpp"
#include "webshell/updater.hpp"

namespace webshell {

namespace {

// A facility that consists of a name and one page script. It reads no configuration and its
// initialisation cannot fail; the work is done by the script, which sends commands through the
// bridge.
class NamedFacility final : public Facility {
public:
    NamedFacility(std::string name, std::string_view page_script) : name_(std::move(name)), script_(page_script) {}
    [[nodiscard]] std::string_view name() const override { return name_; }
    Result<void> initialize(const App&, const nlohmann::json*) override { return {}; }
    // Both scripts used with this class return at once when window.__SHELL__ is missing, so they
    // take effect only if the bridge's script has run before them in the page.
    [[nodiscard]] std::vector<InitScript> page_scripts() const override {
        return {{std::string(script_), ScriptFrames::MainFrameOnly}};
    }

private:
    std::string name_;
    // A view, not a copy: the text must outlive the facility. The script constants below satisfy
    // this because they view string literals, which last as long as the program.
    std::string_view script_;
};

// Links that would open a new window (target "_blank", or Control or Shift held) on web,
// mail and telephone addresses are handed to the opener's command instead.
constexpr std::string_view OPENER_SCRIPT = R"JS((function () {
  if (!window.__SHELL__) return;
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath ? event.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length && !link; i++) if (path[i] && path[i].tagName === "A") link = path[i];
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var scheme;
    try { scheme = new URL(link.href).protocol; } catch (e) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(scheme) < 0) return;
    event.preventDefault();
    window.__SHELL__.invoke("plugin:opener|open_url", { url: link.href }).catch(function () {});
  });
})();)JS";

// The page's alert and confirm go to the dialog commands: alert returns at once, confirm
// returns the command's promise.
constexpr std::string_view DIALOG_SCRIPT = R"JS((function () {
  if (!window.__SHELL__) return;
  window.alert = function (message) {
    window.__SHELL__.invoke("plugin:dialog|message", { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return window.__SHELL__.invoke("plugin:dialog|confirm", { message: String(message) });
  };
})();)JS";

// Holds the way to make an updater, not an updater itself. app_updater finds this object among the
// core's facilities by its type, so the name plays no part in the lookup.
class UpdaterFacility final : public Facility {
public:
    explicit UpdaterFacility(UpdaterFactory factory) : factory_(std::move(factory)) {}
    [[nodiscard]] std::string_view name() const override { return "updater"; }
    Result<void> initialize(const App&, const nlohmann::json*) override { return {}; }
    // Runs the factory on every call and keeps no result, so whatever the factory reads is read
    // afresh each time.
    Result<std::shared_ptr<Updater>> make(const App& app) const { return factory_(app); }

private:
    UpdaterFactory factory_;
};

// The updater from the configuration's "updater" section: {"endpoints": [..], "pubkey": ".."}.
Result<std::shared_ptr<Updater>> configured_updater(const App& app) {
    const auto& context = app_context(app);
    const auto& sections = context.config.plugins;
    auto section = sections.find("updater");
    // A section that is absent and one that is not a JSON object give the same error. The lookups
    // below rely on this check, since they treat the section as an object.
    if (section == sections.end() || !section->second.is_object()) return fail("the updater is not configured");
    const auto& settings = section->second;

    UpdaterConfig config;
    auto endpoints = settings.find("endpoints");
    if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty())
        return fail("the updater's configuration names no endpoint");
    // One endpoint that is not a string refuses the whole configuration instead of being skipped.
    // The order of the list is kept.
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) return fail("the updater's endpoints must be texts");
        config.endpoints.push_back(endpoint.get<std::string>());
    }
    // The key is required: a missing, non-string or empty value ends here, before an updater is
    // made. Its content is not examined at this point.
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string() || pubkey->get<std::string>().empty())
        return fail("the updater's configuration has no public key");
    config.pubkey = pubkey->get<std::string>();
    config.current_version = context.package_info.version;
    // For a product "Notes" whose version prints as "1.2.0" this gives "Notes-updater/1.2.0".
    config.user_agent = detail::cat(context.config.product_name, "-updater/", config.current_version.to_string());
    config.executable_path = app.core().executable_path();
    return make_http_updater(std::move(config));
}

}  // namespace

std::unique_ptr<Facility> opener() {
    return std::make_unique<NamedFacility>("opener", OPENER_SCRIPT);
}

std::unique_ptr<Facility> dialog() {
    return std::make_unique<NamedFacility>("dialog", DIALOG_SCRIPT);
}

// Installing this facility checks nothing. The configuration is read when app_updater calls make,
// so a missing section or key shows up there as an error and does not stop the application from
// starting.
std::unique_ptr<Facility> updater(UpdaterOptions) {
    return std::make_unique<UpdaterFacility>(configured_updater);
}

std::unique_ptr<Facility> updater_with_factory(UpdaterFactory factory) {
    return std::make_unique<UpdaterFacility>(std::move(factory));
}

// The first updater facility in the core's list decides the outcome, even when its factory fails;
// later ones are not tried.
Result<std::shared_ptr<Updater>> app_updater(const App& app) {
    for (const auto& facility : app.core().facilities()) {
        if (const auto* updater = dynamic_cast<const UpdaterFacility*>(facility.get())) {
            auto made = updater->make(app);
            // A factory can succeed and still hand back a null pointer. Turning that into an error
            // lets callers use the pointer whenever the result holds a value.
            if (made && !*made) return fail("the updater could not be made");
            return made;
        }
    }
    return fail("the updater facility is not installed");
}

}  // namespace webshell
