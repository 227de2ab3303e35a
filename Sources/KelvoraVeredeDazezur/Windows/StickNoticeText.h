// What the stick notice says: for a stick the player must do something about (no permission to open
// it, or another program holding it), the words and commands that fit how this copy was installed.
#pragma once

#include "StickNoticeInstall.h"

#include <CorvaneUSB/Bridge/StickStatus.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvora {

struct StickNoticeText {
    enum class Problem { noPermission, busy };

    // The notice for this status, or none: the stick is claimed, being looked for, or failing in a way
    // the bridge retries by itself (the debug panel's status line says how).
    static std::optional<StickNoticeText> forStatus(
        const corvane::StickStatus& status, const StickNoticeInstall& install);

    // A path as a shell command needs it: itself when it is plain, otherwise in single quotes.
    static std::string shellWord(const std::string& path);

    Problem problem = Problem::noPermission;
    std::string title;
    std::vector<std::string> paragraphs; // before the commands
    std::vector<std::string> commands; // to type in a terminal, one a line; may be empty
    std::string closing; // after the commands
    std::string logLine; // one line for the log when the notice appears or changes

    bool operator==(const StickNoticeText&) const = default;
};

} // namespace kelvora
