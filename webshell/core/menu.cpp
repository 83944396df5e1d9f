// Menus as plain data: accelerators, items, submenus, and the application menu's installation.
#include <algorithm>
#include <cctype>
#include <set>

#include "app_core.hpp"
#include "text.hpp"

namespace webshell {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes outside ASCII.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Letters (stored in lower case), digits, "=", "-" and the function keys F1 to F24.
std::optional<std::string> read_key(std::string_view token) {
    if (token.size() == 1) {
        unsigned char c = static_cast<unsigned char>(token[0]);
        if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
        if (std::isdigit(c) || c == '=' || c == '-') return std::string(token);
        return std::nullopt;
    }
    // At most two digits may follow the letter, which keeps std::stoi far from overflow. "f5"
    // becomes "F5", "F05" is refused for its leading zero, and "F25" passes this test but fails
    // the range check below.
    if ((token[0] == 'F' || token[0] == 'f') && token.size() <= 3 &&
        std::all_of(token.begin() + 1, token.end(), [](unsigned char c) { return std::isdigit(c); }) &&
        token[1] != '0') {
        int number = std::stoi(std::string(token.substr(1)));
        if (number >= 1 && number <= 24) return detail::cat("F", number);
    }
    return std::nullopt;
}

}  // namespace

// Splits the text at each plus sign, reads all tokens but the last as modifiers and the last as
// the key. The first token that is not understood refuses the whole text, with the reason in the
// error.
Result<Accelerator> Accelerator::parse(std::string_view text) {
    auto refuse = [&](std::string_view why) { return fail(detail::cat("invalid accelerator \"", text, "\": ", why)); };
    if (text.empty()) return refuse("it is empty");

    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // The last token is the key; "-" and "=" are keys, so only "+" separates.
    for (std::size_t plus = text.find('+'); plus != std::string_view::npos; plus = text.find('+', start)) {
        // "Ctrl+Shift+S" yields "Ctrl" and "Shift" here and "S" after the loop. The plus sign
        // cannot be a key itself: "Ctrl++" leaves an empty token in the middle, which is refused
        // as an unknown modifier.
        tokens.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    // Without a plus sign this is the whole text, so a key alone such as "F5" is accepted with no
    // modifiers.
    tokens.push_back(text.substr(start));

    Accelerator accelerator;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string word = lower(tokens[i]);
        // The control and command spellings all set the same flag, so "Ctrl+Cmd+S" equals
        // "Ctrl+S". "super" has a flag of its own.
        if (word == "cmdorctrl" || word == "commandorcontrol" || word == "ctrl" || word == "control" || word == "cmd" ||
            word == "command")
            accelerator.primary = true;
        else if (word == "shift")
            accelerator.shift = true;
        else if (word == "alt" || word == "option")
            accelerator.alt = true;
        else if (word == "super")
            accelerator.super = true;
        else
            return refuse(detail::cat("unknown modifier \"", tokens[i], "\""));
    }
    auto key = read_key(tokens.back());
    if (!key) return refuse(tokens.back().empty() ? "no key" : detail::cat("unknown key \"", tokens.back(), "\""));
    // The key is stored in the form read_key returns, so "ctrl+s" and "Ctrl+S" give the same
    // accelerator.
    accelerator.key = std::move(*key);
    return accelerator;
}

Result<MenuItem> menu_item_custom(const App&, std::string id, std::string label, bool enabled,
                                  std::optional<std::string_view> accelerator) {
    // The program learns of a choice by the item's id alone, so an item without one could not be
    // recognised.
    if (id.empty()) return fail("a menu item needs an id");
    MenuItem item;
    item.kind = MenuItem::Kind::Custom;
    item.id = std::move(id);
    item.label = std::move(label);
    item.enabled = enabled;
    // A shortcut that cannot be read leaves the item without one rather than losing the item.
    if (accelerator) {
        auto parsed = Accelerator::parse(*accelerator);
        if (parsed) item.accelerator = std::move(*parsed);
    }
    return item;
}

Result<MenuItem> menu_item_predefined(const App&, PredefinedItem kind, const std::optional<std::string>& label,
                                      std::optional<AboutMetadata> about) {
    // Metadata on another kind is an error and not silently dropped; an About item without
    // metadata is accepted.
    if (about && kind != PredefinedItem::About) return fail("only the About item carries metadata");
    MenuItem item;
    item.kind = MenuItem::Kind::Predefined;
    item.predefined = kind;
    // An absent label and an empty one become the same empty text, so code that reads the item
    // cannot tell them apart.
    item.label = label.value_or("");
    item.about = std::move(about);
    return item;
}

Result<MenuItem> menu_separator(const App&) {
    MenuItem item;
    item.kind = MenuItem::Kind::Separator;
    return item;
}

// Only the label is checked here; an empty item list is allowed, and repeated ids are caught later
// in menu_with_items.
Result<Submenu> submenu_with_items(const App&, std::string label, bool enabled, std::vector<MenuItem> items) {
    if (label.empty()) return fail("a submenu needs a label");
    return Submenu{std::move(label), enabled, std::move(items)};
}

Result<Menu> menu_with_items(const App&, std::vector<Submenu> submenus) {
    // Menu choices reach the program by id alone, so two items with one id could not be told apart.
    std::set<std::string_view> ids;
    // One set serves all submenus, so an id repeated in two different submenus is refused too.
    // Predefined items and separators are left out, as they carry no id. The set holds views into
    // the items, which therefore stay in place until the check is over.
    for (const auto& submenu : submenus)
        for (const auto& item : submenu.items)
            if (item.kind == MenuItem::Kind::Custom && !ids.insert(item.id).second)
                return fail(detail::cat("two menu items have the id ", item.id));
    return Menu{std::move(submenus)};
}

Result<void> app_set_menu(const App& app, Menu menu) {
    auto& core = app.core();
    // The menu is moved into the closure, which owns it while the backend reads it. The backend's
    // error, if there is one, is returned to the caller.
    return core.on_main<void>([&core, menu = std::move(menu)] { return core.backend().set_menu(menu); });
}

}  // namespace webshell
