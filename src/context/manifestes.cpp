/*
 * Builds, from constant tables, the permission manifest of each command group: its default set,
 * plus one permission that allows and one that denies each command. manifestes_permissions() walks
 * MODULES, manifeste() turns one row into a Manifest, and ajouter() files each permission under
 * its own identifier. The dialog and opener groups then receive permissions that no command name
 * yields. Default sets refer to permissions by text alone, so renaming a command means changing
 * both its command table and any default entry that names it.
 */
#include "context/manifestes.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velnaris {

namespace {

using webshell::acl::Manifest;
using webshell::acl::ManifestMap;
using webshell::acl::Permission;
using webshell::acl::PermissionSet;

using Noms = std::span<const std::string_view>;

// A module's commands and its default set. Every command gets its allow-/deny- pair at
// start-up, so the table only names each command once.
struct Module {
    // Becomes the manifest's key in the map. manifeste() also compares it with "dialog" and
    // "opener" to add their extras, so renaming either row would drop those permissions.
    std::string_view nom;
    // A view of one of the static tables below, so a Module owns nothing; it is empty for a group
    // with only a default set.
    Noms commandes;
    Noms defaut;  // members in their stored order
};

// Each entry is another row's name followed by ":default", the identifier that manifeste() gives
// to every set: "core:path:default" means the default set of "core:path". All nine "core:" groups
// are listed; dialog, opener, updater and window-state are not, so this set does not bring them
// in.
constexpr std::string_view CORE_DEFAUT[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default",
};

// Command names keep their underscores because they go unchanged into the permissions' command
// lists; only the identifiers built from them take dashes.
constexpr std::string_view APP[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "shell_version",
    "supports_multiple_windows",
    "version",
};
// Eight of the sixteen commands. Those that hide, show or exit the application, set its theme or
// dock visibility, read its icon or handle data stores are left out, though each still gets its
// own allow- permission.
constexpr std::string_view APP_DEFAUT[] = {
    "allow-version",         "allow-name",
    "allow-shell-version",   "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr std::string_view EVENT[] = {"emit", "emit_to", "listen", "unlisten"};
// Covers the whole group. A command added to the table above does not join the default set until
// its allow- name is written here as well.
constexpr std::string_view EVENT_DEFAUT[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

constexpr std::string_view IMAGE[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view IMAGE_DEFAUT[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                             "allow-size"};

constexpr std::string_view MENU[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// All 22 commands of the group, in an order of its own: the set stores its members as listed here,
// not in the order of the command table.
constexpr std::string_view MENU_DEFAUT[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

constexpr std::string_view PATH[] = {"basename", "dirname",   "extname", "is_absolute",
                                     "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view PATH_DEFAUT[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr std::string_view RESOURCES[] = {"close"};
constexpr std::string_view RESOURCES_DEFAUT[] = {"allow-close"};

constexpr std::string_view TRAY[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
// Also the whole group; "set_icon_with_as_template" above has to appear here in its dashed form,
// "allow-set-icon-with-as-template".
constexpr std::string_view TRAY_DEFAUT[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

constexpr std::string_view WEBVIEW[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Four of the eighteen commands: three that read the web views and the internal devtools toggle.
// Creating, closing, moving or resizing a web view is not part of the default.
constexpr std::string_view WEBVIEW_DEFAUT[] = {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                               "allow-internal-toggle-devtools"};

constexpr std::string_view WINDOW[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_fullscreen_on_monitor",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// Members that read window or monitor state, plus internal-toggle-maximize, the one that changes a
// window. No set- command is included, nor is the separate "toggle_maximize".
constexpr std::string_view WINDOW_DEFAUT[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

constexpr std::string_view DIALOG[] = {"message", "open", "save"};
// "allow-ask" and "allow-confirm" exist too but are not members; "allow-message" already names the
// single command that both of them list.
constexpr std::string_view DIALOG_DEFAUT[] = {"allow-message", "allow-save", "allow-open"};

constexpr std::string_view OPENER[] = {"open_path", "open_url", "reveal_item_in_dir"};
// "allow-default-urls" matches no command: ajouter_extras_opener() creates it, and without that
// step this entry would name a permission the manifest lacks. "open_path" is left out of the
// default.
constexpr std::string_view OPENER_DEFAUT[] = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};

constexpr std::string_view UPDATER[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view UPDATER_DEFAUT[] = {"allow-check", "allow-download", "allow-install",
                                               "allow-download-and-install"};

constexpr std::string_view WINDOW_STATE[] = {"filename", "restore_state", "save_window_state"};
constexpr std::string_view WINDOW_STATE_DEFAUT[] = {"allow-filename", "allow-restore-state", "allow-save-window-state"};

// One row per manifest, fourteen in all. Names must stay distinct, since a repeated one would
// replace the earlier manifest in the map. "core" has no commands, so its manifest holds a default
// set and no permissions.
constexpr Module MODULES[] = {
    {"core", {}, CORE_DEFAUT},
    {"core:app", APP, APP_DEFAUT},
    {"core:event", EVENT, EVENT_DEFAUT},
    {"core:image", IMAGE, IMAGE_DEFAUT},
    {"core:menu", MENU, MENU_DEFAUT},
    {"core:path", PATH, PATH_DEFAUT},
    {"core:resources", RESOURCES, RESOURCES_DEFAUT},
    {"core:tray", TRAY, TRAY_DEFAUT},
    {"core:webview", WEBVIEW, WEBVIEW_DEFAUT},
    {"core:window", WINDOW, WINDOW_DEFAUT},
    {"dialog", DIALOG, DIALOG_DEFAUT},
    {"opener", OPENER, OPENER_DEFAUT},
    {"updater", UPDATER, UPDATER_DEFAUT},
    {"window-state", WINDOW_STATE, WINDOW_STATE_DEFAUT},
};

// The URLs that the opener may hand to the system by default.
constexpr std::string_view URLS_PAR_DEFAUT[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Works on a copy of the same length, so the caller's command name stays as it was: "open_path"
// gives "open-path", and "exit" comes back unchanged.
std::string en_tirets(std::string_view commande) {
    std::string texte(commande);
    for (char& c : texte)
        if (c == '_') c = '-';
    return texte;
}

// Takes its arguments by value and moves them in. The scope is left as constructed; a permission
// that needs one sets it afterwards, as ajouter_extras_opener() does.
Permission permission(std::string identifiant, std::vector<std::string> permis, std::vector<std::string> refuses) {
    Permission p;
    p.identifier = std::move(identifiant);
    p.commands.allow = std::move(permis);
    p.commands.deny = std::move(refuses);
    return p;
}

// An identifier already present is overwritten, so the last permission added under a name wins.
void ajouter(Manifest& manifeste, Permission p) {
    // The key is copied before p is moved into the map, so that it does not depend on an object
    // being emptied in the same call.
    std::string cle = p.identifier;
    manifeste.permissions.insert_or_assign(std::move(cle), std::move(p));
}

// "ask" and "confirm" are shown through the message dialog, so they reach that command.
void ajouter_extras_dialog(Manifest& manifeste) {
    for (std::string_view nom : {"ask", "confirm"}) {
        ajouter(manifeste, permission("allow-" + std::string(nom), {"message"}, {}));
        // The deny half names the shared command as well: "deny-ask" refuses "message" itself,
        // exactly the list that "deny-message" carries, and not just the question form.
        ajouter(manifeste, permission("deny-" + std::string(nom), {}, {"message"}));
    }
}

// Adds a permission that carries only a scope. With both command lists empty it enables nothing by
// itself; in the default set it stands beside "allow-open-url", which names the command.
void ajouter_extras_opener(Manifest& manifeste) {
    Permission p = permission("allow-default-urls", {}, {});
    std::vector<nlohmann::json> permis;
    for (std::string_view url : URLS_PAR_DEFAUT) {
        nlohmann::json entree = nlohmann::json::object();
        // Each pattern becomes an object with a single "url" member, for example
        // {"url":"mailto:*"}, so the scope ends up with four such entries.
        entree["url"] = std::string(url);
        permis.push_back(std::move(entree));
    }
    p.scope.allow = std::move(permis);
    ajouter(manifeste, std::move(p));
}

// Expands one table row. "core:app" has sixteen commands and so gets 32 permissions; "dialog" gets
// 3 x 2 plus 4 extras, ten; "opener" gets 3 x 2 plus 1, seven.
Manifest manifeste(const Module& module) {
    Manifest m;
    // The members are copied into owned strings without being compared with the permissions
    // created below.
    m.default_set = PermissionSet{"default", "", std::vector<std::string>(module.defaut.begin(), module.defaut.end())};
    for (std::string_view commande : module.commandes) {
        const std::string suffixe = en_tirets(commande);
        // Identifier and command differ in spelling: "set_app_theme" yields "allow-set-app-theme",
        // whose allow list holds "set_app_theme". Passing the suffix as the command would name one
        // that the table does not have.
        ajouter(m, permission("allow-" + suffixe, {std::string(commande)}, {}));
        ajouter(m, permission("deny-" + suffixe, {}, {std::string(commande)}));
    }
    // The extras come after the loop, so on a clash of identifiers they would replace the
    // generated permission.
    if (module.nom == "dialog") ajouter_extras_dialog(m);
    if (module.nom == "opener") ajouter_extras_opener(m);
    return m;
}

}  // namespace

// Builds a new map on each call; it owns all its strings, so the caller may change it without
// touching the tables.
ManifestMap manifestes_permissions() {
    ManifestMap carte;
    for (const Module& module : MODULES) carte.insert_or_assign(std::string(module.nom), manifeste(module));
    return carte;
}

}  // namespace velnaris
