// The settings file: $XDG_CONFIG_HOME/kelvora-arcade/settings.ini, a GLib key file.
//   [Kelvora Arcade]              arcade-url=https://…, rendering=auto|gpu|cpu
//   [KelvoraVeredeDazezurWindow]  width=, height=, maximized=
// The file is the user's: it is read once, and saving the window frame edits only the frame's own lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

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

    WindowFrame windowFrame() const;
    // Writes the frame into the file as it is now: only the width, height and maximized lines of the
    // window's group change (added when missing), every other byte stays. The file is replaced whole
    // through a temporary file, keeping its mode; a link is kept and its target replaced. Returns a
    // message on failure, and then the file is as it was; a file that does not parse is not touched.
    std::optional<std::string> saveWindowFrame(const WindowFrame& frame) const;

private:
    struct Values {
        std::optional<std::string> arcadeURL;
        std::optional<std::string> rendering;
        WindowFrame frame;
    };
    static Values valuesOf(const std::string& text);

    std::string path_;
    // What the file said when read, and after each save what it says then: a save through a const
    // reference is still a fresh read of the file it wrote.
    mutable std::optional<std::string> problem_;
    mutable Values values_;
};

} // namespace kelvora
