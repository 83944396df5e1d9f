// Loaded by WebKit into every web process of the application. On the UI process's request it
// has the page's JavaScript heap collected at once, so that large values a script has let go
// of (a file handed over as Base64 is tens of MiB) leave the process instead of waiting for
// allocations that an idle page never makes.
#include <dlfcn.h>

#include <cstring>

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include "../web_extension.hpp"

namespace {

using Collect = void (*)(JSContextRef);

// JSGarbageCollect only hints, and in an idle page the hint leads to nothing. The library
// exports a synchronous full collection that its public headers do not declare; it is looked
// up rather than linked, so that a library without it still loads us and falls back to the hint.
Collect full_collection() {
    static const Collect found = [] {
        void* symbol = ::dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        return symbol ? reinterpret_cast<Collect>(symbol) : &JSGarbageCollect;
    }();
    return found;
}

gboolean message_received(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), webshell::gtk::COLLECT_GARBAGE_MESSAGE) != 0) return FALSE;
    // One heap serves every frame of the process: the main frame's context reaches it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) full_collection()(context);
    return TRUE;
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(message_received), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
}
