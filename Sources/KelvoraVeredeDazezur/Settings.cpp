// Reading and writing the settings key file; a missing or unreadable file means defaults.
#include "Settings.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace kelvora {

namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// A missing file loads as an empty one; any other failure is described in `problem`.
KeyFile load(const std::string& path, std::string* problem = nullptr)
{
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
        if (problem && !g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) *problem = error->message;
        g_error_free(error);
    }
    return file;
}

std::optional<std::string> readString(GKeyFile* file, const char* group, const char* key)
{
    gchar* value = g_key_file_get_string(file, group, key, nullptr);
    if (!value) return std::nullopt;
    std::string text = value;
    g_free(value);
    return text;
}

std::optional<int> readInt(GKeyFile* file, const char* group, const char* key)
{
    GError* error = nullptr;
    const int value = g_key_file_get_integer(file, group, key, &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string Settings::defaultPath()
{
    gchar* path = g_build_filename(g_get_user_config_dir(), "kelvora-arcade", "settings.ini", nullptr);
    std::string result = path;
    g_free(path);
    return result;
}

Settings::Settings(std::string path)
    : path_(std::move(path))
{
}

std::optional<std::string> Settings::arcadeURL() const
{
    KeyFile file = load(path_);
    return readString(file.get(), group, arcadeURLKey);
}

std::optional<std::string> Settings::rendering() const
{
    KeyFile file = load(path_);
    return readString(file.get(), group, renderingKey);
}

WindowFrame Settings::windowFrame() const
{
    KeyFile file = load(path_);
    WindowFrame frame;
    // Sizes outside what a screen can hold are ignored rather than trusted.
    auto sane = [](std::optional<int> size) { return size && *size >= 200 && *size <= 16384; };
    const auto width = readInt(file.get(), windowGroup, "width");
    const auto height = readInt(file.get(), windowGroup, "height");
    if (sane(width) && sane(height)) {
        frame.width = *width;
        frame.height = *height;
    }
    frame.maximized = g_key_file_get_boolean(file.get(), windowGroup, "maximized", nullptr);
    return frame;
}

std::optional<std::string> Settings::saveWindowFrame(const WindowFrame& frame) const
{
    // A file that does not read back whole is left as it is: rewriting it from what could be read
    // would lose every line after the first mistake.
    std::string problem;
    KeyFile file = load(path_, &problem);
    if (!problem.empty()) return path_ + " was not rewritten, it has a mistake: " + problem;
    g_key_file_set_integer(file.get(), windowGroup, "width", frame.width);
    g_key_file_set_integer(file.get(), windowGroup, "height", frame.height);
    g_key_file_set_boolean(file.get(), windowGroup, "maximized", frame.maximized);

    gchar* folder = g_path_get_dirname(path_.c_str());
    const int made = g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    if (made != 0) return "cannot create the folder of " + path_;
    GError* error = nullptr;
    // g_key_file_save_to_file writes a temporary file and renames it, so a crash never leaves half a file.
    if (!g_key_file_save_to_file(file.get(), path_.c_str(), &error)) {
        std::string message = error->message;
        g_error_free(error);
        return message;
    }
    return std::nullopt;
}

} // namespace kelvora
