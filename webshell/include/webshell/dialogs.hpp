// Message dialogs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "webshell/app_handle.hpp"

namespace webshell {

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
    std::string message;
    std::string title;
    MessageKind kind = MessageKind::Info;
    // Custom button labels: first is the affirmative one. Empty: the single default button.
    std::vector<std::string> buttons;
    std::optional<std::uintptr_t> parent;  // native window handle
};

class MessageDialogBuilder {
public:
    MessageDialogBuilder(App app, std::string message);
    MessageDialogBuilder& title(std::string title);
    MessageDialogBuilder& kind(MessageKind kind);
    MessageDialogBuilder& buttons(std::string first, std::string second);
    MessageDialogBuilder& parent(std::uintptr_t native_handle);
    [[nodiscard]] const MessageDialog& spec() const { return spec_; }
    // Shows the dialog on the main thread; blocks the calling thread until it closes.
    // True when the first (affirmative) button was chosen.
    bool blocking_show();

private:
    App app_;
    MessageDialog spec_;
};

// A message dialog whose title starts as the product name.
MessageDialogBuilder dialog_message(const App& app, std::string message);

}  // namespace webshell
