// Key presses into a real web view on both roads, and what every listener of a document makes of
// them: where it listens, the event's type and target, and every field a page can read but isTrusted
// and timeStamp.
#pragma once

#include "RoadFixture.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace kelvora::testing {

class KeyPage : public WebPage {
protected:
    // Presses and releases through the bridge's emit hook, from a thread of its own as the bridge's
    // queue would.
    void stick(const std::vector<std::pair<corvane::ArcadeKey, bool>>& events)
    {
        delegate->markReady();
        auto emit = AppDelegate::emitHook(delegate, mainQueue);
        std::thread bridgeQueue([&] {
            for (const auto& [key, down] : events)
                emit(key, down);
        });
        bridgeQueue.join();
    }
    void tap(corvane::ArcadeKey key) { stick({{key, true}, {key, false}}); }

    // Lets the page and the application run for a while: for what must not happen.
    void runFor(std::chrono::milliseconds time)
    {
        const gint64 until = g_get_monotonic_time() + std::chrono::microseconds(time).count();
        runUntil([&] { return g_get_monotonic_time() >= until; });
    }
};

// Every listener of a document records what reaches it: where it listens, the event's type, where it
// was dispatched, and every field a page can read but isTrusted and timeStamp. The records go to the
// top document's log (a frame of another origin posts them there).
const char* const recorder = R"(
function describeTarget(t) { return t === document ? 'document' : t === window ? 'window' : (t.id || t.localName); }
function fields(e) {
  return [e.type, JSON.stringify(e.key), e.code, e.keyCode, e.which, e.charCode, e.location,
    e.shiftKey, e.ctrlKey, e.altKey, e.metaKey, e.getModifierState('Shift'), e.getModifierState('Control'),
    e.getModifierState('Alt'), e.repeat, e.isComposing, e.bubbles, e.cancelable, e.composed, e.detail,
    e.view === window, e instanceof KeyboardEvent, e.defaultPrevented, describeTarget(e.target)].join(' ');
}
function tell(line) { if (window.top === window) __log.push(line); else parent.postMessage({ record: line }, '*'); }
['keydown', 'keypress', 'keyup'].forEach(function (type) {
  window.addEventListener(type, function (e) { tell(WHERE + ' window ' + fields(e)); });
  document.addEventListener(type, function (e) { tell(WHERE + ' document'); });
});
)";

inline std::string recordingPage(const std::string& where, const std::string& body)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><script>var WHERE = '" + where + "';\n"
        + (where == "top"
                ? "var __log = []; addEventListener('message', function (e) { if (e.data && e.data.record) "
                  "__log.push(e.data.record); });\n"
                : "")
        + recorder + "</script></head><body>" + body + "</body></html>";
}

} // namespace kelvora::testing
