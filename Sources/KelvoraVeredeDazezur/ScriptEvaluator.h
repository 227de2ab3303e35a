// What the page scripting needs of a web view: hand it a script to run in the page's top document.
#pragma once

#include <CorvaneCore/ArcadeKey.h>

#include <functional>
#include <optional>
#include <string>

namespace kelvora {

class ScriptEvaluator {
public:
    // Called once, on the main thread, when the script has run: no value when it ran, else the
    // engine's description of the failure.
    using Completion = std::function<void(std::optional<std::string> error)>;

    virtual ~ScriptEvaluator() = default;

    // Main thread. Returns at once; scripts run in the page in the order they were handed over.
    // Without a completion the result is never looked at (the engine need not even serialise it).
    virtual void evaluate(const std::string& script) = 0;
    virtual void evaluate(const std::string& script, Completion completion) = 0;
    // One key event into the page, as the key-event script fires it; the completion as above.
    virtual void keyEvent(corvane::ArcadeKey key, bool down, Completion completion);

    // The debug panel's parts: while the page is slow, a later update of a part may replace an earlier
    // one that has not reached the page yet.
    enum class PanelPart { overlay, status, report, hits };
    virtual void panelUpdate(PanelPart, const std::string& script) { evaluate(script); }
};

} // namespace kelvora
