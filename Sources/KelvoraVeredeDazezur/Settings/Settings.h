// The settings file: $XDG_CONFIG_HOME/kelvora-arcade/settings.ini, a GLib key file.
//   [Kelvora Arcade]              arcade-url=https://…, rendering=auto|gpu|cpu
//   [Kelvora Arcade Window]       width=, height=, maximized=, fullscreen= (an older
//   [KelvoraVeredeDazezurWindow]
//                                 group is read when this one is missing)
//   [Keys]                        the key map of every site: A=Space, Menu=Enter, LT= (none), opposites=last,
//                                 mode=keys|gamepad|both
//   [Keys https://arcade.example] the key map of one origin (scheme, host and port); an IPv6 address in
//                                 parentheses, as a group name cannot hold brackets: [Keys http://(::1):8000]
// The file is the user's: it is read once, and each save edits only the lines it changes, in the file as
// it is at that moment. On the main thread.
#pragma once

#include "KeyMapSection.h"
#include "SettingsProblem.h"

#include <CorvaneCore/KeyMap.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvora {

struct WindowFrame {
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 860;

    int width = defaultWidth;
    int height = defaultHeight;
    bool maximized = false;
    bool fullscreen = false;
};

class Settings {
public:
    static constexpr const char* group = "Kelvora Arcade";
    static constexpr const char* arcadeURLKey = "arcade-url";
    static constexpr const char* renderingKey = "rendering";
    static constexpr const char* windowGroup = "Kelvora Arcade Window";
    // The window group's name before the application had its present name: read, never written.
    static constexpr const char* olderWindowGroup = "KelvoraVeredeDazezurWindow";
    // The file's name, and all a page is told of where it is.
    static constexpr const char* fileName = "settings.ini";

    // Only a regular file up to this size is read; anything else is a problem, never a hang.
    static constexpr std::size_t maximumFileSize = 1024 * 1024;

    static std::string defaultPath(); // under the user's configuration folder

    // Reads the file once; a missing file is no problem and means defaults.
    explicit Settings(std::string path = defaultPath());

    const std::string& path() const { return path_; }

    // Why the file could not be used, if it could not: one line, "FILE:LINE: what is wrong" for a file
    // that does not parse, "FILE: what is wrong" otherwise (not a regular file, too large, unreadable).
    // With a problem every setting has its default.
    std::optional<std::string> problem() const;
    // The same as a page may be shown it: "settings.ini line 4: the line does not read",
    // "settings.ini: not a regular file". A page can read the debug panel, so this names no path and
    // quotes nothing of the file.
    std::optional<std::string> pageProblem() const;

    // The arcade-url value as written, if the file has one.
    std::optional<std::string> arcadeURL() const;
    // The rendering value as written, if the file has one; parseRenderingChoice tells whether it is
    // auto, gpu or cpu.
    std::optional<std::string> rendering() const;

    // The group of a key map: "Keys" for every site, "Keys <origin>" for one. A group name cannot hold
    // "[" or "]", so an IPv6 address is written in parentheses there: "Keys http://(::1):8000".
    static std::string keyMapGroup(const std::optional<std::string>& origin);
    // The origin of an address as key maps name it: "https://arcade.example", "http://127.0.0.1:8000"
    // (a default port left out), "http://[::1]:8000", "file://" for every file; nothing for an address
    // with no host. A blob: address has the origin of the document that made it, which it holds
    // ("blob:https://game.example/…" is https://game.example).
    static std::optional<std::string> originOf(const std::string& uri);
    // The same for a document that may take its origin from the one that made it: about:blank and
    // about:srcdoc have `creatorOrigin` (the origin of the frame's parent or of the window's opener,
    // nothing when there is none); any other address has its own.
    static std::optional<std::string> originOf(
        const std::string& uri, const std::optional<std::string>& creatorOrigin);
    // A key's name in the file and in the stick controls window ("Space", "a", "F5", "\"), and back.
    // A name may also be the key's DOM code ("KeyA", "ShiftLeft"). F1 is the debug panel's and no key.
    static std::string keyName(corvane::ArcadeKey key);
    static std::optional<corvane::ArcadeKey> keyFromName(const std::string& name);

    // The map of the group for `origin` (nothing: [Keys]) if the file has that group, or if a change
    // to it could not be saved; each group starts from the standard map and changes what its lines name.
    std::optional<corvane::KeyMap> keyMap(const std::optional<std::string>& origin) const;
    // The map that applies to a page: its origin's group, else [Keys], else the standard map.
    corvane::KeyMap keyMapFor(const std::string& uri) const;
    // The same for a document that may take its creator's origin (see originOf).
    corvane::KeyMap keyMapFor(const std::string& uri, const std::optional<std::string>& creatorOrigin) const;
    // Each key map line that was not taken, as "FILE:LINE: what is wrong"; the rest of its map applies.
    const std::vector<std::string>& keyMapProblems() const { return values_.keyMapProblems; }
    // The same, in the same order, as a page may be shown them: "settings.ini line 7: A is given twice".
    const std::vector<std::string>& keyMapPageProblems() const { return values_.keyMapPageProblems; }
    // What the debug panel says of the file, if anything: its problem (the settings are then the
    // defaults), else its first key map problem and how many more there are. Page texts only.
    std::optional<std::string> pageNotice() const;
    // Saves a change the player made to the map of a scope (a site's origin, or nothing for all
    // sites): each control and rule in which `map` differs from the map this scope had here (its own,
    // else the one it followed) is written into the file as it is on disk now, in the group of that
    // origin however the file spells it, and nothing else changes, so edits made meanwhile (by hand, by
    // another instance) stay. A site's new group holds what its map differs in from the standard map.
    // Saved as the frame is; a message on failure, and the change then still applies here (keyMap,
    // keyMapFor) until a later save of that scope writes it.
    std::optional<std::string> saveKeyMap(
        const std::optional<std::string>& origin, const corvane::KeyMap& map);

    WindowFrame windowFrame() const;
    // Writes the frame into the file as it is now: only the width, height, maximized and fullscreen lines of
    // the window's group change (added when missing), every other byte stays. The file is replaced whole
    // through a temporary file, keeping its mode; a link is kept and its target replaced. Returns a
    // message on failure, and then the file is as it was; a file that does not parse, or whose mode
    // says it is read-only, is not touched.
    std::optional<std::string> saveWindowFrame(const WindowFrame& frame);

private:
    struct Values {
        std::optional<std::string> arcadeURL;
        std::optional<std::string> rendering;
        WindowFrame frame;
        std::vector<settings::KeyMapSection> keyMaps;
        std::vector<std::string> keyMapProblems;
        std::vector<std::string> keyMapPageProblems;
    };
    // The file as it is now, about to be edited: where it is once links are followed, and its text.
    struct OnDisk {
        std::string target;
        std::string text;
    };

    Values valuesOf(const std::string& text) const;
    std::optional<std::string> writeKeyMapChange(
        const std::optional<std::string>& origin, const corvane::KeyMap& map);
    // A message when the file must not be rewritten.
    std::optional<std::string> readForEdit(OnDisk& file) const;
    // Sets `keys` in the group that `isGroup` names (added as `newGroup` if missing) and replaces the
    // file, if the edit reads back as it should; a message when it does not or cannot be written.
    std::optional<std::string> saveEdit(const OnDisk& file,
        const std::function<bool(const std::string&)>& isGroup, const std::string& newGroup,
        const settings::KeyMapSection::Lines& keys,
        const std::function<bool(const Values&)>& readsBack = nullptr);

    std::string path_;
    // What the file said when read, and after each save what it says then.
    std::optional<settings::SettingsProblem> problem_;
    Values values_;
    // Changes whose save failed: they apply until the application ends, or a save writes them.
    std::vector<settings::KeyMapSection> unsaved_;
};

} // namespace kelvora
