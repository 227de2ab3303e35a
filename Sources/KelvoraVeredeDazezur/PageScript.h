// The text of every script the application evaluates in the page: the key event, the debug overlay
// and its updates; and jsString, through which every text value enters a script. Pure functions.
#pragma once

#include <CorvaneCore/ArcadeKey.h>
#include <CorvaneCore/KeySet.h>
#include <CorvaneUSB/StickStatus.h>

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

struct PageScript {
    // The key-event script: fires one "keydown" or "keyup" at the document, the focused element and
    // every same-origin frame's window and document.
    static std::string keyEvent(corvane::ArcadeKey key, bool down);
    // The same logic as a function of (type, key, code, keyCode), built once per document by the
    // extension in the web process and called for each event with that event's values.
    static std::string keyEventFunction();

    // The overlay script: creates the debug panel if the page has none, then shows or hides it.
    static std::string overlay(bool show);

    // Sets the panel's status line to "stick: " and the status text.
    static std::string status(std::string_view statusText);
    // Sets the panel's status line to the text itself (a problem to show, not the stick's status).
    static std::string notice(std::string_view text);
    // Sets the panel's report line and held-keys line.
    static std::string report(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys);
    // Sets the panel's hits line from the hit counts, by name in code-point order.
    static std::string hits(const std::map<std::string, std::int64_t>& hudHits);

    // The pieces of those scripts that a person reads.
    static std::string statusText(const corvane::StickStatus& status);
    static std::string reportText(std::int64_t packets, std::uint8_t b4, std::uint8_t b5);
    static std::string heldText(corvane::KeySet keys);
    static std::string hitsText(const std::map<std::string, std::int64_t>& hudHits);
};

} // namespace kelvora
