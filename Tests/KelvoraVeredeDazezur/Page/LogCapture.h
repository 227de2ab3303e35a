// Captures the application's log messages for the life of a test, then puts the old sink back.
#pragma once

#include <KelvoraVeredeDazezur/Page/Log.h>

#include <mutex>
#include <string>
#include <vector>

namespace kelvora::testing {

class LogCapture {
public:
    LogCapture()
    {
        previous_ = Log::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { Log::setSink(std::move(previous_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages, without the time, program and tag prefix and the closing newline.
    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> result;
        for (const std::string& line : lines_) {
            const std::size_t at = line.find(Log::tag);
            std::string message = at == std::string::npos ? line : line.substr(at + Log::tag.size());
            if (!message.empty() && message.back() == '\n') message.pop_back();
            result.push_back(std::move(message));
        }
        return result;
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Log::Sink previous_;
};

} // namespace kelvora::testing
