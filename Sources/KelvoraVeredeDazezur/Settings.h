// The settings file: $XDG_CONFIG_HOME/kelvora-arcade/settings.ini, a GLib key file.
//   [Kelvora Arcade]              arcade-url=https://…, rendering=auto|gpu|cpu
//   [KelvoraVeredeDazezurWindow]  width=, height=, maximized=
#pragma once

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

    static std::string defaultPath(); // under the user's configuration folder

    explicit Settings(std::string path = defaultPath());

    const std::string& path() const { return path_; }

    // The arcade-url value as written, if the file has one.
    std::optional<std::string> arcadeURL() const;
    // The rendering value as written, if the file has one; parseRenderingChoice tells whether it is
    // auto, gpu or cpu.
    std::optional<std::string> rendering() const;

    WindowFrame windowFrame() const;
    // Writes the frame back, keeping every other line of the file. Returns a message on failure; a
    // file with a mistake in it is not touched.
    std::optional<std::string> saveWindowFrame(const WindowFrame& frame) const;

private:
    std::string path_;
};

} // namespace kelvora
