// The application's extension in the web process: where it is installed, and loading it into every web
// process of a context.
#pragma once

#include <optional>
#include <string>

#include <webkit/webkit.h>

namespace kelvora {

struct ExtensionLoader {
    // The folder of the installed extension (or the build tree's, for a binary of the build tree),
    // if the extension is there.
    static std::optional<std::string> folder();
    // Once, before the first web view: every web process of the context loads the extension.
    // `monotonicClock` gives every document a function that reads CLOCK_MONOTONIC (the latency
    // benchmark's one-way times); the application never sets it.
    static void load(WebKitWebContext* context, const std::string& folder, bool monotonicClock = false);
};

} // namespace kelvora
