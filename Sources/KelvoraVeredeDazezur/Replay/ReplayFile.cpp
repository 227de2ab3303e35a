// Replay files as streams: a line is never longer than 64 KiB, so a line and one read buffer are all the
// memory a replay takes, whatever the length of the file.
#include "ReplayFile.h"

#include <KelvoraVeredeDazezur/Page/Log.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvora {

namespace {

constexpr std::size_t bufferBytes = 64 * 1024;

// The reason brings its own separator, such as ": " before a system error or a leading space in "
// is not a regular file".
std::string unreadable(const std::string& path, const std::string& reason)
{
    return "cannot read the replay file: " + Log::quoted(path) + reason;
}

// Gives the form path:line: message, with the line number taken from the parser's error.
std::string located(const std::string& path, const ReplayParseError& error)
{
    return Log::printable(path) + ":" + std::to_string(error.line) + ": " + error.message;
}

} // namespace

OpenResult<ReplayFile> ReplayFile::open(const std::string& path)
{
    // Not blocking on the open itself: a FIFO with no writer would hold the start.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return unreadable(path, std::string(": ") + std::strerror(errno));
    // From here the object owns the descriptor, so its destructor closes it on each early return
    // below.
    std::unique_ptr<ReplayFile> file(new ReplayFile(descriptor, path));
    struct stat status { };
    if (::fstat(descriptor, &status) != 0) return unreadable(path, std::string(": ") + std::strerror(errno));
    // Asking about the open descriptor rather than the path checks the very file that will be
    // read. A regular file is needed because the replay is read twice, with a seek back in
    // between.
    if (!S_ISREG(status.st_mode)) return unreadable(path, " is not a regular file");
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);

    // Every line is checked before the replay starts, as it will be played.
    ReplayLineParser checker;
    std::string line;
    for (;;) {
        const Read read = file->readLine(line);
        if (read == Read::end) break;
        if (read == Read::failed)
            return unreadable(path, std::string(": ") + std::strerror(file->readError_));
        if (read == Read::tooLong) return located(path, checker.tooLong());
        auto parsed = checker.parse(line);
        if (auto* error = std::get_if<ReplayParseError>(&parsed)) return located(path, *error);
    }
    // The check has read to the end, so playing must start over from the first byte.
    if (!file->rewind()) return unreadable(path, std::string(": ") + std::strerror(file->readError_));
    return file;
}

ReplayFile::ReplayFile(int descriptor, std::string path)
    : descriptor_(descriptor)
    , path_(std::move(path))
    , buffer_(bufferBytes)
{
}

ReplayFile::~ReplayFile()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

// Skips lines that parse to no command and returns the first one that does. Both the end of the
// file and a failure give nothing; problem_ tells them apart, and once it is set every later call
// gives nothing without reading on.
std::optional<ReplayCommand> ReplayFile::next()
{
    std::string line;
    while (!problem_) {
        const Read read = readLine(line);
        if (read == Read::end) return std::nullopt;
        if (read == Read::failed) {
            problem_ = unreadable(path_, std::string(": ") + std::strerror(readError_));
        } else if (read == Read::tooLong) {
            problem_ = located(path_, parser_.tooLong());
        } else {
            // Lines are parsed again as they are played, so a file that changed after open()
            // checked it ends in a located problem.
            auto parsed = parser_.parse(line);
            if (auto* error = std::get_if<ReplayParseError>(&parsed))
                problem_ = located(path_, *error);
            else if (auto& command = std::get<std::optional<ReplayCommand>>(parsed))
                return std::move(*command);
        }
    }
    return std::nullopt;
}

// Collects one line, without its newline, from as many buffer fills as it takes; start_ and end_
// bound the unread bytes and carry over between calls. With "ab\ncd" in the buffer, the first call
// gives "ab" and leaves start_ at 3; the second takes "cd", finds the end of the file and still
// returns a line.
ReplayFile::Read ReplayFile::readLine(std::string& line)
{
    line.clear();
    bool any = false;
    for (;;) {
        if (start_ == end_) {
            ssize_t count;
            // A read interrupted by a signal has taken nothing, so it is simply repeated.
            do
                count = ::read(descriptor_, buffer_.data(), buffer_.size());
            while (count < 0 && errno == EINTR);
            if (count < 0) {
                readError_ = errno;
                return Read::failed;
            }
            if (count == 0) return any ? Read::line : Read::end; // a last line with no newline counts
            start_ = 0;
            end_ = static_cast<std::size_t>(count);
        }
        // Set even when the next byte is a newline, so an empty line counts as a line and not as
        // the end.
        any = true;
        const char* begin = buffer_.data() + start_;
        const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
        const std::size_t taken = newline ? static_cast<std::size_t>(newline - begin) : end_ - start_;
        // Tested before appending, so line never grows past the limit. start_ is not moved, which
        // leaves the reader in mid-line; both callers stop at this result.
        if (line.size() + taken > ReplayScript::maxLineBytes) return Read::tooLong;
        line.append(begin, taken);
        start_ += taken;
        if (newline) {
            // Steps over the newline, which taken leaves out; otherwise the next call would see an
            // empty line.
            ++start_;
            return Read::line;
        }
    }
}

bool ReplayFile::rewind()
{
    // Buffered bytes and parser state belong to the old position, so both are reset along with the
    // seek.
    start_ = end_ = 0;
    parser_ = ReplayLineParser();
    if (::lseek(descriptor_, 0, SEEK_SET) == 0) return true;
    readError_ = errno;
    return false;
}

} // namespace kelvora
