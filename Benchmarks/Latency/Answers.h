// What the pages send back through the "latency" script message handler: each key-down's and each
// face button's arrival, the page's clock, and whether a frame took the focus. Main thread only.
#pragma once

#include <string>

#include <webkit/webkit.h>

#include "KeyRoad.h"

namespace kelvora::bench {

struct Answers {
    KeyRoad bridge; // the application's key events, both roads
    KeyRoad xtest;
    KeyRoad gamepad; // the gamepad's face buttons, by number, as the page's poll sees them go down
    std::string clock; // typeof __kelvoraMonotonicMicros in the latest document
    std::string focused; // whether a portal's game frame took the focus when asked
    bool webProcessGone = false;
};

// The handler's "script-message-received::latency" callback; `data` is the Answers.
void onAnswer(WebKitUserContentManager*, JSCValue* value, gpointer data);

} // namespace kelvora::bench
