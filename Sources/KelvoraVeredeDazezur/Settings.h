// The settings file: $XDG_CONFIG_HOME/kelvora-arcade/settings.ini, a GLib key file.
//   [Kelvora Arcade]              arcade-url=https://…, rendering=auto|gpu|cpu
//   [KelvoraVeredeDazezurWindow]  width=, height=, maximized=
//   [Keys]                        the key map of every site: A=Space, Menu=Enter, LT= (none), opposites=last,
//                                 mode=keys|gamepad|both
//   [Keys https://arcade.example] the key map of one origin (scheme, host and port)
// The file is the user's: it is read once, and saving the window frame edits only the frame's own lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <CorvaneCore/KeyMap.h>

namespace kelvora {

struct WindowFrame {
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 860;

    int width = defaultWidth;
    int height = defaultHeight;
    bool maximized = false;
};

class Settings {
public:
    static constexpr const char* group = "Kelvora Arcade";
    static constexpr const char* arcadeURLKey = "arcade-url";
    static constexpr const char* renderingKey = "rendering";
    static constexpr const char* windowGroup = "KelvoraVeredeDazezurWindow";

    // Only a regular file up to this size is read; anything else is a problem, never a hang.
    static constexpr std::size_t maximumFileSize = 1024 * 1024;

    static std::string defaultPath(); // under the user's configuration folder

    // Reads the file once; a missing file is no problem and means defaults.
    explicit Settings(std::string path = defaultPath());

    const std::string& path() const { return path_; }

    // Why the file could not be used, if it could not: one line, "FILE:LINE: what is wrong" for a file
    // that does not parse, "FILE: what is wrong" otherwise (not a regular file, too large, unreadable).
    // With a problem every setting has its default.
    std::optional<std::string> problem() const { return problem_; }

    // The arcade-url value as written, if the file has one.
    std::optional<std::string> arcadeURL() const;
    // The rendering value as written, if the file has one; parseRenderingChoice tells whether it is
    // auto, gpu or cpu.
    std::optional<std::string> rendering() const;

    // The group of a key map: "Keys" for every site, "Keys <origin>" for one.
    static constexpr const char* keysGroup = "Keys";
    static constexpr const char* oppositesKey = "opposites";
    static constexpr const char* modeKey = "mode"; // keys, gamepad or both
    static constexpr const char* repeatKey = "repeat"; // off or on
    static std::string keyMapGroup(const std::optional<std::string>& origin);
    // The origin of an address as key map groups name it: "https://arcade.example",
    // "http://127.0.0.1:8000" (a default port left out), "file://" for every file; nothing for an
    // address with no host.
    static std::optional<std::string> originOf(const std::string& uri);
    // A key's name in the file and in the stick controls window ("Space", "a", "F5", "\"), and back.
    // A name may also be the key's DOM code ("KeyA", "ShiftLeft"). F1 is the debug panel's and no key.
    static std::string keyName(corvane::ArcadeKey key);
    static std::optional<corvane::ArcadeKey> keyFromName(const std::string& name);

    // The map of the group for `origin` (nothing: [Keys]) if the file has that group; each group
    // starts from the standard map and changes what its lines name.
    std::optional<corvane::KeyMap> keyMap(const std::optional<std::string>& origin) const;
    // The map that applies to a page: its origin's group, else [Keys], else the standard map.
    corvane::KeyMap keyMapFor(const std::string& uri) const;
    // Each key map line that was not taken, as "FILE:LINE: what is wrong"; the rest of its map applies.
    const std::vector<std::string>& keyMapProblems() const { return keyMapProblems_; }
    // Writes a key map into its group: every control's line and the opposites line are set (added
    // when missing), every other line stays as written. Saved as the frame is; a message on failure.
    std::optional<std::string> saveKeyMap(
        const std::optional<std::string>& origin, const corvane::KeyMap& map) const;

    WindowFrame windowFrame() const;
    // Writes the frame into the file as it is now: only the width, height and maximized lines of the
    // window's group change (added when missing), every other byte stays. The file is replaced whole
    // through a temporary file, keeping its mode; a link is kept and its target replaced. Returns a
    // message on failure, and then the file is as it was; a file that does not parse is not touched.
    std::optional<std::string> saveWindowFrame(const WindowFrame& frame) const;

private:
    struct KeyMapGroup {
        std::optional<std::string> origin;
        corvane::KeyMap map;
    };
    struct Values {
        std::optional<std::string> arcadeURL;
        std::optional<std::string> rendering;
        WindowFrame frame;
        std::vector<KeyMapGroup> keyMaps;
    };
    Values valuesOf(const std::string& text) const;
    std::vector<KeyMapGroup> keyMapsOf(const std::string& text) const;
    std::optional<std::string> saveGroup(
        const std::string& group, const std::vector<std::pair<std::string, std::string>>& keys) const;

    std::string path_;
    // What the file said when read, and after each save what it says then: a save through a const
    // reference is still a fresh read of the file it wrote.
    mutable std::optional<std::string> problem_;
    mutable Values values_;
    mutable std::vector<std::string> keyMapProblems_;
};

} // namespace kelvora
