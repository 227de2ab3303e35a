// One key map group of the settings file, for Settings alone: [Keys] holds the map of every site,
// [Keys <origin>] the map of one origin (scheme, host and port). A group name cannot hold "[" or "]",
// so an IPv6 address is written in parentheses there: [Keys http://(::1):8000]. Each group starts from
// the standard map and changes what its lines name.
#pragma once

#include "SettingsProblem.h"

#include <CorvaneCore/KeyMap.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::settings {

struct KeyMapSection {
    static constexpr const char* keysGroup = "Keys";
    static constexpr const char* oppositesKey = "opposites"; // both axes
    // One axis each, over what opposites says, wherever it stands in the group.
    static constexpr const char* horizontalOppositesKey = "opposites-horizontal";
    static constexpr const char* verticalOppositesKey = "opposites-vertical";
    static constexpr const char* modeKey = "mode"; // keys, gamepad or both
    static constexpr const char* repeatKey = "repeat"; // off or on
    static constexpr const char* shortcutsKey = "shortcuts"; // on or off
    static constexpr const char* minHoldKey = "min-hold"; // frame or off

    std::optional<std::string> origin; // nothing: every site
    corvane::KeyMap map = corvane::KeyMap::standard();

    // Every key map group of a text that parses, one origin's parts and spellings as one section, and
    // each line not taken as a problem with its line; the rest of its map applies. Groups are read from
    // the raw lines, which know their numbers.
    struct Reading {
        std::vector<KeyMapSection> sections;
        std::vector<SettingsProblem> problems;
    };
    static Reading read(const std::string& path, const std::string& text);

    static const KeyMapSection* find(
        const std::vector<KeyMapSection>& sections, const std::optional<std::string>& origin);
    // The map a scope without a section of its own follows: a site, all sites'; all sites, the standard
    // map.
    static corvane::KeyMap followed(
        const std::vector<KeyMapSection>& sections, const std::optional<std::string>& origin);

    // "Keys" or "Keys <origin>", an IPv6 address in parentheses.
    static std::string groupName(const std::optional<std::string>& origin);
    // Whether a group is a key map group at all: "Keys" or "Keys <anything>".
    static bool isGroupName(const std::string& name);
    // Whether the group is the one of `origin`, however the file spells it.
    static bool isGroupOf(const std::string& name, const std::optional<std::string>& origin);

    // An address's origin as the groups name it; see Settings::originOf.
    static std::optional<std::string> originOf(const std::string& uri);
    static std::optional<std::string> originOf(
        const std::string& uri, const std::optional<std::string>& creatorOrigin);

    // A key's name in a group's lines; see Settings::keyName.
    static std::string keyName(corvane::ArcadeKey key);
    static std::optional<corvane::ArcadeKey> keyFromName(const std::string& name);

    using Lines = std::vector<std::pair<std::string, std::string>>;
    // `into` takes each control's key and each rule in which `changed` differs from `base`.
    static void takeChanges(
        corvane::KeyMap& into, const corvane::KeyMap& base, const corvane::KeyMap& changed);
    // The lines that make a group read as `map` where it now reads as `written`.
    static Lines linesFor(const corvane::KeyMap& map, const corvane::KeyMap& written);
};

} // namespace kelvora::settings
