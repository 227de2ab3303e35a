// One update of the debug panel as a value, as the delivery queues it and the channel carries it.
#pragma once

#include <CorvaneCore/KeySet.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kelvora {

// One update of the debug panel as values: which update, and its values (texts already valid UTF-8).
// script() is the update's script for evaluation; the extension calls the function of its Call
// among PanelScript::functions() with the same values, and the page sees the same.
struct PanelUpdate {
    // The panel's functions, in the order of PanelScript::functions().
    enum class Call : std::uint8_t { visibility, status, notice, report, hits, history };
    static constexpr std::size_t callCount = 6;
    // The line an update rewrites: while the page is slow a later update of a part may replace an
    // earlier one that has not reached the page yet (a notice and a status share the status line).
    enum class Part { visibility, status, report, hits, history };

    static PanelUpdate visibility(bool show);
    static PanelUpdate status(std::string_view statusText);
    static PanelUpdate notice(std::string_view text);
    static PanelUpdate report(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys);
    static PanelUpdate hits(const std::map<std::string, std::int64_t>& panelHits);
    static PanelUpdate history(bool show, std::string_view rows, std::string_view figures);

    Part part() const;
    std::string script() const;
    bool operator==(const PanelUpdate&) const = default;

    Call call = Call::visibility;
    bool show = false; // visibility, history
    std::string first; // status, notice: the text; report: the report line; hits: the hits line;
                       // history: its rows
    std::string second; // report: the held keys; history: its figures
};

} // namespace kelvora
