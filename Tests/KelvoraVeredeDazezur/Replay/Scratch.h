// What the recorder's tests share: a scratch folder of their own, files read and written whole, and
// reports told apart by their number.
#pragma once

#include <KelvoraVeredeDazezur/Replay/ReplayScript.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

namespace kelvora::testing {

namespace fs = std::filesystem;

inline std::string contentsOf(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A folder of its own for each test, taken apart afterwards whatever the test left in it: mounts,
// permissions, a lowered file size limit.
class Scratch {
public:
    explicit Scratch(const std::string& name)
        : folder_(fs::temp_directory_path() / ("kelvora-record-" + std::to_string(::getpid()) + "-" + name))
    {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~Scratch()
    {
        for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo)
            (*undo)();
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(folder_, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& folder() const { return folder_; }
    void onExit(std::function<void()> undo) { undo_.push_back(std::move(undo)); }

    // A tmpfs of `size` at folder/name; false where mounting is not permitted.
    bool mountTmpfs(const std::string& name, const std::string& size)
    {
        const fs::path point = folder_ / name;
        fs::create_directories(point);
        const std::string options = "size=" + size;
        if (::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        onExit([point] { ::umount2(point.c_str(), MNT_DETACH); });
        return true;
    }

private:
    fs::path folder_;
    std::vector<std::function<void()>> undo_;
};

// A report whose bytes say its number, so a line of the file tells which report it is.
inline ReplayCommand numberedReport(std::size_t number)
{
    ReplayCommand command;
    command.kind = ReplayCommand::Kind::report;
    command.bytes.assign(ReplayScript::maxReportBytes, static_cast<std::uint8_t>(number));
    command.bytes[0] = static_cast<std::uint8_t>(number >> 8);
    return command;
}

} // namespace kelvora::testing
