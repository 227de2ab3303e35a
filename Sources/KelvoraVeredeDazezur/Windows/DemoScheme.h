// The demo arcade's own address scheme: it serves the pages compiled into the binary and nothing else,
// so the application has an arcade to show with no network and no settings. Main thread.
#pragma once

#include <webkit/webkit.h>

namespace kelvora {

struct DemoScheme {
    static constexpr const char* name = "kelvora-demo";
    // The demo arcade's first page.
    static constexpr const char* indexURL = "kelvora-demo://arcade/index.html";

    // Makes the scheme reachable from every web view of the default web context; once per process,
    // before the first load of one of its addresses.
    static void registerOnce();
    // True when `uri` is an address of the demo arcade.
    static bool serves(const char* uri);

private:
    static void serve(WebKitURISchemeRequest* request, gpointer);
};

} // namespace kelvora
