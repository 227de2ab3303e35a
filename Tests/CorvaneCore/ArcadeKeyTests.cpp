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

struct KeyRow {
    ArcadeKey key;
    std::uint16_t raw;
    std::string_view name;
    std::size_t orderPosition; // 0-based position in the key order
};

// In declaration order, written out independently of the library's own table.
const KeyRow keyRows[] = {
    {ArcadeKey::space, 0x31, "Space", 9},
    {ArcadeKey::enter, 0x24, "Enter", 6},
    {ArcadeKey::escape, 0x35, "Escape", 7},
    {ArcadeKey::shift, 0x38, "Shift", 8},
    {ArcadeKey::arrowLeft, 0x7B, "ArrowLeft", 3},
    {ArcadeKey::arrowRight, 0x7C, "ArrowRight", 4},
    {ArcadeKey::arrowDown, 0x7D, "ArrowDown", 2},
    {ArcadeKey::arrowUp, 0x7E, "ArrowUp", 5},
    {ArcadeKey::z, 0x06, "z", 15},
    {ArcadeKey::x, 0x07, "x", 14},
    {ArcadeKey::c, 0x08, "c", 12},
    {ArcadeKey::one, 0x12, "1", 0},
    {ArcadeKey::two, 0x13, "2", 1},
    {ArcadeKey::h, 0x04, "h", 13},
    {ArcadeKey::leftBracket, 0x21, "[", 10},
    {ArcadeKey::rightBracket, 0x1E, "]", 11},
};

} // namespace

TEST(ArcadeKey, EachKeyHasItsRawValueNameAndPlaces)
{
    ASSERT_EQ(std::size(keyRows), ArcadeKey::allCases.size());
    for (std::size_t i = 0; i < std::size(keyRows); ++i) {
        const KeyRow& row = keyRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ArcadeKey::allCases[i], row.key);
        EXPECT_EQ(row.key.rawValue(), row.raw);
        EXPECT_EQ(row.key.name(), row.name);
        EXPECT_EQ(row.key.orderIndex(), row.orderPosition);
        EXPECT_EQ(ArcadeKey::fromOrderIndex(row.orderPosition), row.key);
        EXPECT_EQ(ArcadeKey::fromRawValue(row.raw), row.key);
        EXPECT_EQ(std::hash<ArcadeKey> {}(row.key), std::hash<ArcadeKey> {}(ArcadeKey::allCases[i]));
    }
}

TEST(ArcadeKey, FromRawValueAcceptsExactlyTheSixteenRawValues)
{
    EXPECT_EQ(ArcadeKey::fromRawValue(0x31), ArcadeKey::space);
    EXPECT_EQ(ArcadeKey::fromRawValue(0x7E), ArcadeKey::arrowUp);
    int accepted = 0;
    for (unsigned raw = 0; raw <= 0xFFFF; ++raw) {
        const auto key = ArcadeKey::fromRawValue(static_cast<std::uint16_t>(raw));
        const bool listed = std::any_of(
            std::begin(keyRows), std::end(keyRows), [&](const KeyRow& row) { return row.raw == raw; });
        ASSERT_EQ(key.has_value(), listed) << "raw value " << raw;
        if (key) {
            EXPECT_EQ(key->rawValue(), raw);
            ++accepted;
        }
    }
    EXPECT_EQ(accepted, 16);
}

TEST(ArcadeKey, OrderIsByNameCodePointByCodePoint)
{
    for (ArcadeKey a : ArcadeKey::allCases) {
        for (ArcadeKey b : ArcadeKey::allCases) {
            SCOPED_TRACE(std::string(a.name()) + " vs " + std::string(b.name()));
            const bool less = a.name() < b.name();
            EXPECT_EQ(a < b, less);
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
    for (auto [lower, higher] : ascending) {
        EXPECT_LT(lower, higher) << lower.name() << " < " << higher.name();
        EXPECT_FALSE(higher < lower) << higher.name() << " < " << lower.name();
    }
}

TEST(ArcadeKey, SortingAllCasesGivesTheKeyOrder)
{
    std::vector<ArcadeKey> keys(ArcadeKey::allCases.begin(), ArcadeKey::allCases.end());
    std::sort(keys.begin(), keys.end());
    std::vector<std::string_view> names;
    for (ArcadeKey key : keys)
        names.push_back(key.name());
    EXPECT_EQ(names,
        (std::vector<std::string_view> {"1", "2", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "Enter",
            "Escape", "Shift", "Space", "[", "]", "c", "h", "x", "z"}));
}

TEST(ArcadeKey, KeysWorkAsHashedSetMembers)
{
    std::unordered_set<ArcadeKey> keys(ArcadeKey::allCases.begin(), ArcadeKey::allCases.end());
    keys.insert(ArcadeKey::space);
    EXPECT_EQ(keys.size(), 16u);
    EXPECT_EQ(keys.count(ArcadeKey::leftBracket), 1u);
}

TEST(KeySet, MembershipAndSetOperations)
{
    KeySet set {ArcadeKey::z, ArcadeKey::one, ArcadeKey::z};
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(set.contains(ArcadeKey::one));
    EXPECT_FALSE(set.contains(ArcadeKey::two));
    set.insert(ArcadeKey::two);
    set.erase(ArcadeKey::z);
    set.erase(ArcadeKey::z);
    EXPECT_EQ(set, (KeySet {ArcadeKey::one, ArcadeKey::two}));
    EXPECT_TRUE(KeySet {}.empty());
    EXPECT_EQ(KeySet::all().size(), 16);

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
    EXPECT_EQ(std::vector<ArcadeKey>(all.begin(), all.end()), sorted);

    const KeySet some {ArcadeKey::z, ArcadeKey::space, ArcadeKey::one, ArcadeKey::leftBracket};
    EXPECT_EQ(std::vector<ArcadeKey>(some.begin(), some.end()),
        (std::vector<ArcadeKey> {ArcadeKey::one, ArcadeKey::space, ArcadeKey::leftBracket, ArcadeKey::z}));
    EXPECT_EQ(KeySet {}.begin(), KeySet {}.end());
}

TEST(StickID, IdentityConstantsAndPowerOnPacket)
{
    EXPECT_EQ(StickID::vendorID, 0x2DC8);
    ASSERT_EQ(StickID::productIDs.size(), 2u);
    EXPECT_EQ(StickID::productIDs[0], 0x2004);
    EXPECT_EQ(StickID::productIDs[1], 0x2005);
    EXPECT_EQ(StickID::deviceClassVendorSpecific, 0xFF);
    EXPECT_EQ(StickID::inputReportType, 0x20);
    EXPECT_EQ(StickID::minInputReportLength, 18u);
    ASSERT_EQ(StickID::powerOn.size(), 5u);
    EXPECT_EQ(StickID::powerOn, (std::array<std::uint8_t, 5> {0x05, 0x20, 0x00, 0x01, 0x00}));

    for (auto [product, expected] :
        {std::pair {0x2004, true}, {0x2005, true}, {0x2003, false}, {0x0000, false}})
        EXPECT_EQ(StickID::isExpectedProduct(static_cast<std::uint16_t>(product)), expected) << product;
}
