// The stick's status as the debug panel and the log say it.
#pragma once

#include <CorvaneUSB/Bridge/StickStatus.h>

#include <string>

namespace kelvora {

// "CONNECTED — <label>", "BUSY (another program holds it) — <label>", "ERROR — <failure>", or the
// searching text that says which stick to plug in and how.
std::string statusText(const corvane::StickStatus& status);

} // namespace kelvora
