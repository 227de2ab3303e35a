// Held-key tracking: turns successive wanted sets into ordered key-down and key-up events.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "ArcadeKey.h"
#include "KeySet.h"

namespace corvane {

struct KeyEvent {
    ArcadeKey key = ArcadeKey::space;
    bool down = false;

    friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// An ordered list of events, at most one per key, held inline so the per-report path never allocates.
// Each is one byte (the key's declaration index, and the top bit for a press), left unset past the
// end, so making a list costs nothing whatever the number of keys.
class KeyEventList {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = KeyEvent;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = KeyEvent;

        iterator() = default;
        explicit iterator(const std::uint8_t* at)
            : at_(at)
        {
        }
        KeyEvent operator*() const { return unpack(*at_); }
        iterator& operator++()
        {
            ++at_;
            return *this;
        }
        iterator operator++(int)
        {
            iterator before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(iterator, iterator) = default;

    private:
        const std::uint8_t* at_ = nullptr;
    };

    KeyEventList() { } // the slots stay unset: only the first size() are ever read
    void push_back(KeyEvent event)
    {
        slots_[size_++]
            = static_cast<std::uint8_t>(event.key.declarationIndex() | (event.down ? downBit : 0));
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    KeyEvent operator[](std::size_t index) const { return unpack(slots_[index]); }
    iterator begin() const { return iterator(slots_.data()); }
    iterator end() const { return iterator(slots_.data() + size_); }

private:
    static constexpr std::uint8_t downBit = 0x80;
    static_assert(ArcadeKey::count <= downBit);
    static KeyEvent unpack(std::uint8_t slot)
    {
        return {ArcadeKey(static_cast<ArcadeKey::Case>(slot & ~downBit)), (slot & downBit) != 0};
    }

    // Releases and presses are disjoint sets of keys, so one key appears at most once.
    std::array<std::uint8_t, ArcadeKey::count> slots_;
    std::size_t size_ = 0;
};

class KeyState {
public:
    // The keys for which a key-down has been produced and no key-up since.
    KeySet held() const { return held_; }

    // Releases first, then (only with the gate open) presses; each group in key order.
    KeyEventList apply(const KeySet& wanted, bool gate)
    {
        KeyEventList events;
        if (wanted == held_) return events; // most reports change nothing
        (held_ - wanted).forEach([&](ArcadeKey key) { events.push_back({key, false}); });
        if (!gate) {
            held_ = held_ & wanted;
            return events;
        }
        (wanted - held_).forEach([&](ArcadeKey key) { events.push_back({key, true}); });
        held_ = wanted;
        return events;
    }

    KeyEventList releaseAll()
    {
        KeyEventList events;
        held_.forEach([&](ArcadeKey key) { events.push_back({key, false}); });
        held_ = {};
        return events;
    }

private:
    KeySet held_;
};

} // namespace corvane
