// The settings file as the user's own: saving the window frame changes only the frame's lines, keeps
// links and modes, and a file that cannot be used is named with its line and never rewritten.
#include <KelvoraVeredeDazezur/Settings.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kelvora;

namespace {

// Runs Settings against real files in a temporary folder: the usual round writes raw text, loads
// or saves through Settings, then compares the bytes on disk and what a second Settings reads from
// them. The fixture gives the path and the file helpers. The first tests save the frame below,
// whose values differ from those in the files, so a line left unchanged shows up. The later ones
// read and save key maps, comparing them with maps built by standardWith.
const WindowFrame saved {.width = 1500, .height = 900, .maximized = true};

// The loop variable is unsigned because a plain char may be signed: bytes of UTF-8 text from 0x80
// up would then be negative, compare below 0x20 and be refused. Newlines and escape characters are
// below 0x20, so a true result also means a single line.
bool printableOneLine(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Gives each test its own folder, emptied before and removed after. Only the parent of path is
// created, so the settings file does not exist until a test writes it.
class SettingsEditing : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run at the same time in separate
        // processes out of each other's folder.
        folder = std::filesystem::temp_directory_path()
            / ("kelvora-settings-editing-" + std::to_string(::getpid()) + "-"
                + testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left a folder under the same process id.
        std::filesystem::remove_all(folder);
        path = folder / "kelvora-arcade" / "settings.ini";
        std::filesystem::create_directories(path.parent_path());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    static void write(const std::filesystem::path& file, const std::string& text)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement; a
        // Settings made on the next line sees the whole text.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    // Copies the bytes as they are, line endings included. A file that cannot be opened reads as
    // an empty string, the same as an empty file.
    static std::string read(const std::filesystem::path& file)
    {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    // stat follows links, and if it fails the zeroed info gives mode 0 beside the failed check.
    static unsigned mode(const std::filesystem::path& file)
    {
        struct stat info { };
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    std::filesystem::path folder;
    std::filesystem::path path;
};

} // namespace

// Before and after are whole files compared byte for byte, so a lost comment, blank line or line
// ending fails the case even where the parsed values would agree.
TEST_F(SettingsEditing, SavingChangesOnlyTheFrameLines)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    // In the first case "  width = 1280" becomes "  width = 1500" with its indent and spacing
    // kept, while the tab after height=860 goes with the old value. width[de] is a different key
    // from width and stays at 7.
    const std::vector<Case> cases = {
        {"comments, localised keys, odd spacing and trailing whitespace stay",
            "# mine\n\n  [Kelvora Arcade]  \narcade-url = https://arcade.example/  \nName[de]=Spielhalle\n\n"
            "[KelvoraVeredeDazezurWindow]\n  width = 1280\nwidth[de]=7\n# taller\nheight=860\t\n"
            "maximized=false\n\n# the end \n",
            "# mine\n\n  [Kelvora Arcade]  \narcade-url = https://arcade.example/  \nName[de]=Spielhalle\n\n"
            "[KelvoraVeredeDazezurWindow]\n  width = 1500\nwidth[de]=7\n# taller\nheight=900\n"
            "maximized=true\n\n# the end \n"},
        {"no final newline stays so", "[KelvoraVeredeDazezurWindow]\nwidth=1\nheight=2\nmaximized=false",
            "[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\nmaximized=true"},
        {"missing keys go after the group's last key, also without a final newline",
            "[KelvoraVeredeDazezurWindow]\nwidth=1",
            "[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\nmaximized=true"},
        {"group absent: added at the end after a blank line", "# mine\n[Kelvora Arcade]\nrendering=cpu\n",
            "# mine\n[Kelvora "
            "Arcade]\nrendering=cpu\n\n[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\n"
            "maximized=true\n"},
        {"group absent, the file already ends in a blank line", "[Kelvora Arcade]\nrendering=cpu\n\n",
            "[Kelvora Arcade]\nrendering=cpu\n\n[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\n"
            "maximized=true\n"},
        {"group absent and no final newline", "[Kelvora Arcade]\nrendering=cpu",
            "[Kelvora Arcade]\nrendering=cpu\n\n[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\n"
            "maximized=true"},
        {"empty file", "", "[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\nmaximized=true\n"},
        {"group in the middle: the next group's comment stays with it",
            "[KelvoraVeredeDazezurWindow]\nwidth=1280\n\n# the arcade\n[Kelvora Arcade]\n"
            "arcade-url=https://arcade.example/\n",
            "[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\nmaximized=true\n\n# the arcade\n"
            "[Kelvora Arcade]\narcade-url=https://arcade.example/\n"},
        {"a group with no keys yet", "[KelvoraVeredeDazezurWindow]\n[Kelvora Arcade]\nrendering=gpu\n",
            "[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\nmaximized=true\n[Kelvora Arcade]\n"
            "rendering=gpu\n"},
        {"a group written twice: every copy of a key changes, missing keys go in the last part",
            "[KelvoraVeredeDazezurWindow]\nwidth=1\n[Kelvora Arcade]\nrendering=gpu\n"
            "[KelvoraVeredeDazezurWindow]\nheight=2\nwidth=3\n# kept\n",
            "[KelvoraVeredeDazezurWindow]\nwidth=1500\n[Kelvora Arcade]\nrendering=gpu\n"
            "[KelvoraVeredeDazezurWindow]\nheight=900\nwidth=1500\nmaximized=true\n# kept\n"},
        {"the same keys in another group are not the frame's",
            "[Kelvora Arcade]\nwidth=5\nmaximized=yes\n[KelvoraVeredeDazezurWindow]\nwidth=6\n",
            "[Kelvora Arcade]\nwidth=5\nmaximized=yes\n[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\n"
            "maximized=true\n"},
        {"CRLF lines stay CRLF",
            "[Kelvora Arcade]\r\nrendering=cpu\r\n[KelvoraVeredeDazezurWindow]\r\nwidth=1\r\n",
            "[Kelvora "
            "Arcade]\r\nrendering=cpu\r\n[KelvoraVeredeDazezurWindow]\r\nwidth=1500\r\nheight=900\r\n"
            "maximized=true\r\n"},
    };
    for (const Case& c : cases) {
        write(path, c.before);
        Settings settings(path.string());
        // The text after << is evaluated only when the check fails, which is when there is a
        // problem to dereference.
        ASSERT_FALSE(settings.problem()) << c.what << ": " << *settings.problem();
        const auto failure = settings.saveWindowFrame(saved);
        ASSERT_FALSE(failure) << c.what << ": " << *failure;
        EXPECT_EQ(read(path), c.after) << c.what;

        // A second object reads the file afresh, so the values come from disk and not from the
        // object that saved them. Rendering and the arcade's address are compared with the first
        // load to show the edit did not disturb them.
        const Settings again(path.string());
        EXPECT_FALSE(again.problem()) << c.what;
        EXPECT_EQ(again.windowFrame().width, 1500) << c.what;
        EXPECT_EQ(again.windowFrame().height, 900) << c.what;
        EXPECT_TRUE(again.windowFrame().maximized) << c.what;
        EXPECT_EQ(again.rendering(), settings.rendering()) << c.what;
        EXPECT_EQ(again.arcadeURL(), settings.arcadeURL()) << c.what;
    }
}

// A save that renamed its new file over the link's own path would turn the link into a regular
// file and leave the target as it was. The second pass has a dangling link, where the save has to
// create the target.
TEST_F(SettingsEditing, ALinkStaysALinkAndItsTargetIsReplaced)
{
    // The settings kept with the user's other configuration, linked in; the target may not exist yet.
    for (const bool targetExists : {true, false}) {
        const std::filesystem::path target = folder / "dotfiles" / "settings.ini";
        // Clears what the first pass left. remove takes away the link itself, not the file it
        // points to, and does nothing on the first pass, when there is no link yet.
        std::filesystem::remove_all(target.parent_path());
        std::filesystem::remove(path);
        std::filesystem::create_directories(target.parent_path());
        if (targetExists) write(target, "# linked\n[Kelvora Arcade]\nrendering=cpu\n");
        // A relative link is resolved from the folder that holds it:
        // kelvora-arcade/../dotfiles/settings.ini is the target above.
        std::filesystem::create_symlink("../dotfiles/settings.ini", path);

        Settings settings(path.string());
        const auto failure = settings.saveWindowFrame(saved);
        ASSERT_FALSE(failure) << *failure;
        EXPECT_TRUE(std::filesystem::is_symlink(path)) << targetExists;
        // The link's text is compared too, since a link made anew with an absolute path would
        // still pass the check before.
        EXPECT_EQ(std::filesystem::read_symlink(path), "../dotfiles/settings.ini") << targetExists;
        EXPECT_EQ(read(target),
            std::string(targetExists ? "# linked\n[Kelvora Arcade]\nrendering=cpu\n\n" : "")
                + "[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\nmaximized=true\n")
            << targetExists;
        // Nothing but the target is left in either folder: the temporary file was renamed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
    }
}

// Saving puts a new file in the old one's place, which would otherwise get its mode from the
// process's defaults.
TEST_F(SettingsEditing, TheFileKeepsItsMode)
{
    // 0600 must not be opened to others by a save. 0664 has the group write bit, which the common
    // umask 022 strips from a newly created file, so asking for the mode at creation would not be
    // enough.
    for (const unsigned kept : {0600u, 0644u, 0640u, 0664u}) {
        write(path, "[KelvoraVeredeDazezurWindow]\nwidth=1\n");
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(kept));
        // Confirms that the file system took the mode, so that a later mismatch is the save's
        // doing.
        ASSERT_EQ(mode(path), kept);
        ASSERT_FALSE(Settings(path.string()).saveWindowFrame(saved));
        EXPECT_EQ(mode(path), kept) << std::oct << kept;
    }
}

// Each mistake sits on a known line, and the file is refused as a whole: settings read before the
// mistake are dropped, and a save is turned down with the same problem in its message.
TEST_F(SettingsEditing, AFileThatDoesNotParseIsNamedWithItsLineAndNeverRewritten)
{
    struct Case {
        std::string text;
        int line;
    };
    const std::vector<Case> cases = {
        {"[Kelvora Arcade]\narcade-url=https://arcade.example/\n\n[KelvoraVeredeDazezurWindow\nwidth=5\n", 4},
        {"width=5\n[KelvoraVeredeDazezurWindow]\n", 1},
        {"# mine\n[KelvoraVeredeDazezurWindow]\nwidth=1\n\x01\x02 junk\r\n\x1b[31m red", 4},
        {"[Kelvora Arcade]\nrendering=cpu\n" + std::string(20000, 'x'), 3},
        {"[Kelvora Arcade]\n\n\n\n\n\n\n\n\n\n\n\nrendering=cpu\n[]\n", 14},
    };
    for (const Case& c : cases) {
        write(path, c.text);
        const Settings settings(path.string());
        const auto problem = settings.problem();
        ASSERT_TRUE(problem) << c.line;
        // rfind with position 0 looks only at the start, so this is a starts-with test for
        // "path:4: " and the like.
        EXPECT_EQ(problem->rfind(path.string() + ":" + std::to_string(c.line) + ": ", 0), 0u) << *problem;
        // The junk line holds an escape sequence that would change the terminal's colour if the
        // message repeated it raw.
        EXPECT_TRUE(printableOneLine(*problem)) << *problem;
        // The 20000-character line must not be quoted in full.
        EXPECT_LT(problem->size(), 2000u) << c.line;
        // Defaults, not whatever came before the mistake.
        EXPECT_FALSE(settings.rendering()) << c.line;
        EXPECT_FALSE(settings.arcadeURL()) << c.line;

        const auto refused = settings.saveWindowFrame(saved);
        ASSERT_TRUE(refused) << c.line;
        EXPECT_NE(refused->find(*problem), std::string::npos) << *refused;
        // The bytes are compared after the refused save, since a refusal that had already
        // truncated the file would lose the user's text.
        EXPECT_EQ(read(path), c.text) << c.line;
    }
}

// The kind and size of the file are checked around the limit: 1 MiB is accepted and one byte more
// is not. What is refused for reading must also be refused for saving, and be left as it was.
TEST_F(SettingsEditing, OnlyARegularFileUpToOneMebibyteIsRead)
{
    struct Case {
        const char* what;
        // The maker returns void because ASSERT macros need that; a failed one leaves just the
        // maker, not the test.
        std::function<void(const std::filesystem::path&)> make;
        const char* problem; // nullptr: read without a problem
    };
    const std::string padding = "# padding to make the file exactly one mebibyte long...........\n";
    const std::string group = "[Kelvora Arcade]\n";
    // Builds a valid file of exactly size bytes: whole comment lines while they fit, then #
    // characters for the rest, which form one last comment without a newline. size must be at
    // least the length of the group line, or the subtraction wraps round.
    auto ofSize = [&](std::size_t size) {
        std::string text = group;
        while (text.size() + padding.size() <= size)
            text += padding;
        text += std::string(size - text.size(), '#');
        return text;
    };
    const std::vector<Case> cases = {
        {"a FIFO, which would block a reader until a writer came",
            [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
            "not a regular file"},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
            "not a regular file"},
        {"a 2 MiB file", [&](const std::filesystem::path& p) { write(p, ofSize(2 * 1024 * 1024)); },
            "larger than 1 MiB"},
        {"one byte too many", [&](const std::filesystem::path& p) { write(p, ofSize(1024 * 1024 + 1)); },
            "larger than 1 MiB"},
        {"exactly 1 MiB", [&](const std::filesystem::path& p) { write(p, ofSize(1024 * 1024)); }, nullptr},
        {"no file at all", [](const std::filesystem::path&) {}, nullptr},
    };
    for (const Case& c : cases) {
        // The case before may have left a FIFO or a folder here; writing into a leftover FIFO
        // would block, and a folder cannot be opened for writing.
        std::filesystem::remove_all(path);
        c.make(path);
        const Settings settings(path.string());
        if (!c.problem) {
            EXPECT_FALSE(settings.problem()) << c.what << ": " << *settings.problem();
            continue;
        }
        ASSERT_TRUE(settings.problem()) << c.what;
        EXPECT_EQ(*settings.problem(), path.string() + ": " + c.problem) << c.what;

        // symlink_status looks without opening. Contents are read for a regular file only, as
        // reading the FIFO would hang the test.
        const auto kind = std::filesystem::symlink_status(path).type();
        const std::string before = kind == std::filesystem::file_type::regular ? read(path) : "";
        ASSERT_TRUE(settings.saveWindowFrame(saved)) << c.what;
        // A save that renamed over the path would have replaced the FIFO by a regular file.
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind) << c.what;
        if (kind == std::filesystem::file_type::regular) {
            EXPECT_EQ(read(path), before) << c.what;
        }
    }
    // A device is refused before it is opened.
    EXPECT_EQ(Settings("/dev/null").problem(), "/dev/null: not a regular file");
}

// The folder is made read-only, not the file: the new file cannot be created beside the old one,
// so the save must fail with EACCES before the old text is touched.
TEST_F(SettingsEditing, AFailedSaveLeavesTheOldFileAndSaysWhy)
{
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
    const std::string text = "# mine\n[KelvoraVeredeDazezurWindow]\nwidth=1\n";
    write(path, text);
    std::filesystem::permissions(
        path.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto failure = Settings(path.string()).saveWindowFrame(saved);
    // Restored before the first ASSERT, which would leave the test at once; TearDown cannot delete
    // the file from a folder without write permission.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(std::strerror(EACCES)), std::string::npos) << *failure;
    EXPECT_EQ(read(path), text);
    // One entry, the settings file: no temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

namespace {

using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::Opposites;
using corvane::StickControl;

// Builds the expected map from the standard one, so that a test lists just the differences. A
// control paired with nullopt has no key, as "LT=" gives in a file. The rule for opposites is set
// in every case, to both unless the caller names another.
KeyMap standardWith(std::initializer_list<std::pair<StickControl, std::optional<ArcadeKey>>> changes,
    Opposites rule = Opposites::both)
{
    KeyMap map = KeyMap::standard();
    for (const auto& [control, key] : changes)
        map.assign(control, key);
    map.setOpposites(rule);
    return map;
}

} // namespace

// Bad lines cost only themselves. A=z, opposites=sideways and mode=pad each follow a good line for
// the same key, and the expected maps keep the earlier value. The group with a bad origin is named
// once, at its header; its A=b brings no problem of its own.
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
        "[Keys https://other.example]\n"
        "repeat=often\n"); // 23
    const Settings settings(path);
    // problem() is for a file that cannot be used at all, so bad key lines must not appear there.
    EXPECT_EQ(settings.problem(), std::nullopt);
    const std::string file = path.string();
    const std::vector<std::string> problems = settings.keyMapProblems();
    // This has to be an ASSERT: the loop uses the same index for the eight expected entries, and
    // more problems would run past their end.
    ASSERT_EQ(problems.size(), 8u) << testing::PrintToString(problems);
    const std::pair<int, const char*> expected[] = {{6, "unknown stick control \"Jump\""},
        {7, "A is given twice"}, {8, "unknown key \"Hyper\" for B"}, {9, "F1 opens the debug panel"},
        {10, "opposites is \"sideways\""}, {15, "\"not an origin\" is not an origin"},
        {20, "mode is \"pad\""}, {23, "repeat is \"often\"; it takes off or on"}};
    for (std::size_t index = 0; index < problems.size(); ++index) {
        EXPECT_EQ(problems[index].rfind(file + ":" + std::to_string(expected[index].first) + ": ", 0), 0u)
            << problems[index];
        EXPECT_NE(problems[index].find(expected[index].second), std::string::npos) << problems[index];
        EXPECT_TRUE(printableOneLine(problems[index]));
    }

    const KeyMap allSites
        = standardWith({{StickControl::a, ArcadeKey::enter}, {StickControl::lt, std::nullopt},
                           {StickControl::y, ArcadeKey::q}},
            Opposites::last);
    // A site's group starts from the standard map, not from [Keys]: A keeps its standard key here
    // although [Keys] gives it Enter. The two backslashes in the file are the key file's escape
    // for one.
    const KeyMap arcade = standardWith({{StickControl::menu, ArcadeKey::enter},
        {StickControl::left, ArcadeKey::a}, {StickControl::right, ArcadeKey::backslash}});
    KeyMap local = standardWith({}, Opposites::neutral);
    local.setMode(corvane::OutputMode::gamepad);
    local.setRepeat(true);
    EXPECT_EQ(settings.keyMap(std::nullopt), allSites);
    // The group's one line was refused, yet the group still counts: the result is the standard map
    // and not the [Keys] map.
    EXPECT_EQ(settings.keyMap("https://other.example"), KeyMap::standard()) << "repeat stays off";
    EXPECT_EQ(settings.keyMap("https://arcade.example"), arcade);
    struct Page {
        const char* uri;
        KeyMap map;
    };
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
    EXPECT_EQ(Settings(path).keyMapFor("https://arcade.example/"), KeyMap::standard())
        << "no group: the standard map";
}

// originOf drops a default port (443 for https, 80 for http) and keeps others, so 8080 stays. A
// file address has an origin without a host, while about:blank has none.
TEST_F(SettingsEditing, OriginsAsKeyMapGroupsNameThem)
{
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
    };
    for (const auto& [uri, origin] : cases)
        EXPECT_EQ(Settings::originOf(uri), origin) << uri;
    EXPECT_EQ(Settings::keyMapGroup(std::nullopt), "Keys");
    EXPECT_EQ(Settings::keyMapGroup("https://arcade.example"), "Keys https://arcade.example");
    // Letters are taken in either case and also as KeyA, but longer names are case-sensitive:
    // Space is known and space is not. F1 gives no key because it opens the debug panel, while F12
    // can be assigned.
    const std::pair<const char*, std::optional<ArcadeKey>> names[] = {{"Space", ArcadeKey::space},
        {"a", ArcadeKey::a}, {"A", ArcadeKey::a}, {"KeyA", ArcadeKey::a}, {"ShiftLeft", ArcadeKey::shift},
        {"ShiftRight", ArcadeKey::shiftRight}, {"\\", ArcadeKey::backslash}, {"Digit5", ArcadeKey::five},
        {"F12", ArcadeKey::f12}, {"F1", std::nullopt}, {"space", std::nullopt}, {"", std::nullopt}};
    for (const auto& [name, key] : names)
        EXPECT_EQ(Settings::keyFromName(name), key) << name;
}

// Saving writes every control of the map, not just the changed ones, into the group's lines. Jump
// and Name[de] are not controls but stay as the user wrote them, and the CRLF endings carry over
// to the added lines.
TEST_F(SettingsEditing, SavingAKeyMapKeepsEveryOtherLineAsWritten)
{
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
    const Settings settings(path);
    KeyMap map = KeyMap::standard();
    map.assign(StickControl::a, ArcadeKey::space);
    // No key is written as "LT=" and not left out, because a control missing from the group would
    // read back with its standard key.
    map.assign(StickControl::lt, std::nullopt);
    map.assign(StickControl::rs, ArcadeKey::backslash);
    map.setOpposites(Opposites::last);
    ASSERT_EQ(settings.saveKeyMap(std::nullopt, map), std::nullopt);
    const std::string after = read(path);
    // The one changed line in place, the rest of the group after its last key, every other byte kept.
    EXPECT_EQ(after.substr(0, after.find("A = ")), before.substr(0, before.find("A = ")));
    // A is edited where it stands, with its spaces round the equals sign. B and the rest are added
    // straight after Name[de], the group's last key, and before the blank line that parts it from
    // the next group.
    EXPECT_NE(after.find("A = Space\r\nJump=Space\r\nName[de]=Spiel\r\nB=z\r\nX=x\r\n"), std::string::npos)
        << after;
    EXPECT_NE(after.find("LT=\r\n"), std::string::npos);
    // One backslash is written as two in the file, and reading turns them back into one.
    EXPECT_NE(after.find("RS=\\\\\r\n"), std::string::npos);
    EXPECT_NE(after.find("opposites=last\r\nmode=keys\r\nrepeat=off\r\n\r\n[KelvoraVeredeDazezurWindow]"
                         "\r\nwidth=1100\r\n"),
        std::string::npos)
        << after;
    // Loaded after the save, so it knows the new [Keys] group when the site's group is added
    // through it.
    const Settings again(path);
    EXPECT_EQ(again.keyMap(std::nullopt), map);
    EXPECT_EQ(again.arcadeURL(), "https://arcade.example/");

    // A new group for a site goes at the end; the file read back gives both maps.
    KeyMap site = KeyMap::standard();
    site.assign(StickControl::menu, ArcadeKey::enter);
    ASSERT_EQ(again.saveKeyMap("https://arcade.example", site), std::nullopt);
    const std::string withSite = read(path);
    // The first part must equal the whole earlier file, which shows that the new group was only
    // appended.
    EXPECT_EQ(withSite.substr(0, after.size()), after);
    EXPECT_NE(withSite.find("\r\n[Keys https://arcade.example]\r\nA=Space\r\n"), std::string::npos)
        << withSite;
    EXPECT_EQ(Settings(path).keyMapFor("https://arcade.example/x"), site);
    // An origin without its own group still gets the [Keys] map after a site's group has been
    // added.
    EXPECT_EQ(Settings(path).keyMapFor("https://other.example/"), map);
}
