// Key map groups as they are read: each origin its map, every line not taken named with its line, origins
// in any spelling, IPv6 ones in parentheses, a group the key file refuses costing only its own lines, and
// an inner document taking the map of the origin that made it.
#include "SettingsEditing.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace kelvora;
using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::Opposites;
using corvane::StickControl;

// Writes key map groups by hand and checks what Settings makes of them: the map for an origin, the
// origin of an address, the group name for an origin, and the problems reported. A lookup turns
// the page's address into an origin, finds the group that names it, and falls back to [Keys] and
// then to the standard map. A site's group is laid over the standard map and not over [Keys].
// Lines that cannot be used are reported in the order of the file, and the rest of the file still
// counts.
TEST_F(SettingsEditing, KeyMapGroupsGiveEachOriginItsMapAndNameEveryLineNotTaken)
{
    write(path,
        "[Keys]\n"
        "A=Enter\n"
        "LT=\n"
        "Y = KeyQ\n"
        "opposites=last\n"
        "Jump=Space\n" // 6: no such control
        "A=z\n" // 7: given twice
        "B=Hyper\n" // 8: no such key
        "X=F1\n" // 9: the panel's
        "opposites=sideways\n" // 10
        "[Keys https://Arcade.Example:443]\n"
        "Menu=Enter\n"
        "Left=a\n"
        "Right=\\\\\n"
        "[Keys not an origin]\n" // 15
        "A=b\n"
        "[Keys http://127.0.0.1:8000]\n"
        "opposites=neutral\n"
        "mode=gamepad\n"
        "mode=pad\n" // 20
        "repeat=on\n"
        "min-hold=off\n"
        "[Keys https://other.example]\n"
        "repeat=often\n" // 24
        "shortcuts=off\n"
        "min-hold=always\n"); // 26
    const Settings settings(path);
    // A key map line that cannot be used is not a parse failure, so the file as a whole has no
    // problem to report.
    EXPECT_EQ(settings.problem(), std::nullopt);
    const std::string file = path.string();
    const std::vector<std::string> problems = settings.keyMapProblems();
    // Stops the test on a wrong count, since the loop below uses the same index for the nine
    // expected entries.
    ASSERT_EQ(problems.size(), 9u) << testing::PrintToString(problems);
    const std::pair<int, const char*> expected[] = {{6, "unknown stick control \"Jump\""},
        {7, "A is given twice"}, {8, "unknown key \"Hyper\" for B"}, {9, "F1 opens the debug panel"},
        {10, "opposites is \"sideways\""}, {15, "\"not an origin\" is not an origin"},
        {20, "mode is \"pad\""}, {24, "repeat is \"often\"; it takes off or on"},
        {26, "min-hold is \"always\"; it takes frame or off"}};
    for (std::size_t index = 0; index < problems.size(); ++index) {
        // Searching backwards from position 0 is a test for a prefix: the first message has to
        // begin with the file's path and ":6: ".
        EXPECT_EQ(problems[index].rfind(file + ":" + std::to_string(expected[index].first) + ": ", 0), 0u)
            << problems[index];
        EXPECT_NE(problems[index].find(expected[index].second), std::string::npos) << problems[index];
        // A message quotes text from the file, so it must stay on one line without control
        // characters.
        EXPECT_TRUE(printableOneLine(problems[index]));
    }
    // The message for a line that names nothing lists every name a line may have.
    EXPECT_NE(
        problems[0].find("(A, B, X, Y, LB, RB, LT, RT, View, Menu, Sync, LS, RS, Up, Down, Left, Right, "
                         "opposites, opposites-horizontal, opposites-vertical, mode, repeat, shortcuts or "
                         "min-hold)"),
        std::string::npos)
        << problems[0];

    // B and X are missing here because their lines were refused, which leaves them on their
    // standard keys.
    const KeyMap allSites
        = standardWith({{StickControl::a, ArcadeKey::enter}, {StickControl::lt, std::nullopt},
                           {StickControl::y, ArcadeKey::q}},
            Opposites::last);
    // Neither A=Enter nor opposites=last from [Keys] appears: a site with a group of its own takes
    // nothing from the map for all sites. Right is one backslash, which the file writes as two.
    const KeyMap arcade = standardWith({{StickControl::menu, ArcadeKey::enter},
        {StickControl::left, ArcadeKey::a}, {StickControl::right, ArcadeKey::backslash}});
    KeyMap local = standardWith({}, Opposites::neutral);
    // The later "mode=pad" is refused and does not undo the gamepad line before it.
    local.setMode(corvane::OutputMode::gamepad);
    local.setRepeat(true);
    local.setMinHold(corvane::MinHold::off);
    EXPECT_EQ(settings.keyMap(std::nullopt), allSites);
    KeyMap other = KeyMap::standard();
    // Of the three lines in this group just shortcuts=off is usable; the two refused ones leave
    // their settings at the standard.
    other.setShortcuts(false);
    EXPECT_EQ(settings.keyMap("https://other.example"), other) << "repeat stays off, min-hold frame";
    EXPECT_EQ(settings.keyMap("https://arcade.example"), arcade);
    struct Page {
        const char* uri;
        KeyMap map;
    };
    // Path, query, letter case and a default port do not matter to the lookup; scheme and any
    // other port do. Addresses whose origin has no group, and those with no origin at all, get the
    // map for all sites.
    const Page pages[] = {
        {"https://arcade.example/games/1?x=2", arcade},
        {"https://ARCADE.example:443/", arcade},
        {"https://arcade.example:8443/", allSites}, // another port, another origin
        {"http://arcade.example/", allSites}, // another scheme
        {"http://127.0.0.1:8000/index.html", local},
        {"kelvora-demo://arcade/index.html", allSites},
        {"file:///home/player/game.html", allSites},
        {"about:blank", allSites},
    };
    for (const Page& page : pages)
        EXPECT_EQ(settings.keyMapFor(page.uri), page.map) << page.uri;

    write(path, "[Kelvora Arcade]\narcade-url=https://arcade.example/\n");
    // Needs a new object, because the one above was built from the earlier text.
    EXPECT_EQ(Settings(path).keyMapFor("https://arcade.example/"), KeyMap::standard())
        << "no group: the standard map";
}

// opposites sets both axes; an axis's own line wins over it wherever it stands. Up and down are rules
// of up with down alone; a bad value is named with its line and the choices.
TEST_F(SettingsEditing, OppositesPerAxisWinOverTheRuleOfBoth)
{
    struct Case {
        const char* lines;
        // The horizontal rule comes first, then the vertical one.
        corvane::OppositesRules rules;
        const char* problem; // in the one problem there is, or nullptr for none
    };
    // Up and down make no sense for left and right, so "opposites=up" is refused as a whole and
    // not applied to the vertical axis alone; both axes keep their default. Of two
    // opposites-vertical lines the first one counts: up stays, down is reported, and the
    // horizontal axis remains at both.
    const Case cases[] = {
        {"opposites=first\n", {Opposites::first, Opposites::first}, nullptr},
        {"opposites=last\nopposites-vertical=up\n", {Opposites::last, Opposites::up}, nullptr},
        {"opposites-vertical=down\nopposites=neutral\n", {Opposites::neutral, Opposites::down}, nullptr},
        {"opposites-horizontal=first\nopposites=last\n", {Opposites::first, Opposites::last}, nullptr},
        {"opposites=up\n", {}, "opposites is \"up\"; it takes both, neutral, last or first"},
        {"opposites-horizontal=down\n", {},
            "opposites-horizontal is \"down\"; it takes both, neutral, last or first"},
        {"opposites-vertical=left\n", {},
            "opposites-vertical is \"left\"; it takes both, neutral, last, first, up or down"},
        {"opposites-vertical=up\nopposites-vertical=down\n", {Opposites::both, Opposites::up},
            "opposites-vertical is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        write(path, std::string("[Keys]\n") + c.lines);
        const Settings settings(path);
        // This site has no group, so the answer comes from [Keys].
        EXPECT_EQ(settings.keyMapFor("https://arcade.example/").opposites(), c.rules);
        const std::vector<std::string> problems = settings.keyMapProblems();
        if (!c.problem) {
            EXPECT_EQ(problems, std::vector<std::string> {});
        } else {
            // Exactly one message: a refused line must not be reported again for each axis it
            // would have set.
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
        }
    }
}

TEST_F(SettingsEditing, OriginsAsKeyMapGroupsNameThem)
{
    // Scheme and host come out in lower case, the path is dropped, and a port stays unless it is
    // the scheme's default: 443 goes for https and 80 for http, while 8080 stays. A file address
    // has no host, so all local files share one origin. The address inside a blob: is unwrapped
    // once, so a blob: within a blob: has no origin.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://arcade.example/play", "https://arcade.example"},
        {"HTTPS://Arcade.Example:443", "https://arcade.example"},
        {"http://arcade.example:80/", "http://arcade.example"},
        {"http://arcade.example:8080/x", "http://arcade.example:8080"},
        {"http://[::1]:8000/", "http://[::1]:8000"},
        {"file:///tmp/a.html", "file://"},
        {"kelvora-demo://arcade/index.html", "kelvora-demo://arcade"},
        {"about:blank", std::nullopt},
        {"not a uri", std::nullopt},
        // A blob: address has the origin of the document that made it.
        {"blob:https://game.example/4f9c2d1e-0b7a-4c1e-9a3d-2b8e6f0c5a71", "https://game.example"},
        {"BLOB:http://127.0.0.1:8000/x#y", "http://127.0.0.1:8000"},
        {"blob:http://[::1]:8000/x", "http://[::1]:8000"},
        {"blob:null/4f9c2d1e", std::nullopt},
        {"blob:blob:https://game.example/x", std::nullopt},
    };
    for (const auto& [uri, origin] : cases)
        EXPECT_EQ(Settings::originOf(uri), origin) << uri;
    // The map for all sites has the bare name; a site's origin follows it after one space.
    EXPECT_EQ(Settings::keyMapGroup(std::nullopt), "Keys");
    EXPECT_EQ(Settings::keyMapGroup("https://arcade.example"), "Keys https://arcade.example");
    // Letters are taken in either case and by their key code name, but longer names must match
    // exactly, so "space" gives nothing. Plain Shift is the left one, and F1 is refused while F12
    // is a key like others.
    const std::pair<const char*, std::optional<ArcadeKey>> names[] = {{"Space", ArcadeKey::space},
        {"a", ArcadeKey::a}, {"A", ArcadeKey::a}, {"KeyA", ArcadeKey::a}, {"ShiftLeft", ArcadeKey::shift},
        {"ShiftRight", ArcadeKey::shiftRight}, {"\\", ArcadeKey::backslash}, {"Digit5", ArcadeKey::five},
        {"F12", ArcadeKey::f12}, {"F1", std::nullopt}, {"space", std::nullopt}, {"", std::nullopt}};
    for (const auto& [name, key] : names)
        EXPECT_EQ(Settings::keyFromName(name), key) << name;
}

TEST_F(SettingsEditing, AnIPv6OriginIsWrittenInParentheses)
{
    // A group name in a key file cannot contain square brackets, which delimit the header itself,
    // so the address's own brackets become parentheses and the port stays outside them.
    const std::pair<const char*, const char*> groups[] = {
        {"http://[::1]:18159", "Keys http://(::1):18159"},
        {"http://[::1]", "Keys http://(::1)"},
        {"https://[2001:db8::7]:8443", "Keys https://(2001:db8::7):8443"},
    };
    for (const auto& [origin, group] : groups) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(Settings::keyMapGroup(origin), group);
        // Begins with another group, so that a header that broke the file would show in the arcade
        // address below.
        write(path, "[Kelvora Arcade]\narcade-url=https://arcade.example/\n");
        Settings settings(path);
        const KeyMap changed = with(KeyMap::standard(), StickControl::a, ArcadeKey::enter);
        ASSERT_EQ(settings.saveKeyMap(origin, changed), std::nullopt);
        EXPECT_EQ(read(path),
            "[Kelvora Arcade]\narcade-url=https://arcade.example/\n\n[" + std::string(group)
                + "]\nA=Enter\n");
        const Settings again(path);
        // Both lists are needed: this one would report a file that does not parse, the next a
        // group whose origin was not understood.
        EXPECT_EQ(again.problem(), std::nullopt);
        EXPECT_TRUE(again.keyMapProblems().empty()) << testing::PrintToString(again.keyMapProblems());
        // The page's address has square brackets, so this passes only if the parentheses in the
        // header are matched to them again.
        EXPECT_EQ(again.keyMapFor(std::string(origin) + "/game"), changed);
        EXPECT_EQ(again.arcadeURL(), "https://arcade.example/");
    }
    // The address is read as the page gives it, however it is written.
    EXPECT_EQ(Settings::originOf("http://[0:0:0:0:0:0:0:1]:18159/"), "http://[::1]:18159");
    // The long form 0::1 in a header is the same address as ::1, so groups are compared by address
    // and not by their text.
    write(path, "[Keys http://(0::1):18159]\nB=v\n");
    EXPECT_EQ(Settings(path).keyMapFor("http://[::1]:18159/"),
        with(KeyMap::standard(), StickControl::b, ArcadeKey::v));
}

TEST_F(SettingsEditing, AGroupTheKeyFileRefusesCostsOnlyItsOwnLines)
{
    const std::string before = "[Kelvora Arcade]\n"
                               "arcade-url=https://arcade.example/\n"
                               "[Keys http://[::1]:18159]\n" // 3
                               "A=Enter\n"
                               "[Keys https://arcade.example]\n"
                               "B=v\n"
                               "[Keys http://[::1]]\n" // 7
                               "[Kelvora Arcade Window]\n"
                               "width=1500\n"
                               "height=900\n";
    write(path, before);
    Settings settings(path);
    ASSERT_EQ(settings.problem(), std::nullopt);
    EXPECT_EQ(settings.arcadeURL(), "https://arcade.example/");
    EXPECT_EQ(settings.windowFrame().width, 1500);
    EXPECT_EQ(
        settings.keyMap("https://arcade.example"), with(KeyMap::standard(), StickControl::b, ArcadeKey::v));
    // No value, and not the standard map: the refused group counts as absent, so its origin would
    // fall back like one never mentioned.
    EXPECT_EQ(settings.keyMap("http://[::1]:18159"), std::nullopt);
    const std::vector<std::string>& problems = settings.keyMapProblems();
    ASSERT_EQ(problems.size(), 2u) << testing::PrintToString(problems);
    EXPECT_EQ(problems[0].rfind(path.string() + ":3: ", 0), 0u) << problems[0];
    // The message gives the header in the spelling that would be accepted, so the user can copy
    // it.
    EXPECT_NE(problems[0].find("[Keys http://(::1):18159]"), std::string::npos) << problems[0];
    EXPECT_EQ(problems[1].rfind(path.string() + ":7: ", 0), 0u) << problems[1];
    EXPECT_NE(problems[1].find("[Keys http://(::1)]"), std::string::npos) << problems[1];

    // Saving still works, and leaves the group as written.
    ASSERT_EQ(settings.saveWindowFrame(saved), std::nullopt);
    const KeyMap changed = with(KeyMap::standard(), StickControl::x, ArcadeKey::q);
    // The refused group stays in the file, and the origin gets a second one that can be read.
    ASSERT_EQ(settings.saveKeyMap("http://[::1]:18159", changed), std::nullopt);
    const std::string after = read(path);
    // Compares up to the first "width=", since saving the frame may change what follows. That
    // stretch has both refused headers and the lines below them, so they must survive two saves
    // unchanged.
    EXPECT_EQ(after.substr(0, before.find("width=")), before.substr(0, before.find("width=")));
    // X=q stands alone under the new header: the A=Enter of the refused group was never part of
    // the map and is not carried over.
    EXPECT_NE(after.find("\n[Keys http://(::1):18159]\nX=q\n"), std::string::npos) << after;
    EXPECT_EQ(Settings(path).keyMapFor("http://[::1]:18159/"), changed);
}

TEST_F(SettingsEditing, AnInnerDocumentTakesTheMapOfTheOriginThatMadeIt)
{
    // A differs between the two groups, so the key it has tells which group a document was given.
    write(path, "[Keys]\nA=q\n[Keys https://game.example]\nA=Enter\n");
    const Settings settings(path);
    const KeyMap game = with(KeyMap::standard(), StickControl::a, ArcadeKey::enter);
    const KeyMap all = with(KeyMap::standard(), StickControl::a, ArcadeKey::q);
    struct Case {
        const char* uri;
        // The origin of the document that opened or embedded this one, if there was one.
        std::optional<std::string> creator;
        std::optional<std::string> origin;
        KeyMap map;
    };
    const std::vector<Case> cases = {
        {"about:srcdoc", "https://game.example", "https://game.example", game},
        {"about:blank", "https://game.example", "https://game.example", game},
        {"ABOUT:Blank#top", "https://game.example", "https://game.example", game},
        {"about:blank?x=1", "https://other.example", "https://other.example", all},
        {"about:blank", std::nullopt, std::nullopt, all}, // a blank window of its own
        {"about:srcdoc", std::nullopt, std::nullopt, all},
        {"about:config", "https://game.example", std::nullopt, all}, // no inner document
        {"https://other.example/", "https://game.example", "https://other.example", all},
        {"blob:https://game.example/1b2c", std::nullopt, "https://game.example", game},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " from " + c.creator.value_or("nothing"));
        // Checked apart from the map, because having no origin and having one without a group both
        // lead to the map for all sites, and the map alone could not tell them apart.
        EXPECT_EQ(Settings::originOf(c.uri, c.creator), c.origin);
        EXPECT_EQ(settings.keyMapFor(c.uri, c.creator), c.map);
    }
}
