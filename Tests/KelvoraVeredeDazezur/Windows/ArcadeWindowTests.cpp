// The arcade's window when its page's web process ends, in a real WebKitGTK web view under a display
// server: the web process is killed as a crash would end it (SIGKILL), or ended through WebKit's API.
#include "ArcadeWindowFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

using kelvora::ArcadeWindow;
using kelvora::RenderingChoice;
using kelvora::Settings;
using kelvora::testing::ArcadeWindowTest;
using kelvora::testing::evaluateScript;
using kelvora::testing::TestPageServer;
using Messages = std::vector<std::string>;

namespace {

// The parent of each process, and its name, from /proc.
struct ProcessTable {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;

    static ProcessTable read()
    {
        ProcessTable table;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string folder = entry.path().filename();
            if (folder.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream file(entry.path() / "stat");
            std::string stat;
            if (!std::getline(file, stat)) continue; // gone meanwhile
            // "pid (name) state ppid ...": the name may hold spaces and parentheses of its own.
            const std::size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            const pid_t pid = std::stoi(folder);
            table.name[pid] = stat.substr(open + 1, close - open - 1);
            table.parent[pid] = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
        }
        return table;
    }

    bool descends(pid_t pid, pid_t ancestor) const
    {
        for (int depth = 0; depth < 64 && pid > 1; ++depth) {
            auto found = parent.find(pid);
            if (found == parent.end()) return false;
            pid = found->second;
            if (pid == ancestor) return true;
        }
        return false;
    }
};

// Kills with SIGKILL every web process this test process started (through the sandbox's helper or
// not), as a crash would end it; how many there were.
int killWebProcesses()
{
    const ProcessTable table = ProcessTable::read();
    int killed = 0;
    for (const auto& [pid, name] : table.name) {
        // The kernel keeps 15 characters of a name: "WebKitWebProces".
        if (name.rfind("WebKitWebProces", 0) != 0 || !table.descends(pid, getpid())) continue;
        if (kill(pid, SIGKILL) == 0) ++killed;
    }
    return killed;
}

} // namespace

// A crash of the web process that ran the arcade (a later page of it, here) leaves no dead picture: it
// is logged once, the page's state is dropped, and the error page says what happened. Its Retry loads
// the arcade's address, not the page that was shown, and the arcade runs again.
TEST_F(ArcadeWindowTest, ACrashShowsTheErrorPageWhoseRetryLoadsTheArcadeAgain)
{
    evaluate("location.href = '/level-2'");
    ASSERT_TRUE(runUntil([&] { return loaded == 2; }));
    ASSERT_EQ(uri(), server.url("/level-2"));
    log.clear();

    ASSERT_GE(killWebProcesses(), 1);
    ASSERT_TRUE(runUntil([&] { return gone == 1; })) << "the view never saw its web process end";
    ASSERT_TRUE(errorPageUp());
    EXPECT_EQ(shown(), stoppedPage("crashed"));
    EXPECT_EQ(log, Messages {"the arcade stopped: its web process crashed"});
    EXPECT_EQ(loaded, 2) << "the error page is no page of the arcade";
    EXPECT_EQ(evaluate("document.activeElement.id"), "retry");

    evaluate("document.getElementById('retry').click()");
    ASSERT_TRUE(runUntil([&] { return loaded == 3; }));
    EXPECT_EQ(uri(), server.url("/game"));
    EXPECT_EQ(evaluate("document.getElementById('game').textContent"), "game");
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(log.back(), "arcade loaded: " + server.url("/game"));
}

// The error page's own web process ending shows it again, once, and loads nothing else (the arcade's
// page may end the same way); if it ends again the window leaves it at that rather than loop. Retry
// works throughout, and a later load starts over.
TEST_F(ArcadeWindowTest, AnErrorPageThatEndsIsShownOnceMoreAndNeverLoops)
{
    webkit_web_view_terminate_web_process(view());
    ASSERT_TRUE(runUntil([&] { return gone == 1; }));
    ASSERT_TRUE(errorPageUp());
    EXPECT_EQ(shown(), stoppedPage("was ended by the application"));

    ASSERT_GE(killWebProcesses(), 1);
    ASSERT_TRUE(runUntil([&] { return gone == 2; }));
    ASSERT_TRUE(errorPageUp());
    EXPECT_EQ(shown(), stoppedPage("crashed"));
    const int loadsBefore = started;

    ASSERT_GE(killWebProcesses(), 1);
    ASSERT_TRUE(runUntil([&] { return gone == 3; }));
    EXPECT_FALSE(webkit_web_view_is_loading(view()));
    EXPECT_EQ(started, loadsBefore) << "nothing was loaded after the error page ended twice";
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(log,
        (Messages {"the arcade stopped: its web process was ended by the application",
            "the error page stopped: its web process crashed",
            "the error page stopped again: its web process crashed; quit Kelvora Arcade and start it "
            "again"}));

    // Another launch's address, say: the window takes it, and a later crash is an arcade's again.
    window_->load(server.url("/level-2"));
    ASSERT_TRUE(runUntil([&] { return loaded == 2; }));
    ASSERT_GE(killWebProcesses(), 1);
    ASSERT_TRUE(runUntil([&] { return gone == 4; }));
    ASSERT_TRUE(errorPageUp());
    EXPECT_EQ(log.back(), "the arcade stopped: its web process crashed");
    evaluate("document.getElementById('retry').click()");
    ASSERT_TRUE(runUntil([&] { return loaded == 3; }));
    EXPECT_EQ(uri(), server.url("/level-2"));
}
