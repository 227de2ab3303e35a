// The error page's HTML, in the demo arcade's colours.
#include "ErrorPage.h"

#include "MarkupText.h"

#include <KelvoraVeredeDazezur/Page/Log.h>

namespace kelvora {

// Builds the error page as one string with inline styles, so it needs no other file to show. Its
// buttons act by navigating to the kelvora-error addresses, which the window has to recognise and
// answer instead of loading. Text from outside, the address and the reason, goes through
// markupEscaped before it joins the markup.
std::string ErrorPage::html(Kind kind, const std::string& address, const std::string& reason, bool canGoBack)
{
    const bool stopped = kind == Kind::stopped;
    const std::string heading = stopped ? "The arcade stopped" : "The arcade could not be loaded";
    const std::string advice = stopped
        ? "Retry opens the arcade again; a game starts over."
        : "Check the address (the --url option or arcade-url in the settings file) and the network, then "
          "try again.";
    // Ends in a semicolon and holds no double quote, since it is set as it is into the style="..."
    // of up to three buttons.
    const std::string button = "font:inherit;color:#06081a;background:#00e7ff;border:0;border-radius:6px;"
                               "padding:10px 18px;margin-right:12px;cursor:pointer";
    // Empty without a page to go back to, so the join below adds nothing and Retry comes first.
    const std::string back = canGoBack ? "<button id=\"back\" style=\"" + button
            + "\" onclick=\"location.href='" + std::string(backURI) + "'\">Back</button>"
                                       : std::string();
    // Log::address runs before the escaping, so it reads the plain address and not one with
    // entities in it.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>"
        + std::string(stopped ? heading : "Kelvora Arcade") + "</title></head>"
        + "<body style=\"background:#0b0d1f;color:#e8ecff;font:16px system-ui,sans-serif;padding:40px\">"
          "<h1 style=\"color:#00e7ff\">"
        + heading + "</h1><p id=\"address\" style=\"word-break:break-all\">"
        + markupEscaped(Log::address(address)) + "</p><p id=\"reason\">" + markupEscaped(reason)
        + "</p><p style=\"color:#8d96c9\">" + advice + "</p><p>" + back
        + "<button id=\"retry\" autofocus style=\"" + button + "\" onclick=\"location.href='"
        + std::string(retryURI) + "'\">Retry</button><button id=\"demo\" style=\"" + button
        + "\" onclick=\"location.href='" + std::string(demoURI)
        + "'\">Open the demo arcade</button></p></body></html>";
}

} // namespace kelvora
