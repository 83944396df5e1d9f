// Modal message dialogs.
#include "gtk_private.hpp"

namespace webshell::gtk {

namespace {

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Info:
            break;
    }
    // Info leaves the switch by break, so a value outside the enumerators also ends here and the
    // function returns on each path.
    return GTK_MESSAGE_INFO;
}

}  // namespace

bool GtkBackend::show_message(const MessageDialog& spec) {
    if (!app_) return false;
    // Stays null if the handle finds no live window; the dialog then opens without a parent.
    GtkWindow* parent = nullptr;
    if (spec.parent)
        if (NativeWindow* w = window_with_handle(*spec.parent); w && w->window) parent = GTK_WINDOW(w->window);

    // The message goes through "%s" so that a percent sign in it is printed, not read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(spec.kind),
                               spec.buttons.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    // Labels are shown as given: no mnemonic underscores are read into them.
    for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
        GtkWidget* button = gtk_button_new_with_label(spec.buttons[i].c_str());
        gtk_widget_show(button);
        // Later buttons get positive ids (the second 101, the third 102), clear of GTK's own
        // negative responses.
        gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button,
                                     i == 0 ? GTK_RESPONSE_ACCEPT : static_cast<gint>(100 + i));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), spec.buttons.empty() ? GTK_RESPONSE_OK : GTK_RESPONSE_ACCEPT);
    // Blocks in a nested main loop, so other handlers can run meanwhile. Closing the dialog gives
    // GTK_RESPONSE_DELETE_EVENT, which yields false below.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == (spec.buttons.empty() ? GTK_RESPONSE_OK : GTK_RESPONSE_ACCEPT);
}

}  // namespace webshell::gtk
