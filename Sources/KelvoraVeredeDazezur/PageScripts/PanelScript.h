// The debug panel's scripts: one per update, and the same updates as functions of their values, which
// the extension in the web process builds once per document; and the texts they show. Pure functions.
#pragma once

#include <CorvaneCore/KeySet.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kelvora {

struct PanelScript {
    // The panel's update scripts as functions, built once per document by the extension: an array of
    // visibility(show), status(statusText), notice(text), report(reportLine, heldKeys), hits(hitsLine),
    // history(show, rows, figures), in the order of PanelUpdate::Call, each doing what its script does
    // with the values given. Each script and function keeps its values as the newest of its part; the
    // page's next animation frame sets them, so the panel is laid out at most once a frame.
    static std::string functions();

    // The visibility script: creates the debug panel if the page has none, then shows or hides it.
    static std::string visibility(bool show);

    // Sets the panel's status line to "stick: " and the status text.
    static std::string status(std::string_view statusText);
    // Sets the panel's status line to the text itself (a problem to show, not the stick's status).
    static std::string notice(std::string_view text);
    // Sets the panel's report line and held-keys line.
    static std::string report(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys);
    // Sets the panel's hits line from the hit counts, by name in code-point order.
    static std::string hits(const std::map<std::string, std::int64_t>& panelHits);

    // The report script for a report line and held-keys line already made.
    static std::string report(std::string_view reportLine, std::string_view heldLine);
    // The hits script for a hits line already made.
    static std::string hitsLine(std::string_view line);
    // Shows or hides the input history below the panel's lines, with its rows (one a line, newest
    // first) and its figures line; the panel must exist.
    static std::string history(bool show, std::string_view rows, std::string_view figures);

    // The pieces of those scripts that a person reads.
    static std::string reportText(std::int64_t packets, std::uint8_t b4, std::uint8_t b5);
    static std::string heldText(corvane::KeySet keys);
    static std::string hitsText(const std::map<std::string, std::int64_t>& panelHits);
};

} // namespace kelvora
