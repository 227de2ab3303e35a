// The key map groups of the settings file: origins as the groups name them, each line read or named with
// its line, and a change saved as the lines it changes.
#include "Settings.h"

#include "SettingsFile.h"
#include "SettingsLines.h"
#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>

#include <glib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <string_view>
#include <utility>

namespace kelvora {

using namespace settings;

namespace {

using corvane::KeyMap;
using corvane::StickControl;

// The cast checks no range, so the index must stay below StickControl::count, as both loops over
// the controls keep it.
StickControl controlAt(std::size_t index) { return StickControl(static_cast<StickControl::Case>(index)); }

// The backslash is written escaped, as a key file holds it.
std::string valueOf(std::optional<corvane::ArcadeKey> key)
{
    // An empty value is how a control without a key is written; readKeyMaps reads "LT=" back as no
    // key.
    if (!key) return "";
    // The literal is two backslashes in the file, the one pair that readKeyMaps turns back into a
    // single one.
    return *key == corvane::ArcadeKey::backslash ? "\\\\" : Settings::keyName(*key);
}

// `into` takes each control's key and each rule in which `changed` differs from `base`.
void takeChanges(KeyMap& into, const KeyMap& base, const KeyMap& changed)
{
    // The test is against `base`, not `into`, so a control the player left alone keeps what `into`
    // has. With A=Space in `base`, A=Enter in `changed` and A=x, B=y in `into`, the result has
    // A=Enter and B=y.
    for (std::size_t index = 0; index < StickControl::count; ++index) {
        const StickControl control = controlAt(index);
        if (changed.key(control) != base.key(control)) into.assign(control, changed.key(control));
    }
    // Each rule is compared by itself, so a new mode does not undo an opposites or repeat value
    // that differs only in `into`.
    if (changed.opposites() != base.opposites()) into.setOpposites(changed.opposites());
    if (changed.mode() != base.mode()) into.setMode(changed.mode());
    if (changed.repeats() != base.repeats()) into.setRepeat(changed.repeats());
}

// The lines that make a group read as `map` where it now reads as `written`.
std::vector<std::pair<std::string, std::string>> linesOf(const KeyMap& map, const KeyMap& written)
{
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::size_t index = 0; index < StickControl::count; ++index) {
        const StickControl control = controlAt(index);
        // A control that lost its key still gets a line, with an empty value: without the line the
        // group would go on reading as `written` for that control.
        if (map.key(control) != written.key(control))
            lines.emplace_back(std::string(control.name()), valueOf(map.key(control)));
    }
    if (map.opposites() != written.opposites())
        lines.emplace_back(Settings::oppositesKey, std::string(corvane::oppositesName(map.opposites())));
    if (map.mode() != written.mode())
        lines.emplace_back(Settings::modeKey, std::string(corvane::outputModeName(map.mode())));
    if (map.repeats() != written.repeats())
        lines.emplace_back(Settings::repeatKey, map.repeats() ? "on" : "off");
    return lines;
}

// Swaps the brackets around an IPv6 address after "://" for the given pair.
std::optional<std::string> withHostIn(
    const std::string& text, char open, char close, char newOpen, char newClose)
{
    const std::size_t start = text.find(std::string("://") + open);
    if (start == std::string::npos) return std::nullopt;
    const std::size_t end = text.find(close, start + 4);
    if (end == std::string::npos) return std::nullopt;
    std::string result = text;
    result[start + 3] = newOpen;
    result[end] = newClose;
    return result;
}

} // namespace

std::string Settings::keyMapGroup(const std::optional<std::string>& origin)
{
    if (!origin) return keysGroup;
    return std::string(keysGroup) + " " + withHostIn(*origin, '[', ']', '(', ')').value_or(*origin);
}

std::optional<std::string> Settings::originOfGroupName(const std::string& written)
{
    return originOf(withHostIn(written, '(', ')', '[', ']').value_or(written));
}

std::optional<std::string> Settings::originOf(const std::string& uri)
{
    // A blob: address holds the address of the document that made it; a blob: inside one is none.
    if (g_ascii_strncasecmp(uri.c_str(), "blob:", 5) == 0) {
        const std::string inner = uri.substr(5);
        // Refusing a second "blob:" also keeps the recursion to one step.
        if (g_ascii_strncasecmp(inner.c_str(), "blob:", 5) == 0) return std::nullopt;
        return originOf(inner);
    }
    // Text that is no absolute address, such as a bare "arcade.example", gives null here and so no
    // origin. From here on the function must reach the unref below, with no early return.
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return std::nullopt;
    const std::string scheme = taken(g_ascii_strdown(g_uri_get_scheme(parsed), -1));
    std::optional<std::string> origin;
    const char* host = g_uri_get_host(parsed);
    // Tested before the host, because a file address usually has none; the path is dropped, so all
    // files share one key map.
    if (scheme == "file") {
        origin = "file://";
    } else if (host && *host) {
        // Origins are compared as plain strings, so the case of the host must not matter.
        std::string name = taken(g_ascii_strdown(host, -1));
        // GLib gives the port separately and the host without brackets, so a colon here means an
        // IPv6 address.
        if (name.find(':') != std::string::npos) {
            // An IPv6 address in its shortest form, as a page's address gives it ("::1", not "0:0::1").
            in6_addr address {};
            char shortest[INET6_ADDRSTRLEN] = {};
            if (::inet_pton(AF_INET6, name.c_str(), &address) == 1
                && ::inet_ntop(AF_INET6, &address, shortest, sizeof shortest))
                name = shortest;
            // The brackets go back on even when the address could not be shortened; without them
            // the port would run into the address, as in "::1:8000".
            name = "[" + name + "]";
        }
        // GLib gives -1 when the address names no port.
        const int port = g_uri_get_port(parsed);
        const bool defaultPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
        origin = scheme + "://" + name + (port > 0 && !defaultPort ? ":" + std::to_string(port) : "");
    }
    g_uri_unref(parsed);
    return origin;
}

std::optional<std::string> Settings::originOf(
    const std::string& uri, const std::optional<std::string>& creatorOrigin)
{
    // The lowered copy serves only this comparison; the address goes on to originOf as it was
    // given.
    std::string address = taken(g_ascii_strdown(uri.c_str(), -1));
    // "about:blank#top" is cut to "about:blank"; with neither mark the search gives npos and the
    // whole address stays.
    address = address.substr(0, address.find_first_of("?#"));
    if (address == "about:blank" || address == "about:srcdoc") return creatorOrigin;
    return originOf(uri);
}

std::string Settings::keyName(corvane::ArcadeKey key) { return std::string(key.name()); }

std::optional<corvane::ArcadeKey> Settings::keyFromName(const std::string& name)
{
    // The file's own names come first, then a single capital as its small letter, then DOM codes,
    // which must match exactly: "KeyA" is found, "keya" is not.
    if (auto key = corvane::ArcadeKey::fromName(name)) return key;
    // A letter in capitals is the same key: the event's key stays lower case as on the keyboard.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z')
        return corvane::ArcadeKey::fromName(std::string(1, static_cast<char>(name[0] - 'A' + 'a')));
    for (corvane::ArcadeKey key : corvane::ArcadeKey::allCases)
        if (DOMKey::code(key) == name) return key;
    return std::nullopt;
}

// Key map groups are read from the raw lines, which know their numbers, so that each mistake can be
// named with its line; GLib has already checked that the file parses.
void Settings::readKeyMaps(const std::string& text, Values& values) const
{
    // One pass over the lines: a group line chooses the map, and the pair lines after it change
    // that map. A line that cannot be used is reported and skipped, and the reading goes on.
    std::vector<KeyMapGroup>& groups = values.keyMaps;
    // An index and not a pointer, because adding a group may move the others in memory.
    std::optional<std::size_t> current; // the group the lines are read into
    // The group is part of the entry, so A may be set in [Keys] and again in a site's group.
    std::vector<std::pair<std::size_t, std::string>> given; // what each group has already set
    const std::vector<Line> lines = splitLines(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // Both lists grow together, which keeps the full texts and the page texts in the same
        // order.
        auto problem = [&](const std::string& what, const std::string& pageWhat) {
            const Problem found = lineProblem(path_, index + 1, what, pageWhat);
            values.keyMapProblems.push_back(found.text);
            values.keyMapPageProblems.push_back(found.pageText);
        };
        const LineKind kind = classify(lines[index].text);
        if (kind.kind == LineKind::group || kind.kind == LineKind::refusedGroup) {
            // Cleared before the name is looked at, so that the lines under another group, or
            // under one refused below, do not land in the previous map.
            current.reset();
            if (!isKeyMapGroupName(kind.name)) continue;
            const std::string written = kind.name == keysGroup
                ? std::string()
                : kind.name.substr(std::string_view(keysGroup).size() + 1);
            if (kind.kind == LineKind::refusedGroup) {
                const auto origin = originOf(written);
                if (kind.name.find_first_of("[]") != std::string::npos)
                    problem("[" + kind.name
                            + "]: a group name cannot hold \"[\" or \"]\"; write an IPv6 address in "
                              "parentheses"
                            + (origin ? ", as [" + keyMapGroup(origin) + "]" : std::string())
                            + "; its keys are not used",
                        "a key map group name holds \"[\" or \"]\" (an IPv6 address goes in parentheses)");
                else
                    problem(
                        "[" + kind.name + "]: the line of this group does not read; its keys are not used",
                        "a key map group's line does not read");
                continue;
            }
            std::optional<std::string> origin;
            if (kind.name != keysGroup) {
                origin = originOfGroupName(written);
                if (!origin) {
                    problem("[" + kind.name + "]: \"" + written
                            + "\" is not an origin such as https://arcade.example; its keys are not used",
                        "a key map group that names no origin");
                    continue;
                }
            }
            auto found = std::find_if(groups.begin(), groups.end(),
                [&](const KeyMapGroup& group) { return group.origin == origin; });
            // The group line alone makes an entry, so a group with no lines gives its site the
            // standard map instead of the one in [Keys].
            if (found == groups.end()) {
                groups.push_back({origin, KeyMap::standard()});
                found = groups.end() - 1;
            }
            current = static_cast<std::size_t>(found - groups.begin());
            continue;
        }
        if (!current || kind.kind != LineKind::pair) continue;
        // This reference holds for the rest of the turn, since groups are added only on group
        // lines.
        KeyMap& map = groups[*current].map;
        const std::string& name = kind.name;
        std::string value = lines[index].text.substr(kind.valueStart);
        while (!value.empty() && isSpace(value.back()))
            value.pop_back();
        if (value == "\\\\") value = "\\"; // the backslash key, as a key file escapes it
        // Only lines that were taken are in `given`: after a refused A=Foo, a later A=Space still
        // counts as the first.
        const bool twice
            = std::find(given.begin(), given.end(), std::make_pair(*current, name)) != given.end();
        // A line of one of the map's own settings: its value one of a few names.
        auto takeChoice = [&](auto choice, const char* choices, auto apply) {
            // The value is judged before the repetition, so a second line with a bad value is
            // reported for its value.
            if (!choice) {
                problem(name + " is \"" + value + "\"; it takes " + choices, name + " takes " + choices);
            } else if (twice) {
                problem(name + " is given twice; the first is used", name + " is given twice");
            } else {
                apply(*choice);
                given.emplace_back(*current, name);
            }
        };
        if (name == modeKey) {
            takeChoice(corvane::outputModeFromName(value), "keys, gamepad or both",
                [&](corvane::OutputMode mode) { map.setMode(mode); });
            continue;
        }
        if (name == oppositesKey) {
            takeChoice(corvane::oppositesFromName(value), "both, neutral or last",
                [&](corvane::Opposites rule) { map.setOpposites(rule); });
            continue;
        }
        if (name == repeatKey) {
            // Two levels: no value means the word was not known, while "off" is a known choice
            // that holds false.
            const std::optional<bool> on = value == "on" ? std::optional(true)
                : value == "off"                         ? std::optional(false)
                                                         : std::nullopt;
            takeChoice(on, "off or on", [&](bool repeats) { map.setRepeat(repeats); });
            continue;
        }
        const auto control = StickControl::fromName(name);
        if (!control) {
            problem("unknown stick control \"" + name
                    + "\" (A, B, X, Y, LB, RB, LT, RT, View, Menu, Sync, LS, RS, Up, Down, Left, Right, "
                      "opposites, mode or repeat)",
                "unknown stick control");
            continue;
        }
        if (twice) {
            problem(name + " is given twice; the first is used", name + " is given twice");
            continue;
        }
        std::optional<corvane::ArcadeKey> key;
        // With an empty value `key` stays empty, and the assign below then takes away the
        // control's standard key.
        if (!value.empty()) {
            key = keyFromName(value);
            if (!key) {
                if (value == "F1")
                    problem("F1 opens the debug panel and cannot be given to " + name,
                        "F1 opens the debug panel and cannot be given to " + name);
                else
                    problem("unknown key \"" + value + "\" for " + name
                            + " (a key name such as Space, Enter, a, 5, ArrowUp, F5, or nothing for none)",
                        "unknown key for " + name);
                continue;
            }
        }
        map.assign(*control, key);
        given.emplace_back(*current, name);
    }
}

std::optional<corvane::KeyMap> Settings::keyMap(const std::optional<std::string>& origin) const
{
    // Unsaved changes are searched first, so a change whose save failed wins over the file's group
    // for the same origin.
    for (const std::vector<KeyMapGroup>* groups : {&unsaved_, &values_.keyMaps})
        for (const KeyMapGroup& group : *groups)
            if (group.origin == origin) return group.map;
    return std::nullopt;
}

corvane::KeyMap Settings::keyMapFor(const std::string& uri) const { return keyMapFor(uri, std::nullopt); }

corvane::KeyMap Settings::keyMapFor(
    const std::string& uri, const std::optional<std::string>& creatorOrigin) const
{
    if (auto origin = originOf(uri, creatorOrigin)) {
        if (auto map = keyMap(origin)) return *map;
    }
    // Reached without an origin or without a group for it; an unsaved change to [Keys] counts here
    // too.
    return keyMap(std::nullopt).value_or(KeyMap::standard());
}

corvane::KeyMap Settings::mapFollowed(
    const std::vector<KeyMapGroup>& groups, const std::optional<std::string>& origin)
{
    // Only a site follows [Keys]; the scope of all sites has nothing above it but the standard
    // map.
    if (origin)
        for (const KeyMapGroup& group : groups)
            if (!group.origin) return group.map;
    return KeyMap::standard();
}

std::optional<std::string> Settings::saveKeyMap(
    const std::optional<std::string>& origin, const KeyMap& map) const
{
    const auto failure = writeKeyMapChange(origin, map);
    // The old entry goes whether or not the save worked, so a scope has at most one unsaved map,
    // the latest.
    std::erase_if(unsaved_, [&](const KeyMapGroup& group) { return group.origin == origin; });
    // Not saved, it still applies: the window showed it applied, and the page has it.
    if (failure) unsaved_.push_back({origin, map});
    return failure;
}

std::optional<std::string> Settings::writeKeyMapChange(
    const std::optional<std::string>& origin, const KeyMap& map) const
{
    auto groupIn = [&](const std::vector<KeyMapGroup>& groups) -> const KeyMapGroup* {
        for (const KeyMapGroup& group : groups)
            if (group.origin == origin) return &group;
        return nullptr;
    };
    // What the player changed: where the map differs from what this scope was here, as last read.
    const KeyMapGroup* had = groupIn(values_.keyMaps);
    // The base leaves out unsaved changes, so one that failed to save earlier still shows as a
    // difference and is written with this save.
    const KeyMap base = had ? had->map : mapFollowed(values_.keyMaps, origin);

    OnDisk file;
    if (auto failure = readForEdit(file)) return failure;
    Values now = valuesOf(file.text);
    // A group starts from the standard map; a scope without one follows another, as it appears now.
    const KeyMapGroup* group = groupIn(now.keyMaps);
    // If [Keys] has A=Enter and a site without a group gets B=x, `wanted` holds both but `written`
    // is the standard map. The new group then needs both lines, as it no longer follows [Keys].
    const KeyMap written = group ? group->map : KeyMap::standard();
    KeyMap wanted = group ? group->map : mapFollowed(now.keyMaps, origin);
    takeChanges(wanted, base, map);
    const auto lines = linesOf(wanted, written);
    // No lines is not always nothing to do: a site that followed [Keys] and was set back to the
    // standard map needs an empty group, or it would go on following.
    if (lines.empty() && (group || map == base)) {
        problem_ = std::nullopt;
        // Nothing is written, but what was just read becomes current, with any edits made by hand.
        values_ = std::move(now);
        return std::nullopt;
    }
    auto isGroup = [&](const std::string& name) {
        if (!isKeyMapGroupName(name)) return false;
        if (name == keysGroup) return !origin;
        // Compared as origins, so a group the user spelled with ":443" is edited where it stands
        // and no second one is added. The test of `origin` keeps a name without an origin from
        // matching the scope of all sites.
        return origin && originOfGroupName(name.substr(std::string_view(keysGroup).size() + 1)) == origin;
    };
    // saveEdit asks this of the edited text before it replaces the file: the group must read back
    // as exactly `wanted`, or the file is left alone.
    return saveEdit(file, isGroup, keyMapGroup(origin), lines, [&](const Values& after) {
        for (const KeyMapGroup& saved : after.keyMaps)
            if (saved.origin == origin) return saved.map == wanted;
        return false;
    });
}

} // namespace kelvora
