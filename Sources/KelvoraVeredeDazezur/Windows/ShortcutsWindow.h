// The application's keyboard shortcuts: one table, which both sets them and lists them in the Keyboard
// Shortcuts window (Ctrl+?), so the two never disagree.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace kelvora {

struct Shortcut {
    const char* section; // the window's heading it is listed under
    const char* title;
    const char* keys; // GTK's accelerator syntax
    const char* otherKeys = nullptr; // a second accelerator, or none
    const char* action = nullptr; // the application action it runs; none for keys the window handles
};

inline constexpr Shortcut shortcuts[] = {
    {"General", "Stick Controls", "<Control>comma", nullptr, "app.stick-controls"},
    {"General", "Show or hide the controller debug panel", "F1", nullptr, "app.toggle-controller-debug"},
    {"General", "Main menu", "F10"},
    {"General", "Keyboard shortcuts", "<Control>question", nullptr, "app.shortcuts"},
    {"General", "Close the window", "<Control>w", nullptr, "app.close"},
    {"General", "Quit", "<Control>q", nullptr, "app.quit"},
    {"View", "Fullscreen", "F11", nullptr, "app.fullscreen"},
    {"View", "Leave fullscreen", "Escape"},
    {"Navigation", "Back", "<Alt>Left", nullptr, "app.back"},
    {"Navigation", "Reload", "<Control>r", "F5", "app.reload"},
    {"Navigation", "Open the arcade's address", "<Alt>Home", nullptr, "app.open-arcade"},
    {"Editing on the page", "Undo", "<Control>z", nullptr, "app.undo"},
    {"Editing on the page", "Redo", "<Control><Shift>z", nullptr, "app.redo"},
    {"Editing on the page", "Cut", "<Control>x", nullptr, "app.cut"},
    {"Editing on the page", "Copy", "<Control>c", nullptr, "app.copy"},
    {"Editing on the page", "Paste", "<Control>v", nullptr, "app.paste"},
    {"Editing on the page", "Paste as plain text", "<Control><Shift><Alt>v", nullptr,
        "app.paste-as-plain-text"},
    {"Editing on the page", "Select all", "<Control>a", nullptr, "app.select-all"},
};

// The window as GtkBuilder reads it (the object "window"), listing the table by section.
std::string shortcutsWindowDescription();

// Shows the Keyboard Shortcuts window over `parent` (or alone, without one).
void showShortcutsWindow(GtkWindow* parent);

} // namespace kelvora
