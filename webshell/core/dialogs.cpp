// Message dialogs, the opener and the application's paths, through the backend.
#include "app_core.hpp"

namespace webshell {

// The parameter is moved into app_ first, so the body has to read the configuration through app_.
// The product name is the title until title() replaces it.
MessageDialogBuilder::MessageDialogBuilder(App app, std::string message) : app_(std::move(app)) {
    spec_.message = std::move(message);
    spec_.title = app_context(app_).config.product_name;
}

MessageDialogBuilder& MessageDialogBuilder::title(std::string title) {
    spec_.title = std::move(title);
    return *this;
}

MessageDialogBuilder& MessageDialogBuilder::kind(MessageKind kind) {
    spec_.kind = kind;
    return *this;
}

MessageDialogBuilder& MessageDialogBuilder::buttons(std::string first, std::string second) {
    spec_.buttons = {std::move(first), std::move(second)};
    return *this;
}

MessageDialogBuilder& MessageDialogBuilder::parent(std::uintptr_t native_handle) {
    spec_.parent = native_handle;
    return *this;
}

// An error from on_main or the backend comes back as false, so the caller cannot tell it from a
// dialog answered with false. The closure carries its own copy of the spec, which leaves the
// builder unchanged.
bool MessageDialogBuilder::blocking_show() {
    auto& core = app_.core();
    auto chosen =
        core.on_main<bool>([&core, spec = spec_]() -> Result<bool> { return core.backend().show_message(spec); });
    return chosen.value_or(false);
}

MessageDialogBuilder dialog_message(const App& app, std::string message) {
    return MessageDialogBuilder(app, std::move(message));
}

Result<void> opener_open_url(const App& app, const std::string& url) {
    auto& core = app.core();
    // The address is captured by copy, so the closure does not depend on the caller's string; the
    // core is captured by reference and must outlive the call.
    return core.on_main<void>([&core, url] { return core.backend().open(url); });
}

Result<void> opener_open_path(const App& app, const std::string& path) {
    auto& core = app.core();
    return core.on_main<void>([&core, path] { return core.backend().open(path); });
}

// Asks the backend directly, not through on_main as the dialogs and the opener do. The configured
// identifier is what ties the folder to this application.
Result<std::string> path_app_data_dir(const App& app) {
    auto& core = app.core();
    return core.backend().app_data_dir(core.context().config.identifier);
}

Result<std::string> path_app_config_dir(const App& app) {
    auto& core = app.core();
    return core.backend().app_config_dir(core.context().config.identifier);
}

Result<std::string> path_download_dir(const App& app) {
    return app.core().backend().download_dir();
}

}  // namespace webshell
