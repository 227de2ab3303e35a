// Reading and replacing the settings file.
#include "SettingsFile.h"

#include "GLibString.h"
#include "Settings.h"

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvora::settings {

// Checks the kind before opening, so that a FIFO or a device is never opened at all; the descriptor
// is checked again in case the path was swapped in between.
SettingsFile::Text SettingsFile::read(const std::string& path)
{
    Text result;
    auto fail = [&](const std::string& what) {
        result.problem = SettingsProblem::ofFile(path, what);
        return result;
    };
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return result;
        return fail(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > Settings::maximumFileSize)
        return fail("larger than 1 MiB");

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return result;
        return fail(std::strerror(errno));
    }
    std::optional<std::string> problem;
    if (::fstat(fd, &info) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else {
        // One byte past the limit tells a file that grew since the stat.
        char buffer[65536];
        while (result.text.size() <= Settings::maximumFileSize) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                problem = std::strerror(errno);
                break;
            }
            if (got == 0) break;
            result.text.append(buffer, static_cast<std::size_t>(got));
        }
        if (!problem && result.text.size() > Settings::maximumFileSize) problem = "larger than 1 MiB";
    }
    ::close(fd);
    if (problem) {
        result.text.clear();
        return fail(*problem);
    }
    return result;
}

// One by one, so that a link whose target does not exist yet still gets its target written, not the
// link replaced.
std::optional<std::string> SettingsFile::resolveLinks(const std::string& path, std::string& target)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info { };
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0) return std::string(std::strerror(errno));
        if (static_cast<std::size_t>(length) >= link.size()) return std::string(std::strerror(ENAMETOOLONG));
        link.resize(static_cast<std::size_t>(length));
        if (!g_path_is_absolute(link.c_str())) link = taken(g_path_get_dirname(target.c_str())) + "/" + link;
        target = link;
    }
    return std::string(std::strerror(ELOOP));
}

// The rename that replaces the file needs only the folder's permission, so the file's own is asked
// here: a file made read-only is the user's way of keeping it as it is.
bool SettingsFile::isReadOnly(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) return false;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

// The temporary file is made whole and flushed to disk before it takes the target's name, so that a
// crash or a full disk leaves either the old file or the new one.
std::optional<std::string> SettingsFile::replace(const std::string& target, const std::string& text)
{
    const std::string folder = taken(g_path_get_dirname(target.c_str()));
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return "cannot create the folder " + folder + ": " + std::strerror(errno);
    struct stat old { };
    const bool existed = ::stat(target.c_str(), &old) == 0;

    std::string temporary = folder + "/." + taken(g_path_get_basename(target.c_str())) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write in " + folder + ": " + std::strerror(errno);
    auto failed = [&](const char* doing, int code) -> std::optional<std::string> {
        ::unlink(temporary.c_str());
        return std::string("cannot ") + doing + " " + target + ": " + std::strerror(code);
    };
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            const int code = errno;
            ::close(fd);
            return failed("write", code);
        }
        written += static_cast<std::size_t>(put);
    }
    if ((existed && ::fchmod(fd, old.st_mode & 07777) != 0) || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return failed("write", code);
    }
    if (::close(fd) != 0) return failed("write", errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return failed("replace", errno);
    // The rename is done; flushing the folder only makes it survive a power cut, so a failure here is
    // not worth reporting.
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return std::nullopt;
}

} // namespace kelvora::settings
