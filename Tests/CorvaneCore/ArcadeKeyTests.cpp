// Keys, raw values, key order, key sets and stick identity.
#include <CorvaneCore/GIP.h>

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>
#include <unordered_set>
#include <vector>

using corvane::ArcadeKey;
using corvane::KeySet;
using corvane::StickID;

namespace {

// One expected key. The name is a view of a string literal, which lives as long as the program, so
// copying a row is cheap and cannot leave it dangling.
struct KeyRow {
    ArcadeKey key;
    std::uint16_t raw;
    std::string_view name;
};

// In declaration order, written out independently of the library's own table: the arcade's own sixteen
// keys first, with the raw value of each key.
const KeyRow keyRows[] = {
    {ArcadeKey::space, 0x31, "Space"},
    {ArcadeKey::enter, 0x24, "Enter"},
    {ArcadeKey::escape, 0x35, "Escape"},
    {ArcadeKey::shift, 0x38, "Shift"},
    {ArcadeKey::arrowLeft, 0x7B, "ArrowLeft"},
    {ArcadeKey::arrowRight, 0x7C, "ArrowRight"},
    {ArcadeKey::arrowDown, 0x7D, "ArrowDown"},
    {ArcadeKey::arrowUp, 0x7E, "ArrowUp"},
    {ArcadeKey::z, 0x06, "z"},
    {ArcadeKey::x, 0x07, "x"},
    {ArcadeKey::c, 0x08, "c"},
    {ArcadeKey::one, 0x12, "1"},
    {ArcadeKey::two, 0x13, "2"},
    {ArcadeKey::h, 0x04, "h"},
    {ArcadeKey::leftBracket, 0x21, "["},
    {ArcadeKey::rightBracket, 0x1E, "]"},
    {ArcadeKey::a, 0x00, "a"},
    {ArcadeKey::b, 0x0B, "b"},
    {ArcadeKey::d, 0x02, "d"},
    {ArcadeKey::e, 0x0E, "e"},
    {ArcadeKey::f, 0x03, "f"},
    {ArcadeKey::g, 0x05, "g"},
    {ArcadeKey::i, 0x22, "i"},
    {ArcadeKey::j, 0x26, "j"},
    {ArcadeKey::k, 0x28, "k"},
    {ArcadeKey::l, 0x25, "l"},
    {ArcadeKey::m, 0x2E, "m"},
    {ArcadeKey::n, 0x2D, "n"},
    {ArcadeKey::o, 0x1F, "o"},
    {ArcadeKey::p, 0x23, "p"},
    {ArcadeKey::q, 0x0C, "q"},
    {ArcadeKey::r, 0x0F, "r"},
    {ArcadeKey::s, 0x01, "s"},
    {ArcadeKey::t, 0x11, "t"},
    {ArcadeKey::u, 0x20, "u"},
    {ArcadeKey::v, 0x09, "v"},
    {ArcadeKey::w, 0x0D, "w"},
    {ArcadeKey::y, 0x10, "y"},
    {ArcadeKey::zero, 0x1D, "0"},
    {ArcadeKey::three, 0x14, "3"},
    {ArcadeKey::four, 0x15, "4"},
    {ArcadeKey::five, 0x17, "5"},
    {ArcadeKey::six, 0x16, "6"},
    {ArcadeKey::seven, 0x1A, "7"},
    {ArcadeKey::eight, 0x1C, "8"},
    {ArcadeKey::nine, 0x19, "9"},
    {ArcadeKey::tab, 0x30, "Tab"},
    {ArcadeKey::backspace, 0x33, "Backspace"},
    {ArcadeKey::shiftRight, 0x3C, "ShiftRight"},
    {ArcadeKey::control, 0x3B, "Control"},
    {ArcadeKey::controlRight, 0x3E, "ControlRight"},
    {ArcadeKey::alt, 0x3A, "Alt"},
    {ArcadeKey::altRight, 0x3D, "AltRight"},
    {ArcadeKey::f2, 0x78, "F2"},
    {ArcadeKey::f3, 0x63, "F3"},
    {ArcadeKey::f4, 0x76, "F4"},
    {ArcadeKey::f5, 0x60, "F5"},
    {ArcadeKey::f6, 0x61, "F6"},
    {ArcadeKey::f7, 0x62, "F7"},
    {ArcadeKey::f8, 0x64, "F8"},
    {ArcadeKey::f9, 0x65, "F9"},
    {ArcadeKey::f10, 0x6D, "F10"},
    {ArcadeKey::f11, 0x67, "F11"},
    {ArcadeKey::f12, 0x6F, "F12"},
    {ArcadeKey::backquote, 0x32, "`"},
    {ArcadeKey::minus, 0x1B, "-"},
    {ArcadeKey::equal, 0x18, "="},
    {ArcadeKey::backslash, 0x2A, "\\"},
    {ArcadeKey::semicolon, 0x29, ";"},
    {ArcadeKey::quote, 0x27, "'"},
    {ArcadeKey::comma, 0x2B, ","},
    {ArcadeKey::period, 0x2F, "."},
    {ArcadeKey::slash, 0x2C, "/"},
};

} // namespace

// Ties each row to the library in both directions: from key to raw value, name and order position,
// and from each of those back to the same key.
TEST(ArcadeKey, EachKeyHasItsRawValueNameAndPlaces)
{
    // An ASSERT, because the loop indexes allCases by the length of keyRows. A row too many would
    // otherwise read past its end.
    ASSERT_EQ(std::size(keyRows), ArcadeKey::allCases.size());
    for (std::size_t i = 0; i < std::size(keyRows); ++i) {
        const KeyRow& row = keyRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ArcadeKey::allCases[i], row.key);
        EXPECT_EQ(row.key.rawValue(), row.raw);
        EXPECT_EQ(row.key.name(), row.name);
        // The order index is the key's place when sorted by name, not `i`. Space is first in
        // declaration order but comes after the digits here, so just the round trip is checked.
        EXPECT_EQ(ArcadeKey::fromOrderIndex(row.key.orderIndex()), row.key);
        EXPECT_EQ(ArcadeKey::fromName(row.name), row.key);
        EXPECT_EQ(ArcadeKey::fromRawValue(row.raw), row.key);
        EXPECT_EQ(std::hash<ArcadeKey> {}(row.key), std::hash<ArcadeKey> {}(ArcadeKey::allCases[i]));
    }
}

// Goes through all 65536 possible raw values, so a value accepted by mistake is found as surely as
// one that is missing.
TEST(ArcadeKey, FromRawValueAcceptsExactlyTheTablesRawValues)
{
    EXPECT_EQ(ArcadeKey::fromRawValue(0x31), ArcadeKey::space);
    EXPECT_EQ(ArcadeKey::fromRawValue(0x7E), ArcadeKey::arrowUp);
    int accepted = 0;
    // The counter is wider than 16 bits on purpose: a uint16_t would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (unsigned raw = 0; raw <= 0xFFFF; ++raw) {
        const auto key = ArcadeKey::fromRawValue(static_cast<std::uint16_t>(raw));
        const bool listed = std::any_of(
            std::begin(keyRows), std::end(keyRows), [&](const KeyRow& row) { return row.raw == raw; });
        // An ASSERT stops at the first wrong value instead of printing up to thousands of
        // failures.
        ASSERT_EQ(key.has_value(), listed) << "raw value " << raw;
        if (key) {
            EXPECT_EQ(key->rawValue(), raw);
            ++accepted;
        }
    }
    // Each raw value is counted once however many rows list it, so this also proves that no two
    // keys share one: a shared value would leave the sum one short.
    EXPECT_EQ(accepted, static_cast<int>(ArcadeKey::count));
    EXPECT_EQ(ArcadeKey::fromName("Tab"), ArcadeKey::tab);
    // Names are matched with their case: "Space" is a key, "space" is not. An unknown or empty
    // name gives nullopt rather than a default key.
    EXPECT_EQ(ArcadeKey::fromName("space"), std::nullopt);
    EXPECT_EQ(ArcadeKey::fromName(""), std::nullopt);
}

// Compares every key with every key, itself included, so the equal case of each operator is
// covered too.
TEST(ArcadeKey, OrderIsByNameCodePointByCodePoint)
{
    for (ArcadeKey a : ArcadeKey::allCases) {
        for (ArcadeKey b : ArcadeKey::allCases) {
            SCOPED_TRACE(std::string(a.name()) + " vs " + std::string(b.name()));
            // The names are plain ASCII, so comparing the views byte by byte is the same as by
            // code point. A name sorts before a longer one that starts with it, as Shift before
            // ShiftRight, and F10 comes before F2 because '1' is less than '2'.
            const bool less = a.name() < b.name();
            EXPECT_EQ(a < b, less);
            // The other operators are held against `<`, so they cannot drift apart from the order
            // that sorting uses.
            EXPECT_EQ(a <= b, !(b < a));
            EXPECT_EQ(a > b, b < a);
            EXPECT_EQ(a >= b, !(a < b));
            EXPECT_EQ(a == b, a.name() == b.name());
        }
    }
    // Digits, then upper case, then the brackets, then lower case; neither declaration nor raw order.
    const std::pair<ArcadeKey, ArcadeKey> ascending[] = {
        {ArcadeKey::one, ArcadeKey::arrowDown},
        {ArcadeKey::arrowUp, ArcadeKey::enter},
        {ArcadeKey::enter, ArcadeKey::escape},
        {ArcadeKey::shift, ArcadeKey::space},
        {ArcadeKey::space, ArcadeKey::leftBracket},
        {ArcadeKey::rightBracket, ArcadeKey::c},
        {ArcadeKey::x, ArcadeKey::z},
    };
    // Fixed pairs that do not lean on name(), unlike the loops above. Space (raw 0x31) must come
    // before the left bracket (raw 0x21), which an order by raw value would reverse.
    for (auto [lower, higher] : ascending) {
        EXPECT_LT(lower, higher) << lower.name() << " < " << higher.name();
        EXPECT_FALSE(higher < lower) << higher.name() << " < " << lower.name();
    }
}

TEST(ArcadeKey, SortingAllCasesGivesTheKeyOrder)
{
    // Sorts a copy in declaration order with the keys' own `<`, then compares the result with a
    // list written out by hand.
    std::vector<ArcadeKey> keys(ArcadeKey::allCases.begin(), ArcadeKey::allCases.end());
    std::sort(keys.begin(), keys.end());
    std::vector<std::string_view> names;
    for (ArcadeKey key : keys)
        names.push_back(key.name());
    EXPECT_EQ(names,
        (std::vector<std::string_view> {"'", ",", "-", ".", "/", "0", "1", "2", "3", "4", "5", "6", "7", "8",
            "9", ";", "=", "Alt", "AltRight", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "Backspace",
            "Control", "ControlRight", "Enter", "Escape", "F10", "F11", "F12", "F2", "F3", "F4", "F5", "F6",
            "F7", "F8", "F9", "Shift", "ShiftRight", "Space", "Tab", "[", "\\", "]", "`", "a", "b", "c", "d",
            "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w",
            "x", "y", "z"}));
    // The arcade's own sixteen keep the order they had among themselves.
    std::vector<std::string_view> arcadeNames;
    // Filtering keeps the sorted order. Each name came from a key in allCases, so fromName() finds
    // it and the result can be dereferenced. The arcade's own keys are those declared first, below
    // arcadeCount.
    for (std::string_view name : names)
        if (ArcadeKey::fromName(name)->declarationIndex() < ArcadeKey::arcadeCount)
            arcadeNames.push_back(name);
    EXPECT_EQ(arcadeNames,
        (std::vector<std::string_view> {"1", "2", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "Enter",
            "Escape", "Shift", "Space", "[", "]", "c", "h", "x", "z"}));
}

// A hashed set needs equal keys to have equal hashes. Inserting Space a second time must therefore
// leave the size as it was.
TEST(ArcadeKey, KeysWorkAsHashedSetMembers)
{
    std::unordered_set<ArcadeKey> keys(ArcadeKey::allCases.begin(), ArcadeKey::allCases.end());
    keys.insert(ArcadeKey::space);
    EXPECT_EQ(keys.size(), ArcadeKey::count);
    EXPECT_EQ(keys.count(ArcadeKey::leftBracket), 1u);
}

TEST(KeySet, MembershipAndSetOperations)
{
    // z is given twice and counts once, so the size is 2.
    KeySet set {ArcadeKey::z, ArcadeKey::one, ArcadeKey::z};
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(set.contains(ArcadeKey::one));
    EXPECT_FALSE(set.contains(ArcadeKey::two));
    set.insert(ArcadeKey::two);
    set.erase(ArcadeKey::z);
    // Erasing a key that is no longer there changes nothing.
    set.erase(ArcadeKey::z);
    EXPECT_EQ(set, (KeySet {ArcadeKey::one, ArcadeKey::two}));
    EXPECT_TRUE(KeySet {}.empty());
    EXPECT_EQ(KeySet::all().size(), static_cast<int>(ArcadeKey::count));
    // Keys on both sides of the first 64 bits.
    KeySet wide {ArcadeKey::z, ArcadeKey::quote, ArcadeKey::y};
    // Counting from 0 in key order, the quote is at 0, y at 71 and z at 72, so size, lookup and
    // erase must cover more than one 64-bit word.
    EXPECT_EQ(wide.size(), 3);
    EXPECT_TRUE(wide.contains(ArcadeKey::z));
    wide.erase(ArcadeKey::z);
    EXPECT_EQ(wide, (KeySet {ArcadeKey::quote, ArcadeKey::y}));
    // Subtraction groups from the left: all 73 keys less two leaves 71, and taking away every key
    // leaves none. Grouped from the right it would give the full set instead.
    EXPECT_EQ(KeySet::all() - wide - KeySet::all(), KeySet {});

    // The two sets share just Enter and each has a key the other lacks, so union, intersection and
    // the two differences all give different results. A swapped operand in `-` would show.
    const KeySet a {ArcadeKey::space, ArcadeKey::enter, ArcadeKey::c};
    const KeySet b {ArcadeKey::enter, ArcadeKey::h};
    EXPECT_EQ(a | b, (KeySet {ArcadeKey::space, ArcadeKey::enter, ArcadeKey::c, ArcadeKey::h}));
    EXPECT_EQ(a & b, KeySet {ArcadeKey::enter});
    EXPECT_EQ(a - b, (KeySet {ArcadeKey::space, ArcadeKey::c}));
    EXPECT_EQ(b - a, KeySet {ArcadeKey::h});
}

TEST(KeySet, IteratesInKeyOrderWhateverTheInsertionOrder)
{
    const KeySet all = KeySet::all();
    std::vector<ArcadeKey> sorted(ArcadeKey::allCases.begin(), ArcadeKey::allCases.end());
    std::sort(sorted.begin(), sorted.end());
    // The expected order comes from `<` and the actual one from the set's iterator, so this fails
    // if the two ever disagree.
    EXPECT_EQ(std::vector<ArcadeKey>(all.begin(), all.end()), sorted);

    const KeySet some {ArcadeKey::z, ArcadeKey::space, ArcadeKey::one, ArcadeKey::leftBracket};
    // Put in as z, Space, 1, [ and read back as 1, Space, [, z, following the first characters
    // 0x31, 0x53, 0x5B and 0x7A.
    EXPECT_EQ(std::vector<ArcadeKey>(some.begin(), some.end()),
        (std::vector<ArcadeKey> {ArcadeKey::one, ArcadeKey::space, ArcadeKey::leftBracket, ArcadeKey::z}));
    // With no keys, begin() must already be the end, or a loop over an empty set would yield a
    // key.
    EXPECT_EQ(KeySet {}.begin(), KeySet {}.end());
    const KeySet onlyHigh {ArcadeKey::z, ArcadeKey::y};
    // Both keys lie past the first 64 positions, so the iterator has to step over an empty first
    // part instead of stopping there.
    EXPECT_EQ(std::vector<ArcadeKey>(onlyHigh.begin(), onlyHigh.end()),
        (std::vector<ArcadeKey> {ArcadeKey::y, ArcadeKey::z}));
}

TEST(StickID, IdentityConstantsAndPowerOnPacket)
{
    EXPECT_EQ(StickID::vendorID, 0x2DC8);
    // Checked with ASSERT before the two elements are read by index.
    ASSERT_EQ(StickID::productIDs.size(), 2u);
    EXPECT_EQ(StickID::productIDs[0], 0x2004);
    EXPECT_EQ(StickID::productIDs[1], 0x2005);
    EXPECT_EQ(StickID::deviceClassVendorSpecific, 0xFF);
    EXPECT_EQ(StickID::inputReportType, 0x20);
    EXPECT_EQ(StickID::minInputReportLength, 18u);
    ASSERT_EQ(StickID::powerOn.size(), 5u);
    EXPECT_EQ(StickID::powerOn, (std::array<std::uint8_t, 5> {0x05, 0x20, 0x00, 0x01, 0x00}));

    // The rejected values include 0x2003, right below the accepted pair. `product` stays an int
    // until the call, so a failure prints it as a number, such as 8196 for 0x2004.
    for (auto [product, expected] :
        {std::pair {0x2004, true}, {0x2005, true}, {0x2003, false}, {0x0000, false}})
        EXPECT_EQ(StickID::isExpectedProduct(static_cast<std::uint16_t>(product)), expected) << product;
}
