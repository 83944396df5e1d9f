// The page side of the shell: its page scripts and the page→native message bridge.
#include "gtk_private.hpp"

namespace webshell::gtk {

void add_user_script(WebKitUserContentManager* manager, const InitScript& script) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.source.c_str(),
                               script.frames == ScriptFrames::MainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                                            : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
}

void attach_bridge(NativeWindow& window, BackendEvents&, const std::vector<InitScript>& page_scripts) {
    for (const auto& script : page_scripts) add_user_script(window.content_manager, script);
}

}  // namespace webshell::gtk
