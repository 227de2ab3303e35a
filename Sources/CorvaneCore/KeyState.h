// Held-key tracking: turns successive wanted sets into ordered key-down and key-up events.
#pragma once

#include <array>
#include <cstddef>

#include "ArcadeKey.h"
#include "KeySet.h"

namespace corvane {

struct KeyEvent {
    ArcadeKey key = ArcadeKey::space;
    bool down = false;

    friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// An ordered list of at most sixteen events, held inline so the per-report path never allocates.
class KeyEventList {
public:
    void push_back(KeyEvent event) { events_[size_++] = event; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const KeyEvent& operator[](std::size_t index) const { return events_[index]; }
    const KeyEvent* begin() const { return events_.data(); }
    const KeyEvent* end() const { return events_.data() + size_; }

private:
    // Releases and presses are disjoint sets of keys, so one key appears at most once.
    std::array<KeyEvent, ArcadeKey::count> events_ {};
    std::size_t size_ = 0;
};

class KeyState {
public:
    // The keys for which a key-down has been produced and no key-up since.
    KeySet held() const { return held_; }

    // Releases first, then (only with the gate open) presses; each group in key order.
    KeyEventList apply(KeySet wanted, bool gate)
    {
        KeyEventList events;
        for (ArcadeKey key : held_ - wanted)
            events.push_back({key, false});
        const KeySet stillHeld = held_ & wanted;
        if (!gate) {
            held_ = stillHeld;
            return events;
        }
        for (ArcadeKey key : wanted - held_)
            events.push_back({key, true});
        held_ = wanted;
        return events;
    }

    KeyEventList releaseAll()
    {
        KeyEventList events;
        for (ArcadeKey key : held_)
            events.push_back({key, false});
        held_ = {};
        return events;
    }

private:
    KeySet held_;
};

} // namespace corvane
