// The settings tests' fixture: a settings file of its own in a fresh folder for each test, and the
// helpers the tests share to write, read and compare it.
#pragma once

#include <KelvoraVeredeDazezur/Settings/Settings.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

class SettingsEditing : public testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path()
            / ("kelvora-settings-editing-" + std::to_string(::getpid()) + "-"
                + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        path = folder / "kelvora-arcade" / "settings.ini";
        std::filesystem::create_directories(path.parent_path());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    static constexpr kelvora::WindowFrame saved {.width = 1500, .height = 900, .maximized = true};

    static void write(const std::filesystem::path& file, const std::string& text)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string read(const std::filesystem::path& file)
    {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }
    static unsigned mode(const std::filesystem::path& file)
    {
        struct stat info { };
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        return info.st_mode & 07777;
    }
    static bool printableOneLine(const std::string& text)
    {
        for (unsigned char c : text)
            if (c < 0x20 || c == 0x7f) return false;
        return true;
    }
    static std::size_t count(const std::string& text, const std::string& part)
    {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    }

    // The map the Stick Controls window shows for a scope, as the application's handlers give it: the
    // scope's own, else (for a site) all sites', else the standard map.
    static corvane::KeyMap shown(const kelvora::Settings& settings, const std::optional<std::string>& scope)
    {
        if (auto own = settings.keyMap(scope)) return *own;
        if (scope) return settings.keyMap(std::nullopt).value_or(corvane::KeyMap::standard());
        return corvane::KeyMap::standard();
    }
    static corvane::KeyMap with(
        corvane::KeyMap map, corvane::StickControl control, std::optional<corvane::ArcadeKey> key)
    {
        map.assign(control, key);
        return map;
    }
    static corvane::KeyMap standardWith(
        std::initializer_list<std::pair<corvane::StickControl, std::optional<corvane::ArcadeKey>>> changes,
        corvane::Opposites rule = corvane::Opposites::both)
    {
        corvane::KeyMap map = corvane::KeyMap::standard();
        for (const auto& [control, key] : changes)
            map.assign(control, key);
        map.setOpposites(rule);
        return map;
    }

    std::filesystem::path folder;
    std::filesystem::path path;
};
