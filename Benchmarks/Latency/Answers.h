// What the pages send back through the "latency" script message handler: each key-down's and each
// face button's arrival, the first animation frame after each key-down, the page's clock, and whether
// a frame took the focus. Main thread only, but for usbEmit.
#pragma once

#include <atomic>
#include <string>

#include <webkit/webkit.h>

#include "KeyRoad.h"

namespace kelvora::bench {

struct Answers {
    KeyRoad bridge; // the application's key events, both roads
    KeyRoad xtest;
    KeyRoad gamepad; // the gamepad's face buttons, by number, as the page's poll sees them go down
    KeyRoad xtestFrame; // XTEST's key-downs, stamped at their send, answered by the next animation frame
    // The application's key-downs stamped at the report's hand-over to the bridge (only while
    // `handOver` is set): answered by the page's keydown listener, by the extension's read of the
    // channel that brought them, and by the next animation frame.
    KeyRoad usbHandler;
    KeyRoad usbRead;
    KeyRoad usbFrame;
    KeyRoad usbEmit; // answered on the bridge's queue, by the bridge's emit of the key-down
    std::atomic<bool> handOver {false};
    // The evaluated road's key-downs, stamped at their hand-over too (while `evaluated` is set): their
    // frames are waited for, so that none comes during the next block.
    KeyRoad evaluationFrame;
    std::atomic<bool> evaluated {false};
    std::string clock; // typeof __kelvoraMonotonicMicros in the latest document
    std::string focused; // whether a portal's game frame took the focus when asked
    bool webProcessGone = false;
};

// The handler's "script-message-received::latency" callback; `data` is the Answers.
void onAnswer(WebKitUserContentManager*, JSCValue* value, gpointer data);

} // namespace kelvora::bench
