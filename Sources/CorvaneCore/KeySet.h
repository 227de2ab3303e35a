// A set of arcade keys as bits, one per key in key order, so iteration follows the key order.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "ArcadeKey.h"

namespace corvane {

// Bit n stands for the key whose order index is n, not its declaration index or raw value. Bits
// from ArcadeKey::count up must stay zero: equality and size() look at whole words, and iteration
// would pass such a bit to fromOrderIndex as an index past its table.
class KeySet {
public:
    // Rounds up to whole words: 73 keys give (73 + 63) / 64 = 2, with only the low 9 bits of the
    // second word in use.
    static constexpr std::size_t wordCount = (ArcadeKey::count + 63) / 64;
    using Words = std::array<std::uint64_t, wordCount>;

    constexpr KeySet() = default;
    constexpr KeySet(std::initializer_list<ArcadeKey> keys)
    {
        for (ArcadeKey key : keys)
            insert(key);
    }
    static constexpr KeySet all()
    {
        KeySet keys;
        // Sets the bits one at a time rather than filling the words with ones, which would also
        // set the spare bits above the last key.
        for (std::size_t index = 0; index < ArcadeKey::count; ++index)
            keys.words_[index / 64] |= std::uint64_t {1} << (index % 64);
        return keys;
    }

    constexpr const Words& words() const { return words_; }
    constexpr bool empty() const
    {
        for (std::uint64_t word : words_)
            if (word) return false;
        return true;
    }
    constexpr int size() const
    {
        int total = 0;
        for (std::uint64_t word : words_)
            total += std::popcount(word);
        return total;
    }
    constexpr bool contains(ArcadeKey key) const { return (words_[word(key)] & bit(key)) != 0; }
    constexpr void insert(ArcadeKey key) { words_[word(key)] |= bit(key); }
    constexpr void erase(ArcadeKey key) { words_[word(key)] &= ~bit(key); }

    friend constexpr bool operator==(const KeySet&, const KeySet&) = default;
    friend constexpr KeySet operator|(KeySet a, const KeySet& b)
    {
        for (std::size_t index = 0; index < wordCount; ++index)
            a.words_[index] |= b.words_[index];
        return a;
    }
    friend constexpr KeySet operator&(KeySet a, const KeySet& b)
    {
        for (std::size_t index = 0; index < wordCount; ++index)
            a.words_[index] &= b.words_[index];
        return a;
    }
    // Keys of a that are not in b.
    friend constexpr KeySet operator-(KeySet a, const KeySet& b)
    {
        // The order of the operands matters: KeyState::apply takes held minus wanted for its
        // releases and wanted minus held for its presses.
        for (std::size_t index = 0; index < wordCount; ++index)
            a.words_[index] &= ~b.words_[index];
        return a;
    }
    constexpr KeySet& operator|=(const KeySet& other) { return *this = *this | other; }

    // Calls `visit` with each key in key order; quicker than the iterators on the per-report path.
    template <typename Visit> constexpr void forEach(Visit&& visit) const
    {
        for (std::size_t index = 0; index < wordCount; ++index) {
            // Each step clears the lowest set bit, so 0b1100 becomes 0b1000 and then 0. The loop
            // runs once per key present, and countr_zero finds that key's place in the word.
            for (std::uint64_t rest = words_[index]; rest != 0; rest &= rest - 1)
                visit(
                    ArcadeKey::fromOrderIndex(index * 64 + static_cast<std::size_t>(std::countr_zero(rest))));
        }
    }

    // Carries its own copy of the words and removes keys from it as it advances, so later changes
    // to the set do not affect an iteration under way.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ArcadeKey;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ArcadeKey;

        constexpr iterator() = default;
        constexpr explicit iterator(const Words& rest)
            : rest_(rest)
        {
            skipEmptyWords();
        }
        // Must not be used at the end: countr_zero of an empty word is 64, which leads to an index
        // outside the key order.
        constexpr ArcadeKey operator*() const
        {
            return ArcadeKey::fromOrderIndex(
                word_ * 64 + static_cast<std::size_t>(std::countr_zero(rest_[word_])));
        }
        constexpr iterator& operator++()
        {
            rest_[word_] &= rest_[word_] - 1;
            skipEmptyWords();
            return *this;
        }
        constexpr iterator operator++(int)
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        // Compares only the keys still to visit. The end is the state with none left, whichever
        // word the iterator stopped on.
        friend constexpr bool operator==(const iterator& a, const iterator& b) { return a.rest_ == b.rest_; }

    private:
        constexpr void skipEmptyWords()
        {
            // Stops at the last word even when that is empty, so word_ remains a valid index at
            // the end.
            while (word_ + 1 < wordCount && rest_[word_] == 0)
                ++word_;
        }

        Words rest_ {};
        std::size_t word_ = 0;
    };
    constexpr iterator begin() const { return iterator(words_); }
    constexpr iterator end() const { return iterator(Words {}); }

private:
    static constexpr std::size_t word(ArcadeKey key) { return key.orderIndex() / 64; }
    // Order index 70 is bit 6 of word 1. The one must be 64 bits wide, since shifting a plain int
    // that far would be undefined.
    static constexpr std::uint64_t bit(ArcadeKey key) { return std::uint64_t {1} << (key.orderIndex() % 64); }

    Words words_ {};
};

} // namespace corvane
