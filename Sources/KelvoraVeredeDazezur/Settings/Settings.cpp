// Reading the settings key file and saving into it. GLib parses it; saving edits the raw text line by
// line (SettingsLines), because GLib's own writer would normalise the user's comments, spacing and
// order. The key map groups are read and saved in SettingsKeyMaps.cpp.
#include "Settings.h"

#include "SettingsFile.h"
#include "SettingsLines.h"

#include <glib.h>

#include <memory>
#include <utility>

namespace kelvora {

using namespace settings;

namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

std::optional<std::string> readString(GKeyFile* file, const char* group, const char* key)
{
    gchar* value = g_key_file_get_string(file, group, key, nullptr);
    if (!value) return std::nullopt;
    return taken(value);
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
    return taken(g_build_filename(g_get_user_config_dir(), "kelvora-arcade", fileName, nullptr));
}

Settings::Settings(std::string path)
    : path_(std::move(path))
{
    FileText file = readFile(path_);
    problem_ = file.problem;
    if (!problem_) problem_ = parseProblem(path_, file.text);
    if (!problem_) values_ = valuesOf(file.text);
}

std::optional<std::string> Settings::problem() const
{
    if (!problem_) return std::nullopt;
    return problem_->text;
}

std::optional<std::string> Settings::pageProblem() const
{
    if (!problem_) return std::nullopt;
    return problem_->pageText;
}

std::optional<std::string> Settings::pageNotice() const
{
    if (problem_) return problem_->pageText + " (running with the default settings)";
    const std::vector<std::string>& problems = values_.keyMapPageProblems;
    if (problems.empty()) return std::nullopt;
    return problems.front()
        + (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more)" : std::string());
}

Settings::Values Settings::valuesOf(const std::string& text) const
{
    Values values;
    KeyFile file(g_key_file_new());
    if (!parses(file.get(), text)) return values;
    values.arcadeURL = readString(file.get(), group, arcadeURLKey);
    values.rendering = readString(file.get(), group, renderingKey);
    // Sizes outside what a screen can hold are ignored rather than trusted.
    auto sane = [](std::optional<int> size) { return size && *size >= 200 && *size <= 16384; };
    const auto width = readInt(file.get(), windowGroup, "width");
    const auto height = readInt(file.get(), windowGroup, "height");
    if (sane(width) && sane(height)) {
        values.frame.width = *width;
        values.frame.height = *height;
    }
    values.frame.maximized = g_key_file_get_boolean(file.get(), windowGroup, "maximized", nullptr);
    readKeyMaps(text, values);
    return values;
}

std::optional<std::string> Settings::arcadeURL() const { return values_.arcadeURL; }

std::optional<std::string> Settings::rendering() const { return values_.rendering; }

WindowFrame Settings::windowFrame() const { return values_.frame; }

std::optional<std::string> Settings::saveWindowFrame(const WindowFrame& frame) const
{
    OnDisk file;
    if (auto failure = readForEdit(file)) return failure;
    return saveEdit(file, [](const std::string& name) { return name == windowGroup; }, windowGroup,
        {
            {"width", std::to_string(frame.width)},
            {"height", std::to_string(frame.height)},
            {"maximized", frame.maximized ? "true" : "false"},
        });
}

std::optional<std::string> Settings::readForEdit(OnDisk& file) const
{
    if (auto problem = resolveLinks(path_, file.target))
        return "cannot follow the link " + path_ + ": " + *problem;
    // The file as it is now, not as it was at the start: the user may have edited it meanwhile.
    FileText read = readFile(file.target);
    // A file that does not read back whole is left as it is: rewriting it from what could be read
    // would lose every line after the first mistake.
    std::optional<Problem> problem = read.problem ? read.problem : parseProblem(path_, read.text);
    if (problem) return problem->text + "; the file was not rewritten";
    file.text = std::move(read.text);
    return std::nullopt;
}

std::optional<std::string> Settings::saveEdit(const OnDisk& file,
    const std::function<bool(const std::string&)>& isGroup, const std::string& newGroup, const Pairs& keys,
    const std::function<bool(const Values&)>& readsBack) const
{
    const std::string edited = withGroupValues(file.text, isGroup, newGroup, keys);
    Values after = valuesOf(edited);
    if (!editIsFaithful(file.text, edited, isGroup, newGroup, keys) || (readsBack && !readsBack(after)))
        return path_ + " was not rewritten: its layout could not be edited safely";
    if (edited.size() > maximumFileSize) return path_ + " was not rewritten: it would grow past 1 MiB";
    // Its folder may allow the replacement, but the file says it is not to be written.
    if (isReadOnly(file.target))
        return "the file is read-only (" + printable(file.target) + "); make it writable to keep changes";

    if (auto failure = replaceFile(file.target, edited)) return failure;
    problem_ = std::nullopt;
    values_ = std::move(after);
    return std::nullopt;
}

} // namespace kelvora
