// The bridge between pages and the shell: the page scripts that send messages, and the
// routing of each message through the key check, the access check and the shell's commands.
#include <sodium.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string_view>

#include "app_core.hpp"
#include "webshell/acl.hpp"

namespace webshell::detail {
namespace {

// The invocation key of one application, made when its first page script is asked for.
struct BridgeKey {
    std::string text;
};

std::string random_key() {
    unsigned char bytes[16];
    if (sodium_init() < 0) {
        // Without libsodium's generator the kernel's is read directly.
        std::FILE* source = std::fopen("/dev/urandom", "rb");
        if (source == nullptr || std::fread(bytes, 1, sizeof bytes, source) != sizeof bytes) std::abort();
        std::fclose(source);
    } else {
        randombytes_buf(bytes, sizeof bytes);
    }
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// The page's side of the bridge. `__SHELL__.invoke(cmd, args)` posts {key, cmd, payload} as
// a DOM event for the backend's transport and returns a promise that the reply event with the
// same id settles; a message the shell does not answer leaves its promise pending.
std::string invoke_script(const std::string& key) {
    return R"JS((function () {
  if (window.__SHELL__) return;
  var key = ")JS" +
           key + R"JS(";
  var pending = new Map();
  var next = 1;
  window.addEventListener("webshell:reply", function (event) {
    var reply;
    try { reply = JSON.parse(event.detail); } catch (e) { return; }
    var entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value); else entry.reject(new Error(reply.error));
  });
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      var payload = args === undefined ? {} : args;
      var message;
      try {
        message = JSON.stringify({ id: id, key: key, cmd: String(cmd), payload: payload });
      } catch (e) {
        reject(e);
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      window.dispatchEvent(new CustomEvent("webshell:invoke", { detail: message }));
    });
  }
  Object.defineProperty(window, "__SHELL__", { value: Object.freeze({ invoke: invoke }) });
})();)JS";
}

// Presses on an element marked with the drag-region attribute move the window; a double
// press toggles it maximised. An empty value marks the element itself, not its content.
constexpr std::string_view DRAG_REGION_SCRIPT = R"JS((function () {
  var attribute = "data-webshell-drag-region";
  window.addEventListener("mousedown", function (event) {
    var target = event.target;
    if (event.button !== 0 || !target || !target.hasAttribute || !target.hasAttribute(attribute)) return;
    var command = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    if (event.detail > 2) return;
    event.preventDefault();
    window.__SHELL__.invoke(command, {}).catch(function () {});
  });
})();)JS";

// The page's print function goes through the bridge, as the platform's web view has no
// print of its own for pages; the answer is the command's promise.
constexpr std::string_view PRINT_SCRIPT = R"JS((function () {
  if (!window.__SHELL__) return;
  window.print = function () {
    return window.__SHELL__.invoke("plugin:webview|print", {});
  };
})();)JS";

// ---- Commands ------------------------------------------------------------------------

nlohmann::json to_json(PhysicalSize size) {
    return {{"width", size.width}, {"height", size.height}};
}
nlohmann::json to_json(PhysicalPosition position) {
    return {{"x", position.x}, {"y", position.y}};
}
nlohmann::json to_json(Theme theme) {
    return theme == Theme::Dark ? "dark" : "light";
}
nlohmann::json to_json(const Monitor& m) {
    return {{"name", m.name},
            {"position", to_json(m.position)},
            {"size", to_json(m.size)},
            {"workArea", {{"position", to_json(m.work_position)}, {"size", to_json(m.work_size)}}},
            {"scaleFactor", m.scale_factor}};
}
nlohmann::json to_json(const std::optional<Monitor>& m) {
    return m ? to_json(*m) : nlohmann::json(nullptr);
}
nlohmann::json to_json(const std::vector<Monitor>& monitors) {
    auto list = nlohmann::json::array();
    for (const auto& m : monitors) list.push_back(to_json(m));
    return list;
}
template <class T>
nlohmann::json to_json(const T& value) requires(std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return value;
}

template <class T>
Result<nlohmann::json> answer(Result<T> result) {
    if (!result) return std::unexpected(result.error());
    return to_json(*result);
}
Result<nlohmann::json> done(Result<void> result) {
    if (!result) return std::unexpected(result.error());
    return nlohmann::json(nullptr);
}

struct Call {
    AppCore& core;
    const InvokeRequest& request;
    WindowBackend& window;
};

using Command = std::function<Result<nlohmann::json>(const Call&)>;

Result<nlohmann::json> toggle_maximize(const Call& call) {
    auto maximized = call.window.is_maximized();
    if (!maximized) return std::unexpected(maximized.error());
    return done(*maximized ? call.window.unmaximize() : call.window.maximize());
}

const std::map<std::string, Command, std::less<>>& commands() {
    static const std::map<std::string, Command, std::less<>> table = {
        {"plugin:window|start_dragging", [](const Call& c) { return done(c.window.start_dragging()); }},
        {"plugin:window|internal_toggle_maximize", toggle_maximize},
        {"plugin:window|is_maximized", [](const Call& c) { return answer(c.window.is_maximized()); }},
        {"plugin:window|is_minimized", [](const Call& c) { return answer(c.window.is_minimized()); }},
        {"plugin:window|is_visible", [](const Call& c) { return answer(c.window.is_visible()); }},
        {"plugin:window|is_decorated", [](const Call& c) { return answer(c.window.is_decorated()); }},
        {"plugin:window|is_fullscreen", [](const Call& c) { return answer(c.window.is_fullscreen()); }},
        {"plugin:window|is_focused", [](const Call& c) { return answer(c.window.is_focused()); }},
        {"plugin:window|title", [](const Call& c) { return answer(c.window.title()); }},
        {"plugin:window|theme", [](const Call& c) { return answer(c.window.theme()); }},
        {"plugin:window|scale_factor", [](const Call& c) { return answer(c.window.scale_factor()); }},
        {"plugin:window|inner_size", [](const Call& c) { return answer(c.window.inner_size()); }},
        {"plugin:window|outer_size", [](const Call& c) { return answer(c.window.outer_size()); }},
        {"plugin:window|inner_position", [](const Call& c) { return answer(c.window.inner_position()); }},
        {"plugin:window|outer_position", [](const Call& c) { return answer(c.window.outer_position()); }},
        {"plugin:window|current_monitor", [](const Call& c) { return answer(c.window.current_monitor()); }},
        {"plugin:window|available_monitors", [](const Call& c) { return answer(c.window.available_monitors()); }},
        {"plugin:window|get_all_windows",
         [](const Call& c) -> Result<nlohmann::json> {
             auto labels = nlohmann::json::array();
             for (const auto& slot : c.core.windows()) labels.push_back(slot->label);
             return labels;
         }},
        {"plugin:app|name",
         [](const Call& c) -> Result<nlohmann::json> { return c.core.context().config.product_name; }},
        {"plugin:app|version", [](const Call& c) -> Result<nlohmann::json> { return c.core.context().config.version; }},
        {"plugin:app|identifier",
         [](const Call& c) -> Result<nlohmann::json> { return c.core.context().config.identifier; }},
    };
    return table;
}

// ---- Origins -------------------------------------------------------------------------

// Judged by the web view's own URL: the shell's local pages are those it serves itself,
// under its own scheme and host (the windows' start pages among them); every other page is
// remote, the shell's host name under another scheme included, since anyone on the machine
// can serve that name over loopback.
acl::MessageOrigin classify(const AppCore& core, const std::string& page_url) {
    auto url = Url::parse(page_url);
    if (url && url->host() && url->scheme() == local_scheme_for(core.context().config.main_binary_name) &&
        *url->host() == "localhost")
        return {acl::MessageOrigin::Kind::Local, {}};
    acl::MessageOrigin remote{acl::MessageOrigin::Kind::Remote, {}};
    if (url) remote.url = std::move(*url);
    return remote;
}

}  // namespace

const std::string& bridge_invoke_key(AppCore& core) {
    if (auto found = core.state().find(typeid(BridgeKey))) return static_cast<BridgeKey*>(found.get())->text;
    core.state().manage(typeid(BridgeKey), "webshell bridge key", std::make_shared<BridgeKey>(BridgeKey{random_key()}));
    return static_cast<BridgeKey*>(core.state().find(typeid(BridgeKey)).get())->text;
}

std::vector<InitScript> bridge_page_scripts(AppCore& core) {
    return {{invoke_script(bridge_invoke_key(core)), ScriptFrames::MainFrameOnly},
            {std::string(DRAG_REGION_SCRIPT), ScriptFrames::MainFrameOnly},
            {std::string(PRINT_SCRIPT), ScriptFrames::MainFrameOnly}};
}

void bridge_invoke(AppCore& core, InvokeRequest request, InvokeReply reply) {
    const std::string& key = bridge_invoke_key(core);
    if (request.key != key) {
        // The expected key stays out of the message: it is this launch's secret.
        std::fprintf(stderr,
                     "webshell: dropped a page message for %s: its invocation key \"%s\" is not this launch's\n",
                     request.command.c_str(), request.key.c_str());
        return;
    }
    auto respond = [&reply](Result<nlohmann::json> result) {
        if (reply) reply(std::move(result));
    };

    const auto origin = classify(core, request.page_url);
    const bool plugin = request.command.starts_with("plugin:");
    // The program declares no commands of its own: a local page's other calls find nothing.
    if (!plugin && origin.kind == acl::MessageOrigin::Kind::Local)
        return respond(fail("Command " + request.command + " not found"));

    auto rules = core.context().authority.resolve(request.command, request.window_label, request.webview_label, origin);
    if (!rules) return respond(fail(acl::refusal_text(request.command)));
    if (!plugin) return respond(fail("Command " + request.command + " not found"));

    auto command = commands().find(request.command);
    if (command == commands().end())
        return respond(fail("command " + request.command + " is not available in this shell"));
    auto slot = core.find_window(request.window_label);
    if (!slot || !slot->backend) return respond(fail("window " + request.window_label + " not found"));
    respond(call_guarded<nlohmann::json>([&] { return command->second(Call{core, request, *slot->backend}); }));
}

}  // namespace webshell::detail
