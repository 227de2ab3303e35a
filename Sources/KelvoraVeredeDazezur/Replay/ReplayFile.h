// A replay file read as a stream: checked from end to end once at start, then played a line at a time
// from the same open file, so a file of any length costs the same few kilobytes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OpenResult.h"
#include "ReplayScript.h"

namespace kelvora {

class ReplayFile {
public:
    // The file, checked; or the one-line start-up message: "cannot read the replay file: ..." with the
    // reason, or "FILE:LINE: ..." for a bad line.
    // Only regular files: a device or a pipe would be read forever (/dev/zero) or block the start (a FIFO).
    static OpenResult<ReplayFile> open(const std::string& path);

    ~ReplayFile();
    ReplayFile(const ReplayFile&) = delete;
    ReplayFile& operator=(const ReplayFile&) = delete;

    // The next command, or nothing at the end. A file changed since it was checked stops at its first
    // bad line, which problem() then names.
    std::optional<ReplayCommand> next();
    const std::optional<std::string>& problem() const { return problem_; }

private:
    enum class Read { line, end, tooLong, failed };

    ReplayFile(int descriptor, std::string path);
    Read readLine(std::string& line);
    bool rewind();

    int descriptor_ = -1;
    std::string path_;
    std::vector<char> buffer_;
    std::size_t start_ = 0; // unread bytes are buffer_[start_, end_)
    std::size_t end_ = 0;
    int readError_ = 0;
    ReplayLineParser parser_;
    std::optional<std::string> problem_;
};

} // namespace kelvora
