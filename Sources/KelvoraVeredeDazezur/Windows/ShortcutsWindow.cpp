// The Keyboard Shortcuts window, GTK's, described for GtkBuilder from the shortcut table.
#include "ShortcutsWindow.h"

#include "MarkupText.h"

#include <string>
#include <string_view>

namespace kelvora {

// Turns the shortcut table into GtkBuilder XML and shows the window built from it. The table is
// walked once, and a group opens each time the section changes, so entries of one section must
// stand together or their heading appears twice.
std::string shortcutsWindowDescription()
{
    std::string xml = "<interface><object class=\"GtkShortcutsWindow\" id=\"window\">"
                      "<property name=\"modal\">true</property><child><object class=\"GtkShortcutsSection\">"
                      "<property name=\"section-name\">shortcuts</property>";
    // The heading of the group still open; empty means that none has been opened yet, so there is
    // nothing to close.
    std::string_view open;
    for (const Shortcut& shortcut : shortcuts) {
        if (shortcut.section != open) {
            if (!open.empty()) xml += "</object></child>";
            open = shortcut.section;
            xml += "<child><object class=\"GtkShortcutsGroup\"><property name=\"title\">"
                + markupEscaped(shortcut.section) + "</property>";
        }
        // GTK reads accelerators separated by a space as alternatives: Reload becomes "<Control>r
        // F5". The angle brackets are why the keys are escaped below.
        std::string keys = shortcut.keys;
        if (shortcut.otherKeys) keys += std::string(" ") + shortcut.otherKeys;
        xml += "<child><object class=\"GtkShortcutsShortcut\"><property name=\"title\">"
            + markupEscaped(shortcut.title) + "</property><property name=\"accelerator\">"
            + markupEscaped(keys) + "</property></object></child>";
    }
    if (!open.empty()) xml += "</object></child>";
    return xml + "</object></child></object></interface>";
}

void showShortcutsWindow(GtkWindow* parent)
{
    const std::string description = shortcutsWindowDescription();
    GtkBuilder* builder
        = gtk_builder_new_from_string(description.c_str(), static_cast<gssize>(description.size()));
    GtkWindow* window = GTK_WINDOW(gtk_builder_get_object(builder, "window"));
    if (parent) gtk_window_set_transient_for(window, parent);
    gtk_window_present(window);
    // Drops only the builder: GTK holds its own reference to a toplevel window until that is
    // destroyed.
    g_object_unref(builder);
}

} // namespace kelvora
