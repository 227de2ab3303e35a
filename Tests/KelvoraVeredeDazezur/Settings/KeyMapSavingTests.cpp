// Saving a key map: only what the change changes is written, into the group the reader uses however it is
// spelled and into the file as it is then, and a change that cannot be saved still applies.
#include "SettingsEditing.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

using namespace kelvora;
using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::Opposites;
using corvane::StickControl;

// Drives saveKeyMap against a real settings file and compares the resulting text byte for byte,
// then reads the file back through a fresh Settings to show that text and map agree. A test writes
// the file before it constructs Settings, takes the map shown for a scope, changes a copy and
// hands the whole map to the save. What gets written is therefore decided by comparing maps, not
// by a list of edits. The live object is checked as well as the file, because a save that fails
// must still change what keyMapFor answers.
TEST_F(SettingsEditing, SavingAKeyMapKeepsEveryOtherLineAsWritten)
{
    // The file has what a parse and rewrite would disturb: CRLF line ends, comments, spaces around
    // an equals sign, a localized key, and Jump, which names no control.
    const std::string before = "# my settings\r\n"
                               "[Kelvora Arcade]\r\n"
                               "arcade-url = https://arcade.example/\r\n"
                               "\r\n"
                               "[Keys]\r\n"
                               "# comment in the group\r\n"
                               "A = Enter\r\n"
                               "Jump=Space\r\n"
                               "Name[de]=Spiel\r\n"
                               "\r\n"
                               "[KelvoraVeredeDazezurWindow]\r\n"
                               "width=1100\r\n";
    write(path, before);
    Settings settings(path);
    KeyMap map = KeyMap::standard();
    // Space is already A's key in the standard map, but the file says Enter, so the line still has
    // to change.
    map.assign(StickControl::a, ArcadeKey::space);
    // A control without a key is written as an empty value, LT=, since leaving the line out would
    // mean the standard key on the next read.
    map.assign(StickControl::lt, std::nullopt);
    map.assign(StickControl::rs, ArcadeKey::backslash);
    // One rule for both axes comes out as two lines, one per axis, as the expected text shows.
    map.setOpposites(Opposites::last);
    // An empty result means saved; on failure the optional holds a value.
    ASSERT_EQ(settings.saveKeyMap(std::nullopt, map), std::nullopt);
    const std::string after = read(path);
    // The changed line in place, the other changes after the group's last key, every other byte kept:
    // only what the map changes is written.
    EXPECT_EQ(after,
        "# my settings\r\n"
        "[Kelvora Arcade]\r\n"
        "arcade-url = https://arcade.example/\r\n"
        "\r\n"
        "[Keys]\r\n"
        "# comment in the group\r\n"
        "A = Space\r\n"
        "Jump=Space\r\n"
        "Name[de]=Spiel\r\n"
        "LT=\r\n"
        "RS=\\\\\r\n"
        "opposites-horizontal=last\r\n"
        "opposites-vertical=last\r\n"
        "\r\n"
        "[KelvoraVeredeDazezurWindow]\r\n"
        "width=1100\r\n");
    // A fresh object has just the file to go by, so this catches a save that updated memory but
    // wrote something else. It also shows that RS, written as two backslashes, reads back as one.
    Settings again(path);
    EXPECT_EQ(again.keyMap(std::nullopt), map);
    EXPECT_EQ(again.arcadeURL(), "https://arcade.example/");

    // A new group for a site goes at the end, with what its map differs in from the standard map; the
    // file read back gives both maps.
    KeyMap site = KeyMap::standard();
    // Built from the standard map and not from the one just saved, so Menu is the single
    // difference. LT, RS and the opposites of [Keys] must not reach this group.
    site.assign(StickControl::menu, ArcadeKey::enter);
    ASSERT_EQ(again.saveKeyMap("https://arcade.example", site), std::nullopt);
    const std::string withSite = read(path);
    // The group is appended after a blank line, and both follow the file's CRLF line ends.
    EXPECT_EQ(withSite, after + "\r\n[Keys https://arcade.example]\r\nMenu=Enter\r\n");
    EXPECT_EQ(Settings(path).keyMapFor("https://arcade.example/x"), site);
    // An origin without a group of its own still falls back to [Keys], which the new group left
    // alone.
    EXPECT_EQ(Settings(path).keyMapFor("https://other.example/"), map);
}

TEST_F(SettingsEditing, SavingAKeyMapChangesTheGroupTheReaderUsesHoweverItIsSpelled)
{
    // The origin is spelled as the program gives it, while the headers in the file spell the same
    // origin differently.
    struct Case {
        const char* origin;
        std::string before;
        std::string after;
    };
    // Letter case, a trailing slash and the scheme's default port make no difference to which
    // group is meant. The header stays as the user spelled it, and so do the spaces in "A = q",
    // which becomes "A = Enter".
    const std::vector<Case> cases = {
        {"http://127.0.0.1:18157", "[Keys HTTP://127.0.0.1:18157]\nB=v\n",
            "[Keys HTTP://127.0.0.1:18157]\nB=v\nA=Enter\n"},
        {"http://127.0.0.1:18157", "[Keys http://127.0.0.1:18157/]\nA=q\n",
            "[Keys http://127.0.0.1:18157/]\nA=Enter\n"},
        {"http://host.example", "# mine\n[Keys http://host.example:80]\nA = q\n\n",
            "# mine\n[Keys http://host.example:80]\nA = Enter\n\n"},
        // One origin in two groups: the reader takes the first A, so every A changes.
        {"https://arcade.example",
            "[Keys https://Arcade.example]\nA=q\n[Kelvora Arcade]\nrendering=cpu\n[Keys "
            "https://arcade.example:443/]\nA=w\n",
            "[Keys https://Arcade.example]\nA=Enter\n[Kelvora Arcade]\nrendering=cpu\n[Keys "
            "https://arcade.example:443/]\nA=Enter\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        write(path, c.before);
        Settings settings(path);
        // Starting from the shown map carries over what the group already holds: in the first case
        // B=v is in the map, so A is the one line added.
        const KeyMap changed = with(shown(settings, c.origin), StickControl::a, ArcadeKey::enter);
        ASSERT_EQ(settings.saveKeyMap(c.origin, changed), std::nullopt);
        EXPECT_EQ(read(path), c.after);
        const Settings again(path);
        EXPECT_EQ(again.keyMapFor(std::string(c.origin) + "/game"), changed);
        // The object that saved must answer like one that has just read the file.
        EXPECT_EQ(settings.keyMapFor(std::string(c.origin) + "/game"), changed);
        // A group added under the program's own spelling would raise this count. The last case
        // starts with two groups and must end with two.
        EXPECT_EQ(count(read(path), "[Keys"), count(c.before, "[Keys"));
    }
}

TEST_F(SettingsEditing, ASaveWritesOnlyWhatItChangesIntoTheFileAsItIsNow)
{
    struct Step {
        int instance; // which of two instances sharing the file makes the change
        // Without a value the step changes the map for all sites, the plain [Keys] group.
        std::optional<std::string> scope;
        std::function<void(KeyMap&)> change;
    };
    struct Case {
        const char* what;
        std::string before;
        std::string handEdit; // written after both instances read the file; empty: none
        std::vector<Step> steps;
        std::string after;
    };
    // The inner lambda captures by copy because it is stored in a Step and runs after give has
    // returned.
    auto give = [](StickControl control, std::optional<ArcadeKey> key) {
        return [=](KeyMap& map) { map.assign(control, key); };
    };
    // In the first case the instances start with B=z, and the edit then sets B=v and adds Y=e. The
    // step changes A alone, so the save adds A=Enter and must not put B=z back.
    const std::vector<Case> cases = {
        {"a hand edit made while running stays", "# mine\n[Keys]\nB=z\n",
            "# mine\n[Keys]\nB=v\nY=e\n# more\n",
            {{0, std::nullopt, give(StickControl::a, ArcadeKey::enter)}},
            "# mine\n[Keys]\nB=v\nY=e\nA=Enter\n# more\n"},
        {"the second instance keeps the first one's change", "[Keys]\nA=q\n", "",
            {{0, std::nullopt, give(StickControl::b, ArcadeKey::v)},
                {1, std::nullopt, give(StickControl::y, ArcadeKey::e)},
                {1, std::nullopt, give(StickControl::x, std::nullopt)},
                {0, std::nullopt, give(StickControl::a, ArcadeKey::space)}},
            "[Keys]\nA=Space\nB=v\nY=e\nX=\n"},
        {"a rule is one line, the opposites one per axis (which wins over an opposites line)",
            "[Keys]\nA=q\nopposites=neutral\n", "",
            {{0, std::nullopt, [](KeyMap& map) { map.setOpposites(Opposites::last); }},
                {1, std::nullopt, [](KeyMap& map) { map.setRepeat(true); }},
                {1, std::nullopt, [](KeyMap& map) { map.setMinHold(corvane::MinHold::off); }},
                {0, std::nullopt,
                    [](KeyMap& map) {
                        // The horizontal rule is still last from the first step, so just the
                        // vertical line changes, from last to up, in its place. The repeat and
                        // min-hold lines the other instance wrote in between stay.
                        map.setOpposites({Opposites::last, Opposites::up});
                    }}},
            "[Keys]\nA=q\nopposites=neutral\nopposites-horizontal=last\nopposites-vertical=up\nrepeat=on\n"
            "min-hold=off\n"},
        {"a new site group holds what differs from the standard map", "[Keys]\nA=q\nB=\n",
            "[Keys]\nA=q\nB=\nY=e\n",
            {{0, "https://arcade.example", give(StickControl::menu, ArcadeKey::enter)}},
            "[Keys]\nA=q\nB=\nY=e\n\n[Keys https://arcade.example]\nA=q\nB=\nY=e\nMenu=Enter\n"},
        {"a site set back to the standard map gets a group of its own", "[Keys]\nA=q\n", "",
            {{0, "https://arcade.example", give(StickControl::a, ArcadeKey::space)}},
            "[Keys]\nA=q\n\n[Keys https://arcade.example]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(path, c.before);
        // Both are constructed on the same text, before the hand edit and before the first step,
        // so each can be behind the file when it saves.
        Settings instances[] = {Settings(path), Settings(path)};
        // Writing an empty text would truncate the file, so an empty hand edit is skipped.
        if (!c.handEdit.empty()) write(path, c.handEdit);
        for (const Step& step : c.steps) {
            // A reference, so that an instance keeps its state from one of its steps to the next.
            Settings& settings = instances[step.instance];
            KeyMap map = shown(settings, step.scope);
            step.change(map);
            // For a new site group the fallback is taken from the file as it is now: in the fourth
            // case Y=e came with the hand edit, yet it is written to the site's group along with
            // Menu=Enter.
            ASSERT_EQ(settings.saveKeyMap(step.scope, map), std::nullopt);
        }
        EXPECT_EQ(read(path), c.after);
    }
}

TEST_F(SettingsEditing, AChangeAppliesAtOnceAlsoWhenItCannotBeSaved)
{
    struct Case {
        const char* what;
        // A function, so that the file is set up when its case runs and not while the table is
        // built.
        std::function<std::filesystem::path()> make; // a settings file that cannot be saved
    };
    const std::vector<Case> cases = {
        {"a read-only file",
            [&] {
                write(path, "[Keys https://own.example]\nY=e\n");
                // Comes after the write, which needs the permission this takes away; reading stays
                // allowed, so the site's group is still loaded.
                std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0444));
                return path;
            }},
        {"a folder that is a file",
            [&] {
                write(folder / "plain", "");
                // A path below a regular file can be neither opened nor created.
                return folder / "plain" / "settings.ini";
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path file = c.make();
        // For a path below a regular file exists gives false and does not throw, so the second
        // case starts from an empty text.
        const std::string before = std::filesystem::exists(file) ? read(file) : "";
        Settings settings(file);
        // Taken before the map for all sites changes, to compare with afterwards.
        const KeyMap own = shown(settings, "https://own.example");

        const KeyMap all = with(shown(settings, std::nullopt), StickControl::a, ArcadeKey::enter);
        ASSERT_TRUE(settings.saveKeyMap(std::nullopt, all));
        EXPECT_EQ(settings.keyMap(std::nullopt), all);
        EXPECT_EQ(settings.keyMapFor("https://other.example/"), all);
        // keyMap gives a scope's own group without falling back. It has a value for the read-only
        // file, whose site keeps Y=e without A=Enter, and none in the other case, where the site
        // follows the new map.
        const bool ownHasAGroup = settings.keyMap("https://own.example").has_value();
        EXPECT_EQ(settings.keyMapFor("https://own.example/"), ownHasAGroup ? own : all);

        // A site without a map of its own starts from all sites' as it applies now.
        const KeyMap site = with(shown(settings, "https://site.example"), StickControl::b, ArcadeKey::v);
        // The standard key for A is Space, so Enter can only come from the change that was applied
        // but not saved.
        EXPECT_EQ(site.key(StickControl::a), ArcadeKey::enter);
        ASSERT_TRUE(settings.saveKeyMap("https://site.example", site));
        EXPECT_EQ(settings.keyMapFor("https://site.example/play"), site);
        // A site's map that could not be saved must not spill over to other sites.
        EXPECT_EQ(settings.keyMapFor("https://other.example/"), all);
        if (std::filesystem::exists(file)) {
            EXPECT_EQ(read(file), before);
        }
    }
}
