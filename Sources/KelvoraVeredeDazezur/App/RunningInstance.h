// The Kelvora Arcade that already runs in this session, as a later launch sees it before it hands over:
// GApplication would wait 25 seconds for one that does not answer, then fail with a timeout.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kelvora {

struct RunningInstance {
    // How long a later launch waits for the running instance to answer.
    static constexpr std::chrono::milliseconds answerTimeout {3000};

    // Main thread, before the application registers. When an instance holds `applicationID` on the
    // session bus and does not answer within answerTimeout (it was stopped, or it hangs), the line for
    // standard error that says so and how to end it, without the program name or a newline. Absent when
    // no instance holds the name, when it answers, and when there is no session bus (GApplication then
    // runs this process on its own).
    static std::optional<std::string> unanswered(const std::string& applicationID);

    // The object path GApplication exports an application under: "/org/kelvora/Arcade" for
    // "org.kelvora.Arcade" ('.' becomes '/', '-' becomes '_').
    static std::string objectPath(const std::string& applicationID);
};

} // namespace kelvora
