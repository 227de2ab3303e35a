// The settings file as the user's own: saving the window frame or a key map changes only the lines it
// changes, in the file as it is then, keeps links and modes, leaves a read-only file alone, and a file
// that cannot be used is named with its line (to a page without its path or text) and never rewritten.
// Key map groups name origins in any spelling, IPv6 ones in parentheses.
#include <KelvoraVeredeDazezur/Settings/Settings.h>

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

// Drives Settings through real files: a test writes text at the fixture's path, builds a Settings,
// often saves a window frame or a key map through it, then compares the file byte for byte or
// reads it again with a second Settings. The fixture gives each test a folder of its own, and the
// file has to be in place before Settings is built, because that is when it is read. Key map tests
// build their expected maps with standardWith or with, while shown supplies the starting map to
// which a change is applied before saving. Saves return no value on success and a message on
// failure.
const WindowFrame saved {.width = 1500, .height = 900, .maximized = true};

// Tells whether a message can go to a terminal or log as one line: control characters are refused,
// among them newline (0x0a) and escape (0x1b), and so is delete (0x7f). Bytes from 0x80 up pass,
// so UTF-8 text is accepted.
bool printableOneLine(const std::string& text)
{
    // The bytes are taken as unsigned because plain char may be signed. The UTF-8 byte 0xc3 is 195
    // here, but would be -61 as a signed char and count as a control character.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Gives each test an empty folder with a place for the settings file, and helpers that handle
// files byte for byte. The file itself is not created, so a test that writes nothing sees the case
// of a missing file.
class SettingsEditing : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side apart, and the test name does
        // the same for tests within one process.
        folder = std::filesystem::temp_directory_path()
            / ("kelvora-settings-editing-" + std::to_string(::getpid()) + "-"
                + testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short leaves its folder behind, and a later process can get the same
        // id, so old contents are cleared first.
        std::filesystem::remove_all(folder);
        path = folder / "kelvora-arcade" / "settings.ini";
        std::filesystem::create_directories(path.parent_path());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Replaces the whole content. Binary mode keeps "\r\n" and the byte count as given, which the
    // CRLF and size cases depend on. Truncating an existing file leaves its mode as it was, and
    // writing through a link changes the target.
    static void write(const std::filesystem::path& file, const std::string& text)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    // Returns the bytes as they are, with no newline translation, so comparisons see line endings
    // too. A missing file reads as an empty string, so a test that must tell the two apart has to
    // check that the file exists.
    static std::string read(const std::filesystem::path& file)
    {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }
    // stat follows links, so this is the mode of the target. The mask drops the file type bits and
    // keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    static unsigned mode(const std::filesystem::path& file)
    {
        struct stat info { };
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    // The root of all that a test creates; TearDown removes it whole, so extra files a test needs
    // belong below it.
    std::filesystem::path folder;
    // The settings file, one level below folder, so that its parent can be listed or made
    // read-only without affecting siblings such as dotfiles.
    std::filesystem::path path;
};

} // namespace

// Compares the complete file after a save with the expected text, so any line changed by accident
// fails the case, not just a wrong frame value.
TEST_F(SettingsEditing, SavingChangesOnlyTheFrameLines)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    // The frame takes three lines here. Keys already present change in place; missing ones follow
    // the group's last key in the order width, height, maximized. When the group is written twice,
    // width=1 and width=3 both become 1500, and only maximized is missing, so it goes after the
    // last width and before "# kept". Added lines take the line ending in use, "\r\n" in the last
    // case, and a file without a final newline still has none afterwards.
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
        // The streamed message is evaluated only when the assertion fails, so the optional is
        // dereferenced only when it holds a problem.
        ASSERT_FALSE(settings.problem()) << c.what << ": " << *settings.problem();
        const auto failure = settings.saveWindowFrame(saved);
        ASSERT_FALSE(failure) << c.what << ": " << *failure;
        EXPECT_EQ(read(path), c.after) << c.what;

        // Reading the file afresh shows that the edited text still parses and that the frame comes
        // from disk and not from the object that saved it.
        const Settings again(path.string());
        EXPECT_FALSE(again.problem()) << c.what;
        EXPECT_EQ(again.windowFrame().width, 1500) << c.what;
        EXPECT_EQ(again.windowFrame().height, 900) << c.what;
        EXPECT_TRUE(again.windowFrame().maximized) << c.what;
        // Compared with the first object instead of a fixed value, because the cases differ in
        // which of these settings they contain.
        EXPECT_EQ(again.rendering(), settings.rendering()) << c.what;
        EXPECT_EQ(again.arcadeURL(), settings.arcadeURL()) << c.what;
    }
}

// Saves through a symbolic link twice, with and without a target. Replacing the file at the link's
// own path would turn the link into a plain file and leave the user's real file out of date.
TEST_F(SettingsEditing, ALinkStaysALinkAndItsTargetIsReplaced)
{
    // The settings kept with the user's other configuration, linked in; the target may not exist yet.
    for (const bool targetExists : {true, false}) {
        const std::filesystem::path target = folder / "dotfiles" / "settings.ini";
        std::filesystem::remove_all(target.parent_path());
        // Removes the link from the first round and not its target; create_symlink fails if the
        // name is already taken.
        std::filesystem::remove(path);
        std::filesystem::create_directories(target.parent_path());
        if (targetExists) write(target, "# linked\n[Kelvora Arcade]\nrendering=cpu\n");
        // The link text is relative to the folder holding the link: from kelvora-arcade,
        // "../dotfiles" leads to folder / "dotfiles".
        std::filesystem::create_symlink("../dotfiles/settings.ini", path);

        Settings settings(path.string());
        const auto failure = settings.saveWindowFrame(saved);
        ASSERT_FALSE(failure) << *failure;
        EXPECT_TRUE(std::filesystem::is_symlink(path)) << targetExists;
        // read_symlink returns the stored text, so this also fails if the link was made again with
        // an absolute path.
        EXPECT_EQ(std::filesystem::read_symlink(path), "../dotfiles/settings.ini") << targetExists;
        // An existing target keeps its three lines and gets a blank line before the new group; a
        // target that did not exist holds just the group.
        EXPECT_EQ(read(target),
            std::string(targetExists ? "# linked\n[Kelvora Arcade]\nrendering=cpu\n\n" : "")
                + "[KelvoraVeredeDazezurWindow]\nwidth=1500\nheight=900\nmaximized=true\n")
            << targetExists;
        // Nothing but the target is left in either folder: the temporary file was renamed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
    }
}

// A save that renames a new file into place must give it the old file's mode. The four modes
// differ in group and other access, so a fixed mode for new files would fail at least three of
// them.
TEST_F(SettingsEditing, TheFileKeepsItsMode)
{
    for (const unsigned kept : {0600u, 0644u, 0640u, 0664u}) {
        write(path, "[KelvoraVeredeDazezurWindow]\nwidth=1\n");
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(kept));
        // Checks the starting point, so that a file system that ignores permissions stops the test
        // here and does not look like a fault in the save.
        ASSERT_EQ(mode(path), kept);
        ASSERT_FALSE(Settings(path.string()).saveWindowFrame(saved));
        EXPECT_EQ(mode(path), kept) << std::oct << kept;
    }
}

// Covers a file that reads as text but not as settings. One bad line makes the whole file
// unusable: the settings before it are dropped too, and saving is refused so that the user can
// still correct the text.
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
        // Searching backwards from position 0 finds a match only at the very start, so 0 means
        // that the message has this prefix.
        EXPECT_EQ(problem->rfind(path.string() + ":" + std::to_string(c.line) + ": ", 0), 0u) << *problem;
        // The third case puts control bytes and an escape sequence in the bad part; the message
        // must not pass them on to a terminal.
        EXPECT_TRUE(printableOneLine(*problem)) << *problem;
        EXPECT_LT(problem->size(), 2000u) << c.line;
        // Defaults, not whatever came before the mistake.
        EXPECT_FALSE(settings.rendering()) << c.line;
        EXPECT_FALSE(settings.arcadeURL()) << c.line;

        // The refusal has to contain the reading problem, so the user learns which line to correct
        // and not just that saving failed.
        const auto refused = settings.saveWindowFrame(saved);
        ASSERT_TRUE(refused) << c.line;
        EXPECT_NE(refused->find(*problem), std::string::npos) << *refused;
        EXPECT_EQ(read(path), c.text) << c.line;
    }
}

// Checks what is accepted before any parsing: the type of the file, then its size, with the limit
// itself allowed and one byte more refused. A missing file is no problem and simply means default
// settings.
TEST_F(SettingsEditing, OnlyARegularFileUpToOneMebibyteIsRead)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* problem; // nullptr: read without a problem
    };
    const std::string padding = "# padding to make the file exactly one mebibyte long...........\n";
    const std::string group = "[Kelvora Arcade]\n";
    // Returns text of exactly size bytes that parses: the group line, whole padding lines while
    // they fit, then '#' up to the size. size must be at least the length of the group line, as
    // the subtraction below is unsigned and would wrap.
    auto ofSize = [&](std::size_t size) {
        std::string text = group;
        while (text.size() + padding.size() <= size)
            text += padding;
        // The rest starts with '#', so it reads as a comment at any length. That way a refused
        // file is refused for its size and not for its text.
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
        // The case before may have left a FIFO, a folder or a file, and remove_all clears each of
        // them and accepts a path with nothing there.
        std::filesystem::remove_all(path);
        c.make(path);
        const Settings settings(path.string());
        if (!c.problem) {
            EXPECT_FALSE(settings.problem()) << c.what << ": " << *settings.problem();
            // Files that were accepted stop here; the save below is expected to fail, which holds
            // only for a path that was refused.
            continue;
        }
        ASSERT_TRUE(settings.problem()) << c.what;
        EXPECT_EQ(*settings.problem(), path.string() + ": " + c.problem) << c.what;

        // Taken without opening the path, because opening the FIFO for reading would wait for a
        // writer.
        const auto kind = std::filesystem::symlink_status(path).type();
        const std::string before = kind == std::filesystem::file_type::regular ? read(path) : "";
        ASSERT_TRUE(settings.saveWindowFrame(saved)) << c.what;
        // A save that renamed a new file into place would turn the FIFO into a regular file, so
        // the type is compared as well as the content.
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind) << c.what;
        if (kind == std::filesystem::file_type::regular) {
            EXPECT_EQ(read(path), before) << c.what;
        }
    }
    // A device is refused before it is opened.
    EXPECT_EQ(Settings("/dev/null").problem(), "/dev/null: not a regular file");
}

// Checks that a save which cannot finish reports the system's reason, leaves the old bytes and
// leaves no temporary file behind.
TEST_F(SettingsEditing, AFailedSaveLeavesTheOldFileAndSaysWhy)
{
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
    const std::string text = "# mine\n[KelvoraVeredeDazezurWindow]\nwidth=1\n";
    write(path, text);
    // The folder can still be listed and entered but takes no new entries, so creating the
    // replacement file fails with EACCES while the settings file itself stays writable.
    std::filesystem::permissions(
        path.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto failure = Settings(path.string()).saveWindowFrame(saved);
    // Write access is restored before the assertions, since a failing ASSERT returns from the test
    // and TearDown must still be able to empty the folder.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(std::strerror(EACCES)), std::string::npos) << *failure;
    EXPECT_EQ(read(path), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

namespace {

using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::Opposites;
using corvane::StickControl;

// Builds an expected map from the standard one plus the given changes. A pair without a key leaves
// that control with no key, which differs from leaving the pair out: then the control keeps its
// standard key.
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

// Reads a file that mixes good and bad key map lines. A bad line costs just itself, is reported by
// number in file order, and does not make problem() report the file; the good lines around it
// still take effect.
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
    EXPECT_EQ(settings.problem(), std::nullopt);
    const std::string file = path.string();
    const std::vector<std::string> problems = settings.keyMapProblems();
    // Stops the test if the count is wrong, because the loop below uses the same index for the
    // array of eight expected entries.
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

    // B and X do not appear here: the lines for them were refused, so both keep their standard
    // keys.
    const KeyMap allSites
        = standardWith({{StickControl::a, ArcadeKey::enter}, {StickControl::lt, std::nullopt},
                           {StickControl::y, ArcadeKey::q}},
            Opposites::last);
    // A site's group is laid over the standard map and not over [Keys], so A=Enter and
    // opposites=last from the first group are absent here.
    const KeyMap arcade = standardWith({{StickControl::menu, ArcadeKey::enter},
        {StickControl::left, ArcadeKey::a}, {StickControl::right, ArcadeKey::backslash}});
    KeyMap local = standardWith({}, Opposites::neutral);
    local.setMode(corvane::OutputMode::gamepad);
    local.setRepeat(true);
    EXPECT_EQ(settings.keyMap(std::nullopt), allSites);
    // Its one line was refused, but the group still counts as the site's own map. The result is
    // therefore the standard map and not the one for all sites.
    EXPECT_EQ(settings.keyMap("https://other.example"), KeyMap::standard()) << "repeat stays off";
    // The header spells this origin with capitals and the port 443, yet it is found by the normal
    // form, so headers are normalised before they are compared.
    EXPECT_EQ(settings.keyMap("https://arcade.example"), arcade);
    struct Page {
        const char* uri;
        KeyMap map;
    };
    // Scheme, host and port together choose the group, and path and query play no part. Addresses
    // whose origin has no group get the map for all sites, as do those with no origin, such as
    // about:blank.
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

// Checks the plain functions that the key map lookup rests on: origin from address, group name
// from origin, and key from name.
TEST_F(SettingsEditing, OriginsAsKeyMapGroupsNameThem)
{
    // Scheme and host become lower case, the path goes, and the scheme's default port is dropped:
    // 443 for https and 80 for http, while 8080 stays. A blob: address gives the origin of the
    // address inside it, but only one level deep, so blob:blob: has none.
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
    EXPECT_EQ(Settings::keyMapGroup(std::nullopt), "Keys");
    EXPECT_EQ(Settings::keyMapGroup("https://arcade.example"), "Keys https://arcade.example");
    // A letter is taken in either case and also by its code, so "a", "A" and "KeyA" are one key.
    // Longer names need their exact case: "Space" works and "space" does not. F1 is refused by
    // name, while F12 is a usable key.
    const std::pair<const char*, std::optional<ArcadeKey>> names[] = {{"Space", ArcadeKey::space},
        {"a", ArcadeKey::a}, {"A", ArcadeKey::a}, {"KeyA", ArcadeKey::a}, {"ShiftLeft", ArcadeKey::shift},
        {"ShiftRight", ArcadeKey::shiftRight}, {"\\", ArcadeKey::backslash}, {"Digit5", ArcadeKey::five},
        {"F12", ArcadeKey::f12}, {"F1", std::nullopt}, {"space", std::nullopt}, {"", std::nullopt}};
    for (const auto& [name, key] : names)
        EXPECT_EQ(Settings::keyFromName(name), key) << name;
}

// Saves a changed map for all sites, then a new one for a single site, and compares the whole file
// each time. Unknown and localised lines such as Jump and Name[de] have to survive although the
// key map does not use them.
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
    // Space is the standard key for A, but the file already has a line for A. That line is changed
    // in place and not removed, and it keeps the spaces around "=".
    map.assign(StickControl::a, ArcadeKey::space);
    // No key is written as "LT=", which has to be in the file because leaving the line out would
    // mean the standard key.
    map.assign(StickControl::lt, std::nullopt);
    // The backslash is the escape character in values, so a single one is written as two, and
    // reading turns them back into one.
    map.assign(StickControl::rs, ArcadeKey::backslash);
    map.setOpposites(Opposites::last);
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
        "opposites=last\r\n"
        "\r\n"
        "[KelvoraVeredeDazezurWindow]\r\n"
        "width=1100\r\n");
    const Settings again(path);
    EXPECT_EQ(again.keyMap(std::nullopt), map);
    EXPECT_EQ(again.arcadeURL(), "https://arcade.example/");

    // A new group for a site goes at the end, with what its map differs in from the standard map; the
    // file read back gives both maps.
    KeyMap site = KeyMap::standard();
    site.assign(StickControl::menu, ArcadeKey::enter);
    ASSERT_EQ(again.saveKeyMap("https://arcade.example", site), std::nullopt);
    const std::string withSite = read(path);
    // The site's group holds Menu alone, although [Keys] changes A, LT, RS and opposites: it is
    // measured against the standard map. The blank line before the group and the "\r\n" endings
    // follow the rest of the file.
    EXPECT_EQ(withSite, after + "\r\n[Keys https://arcade.example]\r\nMenu=Enter\r\n");
    EXPECT_EQ(Settings(path).keyMapFor("https://arcade.example/x"), site);
    // A site without a group still gets the map for all sites, so the new group has not changed
    // what others receive.
    EXPECT_EQ(Settings(path).keyMapFor("https://other.example/"), map);
}

namespace {

// The map the Stick Controls window shows for a scope, as the application's handlers give it: the
// scope's own, else (for a site) all sites', else the standard map.
KeyMap shown(const Settings& settings, const std::optional<std::string>& scope)
{
    // A group for the scope counts even if it holds nothing that differs from the standard map;
    // the fallbacks apply only when there is no group at all.
    if (auto own = settings.keyMap(scope)) return *own;
    if (scope) return settings.keyMap(std::nullopt).value_or(KeyMap::standard());
    return KeyMap::standard();
}

// Takes the map by value and returns the changed copy, so the caller's map stays available for
// comparison. A key of nullopt leaves the control without a key.
KeyMap with(KeyMap map, StickControl control, std::optional<ArcadeKey> key)
{
    map.assign(control, key);
    return map;
}

// Counts matches, stepping one character on after each, so overlapping ones count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

} // namespace

// The header in the file may spell an origin differently from the one passed to saveKeyMap. The
// save must find the group by the same normal form as the reader; comparing plain text would add a
// second group for the same site.
TEST_F(SettingsEditing, SavingAKeyMapChangesTheGroupTheReaderUsesHoweverItIsSpelled)
{
    struct Case {
        const char* origin;
        std::string before;
        std::string after;
    };
    // The spellings differ in scheme case, a closing slash, the default port or host case, and
    // each header stays as the user wrote it. In the first case A has no line yet, so it is added
    // after B=v inside the existing group.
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
        const Settings settings(path);
        // The save gets a full map and not just the change, so it is the save's task to find that
        // A alone differs from what was shown.
        const KeyMap changed = with(shown(settings, c.origin), StickControl::a, ArcadeKey::enter);
        ASSERT_EQ(settings.saveKeyMap(c.origin, changed), std::nullopt);
        EXPECT_EQ(read(path), c.after);
        const Settings again(path);
        EXPECT_EQ(again.keyMapFor(std::string(c.origin) + "/game"), changed);
        // The object that saved has to give the new map as well, without being built again.
        EXPECT_EQ(settings.keyMapFor(std::string(c.origin) + "/game"), changed);
        // An equal number of "[Keys" headers shows that the save added no group and removed none.
        EXPECT_EQ(count(read(path), "[Keys"), count(c.before, "[Keys"));
    }
}

// The file may have changed since a Settings read it, by hand or through another instance. A save
// must apply just the difference its caller made to the text now on disk; writing the whole map
// would undo the other changes.
TEST_F(SettingsEditing, ASaveWritesOnlyWhatItChangesIntoTheFileAsItIsNow)
{
    struct Step {
        // An index into the instances array below, so it has to be 0 or 1.
        int instance; // which of two instances sharing the file makes the change
        std::optional<std::string> scope;
        // Edits the map shown by the chosen instance, and so stands for one action of the user.
        std::function<void(KeyMap&)> change;
    };
    struct Case {
        const char* what;
        std::string before;
        std::string handEdit; // written after both instances read the file; empty: none
        std::vector<Step> steps;
        std::string after;
    };
    // The returned function captures control and key by value, because it runs long after give has
    // returned and its parameters are gone.
    auto give = [](StickControl control, std::optional<ArcadeKey> key) {
        return [=](KeyMap& map) { map.assign(control, key); };
    };
    // In the second case both instances start from A=q. Instance 0 adds B=v, instance 1 adds Y=e
    // and an empty X, and instance 0 then changes A in place, so all four lines remain. In the
    // fourth case the site's group takes Y=e from the hand edit and then adds Menu. In the last,
    // an empty group is needed: without it the site would fall back to A=q from [Keys].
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
        {"a rule is one line", "[Keys]\nA=q\n", "",
            {{0, std::nullopt, [](KeyMap& map) { map.setOpposites(Opposites::last); }},
                {1, std::nullopt, [](KeyMap& map) { map.setRepeat(true); }}},
            "[Keys]\nA=q\nopposites=last\nrepeat=on\n"},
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
        // Both objects read the file before the hand edit and before any step, so their views can
        // be older than the file when they save.
        const Settings instances[] = {Settings(path), Settings(path)};
        if (!c.handEdit.empty()) write(path, c.handEdit);
        for (const Step& step : c.steps) {
            const Settings& settings = instances[step.instance];
            KeyMap map = shown(settings, step.scope);
            step.change(map);
            ASSERT_EQ(settings.saveKeyMap(step.scope, map), std::nullopt);
        }
        EXPECT_EQ(read(path), c.after);
    }
}

// Square brackets end a group header, so the file cannot hold an IPv6 origin as it stands. Callers
// keep passing the form with brackets; only the header in the file has parentheses, and reading
// maps it back.
TEST_F(SettingsEditing, AnIPv6OriginIsWrittenInParentheses)
{
    const std::pair<const char*, const char*> groups[] = {
        {"http://[::1]:18159", "Keys http://(::1):18159"},
        {"http://[::1]", "Keys http://(::1)"},
        {"https://[2001:db8::7]:8443", "Keys https://(2001:db8::7):8443"},
    };
    for (const auto& [origin, group] : groups) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(Settings::keyMapGroup(origin), group);
        write(path, "[Kelvora Arcade]\narcade-url=https://arcade.example/\n");
        const Settings settings(path);
        const KeyMap changed = with(KeyMap::standard(), StickControl::a, ArcadeKey::enter);
        ASSERT_EQ(settings.saveKeyMap(origin, changed), std::nullopt);
        EXPECT_EQ(read(path),
            "[Kelvora Arcade]\narcade-url=https://arcade.example/\n\n[" + std::string(group)
                + "]\nA=Enter\n");
        const Settings again(path);
        EXPECT_EQ(again.problem(), std::nullopt);
        // The written header must not be reported by the reader as a bad group, or each save for
        // such a site would add a warning.
        EXPECT_TRUE(again.keyMapProblems().empty()) << testing::PrintToString(again.keyMapProblems());
        EXPECT_EQ(again.keyMapFor(std::string(origin) + "/game"), changed);
        EXPECT_EQ(again.arcadeURL(), "https://arcade.example/");
    }
    // The address is read as the page gives it, however it is written.
    EXPECT_EQ(Settings::originOf("http://[0:0:0:0:0:0:0:1]:18159/"), "http://[::1]:18159");
    // The address in the header is normalised like that of a page, so (0::1) matches [::1].
    write(path, "[Keys http://(0::1):18159]\nB=v\n");
    EXPECT_EQ(Settings(path).keyMapFor("http://[::1]:18159/"),
        with(KeyMap::standard(), StickControl::b, ArcadeKey::v));
}

// A [Keys ...] header with square brackets inside does not parse, yet it must not make the whole
// file unusable. The reader reports the header, skips its lines and goes on with the next group.
TEST_F(SettingsEditing, AGroupTheKeyFileRefusesCostsOnlyItsOwnLines)
{
    const std::string before = "[Kelvora Arcade]\n"
                               "arcade-url=https://arcade.example/\n"
                               "[Keys http://[::1]:18159]\n" // 3
                               "A=Enter\n"
                               "[Keys https://arcade.example]\n"
                               "B=v\n"
                               "[Keys http://[::1]]\n" // 7
                               "[KelvoraVeredeDazezurWindow]\n"
                               "width=1500\n"
                               "height=900\n";
    write(path, before);
    const Settings settings(path);
    ASSERT_EQ(settings.problem(), std::nullopt);
    EXPECT_EQ(settings.arcadeURL(), "https://arcade.example/");
    EXPECT_EQ(settings.windowFrame().width, 1500);
    EXPECT_EQ(
        settings.keyMap("https://arcade.example"), with(KeyMap::standard(), StickControl::b, ArcadeKey::v));
    // The A=Enter below the bad header is dropped, and it must not end up in another group either:
    // the map checked just above has B=v and no change to A.
    EXPECT_EQ(settings.keyMap("http://[::1]:18159"), std::nullopt);
    const std::vector<std::string>& problems = settings.keyMapProblems();
    ASSERT_EQ(problems.size(), 2u) << testing::PrintToString(problems);
    EXPECT_EQ(problems[0].rfind(path.string() + ":3: ", 0), 0u) << problems[0];
    // The message shows the header in the form that works, so the user can copy it.
    EXPECT_NE(problems[0].find("[Keys http://(::1):18159]"), std::string::npos) << problems[0];
    EXPECT_EQ(problems[1].rfind(path.string() + ":7: ", 0), 0u) << problems[1];
    EXPECT_NE(problems[1].find("[Keys http://(::1)]"), std::string::npos) << problems[1];

    // Saving still works, and leaves the group as written.
    ASSERT_EQ(settings.saveWindowFrame(saved), std::nullopt);
    const KeyMap changed = with(KeyMap::standard(), StickControl::x, ArcadeKey::q);
    ASSERT_EQ(settings.saveKeyMap("http://[::1]:18159", changed), std::nullopt);
    const std::string after = read(path);
    // Everything up to the first "width=" is compared, which takes in both refused headers and the
    // lines below the first, so a save neither repairs nor removes them.
    EXPECT_EQ(after.substr(0, before.find("width=")), before.substr(0, before.find("width=")));
    // The site's map goes into a new group with parentheses beside the refused one. It holds X=q
    // alone, because A=Enter from the refused group was never part of the map.
    EXPECT_NE(after.find("\n[Keys http://(::1):18159]\nX=q\n"), std::string::npos) << after;
    EXPECT_EQ(Settings(path).keyMapFor("http://[::1]:18159/"), changed);
}

// Covers saves of both kinds on a file with mode 0444. Its folder is writable, so a rename would
// succeed; the save must look at the file's own mode first.
TEST_F(SettingsEditing, AReadOnlyFileIsLeftAsItIs)
{
    const std::string text = "# mine\n[Keys]\nA=q\n[KelvoraVeredeDazezurWindow]\nwidth=1000\n";
    write(path, text);
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0444));
    const Settings settings(path);
    ASSERT_EQ(settings.problem(), std::nullopt);
    // Each entry returns the save's message, so the same checks run on both. They run in turn on
    // one object, so the first refusal must not open the way for the second.
    const std::function<std::optional<std::string>()> saves[] = {
        [&] {
            return settings.saveKeyMap(
                std::nullopt, with(shown(settings, {}), StickControl::b, ArcadeKey::v));
        },
        [&] { return settings.saveWindowFrame(saved); },
    };
    for (const auto& save : saves) {
        const auto failure = save();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->rfind("the file is read-only", 0), 0u) << *failure;
        EXPECT_EQ(read(path), text);
        EXPECT_EQ(mode(path), 0444u);
    }
}

// A failed save still changes the map in memory: the caller gets the message, and the pages get
// the new keys for as long as this object is used.
TEST_F(SettingsEditing, AChangeAppliesAtOnceAlsoWhenItCannotBeSaved)
{
    struct Case {
        const char* what;
        std::function<std::filesystem::path()> make; // a settings file that cannot be saved
    };
    const std::vector<Case> cases = {
        {"a read-only file",
            [&] {
                write(path, "[Keys https://own.example]\nY=e\n");
                std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0444));
                return path;
            }},
        {"a folder that is a file",
            [&] {
                // A plain file stands where the parent folder should be, so the settings file can
                // neither exist nor be created. Unlike permissions, this holds for the superuser
                // too.
                write(folder / "plain", "");
                return folder / "plain" / "settings.ini";
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path file = c.make();
        const std::string before = std::filesystem::exists(file) ? read(file) : "";
        const Settings settings(file);
        // Taken before the map for all sites changes, so that it can serve as the unchanged value
        // further down.
        const KeyMap own = shown(settings, "https://own.example");

        const KeyMap all = with(shown(settings, std::nullopt), StickControl::a, ArcadeKey::enter);
        ASSERT_TRUE(settings.saveKeyMap(std::nullopt, all));
        EXPECT_EQ(settings.keyMap(std::nullopt), all);
        EXPECT_EQ(settings.keyMapFor("https://other.example/"), all);
        // The read-only file has a group for this site with Y=e, so its map must stay as it was.
        // The other case has no group, so the site follows the new map for all sites.
        const bool ownHasAGroup = settings.keyMap("https://own.example").has_value();
        EXPECT_EQ(settings.keyMapFor("https://own.example/"), ownHasAGroup ? own : all);

        // A site without a map of its own starts from all sites' as it applies now.
        const KeyMap site = with(shown(settings, "https://site.example"), StickControl::b, ArcadeKey::v);
        // Enter was never written to disk, so finding it here shows that the starting map comes
        // from memory.
        EXPECT_EQ(site.key(StickControl::a), ArcadeKey::enter);
        ASSERT_TRUE(settings.saveKeyMap("https://site.example", site));
        EXPECT_EQ(settings.keyMapFor("https://site.example/play"), site);
        // The site's B=v must not leak into the map for all sites, even though neither change
        // reached the file.
        EXPECT_EQ(settings.keyMapFor("https://other.example/"), all);
        if (std::filesystem::exists(file)) {
            EXPECT_EQ(read(file), before);
        }
    }
}

// Pages can hold documents without an address of their own, and these should have the same
// controls as the page that made them. The creator's origin is passed as a second argument and
// used just for those documents.
TEST_F(SettingsEditing, AnInnerDocumentTakesTheMapOfTheOriginThatMadeIt)
{
    write(path, "[Keys]\nA=q\n[Keys https://game.example]\nA=Enter\n");
    const Settings settings(path);
    const KeyMap game = with(KeyMap::standard(), StickControl::a, ArcadeKey::enter);
    const KeyMap all = with(KeyMap::standard(), StickControl::a, ArcadeKey::q);
    struct Case {
        const char* uri;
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
        EXPECT_EQ(Settings::originOf(c.uri, c.creator), c.origin);
        EXPECT_EQ(settings.keyMapFor(c.uri, c.creator), c.map);
    }
}

// Checks the two levels of detail: messages for a page give the file name, the line and a fixed
// explanation, while the full ones start with the path. The text "secret-token" marks whatever the
// file says, and it appears in none of the page messages.
TEST_F(SettingsEditing, WhatAPageIsToldNamesNeitherThePathNorWhatTheFileSays)
{
    struct Case {
        const char* what;
        std::function<void()> make;
        // Set when the file as a whole cannot be used; bad key map lines go in the list below, and
        // the good part of the file still applies.
        std::optional<std::string> pageProblem;
        std::vector<std::string> keyMapPageProblems;
        std::optional<std::string> pageNotice;
    };
    const std::vector<Case> cases = {
        {"a file that does not parse",
            [&] { write(path, "[Kelvora Arcade]\nrendering=cpu\nsecret-token line\n"); },
            "settings.ini line 3: the line does not read", {},
            "settings.ini line 3: the line does not read (running with the default settings)"},
        {"not a file", [&] { std::filesystem::create_directory(path); }, "settings.ini: not a regular file",
            {}, "settings.ini: not a regular file (running with the default settings)"},
        {"key map lines",
            [&] {
                write(path,
                    "[Keys]\nsecret-token=Space\nA=secret-token\nA=q\nopposites=secret-token\nX=F1\n"
                    "[Keys secret-token]\n[Keys http://[secret-token]]\n");
            },
            std::nullopt,
            {"settings.ini line 2: unknown stick control", "settings.ini line 3: unknown key for A",
                "settings.ini line 5: opposites takes both, neutral or last",
                "settings.ini line 6: F1 opens the debug panel and cannot be given to X",
                "settings.ini line 7: a key map group that names no origin",
                "settings.ini line 8: a key map group name holds \"[\" or \"]\" (an IPv6 address goes in "
                "parentheses)"},
            "settings.ini line 2: unknown stick control (and 5 more)"},
        {"one key given twice", [&] { write(path, "[Keys]\nA=q\nA=secret-token\n"); }, std::nullopt,
            {"settings.ini line 3: A is given twice"}, "settings.ini line 3: A is given twice"},
        {"a good file", [&] { write(path, "[Keys]\nA=q\n"); }, std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One case makes a folder at this path and the next writes a file there, so the path is
        // cleared whatever it holds.
        std::filesystem::remove_all(path);
        c.make();
        const Settings settings(path);
        EXPECT_EQ(settings.pageProblem(), c.pageProblem);
        EXPECT_EQ(settings.keyMapPageProblems(), c.keyMapPageProblems);
        // The notice joins the rest into one line: the file problem with a note about the
        // defaults, or the first key map problem followed by the number of others, here 6 - 1 = 5.
        EXPECT_EQ(settings.pageNotice(), c.pageNotice);
        // Standard error is told the whole of it, one for one.
        EXPECT_EQ(settings.problem().has_value(), c.pageProblem.has_value());
        EXPECT_EQ(settings.keyMapProblems().size(), c.keyMapPageProblems.size());
        if (settings.problem()) {
            EXPECT_EQ(settings.problem()->rfind(path.string() + ":", 0), 0u);
        }
    }
}
