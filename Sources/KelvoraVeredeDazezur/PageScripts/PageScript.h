// The key-event script the application evaluates in the page, the same logic as functions of an
// event's values (which the extension in the web process builds once per document), and the script that
// lends the page the web view's user gesture. Pure functions.
#pragma once

#include "JsString.h"
#include "KeyStroke.h"

#include <CorvaneCore/ArcadeKey.h>

#include <cstdint>
#include <string>

namespace kelvora {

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
};

} // namespace kelvora
