// Menus built from items, and shortcuts read from their text.
#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace {

TEST(Menu, DuplicateIdsAreRefused) {
    fixture::App f;
    auto a = webshell::menu_item_custom(f.app, "x", "A", true, std::nullopt);
    // The same item is put in twice, and the submenu itself is expected to accept it; the clash is
    // reported when the whole menu is built.
    auto sub = webshell::submenu_with_items(f.app, "S", true, {*a, *a});
    auto menu = webshell::menu_with_items(f.app, {*sub});
    ASSERT_FALSE(menu);
    EXPECT_EQ(menu.error().display(), "two menu items have the id x");
}

// Hyper is not a known modifier. The item is still created, with its id, and simply has no
// shortcut.
TEST(Menu, UnreadableShortcutLeavesTheItemWithoutOne) {
    fixture::App f;
    auto item = webshell::menu_item_custom(f.app, "y", "B", true, "Ctrl+Hyper+Q");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "y");
    EXPECT_FALSE(item->accelerator);
}

struct AcceleratorCase {
    const char* text;
    bool ok;
    // Read only when ok is true, so the refused rows leave it empty.
    webshell::Accelerator expected;
};

class AcceleratorParse : public testing::TestWithParam<AcceleratorCase> {};

TEST_P(AcceleratorParse, Reads) {
    const auto& c = GetParam();
    auto parsed = webshell::Accelerator::parse(c.text);
    // Stops on a mismatch, so parsed is dereferenced below only when it holds a value.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (c.ok) {
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

// Ctrl, Control, Cmd, CmdOrCtrl and CommandOrControl all set primary, while Super has its own
// flag. Alt and Option together set one flag, and the letter Q is stored as "q". Function keys are
// accepted at F11 and F24 but refused at F0 and F25. A shortcut also needs a key, so "CmdOrCtrl"
// and "CmdOrCtrl+" are refused, as is a key of two letters such as QQ.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceleratorParse,
    testing::Values(AcceleratorCase{"CmdOrCtrl+Q", true, {.primary = true, .key = "q"}},
                    AcceleratorCase{"CommandOrControl+Shift+Z", true, {.primary = true, .shift = true, .key = "z"}},
                    AcceleratorCase{"Ctrl+=", true, {.primary = true, .key = "="}},
                    AcceleratorCase{"Control+-", true, {.primary = true, .key = "-"}},
                    AcceleratorCase{"Cmd+0", true, {.primary = true, .key = "0"}},
                    AcceleratorCase{"Alt+Option+F11", true, {.alt = true, .key = "F11"}},
                    AcceleratorCase{"Super+p", true, {.super = true, .key = "p"}},
                    AcceleratorCase{"F24", true, {.key = "F24"}}, AcceleratorCase{"", false, {}},
                    AcceleratorCase{"CmdOrCtrl+", false, {}}, AcceleratorCase{"CmdOrCtrl", false, {}},
                    AcceleratorCase{"Hyper+Q", false, {}}, AcceleratorCase{"Ctrl+F25", false, {}},
                    AcceleratorCase{"Ctrl+F0", false, {}}, AcceleratorCase{"Ctrl+Entrée", false, {}},
                    AcceleratorCase{"Ctrl+QQ", false, {}}));

}  // namespace
