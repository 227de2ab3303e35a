// Invariants of one step of held-key tracking, shared by the property test and the fuzzer.
#pragma once

#include <CorvaneCore/GIP.h>

namespace corvane::testing {

// Checks the events of one apply() against the state before and after it. Returns nullptr when
// every invariant holds, otherwise a short description of the first one broken.
inline const char* checkApply(
    KeySet heldBefore, KeySet wanted, bool gate, const KeyEventList& events, KeySet heldAfter)
{
    KeySet seen;
    bool pressing = false;
    int lastOrder = -1;
    KeySet released;
    KeySet pressed;
    for (const KeyEvent& event : events) {
        if (seen.contains(event.key)) return "a key appears twice in one list";
        seen.insert(event.key);
        const int order = static_cast<int>(event.key.orderIndex());
        if (event.down) {
            if (!pressing) lastOrder = -1;
            pressing = true;
            pressed.insert(event.key);
        } else {
            if (pressing) return "a release comes after a press";
            released.insert(event.key);
        }
        if (order <= lastOrder) return "a group is not in key order";
        lastOrder = order;
    }
    if (released != heldBefore - wanted) return "releases are not the held keys no longer wanted";
    if (pressed != (gate ? wanted - heldBefore : KeySet {}))
        return "presses are not the new keys (gate open only)";
    if (heldAfter != ((heldBefore - released) | pressed)) return "held does not follow the events";
    if (heldAfter != (gate ? wanted : (wanted & heldBefore))) return "held is not what the gate allows";
    return nullptr;
}

// releaseAll(): one key-up per key held before, in key order, and nothing held afterwards.
inline const char* checkReleaseAll(KeySet heldBefore, const KeyEventList& events, KeySet heldAfter)
{
    if (!heldAfter.empty()) return "keys still held after releaseAll";
    if (static_cast<int>(events.size()) != heldBefore.size()) return "releaseAll event count";
    auto key = heldBefore.begin();
    for (const KeyEvent& event : events) {
        if (event.down || event.key != *key) return "releaseAll is not the held keys released in key order";
        ++key;
    }
    return nullptr;
}

} // namespace corvane::testing
