// The key map groups of the settings file: origins as the groups name them, each line read or named with
// its line, and the lines a change writes.
#include "KeyMapSection.h"

#include "GLibString.h"
#include "KeyFileLine.h"
#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>

#include <glib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <string_view>

namespace kelvora::settings {

namespace {

using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::StickControl;

// The backslash key as a key file holds it, escaped: the one key name that must be.
constexpr std::string_view backslashInFile = "\\\\";

std::string valueOf(std::optional<ArcadeKey> key)
{
    // An empty value stands for no key, and SectionReader::take() reads it back that way.
    if (!key) return "";
    return *key == ArcadeKey::backslash ? std::string(backslashInFile) : KeyMapSection::keyName(*key);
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

// The origin a key map group's name gives after "Keys ", if it gives one.
std::optional<std::string> originOfGroupName(const std::string& written)
{
    // A name without parentheses around its host is read as it stands.
    return KeyMapSection::originOf(withHostIn(written, '(', ')', '[', ']').value_or(written));
}

// What a group's name says after "Keys ".
std::string writtenOrigin(const std::string& name)
{
    // Skips "Keys" and the space after it. A bare "Keys" is too short for this and would make
    // substr throw, so callers deal with that name first.
    return name.substr(std::string_view(KeyMapSection::keysGroup).size() + 1);
}

// What a line may name, for the message about one that names nothing: "A, B, …, Right, opposites,
// opposites-horizontal, opposites-vertical, mode, repeat, shortcuts or min-hold".
std::string lineNames()
{
    std::string names;
    for (StickControl control : StickControl::allCases)
        names += std::string(control.name()) + ", ";
    return names + KeyMapSection::oppositesKey + ", " + KeyMapSection::horizontalOppositesKey + ", "
        + KeyMapSection::verticalOppositesKey + ", " + KeyMapSection::modeKey + ", "
        + KeyMapSection::repeatKey + ", " + KeyMapSection::shortcutsKey + " or " + KeyMapSection::minHoldKey;
}

// Reads the lines of a text into sections, one line at a time.
class SectionReader {
public:
    // Only a reference to the path is kept, so the string must outlive the reader.
    explicit SectionReader(const std::string& path)
        : path_(path)
    {
    }

    void read(const std::string& text)
    {
        const std::vector<KeyFileLine> lines = KeyFileLine::split(text);
        // Comments and blank lines are counted too, so number_ is the line's place in the file and
        // problem() can use it as it is.
        for (number_ = 1; number_ <= lines.size(); ++number_) {
            const KeyFileLine& line = lines[number_ - 1];
            const KeyFileLine::Reading reading = line.read();
            if (reading.kind == KeyFileLine::group || reading.kind == KeyFileLine::refusedGroup)
                openGroup(reading);
            else if (current_ && reading.kind == KeyFileLine::pair)
                take(reading.name, line.text.substr(reading.valueStart));
        }
    }

    KeyMapSection::Reading result;

private:
    // The first wording may quote what the file holds; the second names only settings and controls
    // that the code knows.
    void problem(const std::string& what, const std::string& pageWhat)
    {
        result.problems.push_back(SettingsProblem::ofLine(path_, number_, what, pageWhat));
    }

    void openGroup(const KeyFileLine::Reading& group)
    {
        // Cleared first, so each early return below leaves no current section, and read() skips
        // the pairs up to the next header.
        current_.reset();
        if (!KeyMapSection::isGroupName(group.name)) return;
        const std::string written
            = group.name == KeyMapSection::keysGroup ? std::string() : writtenOrigin(group.name);
        if (group.kind == KeyFileLine::refusedGroup) {
            const auto origin = KeyMapSection::originOf(written);
            if (group.name.find_first_of("[]") != std::string::npos)
                problem("[" + group.name
                        + "]: a group name cannot hold \"[\" or \"]\"; write an IPv6 address in parentheses"
                        + (origin ? ", as [" + KeyMapSection::groupName(origin) + "]" : std::string())
                        + "; its keys are not used",
                    "a key map group name holds \"[\" or \"]\" (an IPv6 address goes in parentheses)");
            else
                problem("[" + group.name + "]: the line of this group does not read; its keys are not used",
                    "a key map group's line does not read");
            return;
        }
        std::optional<std::string> origin;
        if (group.name != KeyMapSection::keysGroup) {
            origin = originOfGroupName(written);
            if (!origin) {
                problem("[" + group.name + "]: \"" + written
                        + "\" is not an origin such as https://arcade.example; its keys are not used",
                    "a key map group that names no origin");
                return;
            }
        }
        std::vector<KeyMapSection>& sections = result.sections;
        auto found = std::find_if(sections.begin(), sections.end(),
            [&](const KeyMapSection& section) { return section.origin == origin; });
        if (found == sections.end()) {
            sections.push_back({origin, KeyMap::standard()});
            // push_back may move the vector's contents, so the iterator is taken afresh.
            found = sections.end() - 1;
        }
        // An index is kept rather than a pointer, because sections added later may move this one.
        current_ = static_cast<std::size_t>(found - sections.begin());
    }

    void take(const std::string& name, std::string value)
    {
        KeyMap& map = result.sections[*current_].map;
        // Only the end needs trimming, as valueStart already lies past the white space before the
        // value.
        while (!value.empty() && KeyFileLine::isSpace(value.back()))
            value.pop_back();
        // Undoes the escaping that valueOf() writes, so keyFromName() gets a single backslash.
        if (value == backslashInFile) value = "\\";
        // Only lines that were taken are recorded, so a rejected line does not use up its name:
        // after a mode line with an unknown value, a later "mode=both" still applies.
        const bool twice = given(name);
        // A line of one of the map's own settings: its value one of a few names.
        auto takeChoice = [&](auto choice, const char* choices, auto apply) {
            // The value is checked before the repetition, so a second line with a bad value is
            // reported for its value.
            if (!choice) {
                problem(name + " is \"" + value + "\"; it takes " + choices, name + " takes " + choices);
            } else if (twice) {
                problem(name + " is given twice; the first is used", name + " is given twice");
            } else {
                apply(*choice);
                given_.emplace_back(*current_, name);
            }
        };
        if (name == KeyMapSection::modeKey) {
            takeChoice(corvane::outputModeFromName(value), "keys, gamepad or both",
                [&](corvane::OutputMode mode) { map.setMode(mode); });
            return;
        }
        // Up and down win only on their own axis; an axis's own line wins over opposites.
        const std::optional<corvane::Opposites> rule = corvane::oppositesFromName(value);
        // A rule for the vertical axis alone becomes empty here, so takeChoice reports it for
        // opposites and opposites-horizontal just like an unknown name.
        const std::optional<corvane::Opposites> eitherAxisRule
            = rule && !corvane::isVerticalOnly(*rule) ? rule : std::nullopt;
        if (name == KeyMapSection::oppositesKey) {
            takeChoice(eitherAxisRule, "both, neutral, last or first", [&](corvane::Opposites both) {
                corvane::OppositesRules rules = map.opposites();
                // An axis line already read is kept, and one read later overwrites what is set
                // here. So "opposites=last" with "opposites-vertical=neutral" gives last across
                // and neutral up and down, in either order.
                if (!given(KeyMapSection::horizontalOppositesKey)) rules.horizontal = both;
                if (!given(KeyMapSection::verticalOppositesKey)) rules.vertical = both;
                map.setOpposites(rules);
            });
            return;
        }
        if (name == KeyMapSection::horizontalOppositesKey) {
            takeChoice(eitherAxisRule, "both, neutral, last or first", [&](corvane::Opposites horizontal) {
                // The other axis is passed back as it stands, since setOpposites() takes both
                // rules together.
                map.setOpposites({horizontal, map.opposites().vertical});
            });
            return;
        }
        if (name == KeyMapSection::verticalOppositesKey) {
            takeChoice(rule, "both, neutral, last, first, up or down", [&](corvane::Opposites vertical) {
                map.setOpposites({map.opposites().horizontal, vertical});
            });
            return;
        }
        // The match is exact: "On" gives nothing and is reported by the line that needs it.
        const std::optional<bool> on = value == "on" ? std::optional(true)
            : value == "off"                         ? std::optional(false)
                                                     : std::nullopt;
        if (name == KeyMapSection::repeatKey) {
            takeChoice(on, "off or on", [&](bool repeats) { map.setRepeat(repeats); });
            return;
        }
        if (name == KeyMapSection::shortcutsKey) {
            takeChoice(on, "on or off", [&](bool shortcuts) { map.setShortcuts(shortcuts); });
            return;
        }
        if (name == KeyMapSection::minHoldKey) {
            takeChoice(corvane::minHoldFromName(value), "frame or off",
                [&](corvane::MinHold hold) { map.setMinHold(hold); });
            return;
        }
        // The settings' own names have all returned by now, so any other name must be a stick
        // control.
        const auto control = StickControl::fromName(name);
        if (!control) {
            problem("unknown stick control \"" + name + "\" (" + lineNames() + ")", "unknown stick control");
            return;
        }
        // Unlike takeChoice, this looks at the repetition first, so a second line for a control is
        // reported as a repeat whatever its value.
        if (twice) {
            problem(name + " is given twice; the first is used", name + " is given twice");
            return;
        }
        // An empty value leaves this empty, and assign() then takes the key away from the control.
        // Leaving the line out is different: the control keeps its key from the standard map.
        std::optional<ArcadeKey> key;
        if (!value.empty()) {
            key = KeyMapSection::keyFromName(value);
            if (!key) {
                if (value == "F1")
                    problem("F1 opens the debug panel and cannot be given to " + name,
                        "F1 opens the debug panel and cannot be given to " + name);
                else
                    problem("unknown key \"" + value + "\" for " + name
                            + " (a key name such as Space, Enter, a, 5, ArrowUp, F5, or nothing for none)",
                        "unknown key for " + name);
                return;
            }
        }
        map.assign(*control, key);
        given_.emplace_back(*current_, name);
    }

    const std::string& path_;
    std::size_t number_ = 0; // the line being read, from 1
    std::optional<std::size_t> current_; // the section the lines are read into
    // Whether the current section has already set this.
    bool given(const std::string& name) const
    {
        // The section's index is part of the record. Two parts of one group therefore share what
        // they have set, while the same name under another origin counts separately. A current
        // section is required, as current_ is read unchecked.
        return std::find(given_.begin(), given_.end(), std::make_pair(*current_, name)) != given_.end();
    }

    std::vector<std::pair<std::size_t, std::string>> given_; // what each section has already set
};

} // namespace

// The sections come in the order in which their origins first appear, and the problems in line
// order.
KeyMapSection::Reading KeyMapSection::read(const std::string& path, const std::string& text)
{
    SectionReader reader(path);
    reader.read(text);
    return std::move(reader.result);
}

// The pointer leads into the caller's vector, so it holds only while that vector is unchanged. It
// is null when no section has this origin.
const KeyMapSection* KeyMapSection::find(
    const std::vector<KeyMapSection>& sections, const std::optional<std::string>& origin)
{
    for (const KeyMapSection& section : sections)
        if (section.origin == origin) return &section;
    return nullptr;
}

KeyMap KeyMapSection::followed(
    const std::vector<KeyMapSection>& sections, const std::optional<std::string>& origin)
{
    // A section for `origin` itself is not looked at, even if there is one; find() is for that.
    // Asked for every site, this goes straight to the standard map.
    if (origin)
        for (const KeyMapSection& section : sections)
            if (!section.origin) return section.map; // every site's
    return KeyMap::standard();
}

std::string KeyMapSection::groupName(const std::optional<std::string>& origin)
{
    if (!origin) return keysGroup;
    // originOfGroupName() turns the parentheses back into brackets when the group is read. An
    // origin without brackets is written as it is.
    return std::string(keysGroup) + " " + withHostIn(*origin, '[', ']', '(', ')').value_or(*origin);
}

bool KeyMapSection::isGroupName(const std::string& name)
{
    // The space is part of the test, so a group called "Keyspace" is not taken for a key map
    // group.
    const std::string keys = keysGroup;
    return name == keys || name.starts_with(keys + " ");
}

bool KeyMapSection::isGroupOf(const std::string& name, const std::optional<std::string>& origin)
{
    if (!isGroupName(name)) return false;
    if (name == keysGroup) return !origin;
    // Only the name is brought to its normal form, so `origin` must already be in the form
    // originOf() gives. A name that gives no origin matches nothing, as `origin` must be present
    // too.
    return origin && originOfGroupName(writtenOrigin(name)) == origin;
}

std::optional<std::string> KeyMapSection::originOf(const std::string& uri)
{
    // A blob: address holds the address of the document that made it; a blob: inside one is none.
    if (g_ascii_strncasecmp(uri.c_str(), "blob:", 5) == 0) {
        const std::string inner = uri.substr(5);
        if (g_ascii_strncasecmp(inner.c_str(), "blob:", 5) == 0) return std::nullopt;
        return originOf(inner);
    }
    // Text without a scheme, such as a bare host name, does not parse as a full address and has no
    // origin.
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return std::nullopt;
    const std::string scheme = taken(g_ascii_strdown(g_uri_get_scheme(parsed), -1));
    std::optional<std::string> origin;
    const char* host = g_uri_get_host(parsed);
    // Each file address gets the same origin, whatever its host or path.
    if (scheme == "file") {
        origin = "file://";
    } else if (host && *host) {
        std::string name = taken(g_ascii_strdown(host, -1));
        // GLib gives the host without brackets, so a colon in it marks an IPv6 address; the
        // brackets are put back below.
        if (name.find(':') != std::string::npos) {
            // An IPv6 address in its shortest form, as a page's address gives it ("::1", not "0:0::1").
            in6_addr address {};
            char shortest[INET6_ADDRSTRLEN] = {};
            // If either conversion fails, the address stays as written, in lower case.
            if (::inet_pton(AF_INET6, name.c_str(), &address) == 1
                && ::inet_ntop(AF_INET6, &address, shortest, sizeof shortest))
                name = shortest;
            name = "[" + name + "]";
        }
        const int port = g_uri_get_port(parsed);
        const bool defaultPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
        origin = scheme + "://" + name + (port > 0 && !defaultPort ? ":" + std::to_string(port) : "");
    }
    // `host` points into the parsed address, so this must come after its last use.
    g_uri_unref(parsed);
    return origin;
}

std::optional<std::string> KeyMapSection::originOf(
    const std::string& uri, const std::optional<std::string>& creatorOrigin)
{
    std::string address = taken(g_ascii_strdown(uri.c_str(), -1));
    // The query and fragment are cut off for the comparison only, so "about:blank#top" also takes
    // its creator's origin. Other addresses go to originOf() unchanged.
    address = address.substr(0, address.find_first_of("?#"));
    if (address == "about:blank" || address == "about:srcdoc") return creatorOrigin;
    return originOf(uri);
}

std::string KeyMapSection::keyName(ArcadeKey key) { return std::string(key.name()); }

std::optional<ArcadeKey> KeyMapSection::keyFromName(const std::string& name)
{
    if (auto key = ArcadeKey::fromName(name)) return key;
    // A letter in capitals is the same key: the event's key stays lower case as on the keyboard.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z')
        return ArcadeKey::fromName(std::string(1, static_cast<char>(name[0] - 'A' + 'a')));
    // Codes come last, so a text that is one key's name and another key's code means the key with
    // that name.
    for (ArcadeKey key : ArcadeKey::allCases)
        if (DOMKey::code(key) == name) return key;
    return std::nullopt;
}

// Merges three maps: only what differs between `base` and `changed` is carried over, so `into`
// keeps its own value for everything else. If `changed` moves only Right to another key, the other
// controls stay as `into` has them.
void KeyMapSection::takeChanges(KeyMap& into, const KeyMap& base, const KeyMap& changed)
{
    for (StickControl control : StickControl::allCases)
        if (changed.key(control) != base.key(control)) into.assign(control, changed.key(control));
    // The axes are compared one by one, so a change to the vertical rule does not overwrite a
    // horizontal rule that only `into` has.
    corvane::OppositesRules rules = into.opposites();
    if (changed.opposites().horizontal != base.opposites().horizontal)
        rules.horizontal = changed.opposites().horizontal;
    if (changed.opposites().vertical != base.opposites().vertical)
        rules.vertical = changed.opposites().vertical;
    into.setOpposites(rules);
    if (changed.mode() != base.mode()) into.setMode(changed.mode());
    if (changed.repeats() != base.repeats()) into.setRepeat(changed.repeats());
    if (changed.shortcuts() != base.shortcuts()) into.setShortcuts(changed.shortcuts());
    if (changed.minHold() != base.minHold()) into.setMinHold(changed.minHold());
}

// Equal maps give no lines. A control that lost its key still gets a line, with an empty value,
// because without one the group would go on reading with the key it has now.
KeyMapSection::Lines KeyMapSection::linesFor(const KeyMap& map, const KeyMap& written)
{
    Lines lines;
    for (StickControl control : StickControl::allCases)
        if (map.key(control) != written.key(control))
            lines.emplace_back(std::string(control.name()), valueOf(map.key(control)));
    // Each axis on its own line, which wins over an opposites line the file may hold.
    if (map.opposites().horizontal != written.opposites().horizontal)
        lines.emplace_back(
            horizontalOppositesKey, std::string(corvane::oppositesName(map.opposites().horizontal)));
    if (map.opposites().vertical != written.opposites().vertical)
        lines.emplace_back(
            verticalOppositesKey, std::string(corvane::oppositesName(map.opposites().vertical)));
    if (map.mode() != written.mode())
        lines.emplace_back(modeKey, std::string(corvane::outputModeName(map.mode())));
    // These are the exact words that SectionReader::take() accepts for repeat and shortcuts.
    if (map.repeats() != written.repeats()) lines.emplace_back(repeatKey, map.repeats() ? "on" : "off");
    if (map.shortcuts() != written.shortcuts())
        lines.emplace_back(shortcutsKey, map.shortcuts() ? "on" : "off");
    if (map.minHold() != written.minHold())
        lines.emplace_back(minHoldKey, std::string(corvane::minHoldName(map.minHold())));
    return lines;
}

} // namespace kelvora::settings
