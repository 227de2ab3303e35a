// Reading the settings key file and saving into it. GLib parses it (ParsedKeyFile); saving edits the raw
// text line by line (KeyFileEditor), because GLib's own writer would normalise the user's comments,
// spacing and order. Each key map group is a KeyMapSection.
#include "Settings.h"

#include "GLibString.h"
#include "KeyFileEditor.h"
#include "ParsedKeyFile.h"
#include "SettingsFile.h"

#include <glib.h>

#include <utility>

namespace kelvora {

using namespace settings;

std::string Settings::defaultPath()
{
    return taken(g_build_filename(g_get_user_config_dir(), "kelvora-arcade", fileName, nullptr));
}

Settings::Settings(std::string path)
    : path_(std::move(path))
{
    SettingsFile::Text file = SettingsFile::read(path_);
    problem_ = file.problem;
    if (!problem_) problem_ = ParsedKeyFile::problemOf(path_, file.text);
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
    const ParsedKeyFile file(text);
    if (!file.parses()) return values;
    values.arcadeURL = file.string(group, arcadeURLKey);
    values.rendering = file.string(group, renderingKey);
    // Sizes outside what a screen can hold are ignored rather than trusted.
    auto sane = [](std::optional<int> size) { return size && *size >= 200 && *size <= 16384; };
    // A file written before the window group had its present name still gives the window its frame.
    const char* frameGroup
        = file.hasGroup(windowGroup) || !file.hasGroup(olderWindowGroup) ? windowGroup : olderWindowGroup;
    const auto width = file.integer(frameGroup, "width");
    const auto height = file.integer(frameGroup, "height");
    if (sane(width) && sane(height)) {
        values.frame.width = *width;
        values.frame.height = *height;
    }
    values.frame.maximized = file.boolean(frameGroup, "maximized");
    values.frame.fullscreen = file.boolean(frameGroup, "fullscreen");
    KeyMapSection::Reading keyMaps = KeyMapSection::read(path_, text);
    values.keyMaps = std::move(keyMaps.sections);
    for (SettingsProblem& problem : keyMaps.problems) {
        values.keyMapProblems.push_back(std::move(problem.text));
        values.keyMapPageProblems.push_back(std::move(problem.pageText));
    }
    return values;
}

std::optional<std::string> Settings::arcadeURL() const { return values_.arcadeURL; }

std::optional<std::string> Settings::rendering() const { return values_.rendering; }

WindowFrame Settings::windowFrame() const { return values_.frame; }

std::string Settings::keyMapGroup(const std::optional<std::string>& origin)
{
    return KeyMapSection::groupName(origin);
}

std::optional<std::string> Settings::originOf(const std::string& uri) { return KeyMapSection::originOf(uri); }

std::optional<std::string> Settings::originOf(
    const std::string& uri, const std::optional<std::string>& creatorOrigin)
{
    return KeyMapSection::originOf(uri, creatorOrigin);
}

std::string Settings::keyName(corvane::ArcadeKey key) { return KeyMapSection::keyName(key); }

std::optional<corvane::ArcadeKey> Settings::keyFromName(const std::string& name)
{
    return KeyMapSection::keyFromName(name);
}

std::optional<corvane::KeyMap> Settings::keyMap(const std::optional<std::string>& origin) const
{
    for (const std::vector<KeyMapSection>* sections : {&unsaved_, &values_.keyMaps})
        if (const KeyMapSection* section = KeyMapSection::find(*sections, origin)) return section->map;
    return std::nullopt;
}

corvane::KeyMap Settings::keyMapFor(const std::string& uri) const { return keyMapFor(uri, std::nullopt); }

corvane::KeyMap Settings::keyMapFor(
    const std::string& uri, const std::optional<std::string>& creatorOrigin) const
{
    if (auto origin = originOf(uri, creatorOrigin)) {
        if (auto map = keyMap(origin)) return *map;
    }
    return keyMap(std::nullopt).value_or(corvane::KeyMap::standard());
}

std::optional<std::string> Settings::saveWindowFrame(const WindowFrame& frame)
{
    OnDisk file;
    if (auto failure = readForEdit(file)) return failure;
    // A group of the older name becomes the present one where it stands, with its comments.
    const ParsedKeyFile parsed(file.text);
    if (!parsed.hasGroup(windowGroup) && parsed.hasGroup(olderWindowGroup))
        file.text = KeyFileEditor::renamed(file.text, olderWindowGroup, windowGroup);
    return saveEdit(file, [](const std::string& name) { return name == windowGroup; }, windowGroup,
        {
            {"width", std::to_string(frame.width)},
            {"height", std::to_string(frame.height)},
            {"maximized", frame.maximized ? "true" : "false"},
            {"fullscreen", frame.fullscreen ? "true" : "false"},
        });
}

std::optional<std::string> Settings::saveKeyMap(
    const std::optional<std::string>& origin, const corvane::KeyMap& map)
{
    const auto failure = writeKeyMapChange(origin, map);
    std::erase_if(unsaved_, [&](const KeyMapSection& section) { return section.origin == origin; });
    // Not saved, it still applies: the window showed it applied, and the page has it.
    if (failure) unsaved_.push_back({origin, map});
    return failure;
}

std::optional<std::string> Settings::writeKeyMapChange(
    const std::optional<std::string>& origin, const corvane::KeyMap& map)
{
    // What the player changed: where the map differs from what this scope was here, as last read.
    const KeyMapSection* had = KeyMapSection::find(values_.keyMaps, origin);
    const corvane::KeyMap base = had ? had->map : KeyMapSection::followed(values_.keyMaps, origin);

    OnDisk file;
    if (auto failure = readForEdit(file)) return failure;
    Values now = valuesOf(file.text);
    // A group starts from the standard map; a scope without one follows another, as it appears now.
    const KeyMapSection* section = KeyMapSection::find(now.keyMaps, origin);
    const corvane::KeyMap written = section ? section->map : corvane::KeyMap::standard();
    corvane::KeyMap wanted = section ? section->map : KeyMapSection::followed(now.keyMaps, origin);
    KeyMapSection::takeChanges(wanted, base, map);
    const auto lines = KeyMapSection::linesFor(wanted, written);
    if (lines.empty() && (section || map == base)) {
        problem_ = std::nullopt;
        values_ = std::move(now);
        return std::nullopt;
    }
    auto isGroup = [&](const std::string& name) { return KeyMapSection::isGroupOf(name, origin); };
    return saveEdit(file, isGroup, keyMapGroup(origin), lines, [&](const Values& after) {
        const KeyMapSection* saved = KeyMapSection::find(after.keyMaps, origin);
        return saved && saved->map == wanted;
    });
}

std::optional<std::string> Settings::readForEdit(OnDisk& file) const
{
    if (auto problem = SettingsFile::resolveLinks(path_, file.target))
        return "cannot follow the link " + path_ + ": " + *problem;
    // The file as it is now, not as it was at the start: the user may have edited it meanwhile.
    SettingsFile::Text read = SettingsFile::read(file.target);
    // A file that does not read back whole is left as it is: rewriting it from what could be read
    // would lose every line after the first mistake.
    std::optional<SettingsProblem> problem
        = read.problem ? read.problem : ParsedKeyFile::problemOf(path_, read.text);
    if (problem) return problem->text + "; the file was not rewritten";
    file.text = std::move(read.text);
    return std::nullopt;
}

std::optional<std::string> Settings::saveEdit(const OnDisk& file,
    const std::function<bool(const std::string&)>& isGroup, const std::string& newGroup,
    const KeyMapSection::Lines& keys, const std::function<bool(const Values&)>& readsBack)
{
    const KeyFileEditor editor(isGroup, newGroup, keys);
    const std::string edited = editor.edited(file.text);
    Values after = valuesOf(edited);
    if (!editor.isFaithful(file.text, edited) || (readsBack && !readsBack(after)))
        return path_ + " was not rewritten: its layout could not be edited safely";
    if (edited.size() > maximumFileSize) return path_ + " was not rewritten: it would grow past 1 MiB";
    // Its folder may allow the replacement, but the file says it is not to be written.
    if (SettingsFile::isReadOnly(file.target))
        return "the file is read-only (" + SettingsProblem::printable(file.target)
            + "); make it writable to keep changes";

    if (auto failure = SettingsFile::replace(file.target, edited)) return failure;
    problem_ = std::nullopt;
    values_ = std::move(after);
    return std::nullopt;
}

} // namespace kelvora
