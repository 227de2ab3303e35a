// The text of every script the application evaluates in the page: the key event, the debug panel
// and its updates; the same logic as functions of their values, which the extension in the web
// process builds once per document; the panel's updates as values; and jsString, through which every
// text value enters a script. Pure functions.
#pragma once

#include <CorvaneCore/ArcadeKey.h>
#include <CorvaneCore/KeySet.h>
#include <CorvaneUSB/Bridge/StickStatus.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kelvora {

// Encodes text as a double-quoted script string literal. The input is read as UTF-8, code point by
// code point; tab, line feed, carriage return, double quote and backslash get their short escapes,
// other code points below U+0020 become \u00xx, and every other code point is copied unchanged
// (U+2028 and U+2029 included: they are legal inside string literals). A byte that does not begin a
// well-formed UTF-8 sequence (a stray continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF, a truncated sequence) is replaced by U+FFFD, one per such byte, so the result is always
// one well-formed literal in valid UTF-8.
std::string jsString(std::string_view text);

// The text a jsString literal stands for, as UTF-8: the same code points, each byte that does not begin
// a well-formed sequence replaced by U+FFFD. What a text value is when it travels as a value.
std::string validText(std::string_view text);

// One update of the debug panel as values: which update, and its values (texts already valid UTF-8).
// script() is the update's script for evaluation; the extension calls the function of its Call
// among PageScript::panelFunctions() with the same values, and the page sees the same.
struct PanelUpdate {
    // The panel's functions, in the order of PageScript::panelFunctions().
    enum class Call : std::uint8_t { visibility, status, notice, report, hits };
    static constexpr std::size_t callCount = 5;
    // The line an update rewrites: while the page is slow a later update of a part may replace an
    // earlier one that has not reached the page yet (a notice and a status share the status line).
    enum class Part { visibility, status, report, hits };

    static PanelUpdate visibility(bool show);
    static PanelUpdate status(std::string_view statusText);
    static PanelUpdate notice(std::string_view text);
    static PanelUpdate report(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys);
    static PanelUpdate hits(const std::map<std::string, std::int64_t>& panelHits);

    Part part() const;
    std::string script() const;
    bool operator==(const PanelUpdate&) const = default;

    Call call = Call::visibility;
    bool show = false; // visibility
    std::string first; // status, notice: the text; report: the report line; hits: the hits line
    std::string second; // report: the held keys
};

// One key event as the page gets it: the key, whether it goes down, the modifiers held as it happens
// (DOMKey's flags; a modifier's own keydown does not count it yet, its keyup still does, as a
// keyboard's events say here) and whether it is a repeat of a key held down.
struct KeyStroke {
    corvane::ArcadeKey key;
    bool down = false;
    std::uint8_t modifiers = 0;
    bool repeat = false;

    // What the event's fields are made of; charCode is that of the keypress a keydown brings (0: none).
    struct Values {
        std::string type, key, code;
        int keyCode = 0, location = 0, modifiers = 0, charCode = 0;
        bool repeat = false;
    };
    Values values() const;
    bool operator==(const KeyStroke&) const = default;
};

struct PageScript {
    // The key-event script, run in the application's own script world: fires one event at the focused
    // element of the top document and of each frame of its origin (a keypress after a keydown that
    // types a character), and keeps the user activation it runs with as a key press would.
    // With `waitsForFocusedFrame` it fires nothing while the focus is in a frame of another origin
    // (which only the extension reaches) and fails with focusedFrameUnreached instead.
    static std::string keyEvent(const KeyStroke& press, bool waitsForFocusedFrame = false);
    static constexpr const char* focusedFrameUnreached = "kelvora-arcade: the focused frame is out of reach";
    static bool isFocusedFrameUnreached(const std::string& error);
    static std::string keyEvent(corvane::ArcadeKey key, bool down, std::uint8_t modifiers = 0)
    {
        return keyEvent(KeyStroke {key, down, modifiers});
    }
    // What that script is made of, an expression for an object of functions: the same logic the
    // extension in the web process builds once per document of every frame, in the same world, and
    // calls with each event's values (KeyStroke::Values, in their order).
    static std::string keyFunctions();
    // Run in the application's world of the top document: a user gesture of the web view's, in which
    // the extension fires the key presses it holds for one, and keeps the activation.
    static std::string grantActivation();

    // The panel's update scripts as functions, built once per document by the extension: an array of
    // visibility(show), status(statusText), notice(text), report(reportLine, heldKeys), hits(hitsLine),
    // in the order of PanelUpdate::Call, each doing what its script does with the values given.
    static std::string panelFunctions();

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

    // The pieces of those scripts that a person reads.
    static std::string statusText(const corvane::StickStatus& status);
    static std::string reportText(std::int64_t packets, std::uint8_t b4, std::uint8_t b5);
    static std::string heldText(corvane::KeySet keys);
    static std::string hitsText(const std::map<std::string, std::int64_t>& panelHits);
};

} // namespace kelvora
