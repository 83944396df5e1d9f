// The application menu: items, shortcuts, submenus.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/app_handle.hpp"
#include "webshell/error.hpp"

namespace webshell {

// Models the application menu as plain values and declares the functions that assemble it from the
// bottom up. Items go into a submenu, submenus into a menu, and app_set_menu takes the finished
// menu. Each step returns a Result, so a caller has to unwrap one level before passing it to the
// next.
enum class PredefinedItem {
    About,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    CloseWindow,
    Minimize,
    Maximize,
    Fullscreen,
};

struct AboutMetadata {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> short_version;
    std::optional<std::string> copyright;
    std::vector<std::string> authors;
    std::optional<std::string> comments;
    std::optional<std::string> license;
    std::optional<std::string> website;
    std::optional<std::string> credits;
};

// Equality compares the flags and the exact key text, so keys "q" and "Q" count as different
// shortcuts.
struct Accelerator {
    bool primary = false;  // Ctrl on Linux, Command on macOS ("CmdOrCtrl")
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;  // "q", "0", "=", "-", "F11", ...
    bool operator==(const Accelerator&) const = default;
    static Result<Accelerator> parse(std::string_view text);  // "CmdOrCtrl+Shift+Q"
};

// Check kind before reading the other fields: a default item is a Separator, yet its predefined
// field already holds About.
struct MenuItem {
    enum class Kind { Custom, Predefined, Separator };
    Kind kind = Kind::Separator;
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<Accelerator> accelerator;
    PredefinedItem predefined = PredefinedItem::About;
    std::optional<AboutMetadata> about;
};

struct Submenu {
    std::string label;
    bool enabled = true;
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<Submenu> submenus;
};

// The shortcut comes in as text but is stored as an Accelerator that owns its key string, so the
// item keeps no view of the caller's text.
Result<MenuItem> menu_item_custom(const App& app, std::string id, std::string label, bool enabled,
                                  std::optional<std::string_view> accelerator);
Result<MenuItem> menu_item_predefined(const App& app, PredefinedItem kind, const std::optional<std::string>& label,
                                      std::optional<AboutMetadata> about = std::nullopt);
Result<MenuItem> menu_separator(const App& app);
// Items are held by value, so changing the caller's own copy of an item afterwards does not alter
// the submenu.
Result<Submenu> submenu_with_items(const App& app, std::string label, bool enabled, std::vector<MenuItem> items);
Result<Menu> menu_with_items(const App& app, std::vector<Submenu> submenus);
// Replaces the application menu for the whole application.
Result<void> app_set_menu(const App& app, Menu menu);

}  // namespace webshell
