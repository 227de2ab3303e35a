// The settings file as it is read: only a regular file of a sane size, and a file that cannot be used
// is named with its line (to a page without its path or text), leaves every setting at its default and
// is never rewritten.
#include "SettingsEditing.h"

#include <cerrno>
#include <functional>
#include <vector>

using namespace kelvora;

// Each test puts a file, a folder or something else at the fixture's path, builds a Settings from
// that path and checks what it reports. problem() carries the full message with the path, while
// pageProblem(), keyMapPageProblems() and pageNotice() carry the shortened text for a page. The
// first two tests go on to call saveWindowFrame and compare the path with what was there before,
// so an unusable file has to block a later save as well. The cases share one path, so each must
// put its own content there before Settings is built.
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
        Settings settings(path.string());
        const auto problem = settings.problem();
        ASSERT_TRUE(problem) << c.line;
        // rfind from position 0 can match only at the start, so a result of 0 means the message
        // begins with path, line and colon.
        EXPECT_EQ(problem->rfind(path.string() + ":" + std::to_string(c.line) + ": ", 0), 0u) << *problem;
        EXPECT_TRUE(printableOneLine(*problem)) << *problem;
        // One case has a line of 20000 characters, so the message cannot quote a bad line in full.
        EXPECT_LT(problem->size(), 2000u) << c.line;
        // Defaults, not whatever came before the mistake.
        EXPECT_FALSE(settings.rendering()) << c.line;
        EXPECT_FALSE(settings.arcadeURL()) << c.line;

        const auto refused = settings.saveWindowFrame(saved);
        ASSERT_TRUE(refused) << c.line;
        EXPECT_NE(refused->find(*problem), std::string::npos) << *refused;
        EXPECT_EQ(read(path), c.text) << c.line;
    }
}

TEST_F(SettingsEditing, OnlyARegularFileUpToOneMebibyteIsRead)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* problem; // nullptr: read without a problem
    };
    const std::string padding = "# padding to make the file exactly one mebibyte long...........\n";
    const std::string group = "[Kelvora Arcade]\n";
    // Builds a readable file of an exact byte count: the group line, as many whole padding lines
    // as fit, then a comment of '#' for the rest. For 1 MiB that is 17 bytes, 16383 lines of 64
    // bytes and 47 '#'. One byte more therefore changes nothing but the size.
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
        std::filesystem::remove_all(path);
        c.make(path);
        Settings settings(path.string());
        if (!c.problem) {
            EXPECT_FALSE(settings.problem()) << c.what << ": " << *settings.problem();
            continue;
        }
        ASSERT_TRUE(settings.problem()) << c.what;
        EXPECT_EQ(*settings.problem(), path.string() + ": " + c.problem) << c.what;

        // symlink_status looks at the path without opening it, and only a regular file is read
        // back, since opening the FIFO here would block the test itself.
        const auto kind = std::filesystem::symlink_status(path).type();
        const std::string before = kind == std::filesystem::file_type::regular ? read(path) : "";
        ASSERT_TRUE(settings.saveWindowFrame(saved)) << c.what;
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind) << c.what;
        if (kind == std::filesystem::file_type::regular) {
            EXPECT_EQ(read(path), before) << c.what;
        }
    }
    // A device is refused before it is opened.
    EXPECT_EQ(Settings("/dev/null").problem(), "/dev/null: not a regular file");
}

TEST_F(SettingsEditing, WhatAPageIsToldNamesNeitherThePathNorWhatTheFileSays)
{
    struct Case {
        const char* what;
        std::function<void()> make;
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
                "settings.ini line 5: opposites takes both, neutral, last or first",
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
        std::filesystem::remove_all(path);
        c.make();
        const Settings settings(path);
        EXPECT_EQ(settings.pageProblem(), c.pageProblem);
        EXPECT_EQ(settings.keyMapPageProblems(), c.keyMapPageProblems);
        // The notice is one line for the page: a file problem with a note about the defaults, or
        // else the first key map problem with the number of others. Six problems give the first
        // "and 5 more", one stands alone, and none gives no notice.
        EXPECT_EQ(settings.pageNotice(), c.pageNotice);
        // Standard error is told the whole of it, one for one.
        EXPECT_EQ(settings.problem().has_value(), c.pageProblem.has_value());
        EXPECT_EQ(settings.keyMapProblems().size(), c.keyMapPageProblems.size());
        if (settings.problem()) {
            EXPECT_EQ(settings.problem()->rfind(path.string() + ":", 0), 0u);
        }
    }
}
