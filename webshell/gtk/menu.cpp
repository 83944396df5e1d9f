// The application's menu bar: a GMenuModel shown by every GtkApplicationWindow, with one
// application action per item.
#include <map>

#include "gtk_private.hpp"

namespace webshell::gtk {

namespace {

// GDK key names of the keys that accelerator texts spell as symbols or words.
std::string key_name(std::string_view key) {
    // The names on the left are lower case because the text is lowered before the lookup; an entry
    // with a capital there would not be found. The right side has to be spelled as GDK spells it,
    // capitals included.
    static const std::map<std::string, std::string, std::less<>> NAMES = {
        {"=", "equal"},
        {"-", "minus"},
        {"+", "plus"},
        {",", "comma"},
        {".", "period"},
        {"/", "slash"},
        {"\\", "backslash"},
        {";", "semicolon"},
        {"'", "apostrophe"},
        {"`", "grave"},
        {"[", "bracketleft"},
        {"]", "bracketright"},
        {"space", "space"},
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"arrowup", "Up"},
        {"arrowdown", "Down"},
        {"arrowleft", "Left"},
        {"arrowright", "Right"},
    };
    std::string lower(key);
    // The ASCII conversion ignores the locale and leaves the bytes of multi-byte UTF-8 characters
    // as they are.
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    if (auto it = NAMES.find(lower); it != NAMES.end()) return it->second;
    // GDK's key names are case-sensitive: "f11" has to become "F11". Just the second character is
    // checked, so a text such as "f1x" turns into "F1x" and is left for gtk_accelerator_parse to
    // refuse.
    if (lower.size() >= 2 && lower[0] == 'f' && g_ascii_isdigit(lower[1])) return "F" + lower.substr(1);
    if (lower.size() == 1) return lower;
    // Any other text keeps its own spelling, so an exact GDK name such as "KP_Add" passes through
    // unchanged.
    return std::string(key);
}

// The GTK spelling of an accelerator ("<Primary><Shift>q"), or none when GTK cannot read it.
std::optional<std::string> gtk_accelerator(const Accelerator& accel) {
    // Modifiers come first, each in angle brackets, then the key name: primary with "=" gives
    // "<Primary>equal", and primary and shift with "Q" give "<Primary><Shift>q".
    std::string text;
    if (accel.primary) text += "<Primary>";
    if (accel.shift) text += "<Shift>";
    if (accel.alt) text += "<Alt>";
    if (accel.super) text += "<Super>";
    text += key_name(accel.key);
    guint key = 0;
    GdkModifierType mods{};
    // The parse serves as a check. GTK reports a text that it cannot read by setting the key to 0,
    // and the parsed key and modifiers are not used further: callers get the text itself.
    gtk_accelerator_parse(text.c_str(), &key, &mods);
    if (key == 0) return std::nullopt;
    return text;
}

// How a predefined item maps onto an application action. The strings are literals, so the struct
// can be copied and kept without owning anything.
struct Standard {
    // The name without its "app." prefix, which set_menu adds where GTK wants the detailed name.
    // It must not look like "menu-1", the form that set_menu gives to custom items.
    const char* action;
    const char* accel;  // null: none
    // Edit keys stay with the web view, which handles them natively inside text fields;
    // the menu only shows them.
    bool shown_only;
};

// Each kind needs an action name of its own. set_menu registers the first action of a name and
// lets later items share it, so two kinds under one name would both run whichever came first in
// the menu.
Standard standard_for(PredefinedItem kind) {
    switch (kind) {
        case PredefinedItem::About:
            return {"about", nullptr, false};
        case PredefinedItem::Hide:
            return {"hide", nullptr, false};
        case PredefinedItem::HideOthers:
            return {"hide-others", nullptr, false};
        case PredefinedItem::ShowAll:
            return {"show-all", nullptr, false};
        case PredefinedItem::Quit:
            return {"quit", "<Primary>q", false};
        case PredefinedItem::Undo:
            return {"undo", "<Primary>z", true};
        case PredefinedItem::Redo:
            return {"redo", "<Primary><Shift>z", true};
        case PredefinedItem::Cut:
            return {"cut", "<Primary>x", true};
        case PredefinedItem::Copy:
            return {"copy", "<Primary>c", true};
        case PredefinedItem::Paste:
            return {"paste", "<Primary>v", true};
        case PredefinedItem::SelectAll:
            return {"select-all", "<Primary>a", true};
        case PredefinedItem::CloseWindow:
            return {"close-window", "<Primary>w", false};
        case PredefinedItem::Minimize:
            return {"minimize", "<Primary>m", false};
        case PredefinedItem::Maximize:
            return {"maximize", nullptr, false};
        case PredefinedItem::Fullscreen:
            return {"fullscreen", "F11", false};
    }
    // Reached just by a value that none of the cases names.
    return {"about", nullptr, false};
}

// The text for a predefined item that came with an empty label; set_menu asks for it in that case
// and otherwise keeps the item's own label.
const char* default_label(PredefinedItem kind) {
    switch (kind) {
        case PredefinedItem::About:
            return "About";
        case PredefinedItem::Hide:
            return "Hide";
        case PredefinedItem::HideOthers:
            return "Hide Others";
        case PredefinedItem::ShowAll:
            return "Show All";
        case PredefinedItem::Quit:
            return "Quit";
        case PredefinedItem::Undo:
            return "Undo";
        case PredefinedItem::Redo:
            return "Redo";
        case PredefinedItem::Cut:
            return "Cut";
        case PredefinedItem::Copy:
            return "Copy";
        case PredefinedItem::Paste:
            return "Paste";
        case PredefinedItem::SelectAll:
            return "Select All";
        case PredefinedItem::CloseWindow:
            return "Close Window";
        case PredefinedItem::Minimize:
            return "Minimize";
        case PredefinedItem::Maximize:
            return "Zoom";
        case PredefinedItem::Fullscreen:
            return "Toggle Full Screen";
    }
    return "";
}

// What an action's handler needs when it fires. The item is a copy, because the Menu given to
// set_menu may be gone by then; the backend is a plain pointer and has to outlive the action. The
// signal connection owns the object and deletes it.
struct ItemAction {
    GtkBackend* backend = nullptr;
    MenuItem item;
};

// Shows the dialog and returns at once, without a nested loop: the dialog lives on until its
// "response" signal destroys it.
void show_about(GtkBackend& backend, const MenuItem& item) {
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    // An item without metadata gives an empty set, and each field that is absent leaves GTK's own
    // default in place.
    const AboutMetadata meta = item.about.value_or(AboutMetadata{});
    if (meta.name) gtk_about_dialog_set_program_name(about, meta.name->c_str());
    if (meta.version) gtk_about_dialog_set_version(about, meta.version->c_str());
    if (meta.copyright) gtk_about_dialog_set_copyright(about, meta.copyright->c_str());
    if (meta.comments) gtk_about_dialog_set_comments(about, meta.comments->c_str());
    if (meta.license) gtk_about_dialog_set_license(about, meta.license->c_str());
    if (meta.website) gtk_about_dialog_set_website(about, meta.website->c_str());
    if (!meta.authors.empty()) {
        // GTK wants a null-terminated array of C strings, hence the one extra slot. The pointers
        // borrow from `meta`, which is enough because GTK copies the strings during the call.
        std::vector<const char*> authors;
        authors.reserve(meta.authors.size() + 1);
        for (const auto& a : meta.authors) authors.push_back(a.c_str());
        authors.push_back(nullptr);
        gtk_about_dialog_set_authors(about, authors.data());
    }
    // With none of our windows active, the dialog is shown without a parent.
    if (NativeWindow* parent = backend.active_window(); parent && parent->window)
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent->window));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Closing the dialog by its title bar is a response too, so this one connection covers each
    // way of dismissing it. Without it the dialog would stay open.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// Sends an editing command to the page of the active window, where it acts on the focused field or
// selection. It does nothing when no window of ours is active or its view is gone.
void edit(GtkBackend& backend, const char* command) {
    if (NativeWindow* w = backend.active_window(); w && w->view)
        webkit_web_view_execute_editing_command(w->view, command);
}

// The active window is looked up when the item is chosen, so one action serves whichever window
// has the focus. `window` is null when there is none, and each case that needs it checks; About
// and Quit work without one.
void activate_predefined(GtkBackend& backend, const MenuItem& item) {
    NativeWindow* active = backend.active_window();
    GtkWindow* window = active && active->window ? GTK_WINDOW(active->window) : nullptr;
    switch (item.predefined) {
        case PredefinedItem::About:
            return show_about(backend, item);
        case PredefinedItem::Hide:
        case PredefinedItem::Minimize:
            // Hiding is carried out as minimizing, so the user can still bring the window back
            // from the desktop.
            if (window) gtk_window_iconify(window);
            return;
        case PredefinedItem::HideOthers:
        case PredefinedItem::ShowAll:
            return;  // no such notion among X11 applications
        case PredefinedItem::Quit:
            // A request to the core, which decides what follows; nothing is closed here.
            return backend.events().quit_requested();
        case PredefinedItem::Undo:
            return edit(backend, WEBKIT_EDITING_COMMAND_UNDO);
        case PredefinedItem::Redo:
            return edit(backend, WEBKIT_EDITING_COMMAND_REDO);
        case PredefinedItem::Cut:
            return edit(backend, WEBKIT_EDITING_COMMAND_CUT);
        case PredefinedItem::Copy:
            return edit(backend, WEBKIT_EDITING_COMMAND_COPY);
        case PredefinedItem::Paste:
            return edit(backend, WEBKIT_EDITING_COMMAND_PASTE);
        case PredefinedItem::SelectAll:
            return edit(backend, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        case PredefinedItem::CloseWindow:
            // Goes through delete-event, hence through the core's close path.
            if (window) gtk_window_close(window);
            return;
        case PredefinedItem::Maximize:
            if (window) {
                // One item works both ways: it restores a maximized window and maximizes any
                // other.
                if (gtk_window_is_maximized(window))
                    gtk_window_unmaximize(window);
                else
                    gtk_window_maximize(window);
            }
            return;
        case PredefinedItem::Fullscreen:
            if (window) {
                // GTK 3 offers no query for full screen, so the state is read from the GDK window.
                // That is null until the window is realized, and such a window counts as not being
                // full screen.
                GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
                if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
                    gtk_window_unfullscreen(window);
                else
                    gtk_window_fullscreen(window);
            }
            return;
    }
}

// Runs for each action of the menu bar. `data` is the ItemAction made in set_menu, and the signal
// connection keeps its ownership.
void on_activate(GSimpleAction*, GVariant*, gpointer data) {
    guarded("menu", [&] {
        auto& action = *static_cast<ItemAction*>(data);
        // Once the process is exiting, a late activation must not reach the core.
        if (action.backend->exiting()) return;
        // The core knows a custom item by its id; the generated action name stays inside the
        // backend.
        if (action.item.kind == MenuItem::Kind::Custom)
            action.backend->events().menu_event(action.item.id);
        else
            activate_predefined(*action.backend, action.item);
    });
}

}  // namespace

// Replaces the whole menu: first the actions and shortcuts of the previous call go, then the bar
// is filled again and new actions are registered. It can be called repeatedly, but not before the
// application object exists.
Result<void> GtkBackend::set_menu(const Menu& menu) {
    if (!app_) return fail("the event loop does not exist");
    GActionMap* actions = G_ACTION_MAP(app_.get());
    for (const auto& name : menu_actions_) {
        g_action_map_remove_action(actions, name.c_str());
        const char* none[] = {nullptr};
        // The application keeps shortcuts by action name, apart from the actions themselves. An
        // empty list drops them; otherwise a key of the old menu would stay bound to a name that
        // the new menu may use for another item.
        gtk_application_set_accels_for_action(app_.get(), ("app." + name).c_str(), none);
    }
    // The list must be empty before the loop below adds the new names, or the next call would go
    // through stale ones.
    menu_actions_.clear();

    // Windows keep showing the model they were given first: the bar is one GMenu whose
    // content is replaced, which they follow.
    if (!menubar_) {
        // The backend holds its own reference beside the application's, so that later calls can
        // refill this same model.
        menubar_.reset(g_menu_new());
        gtk_application_set_menubar(app_.get(), G_MENU_MODEL(menubar_.get()));
    }
    GMenu* bar = menubar_.get();
    g_menu_remove_all(bar);
    // Counts on across the submenus, so that custom names stay unique within one menu: two in the
    // first submenu are "menu-1" and "menu-2", and the next submenu begins with "menu-3". Starting
    // again at each call is fine, as the old actions are gone by now.
    int custom = 0;
    for (const auto& submenu : menu.submenus) {
        g_autoptr(GMenu) sub = g_menu_new();
        GObjectPtr<GMenu> section{g_menu_new()};
        // A separator is expressed as a border between two sections, which GTK draws as a line.
        // Empty sections are left out, so separators at the start, at the end or side by side add
        // nothing: Undo, separator, separator, Cut gives two sections.
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
                g_menu_append_section(sub, nullptr, G_MENU_MODEL(section.get()));
            // The submenu holds its own reference on an appended section, so a fresh one can take
            // its place here.
            section.reset(g_menu_new());
        };
        for (const auto& item : submenu.items) {
            if (item.kind == MenuItem::Kind::Separator) {
                close_section();
                continue;
            }
            std::string name;
            std::optional<std::string> accel;
            bool shown_only = false;
            if (item.kind == MenuItem::Kind::Custom) {
                // Named by the counter rather than by the item's id, so two custom items with the
                // same id still get an action each.
                name = "menu-" + std::to_string(++custom);
                // An accelerator that GTK cannot read leaves the item in the menu without a
                // shortcut.
                if (item.accelerator) accel = gtk_accelerator(*item.accelerator);
            } else {
                Standard standard = standard_for(item.predefined);
                name = standard.action;
                if (standard.accel) accel = standard.accel;
                shown_only = standard.shown_only;
            }
            // An empty label on a custom item stays empty; the default text is for predefined
            // items. The conditional yields a temporary string, which the reference keeps alive
            // until the end of the loop's body.
            const std::string& label = item.label.empty() && item.kind == MenuItem::Kind::Predefined
                                           ? std::string(default_label(item.predefined))
                                           : item.label;
            g_autoptr(GMenuItem) entry = g_menu_item_new(label.c_str(), ("app." + name).c_str());
            // This attribute has the shortcut's text drawn beside the label without binding the
            // key, so Ctrl+C still reaches the web view.
            if (accel && shown_only) g_menu_item_set_attribute(entry, "accel", "s", accel->c_str());
            g_menu_append_item(section.get(), entry);

            // Two items of one predefined kind share its action.
            if (g_action_map_lookup_action(actions, name.c_str())) continue;
            g_autoptr(GSimpleAction) action = g_simple_action_new(name.c_str(), nullptr);
            // A disabled submenu disables each action made for it. Where items share an action,
            // the first one decides.
            g_simple_action_set_enabled(action, item.enabled && submenu.enabled);
            // GLib calls the deleter when the connection goes, which happens when the action is
            // destroyed; removing the old actions at the top of this method thereby frees their
            // ItemActions.
            g_signal_connect_data(
                action, "activate", G_CALLBACK(on_activate), new ItemAction{this, item},
                [](gpointer p, GClosure*) { delete static_cast<ItemAction*>(p); }, GConnectFlags{});
            g_action_map_add_action(actions, G_ACTION(action));
            // Remembered so that the next call can remove the action and its shortcut.
            menu_actions_.push_back(name);
            if (accel && !shown_only) {
                const char* accels[] = {accel->c_str(), nullptr};
                gtk_application_set_accels_for_action(app_.get(), ("app." + name).c_str(), accels);
            }
        }
        // The items after the last separator are still waiting in `section`; without this call
        // they would be lost.
        close_section();
        g_menu_append_submenu(bar, submenu.label.c_str(), G_MENU_MODEL(sub));
    }
    return {};
}

// Builds an ordinary Menu of predefined items and passes it through set_menu, so it replaces an
// earlier menu by the same rules. For the product "Notes", the first submenu is "Notes" and holds
// "Quit Notes".
Result<void> GtkBackend::set_default_menu(const std::string& product_name) {
    auto predefined = [](PredefinedItem kind, std::string label) {
        MenuItem item;
        item.kind = MenuItem::Kind::Predefined;
        item.predefined = kind;
        item.label = std::move(label);
        return item;
    };
    // A default-constructed MenuItem serves as the separator, so this depends on the default kind
    // that MenuItem declares.
    MenuItem separator;
    Menu menu;
    menu.submenus.push_back({product_name, true, {predefined(PredefinedItem::Quit, "Quit " + product_name)}});
    menu.submenus.push_back(
        {"Edit",
         true,
         {predefined(PredefinedItem::Undo, "Undo"), predefined(PredefinedItem::Redo, "Redo"), separator,
          predefined(PredefinedItem::Cut, "Cut"), predefined(PredefinedItem::Copy, "Copy"),
          predefined(PredefinedItem::Paste, "Paste"), predefined(PredefinedItem::SelectAll, "Select All")}});
    menu.submenus.push_back(
        {"Window",
         true,
         {predefined(PredefinedItem::Minimize, "Minimize"), predefined(PredefinedItem::CloseWindow, "Close Window")}});
    return set_menu(menu);
}

}  // namespace webshell::gtk
