// The delegate on a recording page, with the log captured.
#pragma once

#include "LogCapture.h"
#include "RecordingPage.h"

#include <KelvoraVeredeDazezur/Page/AppDelegate.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelScript.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvora::testing {

inline const std::string searchingText
    = "searching \u2014 plug in the 8BitDo Arcade Stick for Xbox (mode switch = X)";

class Delegate : public ::testing::Test {
protected:
    using Scripts = std::vector<std::string>;

    Delegate() { delegate->setPage(page); }

    // What the page has received since the last call.
    Scripts taken()
    {
        Scripts scripts = page->scripts();
        page->calls.clear();
        return scripts;
    }

    std::string hits(std::map<std::string, std::int64_t> counts) { return PanelScript::hits(counts); }

    LogCapture log;
    corvane::ManualMainQueue mainQueue;
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
};

} // namespace kelvora::testing
