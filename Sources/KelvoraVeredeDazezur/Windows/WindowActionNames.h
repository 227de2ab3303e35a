// The names of the arcade window's actions, shared by the window that has them and the application's
// menus and shortcuts that name them.
#pragma once

#include <gio/gio.h>
#include <webkit/webkit.h>

namespace kelvora {

// The web view's editing commands, by the name of the action that gives each.
struct EditingAction {
    const char* name;
    const char* command;
};
inline constexpr EditingAction editingActions[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"paste-as-plain-text", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT},
    {"delete", "Delete"},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

namespace actionNames {
inline constexpr const char* togglePanel = "toggle-controller-debug";
inline constexpr const char* stickControls = "stick-controls";
inline constexpr const char* back = "back";
inline constexpr const char* reload = "reload";
inline constexpr const char* openArcade = "open-arcade";
inline constexpr const char* openDemo = "open-demo";
inline constexpr const char* fullscreen = "fullscreen";
inline constexpr const char* toggleHistory = "toggle-input-history";
// Every window action but the editing commands.
inline constexpr const char* windowActions[]
    = {togglePanel, stickControls, back, reload, openArcade, openDemo, fullscreen, toggleHistory};
} // namespace actionNames

// Adds one action of that name to `map`, run with `data`.
inline void addAction(
    GActionMap* map, const char* name, void (*activate)(GSimpleAction*, GVariant*, gpointer), gpointer data)
{
    const GActionEntry entry = {name, activate, nullptr, nullptr, nullptr, {}};
    g_action_map_add_action_entries(map, &entry, 1, data);
}

} // namespace kelvora
