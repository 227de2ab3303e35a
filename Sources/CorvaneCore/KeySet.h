// A set of arcade keys as sixteen bits, one per key in key order, so iteration follows the key order.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "ArcadeKey.h"

namespace corvane {

class KeySet {
public:
    constexpr KeySet() = default;
    constexpr KeySet(std::initializer_list<ArcadeKey> keys)
    {
        for (ArcadeKey key : keys)
            insert(key);
    }
    static constexpr KeySet fromBits(std::uint16_t bits) { return KeySet(bits); }
    static constexpr KeySet all() { return KeySet(0xFFFF); }

    constexpr std::uint16_t bits() const { return bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr int size() const { return std::popcount(bits_); }
    constexpr bool contains(ArcadeKey key) const { return (bits_ & bit(key)) != 0; }
    constexpr void insert(ArcadeKey key) { bits_ = static_cast<std::uint16_t>(bits_ | bit(key)); }
    constexpr void erase(ArcadeKey key) { bits_ = static_cast<std::uint16_t>(bits_ & ~bit(key)); }

    friend constexpr bool operator==(KeySet, KeySet) = default;
    friend constexpr KeySet operator|(KeySet a, KeySet b) { return KeySet(a.bits_ | b.bits_); }
    friend constexpr KeySet operator&(KeySet a, KeySet b) { return KeySet(a.bits_ & b.bits_); }
    // Keys of a that are not in b.
    friend constexpr KeySet operator-(KeySet a, KeySet b) { return KeySet(a.bits_ & ~b.bits_); }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ArcadeKey;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ArcadeKey;

        constexpr iterator() = default;
        constexpr explicit iterator(std::uint16_t rest)
            : rest_(rest)
        {
        }
        constexpr ArcadeKey operator*() const
        {
            return ArcadeKey::fromOrderIndex(static_cast<std::size_t>(std::countr_zero(rest_)));
        }
        constexpr iterator& operator++()
        {
            rest_ = static_cast<std::uint16_t>(rest_ & (rest_ - 1));
            return *this;
        }
        constexpr iterator operator++(int)
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend constexpr bool operator==(iterator, iterator) = default;

    private:
        std::uint16_t rest_ = 0;
    };
    constexpr iterator begin() const { return iterator(bits_); }
    constexpr iterator end() const { return iterator(0); }

private:
    constexpr explicit KeySet(unsigned bits)
        : bits_(static_cast<std::uint16_t>(bits))
    {
    }
    static constexpr std::uint16_t bit(ArcadeKey key)
    {
        return static_cast<std::uint16_t>(1u << key.orderIndex());
    }

    std::uint16_t bits_ = 0;
};

} // namespace corvane
