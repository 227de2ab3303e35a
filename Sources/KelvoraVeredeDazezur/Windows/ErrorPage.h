// The page of our own that stands in for the arcade when there is none to show: the first load failed,
// or the web process that ran the arcade ended, or a load the player asked for failed. Its Retry button
// loads the arcade's address again; its Back button, when there is a page to go back to, goes there.
#pragma once

#include <string>
#include <string_view>

namespace kelvora {

struct ErrorPage {
    // Where the page's buttons lead; never loaded, only recognised by the window.
    static constexpr std::string_view retryURI = "kelvora-error:retry";
    static constexpr std::string_view demoURI = "kelvora-error:demo";
    static constexpr std::string_view backURI = "kelvora-error:back";

    enum class Kind {
        loadFailed, // "The arcade could not be loaded"
        stopped, // "The arcade stopped": its web process crashed or was ended
    };

    // The page's HTML, with `address` (shown without a user name or password) and `reason` as text;
    // Retry has the focus; Back is there when `canGoBack`.
    static std::string html(Kind kind, const std::string& address, const std::string& reason, bool canGoBack);
};

} // namespace kelvora
