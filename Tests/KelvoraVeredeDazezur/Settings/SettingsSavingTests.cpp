// Saving into the settings file as the user's own: saving the window frame changes only the lines it
// changes, keeps links and modes, leaves a read-only file alone, and a failed save leaves the old file.
#include "SettingsEditing.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

using namespace kelvora;
using corvane::ArcadeKey;
using corvane::StickControl;

// Each test writes a settings file, saves through Settings and then examines the result on disk:
// its bytes, its mode, whether a link is still a link, and whether other files were left in the
// folder. A save returns no value on success and a message on failure, so ASSERT_FALSE on the
// result means that it worked. The expected frame is the fixture's saved value, 1500 by 900,
// maximized and not fullscreen. Several tests change permissions or links first, and those steps
// have to come after the file is written and before the save.
TEST_F(SettingsEditing, SavingChangesOnlyTheFrameLines)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    // A key that is present has its value replaced where it stands, with the spacing before the
    // value kept, but whitespace after the old value goes: "height=860\t" becomes "height=900".
    // Missing keys follow the group's last key in the order width, height, maximized, fullscreen,
    // so a comment after that key stays below them. width[de] is a different key from width and is
    // not touched.
    const std::vector<Case> cases = {
        {"comments, localised keys, odd spacing and trailing whitespace stay; the older group name becomes "
         "the present one",
            "# mine\n\n  [Kelvora Arcade]  \narcade-url = https://arcade.example/  \nName[de]=Spielhalle\n\n"
            "[KelvoraVeredeDazezurWindow]\n  width = 1280\nwidth[de]=7\n# taller\nheight=860\t\n"
            "maximized=false\n\n# the end \n",
            "# mine\n\n  [Kelvora Arcade]  \narcade-url = https://arcade.example/  \nName[de]=Spielhalle\n\n"
            "[Kelvora Arcade Window]\n  width = 1500\nwidth[de]=7\n# taller\nheight=900\n"
            "maximized=true\nfullscreen=false\n\n# the end \n"},
        {"no final newline stays so", "[Kelvora Arcade Window]\nwidth=1\nheight=2\nmaximized=false",
            "[Kelvora Arcade Window]\nwidth=1500\nheight=900\nmaximized=true\nfullscreen=false"},
        {"missing keys go after the group's last key, also without a final newline",
            "[Kelvora Arcade Window]\nwidth=1",
            "[Kelvora Arcade Window]\nwidth=1500\nheight=900\nmaximized=true\nfullscreen=false"},
        {"group absent: added at the end after a blank line", "# mine\n[Kelvora Arcade]\nrendering=cpu\n",
            "# mine\n[Kelvora "
            "Arcade]\nrendering=cpu\n\n[Kelvora Arcade Window]\nwidth=1500\nheight=900\n"
            "maximized=true\nfullscreen=false\n"},
        {"group absent, the file already ends in a blank line", "[Kelvora Arcade]\nrendering=cpu\n\n",
            "[Kelvora Arcade]\nrendering=cpu\n\n[Kelvora Arcade Window]\nwidth=1500\nheight=900\n"
            "maximized=true\nfullscreen=false\n"},
        {"group absent and no final newline", "[Kelvora Arcade]\nrendering=cpu",
            "[Kelvora Arcade]\nrendering=cpu\n\n[Kelvora Arcade Window]\nwidth=1500\nheight=900\n"
            "maximized=true\nfullscreen=false"},
        {"empty file", "",
            "[Kelvora Arcade Window]\nwidth=1500\nheight=900\nmaximized=true\nfullscreen=false\n"},
        {"group in the middle: the next group's comment stays with it",
            "[Kelvora Arcade Window]\nwidth=1280\n\n# the arcade\n[Kelvora Arcade]\n"
            "arcade-url=https://arcade.example/\n",
            "[Kelvora Arcade Window]\nwidth=1500\nheight=900\nmaximized=true\nfullscreen=false\n\n# the "
            "arcade\n"
            "[Kelvora Arcade]\narcade-url=https://arcade.example/\n"},
        {"a group with no keys yet", "[Kelvora Arcade Window]\n[Kelvora Arcade]\nrendering=gpu\n",
            "[Kelvora Arcade Window]\nwidth=1500\nheight=900\nmaximized=true\nfullscreen=false\n[Kelvora "
            "Arcade]\n"
            "rendering=gpu\n"},
        {"a group written twice: every copy of a key changes, missing keys go in the last part",
            "[Kelvora Arcade Window]\nwidth=1\n[Kelvora Arcade]\nrendering=gpu\n"
            "[Kelvora Arcade Window]\nheight=2\nwidth=3\n# kept\n",
            "[Kelvora Arcade Window]\nwidth=1500\n[Kelvora Arcade]\nrendering=gpu\n"
            "[Kelvora Arcade Window]\nheight=900\nwidth=1500\nmaximized=true\nfullscreen=false\n# kept\n"},
        {"the same keys in another group are not the frame's",
            "[Kelvora Arcade]\nwidth=5\nmaximized=yes\n[Kelvora Arcade Window]\nwidth=6\n",
            "[Kelvora Arcade]\nwidth=5\nmaximized=yes\n[Kelvora Arcade Window]\nwidth=1500\nheight=900\n"
            "maximized=true\nfullscreen=false\n"},
        {"CRLF lines stay CRLF",
            "[Kelvora Arcade]\r\nrendering=cpu\r\n[Kelvora Arcade Window]\r\nwidth=1\r\n",
            "[Kelvora "
            "Arcade]\r\nrendering=cpu\r\n[Kelvora Arcade Window]\r\nwidth=1500\r\nheight=900\r\n"
            "maximized=true\r\nfullscreen=false\r\n"},
    };
    for (const Case& c : cases) {
        write(path, c.before);
        Settings settings(path.string());
        ASSERT_FALSE(settings.problem()) << c.what << ": " << *settings.problem();
        const auto failure = settings.saveWindowFrame(saved);
        ASSERT_FALSE(failure) << c.what << ": " << *failure;
        EXPECT_EQ(read(path), c.after) << c.what;

        // A second Settings reads the result from disk, so the saved frame is shown to be readable
        // and the other settings to have survived the edit.
        const Settings again(path.string());
        EXPECT_FALSE(again.problem()) << c.what;
        EXPECT_EQ(again.windowFrame().width, 1500) << c.what;
        EXPECT_EQ(again.windowFrame().height, 900) << c.what;
        EXPECT_TRUE(again.windowFrame().maximized) << c.what;
        EXPECT_EQ(again.rendering(), settings.rendering()) << c.what;
        EXPECT_EQ(again.arcadeURL(), settings.arcadeURL()) << c.what;
    }
}

TEST_F(SettingsEditing, ALinkStaysALinkAndItsTargetIsReplaced)
{
    // The settings kept with the user's other configuration, linked in; the target may not exist yet.
    for (const bool targetExists : {true, false}) {
        const std::filesystem::path target = folder / "dotfiles" / "settings.ini";
        std::filesystem::remove_all(target.parent_path());
        // remove takes away the link itself and not what it points to, which leaves the name free
        // for create_symlink in the second round.
        std::filesystem::remove(path);
        std::filesystem::create_directories(target.parent_path());
        if (targetExists) write(target, "# linked\n[Kelvora Arcade]\nrendering=cpu\n");
        // A relative link is resolved from the folder that holds it, so the save has to follow it
        // from there and not from the working directory.
        std::filesystem::create_symlink("../dotfiles/settings.ini", path);

        Settings settings(path.string());
        const auto failure = settings.saveWindowFrame(saved);
        ASSERT_FALSE(failure) << *failure;
        EXPECT_TRUE(std::filesystem::is_symlink(path)) << targetExists;
        EXPECT_EQ(std::filesystem::read_symlink(path), "../dotfiles/settings.ini") << targetExists;
        // With a target, its text stays and the group follows after a blank line; without one, the
        // save creates the target with nothing but the group.
        EXPECT_EQ(read(target),
            std::string(targetExists ? "# linked\n[Kelvora Arcade]\nrendering=cpu\n\n" : "")
                + "[Kelvora Arcade Window]\nwidth=1500\nheight=900\nmaximized=true\nfullscreen=false\n")
            << targetExists;
        // Nothing but the target is left in either folder: the temporary file was renamed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
    }
}

TEST_F(SettingsEditing, TheFileKeepsItsMode)
{
    for (const unsigned kept : {0600u, 0644u, 0640u, 0664u}) {
        write(path, "[Kelvora Arcade Window]\nwidth=1\n");
        // The mode is set explicitly because the one a new file gets depends on the umask. A save
        // that puts a new file in place of the old one has to carry these bits over, or 0600
        // settings could become readable to others.
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(kept));
        ASSERT_EQ(mode(path), kept);
        ASSERT_FALSE(Settings(path.string()).saveWindowFrame(saved));
        EXPECT_EQ(mode(path), kept) << std::oct << kept;
    }
}

TEST_F(SettingsEditing, AFailedSaveLeavesTheOldFileAndSaysWhy)
{
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
    const std::string text = "# mine\n[Kelvora Arcade Window]\nwidth=1\n";
    write(path, text);
    // Without write permission on the folder no file can be created or renamed in it, though the
    // settings file itself could still be written. The save is expected to fail here, so it must
    // not fall back to writing over the old file in place.
    std::filesystem::permissions(
        path.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto failure = Settings(path.string()).saveWindowFrame(saved);
    // Permissions come back before the first assertion, because a failing ASSERT returns at once
    // and would leave a folder whose contents cannot be removed.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(std::strerror(EACCES)), std::string::npos) << *failure;
    EXPECT_EQ(read(path), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(SettingsEditing, AReadOnlyFileIsLeftAsItIs)
{
    const std::string text = "# mine\n[Keys]\nA=q\n[Kelvora Arcade Window]\nwidth=1000\n";
    write(path, text);
    // The folder stays writable, so renaming a new file over this one would succeed in spite of
    // mode 0444. The refusal therefore has to come from looking at the file's own mode.
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0444));
    Settings settings(path);
    ASSERT_EQ(settings.problem(), std::nullopt);
    // Both kinds of save run against the same Settings and the same file, so neither may bypass
    // the read-only check.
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
