// The page side of the shell: its page scripts and the page→native message bridge.
//
// The message handler lives in a script world of its own, reached only through a relay that
// runs in the top frame of that world: frames of other sites cannot post to it, so the web
// view's URL is the sender's. The page's script and the relay meet through DOM events.
#include <utility>

#include "gtk_private.hpp"

namespace webshell::gtk {
namespace {

constexpr const char* BRIDGE_WORLD = "webshell-bridge";
constexpr const char* HANDLER_NAME = "webshell";

// Answers are JSON texts ({"ok":…,"value"|"error":…}); null means the shell sends none, and
// the page's promise then stays pending.
constexpr const char* RELAY_SCRIPT = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.webshell;
  if (!handler) return;
  window.addEventListener("webshell:invoke", function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    var message;
    try { message = JSON.parse(text); } catch (e) { return; }
    if (message === null || typeof message !== "object") return;
    var id = message.id;
    // Read in this world, where the page cannot forge it: the document that really sent it.
    message.sender = location.href;
    handler.postMessage(JSON.stringify(message)).then(function (answer) {
      if (typeof answer !== "string") return;
      var reply = JSON.parse(answer);
      reply.id = id;
      window.dispatchEvent(new CustomEvent("webshell:reply", { detail: JSON.stringify(reply) }));
    }, function () {});
  });
})();)JS";

// What the bridge keeps per web view: the URL of the page that the view has committed.
// A load that has started but not committed leaves the old page in place, still able to
// post, so its URL stays the sender's until the commit.
struct ViewState {
    std::string committed_uri;
};

constexpr const char* VIEW_STATE_KEY = "webshell-bridge-state";

ViewState* view_state(WebKitWebView* view) {
    return static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), VIEW_STATE_KEY));
}

std::string view_uri(WebKitWebView* view) {
    const gchar* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    guarded("bridge load-changed", [&] {
        ViewState* state = view_state(view);
        if (state && event == WEBKIT_LOAD_COMMITTED) state->committed_uri = view_uri(view);
    });
}

bool same_origin(const std::string& a, const std::string& b) {
    auto ua = Url::parse(a), ub = Url::parse(b);
    return ua && ub && ua->host() && ua->scheme() == ub->scheme() && ua->host() == ub->host() &&
           ua->port() == ub->port();
}

// Same-document changes (history.pushState, fragments) move the URL without a load; they
// never leave the origin, while a load about to replace the page may.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    guarded("bridge notify::uri", [&] {
        ViewState* state = view_state(view);
        if (!state) return;
        auto uri = view_uri(view);
        if (same_origin(uri, state->committed_uri)) state->committed_uri = std::move(uri);
    });
}

// One page message waiting for the shell's answer. Unanswered when dropped, it tells the
// relay that no answer will come.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (!answered_) send(nullptr);
    }

    void answer(const Result<nlohmann::json>& result) {
        if (answered_) return;
        nlohmann::json reply = result ? nlohmann::json{{"ok", true}, {"value", *result}}
                                      : nlohmann::json{{"ok", false}, {"error", result.error().display()}};
        auto text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        send(text.c_str());
    }

private:
    void send(const char* text) {
        answered_ = true;
        g_autoptr(JSCValue) value =
            text ? jsc_value_new_string(context_.get(), text) : jsc_value_new_null(context_.get());
        webkit_script_message_reply_return_value(reply_.get(), value);
    }

    struct ReplyUnref {
        void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
    };
    std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
    GObjectPtr<JSCContext> context_;
    bool answered_ = false;
};

// The handler's user data: the view it serves, weakly, since the content manager may
// outlive it.
struct HandlerSource {
    GWeakRef view;
};

std::optional<InvokeRequest> read_message(JSCValue* value, const NativeWindow& window, const ViewState& state) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    g_autofree gchar* text = jsc_value_to_string(value);
    auto message = nlohmann::json::parse(text ? text : "", nullptr, false);
    if (!message.is_object()) return std::nullopt;
    auto string_field = [&](const char* name) -> std::optional<std::string> {
        auto found = message.find(name);
        if (found == message.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    // A window that a page opened shares its opener's content manager, so its messages arrive
    // here as the opener's: only a sender of the committed page's origin speaks for this view.
    // A page without one (about:, data:, blob:) speaks for it only under its own whole URL.
    auto sender = string_field("sender");
    if (!sender || !(same_origin(*sender, state.committed_uri) || *sender == state.committed_uri)) return std::nullopt;
    auto key = string_field("key");
    auto command = string_field("cmd");
    if (!key || !command) return std::nullopt;
    InvokeRequest request;
    request.window_label = window.label;
    request.webview_label = window.label;
    request.page_url = state.committed_uri;
    request.key = std::move(*key);
    request.command = std::move(*command);
    auto payload = message.find("payload");
    request.payload = payload == message.end() ? nlohmann::json::object() : *payload;
    return request;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    guarded("page message", [&] {
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        g_autoptr(WebKitWebView) view =
            static_cast<WebKitWebView*>(g_weak_ref_get(&static_cast<HandlerSource*>(data)->view));
        if (!view) return;
        NativeWindow* window = native_window_of_view(view);
        ViewState* state = view_state(view);
        std::optional<InvokeRequest> request;
        if (window && state && window->backend && !window->label.empty())
            request = read_message(value, *window, *state);
        if (request)
            window->backend->events().invoke(std::move(*request), [pending](Result<nlohmann::json> result) {
                guarded("page message answer", [&] { pending->answer(result); });
            });
    });
    return TRUE;
}

}  // namespace

void add_user_script(WebKitUserContentManager* manager, const InitScript& script) {
    g_autoptr(WebKitUserScript) user_script =
        webkit_user_script_new(script.source.c_str(),
                               script.frames == ScriptFrames::MainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                                            : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
}

void attach_bridge(NativeWindow& window, BackendEvents&, const std::vector<InitScript>& page_scripts) {
    g_object_set_data_full(G_OBJECT(window.view), VIEW_STATE_KEY, new ViewState,
                           [](gpointer state) { delete static_cast<ViewState*>(state); });
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window.view, "notify::uri", G_CALLBACK(on_uri_changed), nullptr);

    auto* source = new HandlerSource;
    g_weak_ref_init(&source->view, window.view);
    std::string signal = std::string("script-message-with-reply-received::") + HANDLER_NAME;
    // Connected before the handler is registered, so that no message can miss it.
    g_signal_connect_data(
        window.content_manager, signal.c_str(), G_CALLBACK(on_script_message), source,
        [](gpointer data, GClosure*) {
            auto* s = static_cast<HandlerSource*>(data);
            g_weak_ref_clear(&s->view);
            delete s;
        },
        GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(window.content_manager, HANDLER_NAME,
                                                                           BRIDGE_WORLD);
    g_autoptr(WebKitUserScript) relay =
        webkit_user_script_new_for_world(RELAY_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(window.content_manager, relay);

    for (const auto& script : page_scripts) add_user_script(window.content_manager, script);
}

}  // namespace webshell::gtk
