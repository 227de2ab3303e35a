// Decoding of input reports: framing checks, button bits, trigger and axis fields, hostile input.
#include <CorvaneCore/GIP.h>

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include <support/ReportBytes.h>

using corvane::ArcadeKey;
using corvane::InputReport;
using corvane::KeySet;
using corvane::testing::reportBytes;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Wraps a vector as the bytes to decode, so the tests can edit single bytes first. An absent
// result means the framing was refused, which is why callers that dereference it use bytes already
// known to decode.
std::optional<InputReport> decode(const Bytes& bytes) { return InputReport::decode(bytes); }

KeySet arcadeKeys()
{
    KeySet keys;
    // The bound is arcadeCount rather than the full count, so the set holds just the leading
    // entries of allCases. The all-bits row of ButtonBytesCombine subtracts from this set, so
    // moving a key across that bound changes what the row expects.
    for (std::size_t index = 0; index < ArcadeKey::arcadeCount; ++index)
        keys.insert(ArcadeKey::allCases[index]);
    return keys;
}

// Sends two raw button bytes through both steps, decoding to controls and then mapping to keys. A
// refused report makes value() throw, so the test fails there instead of comparing an empty set.
KeySet buttonsOf(std::uint8_t byte4, std::uint8_t byte5)
{
    // Through the arcade's own map, which gives each control the key the stick's buttons always had.
    return corvane::KeyMap::standard().keysFor(
        InputReport::decode(reportBytes({.byte4 = byte4, .byte5 = byte5})).value().buttons);
}

Bytes validReport()
{
    // Both button bytes and two of the analogue fields are nonzero, so a decoder that lost one of
    // them would not equal the expected report. 0x11 sets bits 0 and 4, 0x81 sets bits 0 and 7,
    // and -20000 makes one field negative.
    const auto bytes = reportBytes({.byte4 = 0x11, .byte5 = 0x81, .leftTrigger = 700, .rightX = -20000});
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace

TEST(InputReportDecode, FramingDecidesWhetherAReportDecodes)
{
    // Acceptance needs two things at once, at least 18 bytes and 0x20 in byte 0, and nearly every
    // refused row breaks just one of them.
    struct Case {
        const char* what;
        Bytes bytes;
        bool decodes;
    };
    // The next copies each differ from a good report in one respect, the type byte or the length,
    // so a refusal can only come from that change.
    Bytes wrongType = validReport();
    wrongType[0] = 0x21;
    Bytes zeroType = validReport();
    zeroType[0] = 0x00;
    Bytes seventeen = validReport();
    seventeen.pop_back();
    Bytes minimal(18, 0);
    minimal[0] = 0x20;
    // Seventeen bytes of 0x20 carry the right type byte and still fall one short, so the length
    // alone refuses them. The minimal report shows that zero fields are no reason to refuse.
    const Case cases[] = {
        {"empty", {}, false},
        {"type byte only", {0x20}, false},
        {"17 bytes", seventeen, false},
        {"17 bytes of 0x20", Bytes(17, 0x20), false},
        {"exactly 18 bytes", validReport(), true},
        {"0x20 and seventeen zeros", minimal, true},
        {"type 0x21", wrongType, false},
        {"type 0x00", zeroType, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.bytes).has_value(), c.decodes) << c.what;

    // The dereference relies on the row above that decodes the same bytes. A report of zeros must
    // equal a default-constructed one, so no field may take a nonzero default.
    const InputReport zero = *decode(minimal);
    EXPECT_EQ(zero, InputReport {});
    EXPECT_TRUE(zero.buttons.empty());
}

TEST(InputReportDecode, OnlyBytesFourToSeventeenCount)
{
    const Bytes base = validReport();
    const InputReport expected = *decode(base);

    // Bytes 1 to 3 get arbitrary values while the type byte and the fields stay put, so equality
    // shows that the decoder ignores them.
    Bytes header = base;
    header[1] = 0xFF;
    header[2] = 0x7A;
    header[3] = 0x0E;
    EXPECT_EQ(decode(header), expected);

    // Grows the report to 64 bytes with varied filler. The cast keeps the low eight bits, so i =
    // 18 gives 666, stored as 154. Nonzero filler would show up if a field were read from the
    // wrong end.
    Bytes longer = base;
    for (int i = 18; i < 64; ++i)
        longer.push_back(static_cast<std::uint8_t>(i * 37));
    EXPECT_EQ(decode(longer), expected);
}

TEST(InputReportDecode, EachButtonBitPressesItsKey)
{
    // Bit number to key, as the stick's button bytes are wired; byte 4 bit 1 presses nothing.
    const std::optional<ArcadeKey> byte4[8] = {ArcadeKey::h, std::nullopt, ArcadeKey::escape,
        ArcadeKey::leftBracket, ArcadeKey::space, ArcadeKey::z, ArcadeKey::x, ArcadeKey::c};
    // The left bracket appears in both tables, at byte 4 bit 3 and byte 5 bit 6, and each bit must
    // produce it without the other.
    const ArcadeKey byte5[8]
        = {ArcadeKey::arrowUp, ArcadeKey::arrowDown, ArcadeKey::arrowLeft, ArcadeKey::arrowRight,
            ArcadeKey::shift, ArcadeKey::two, ArcadeKey::leftBracket, ArcadeKey::rightBracket};
    // One bit is set at a time with the other byte zero, so a swapped pair of bits or bytes shows
    // up. Bit 3, for example, gives mask 0x08, expected as the left bracket in byte 4 and the
    // right arrow in byte 5. An empty optional stands for an empty set.
    for (int bit = 0; bit < 8; ++bit) {
        const auto mask = static_cast<std::uint8_t>(1u << bit);
        EXPECT_EQ(buttonsOf(mask, 0), byte4[bit] ? KeySet {*byte4[bit]} : KeySet {}) << "byte 4 bit " << bit;
        EXPECT_EQ(buttonsOf(0, mask), KeySet {byte5[bit]}) << "byte 5 bit " << bit;
    }
}

TEST(InputReportDecode, ButtonBytesCombine)
{
    struct Case {
        std::uint8_t byte4;
        std::uint8_t byte5;
        KeySet buttons;
    };
    // 0xFD is every bit of byte 4 except bit 1, which has no key. In the last row Enter and 1 are
    // left out because no button bit sends them: the standard map puts 1 on the right trigger and
    // Enter on nothing.
    const Case cases[] = {
        {0x00, 0x00, {}},
        {0x02, 0x00, {}},
        {0xFD, 0x00,
            {ArcadeKey::h, ArcadeKey::escape, ArcadeKey::leftBracket, ArcadeKey::space, ArcadeKey::z,
                ArcadeKey::x, ArcadeKey::c}},
        {0x00, 0xFF,
            {ArcadeKey::arrowUp, ArcadeKey::arrowDown, ArcadeKey::arrowLeft, ArcadeKey::arrowRight,
                ArcadeKey::shift, ArcadeKey::two, ArcadeKey::leftBracket, ArcadeKey::rightBracket}},
        // The left bracket is wired to two bits; it is still one member.
        {0x08, 0x40, {ArcadeKey::leftBracket}},
        {0xFF, 0xFF, arcadeKeys() - KeySet {ArcadeKey::enter, ArcadeKey::one}},
    };
    for (const Case& c : cases) {
        const KeySet buttons = buttonsOf(c.byte4, c.byte5);
        // The casts to int matter, since a uint8_t would be streamed as a character and std::hex
        // would have no effect on it.
        EXPECT_EQ(buttons, c.buttons) << std::hex << "byte 4 " << int(c.byte4) << ", byte 5 " << int(c.byte5);
    }
    EXPECT_EQ(buttonsOf(0x08, 0x40).size(), 1);
}

TEST(InputReportDecode, TriggersAndAxesAreLittleEndian)
{
    // The expected value is an int because it must hold both the unsigned trigger maximum, 65535,
    // and the signed axis minimum, -32768.
    struct Case {
        std::size_t offset;
        std::uint8_t low;
        std::uint8_t high;
        int expected;
    };
    // Turns a field's byte offset into its value, so the loop below can visit all six fields by
    // number. The default branch stands for offset 16, the last field.
    const auto field = [](const InputReport& r, std::size_t offset) -> int {
        switch (offset) {
        case 6:
            return r.leftTrigger;
        case 8:
            return r.rightTrigger;
        case 10:
            return r.leftX;
        case 12:
            return r.leftY;
        case 14:
            return r.rightX;
        default:
            return r.rightY;
        }
    };
    // In the row for offset 14, low 0x20 and high 0xD1 make 0xD120, or 53536, which read as a
    // signed 16-bit value is 53536 - 65536 = -12000. Triggers stay unsigned, so 0xFFFF is 65535
    // there and -1 on an axis.
    const Case cases[] = {
        {6, 0x00, 0x02, 512},
        {6, 0xFF, 0xFF, 65535},
        {8, 0xFF, 0x03, 1023},
        {8, 0x01, 0x00, 1},
        {10, 0x00, 0x80, -32768},
        {10, 0xFF, 0x7F, 32767},
        {10, 0xFF, 0xFF, -1},
        {12, 0xE0, 0x2E, 12000},
        {14, 0x20, 0xD1, -12000},
        {16, 0x40, 0x1F, 8000},
    };
    for (const Case& c : cases) {
        Bytes bytes(18, 0);
        bytes[0] = 0x20;
        bytes[c.offset] = c.low;
        bytes[c.offset + 1] = c.high;
        const InputReport report = decode(bytes).value();
        // Checks the five untouched fields as well, so a field that reads a byte belonging to its
        // neighbour fails even when the written one is right.
        for (std::size_t offset = 6; offset <= 16; offset += 2)
            EXPECT_EQ(field(report, offset), offset == c.offset ? c.expected : 0)
                << "bytes " << c.offset << "-" << c.offset + 1 << ", field at " << offset;
        EXPECT_TRUE(report.buttons.empty());
    }
}

// Every length from empty to 65,535 bytes either decodes or is absent, without reading outside the
// bytes given: each span ends exactly at the end of a heap block, so an over-read trips AddressSanitizer.
TEST(InputReportDecode, AnyLengthDecodesOrIsAbsentWithoutOverreading)
{
    constexpr std::size_t maxLength = 65535;
    // The fixed seed makes every run use the same bytes, so a failing length fails again.
    std::mt19937 random(20240611);
    const auto block = std::make_unique<std::uint8_t[]>(maxLength);
    // About half the bytes are 0x20, so many lengths start with a valid type byte. Uniform random
    // bytes would give that about once in 256 and leave the accepting path hardly tried.
    for (std::size_t i = 0; i < maxLength; ++i)
        block[i] = (random() & 1) ? 0x20 : static_cast<std::uint8_t>(random());
    const std::uint8_t* end = block.get() + maxLength;

    for (std::size_t length = 0; length <= maxLength; ++length) {
        // The end stays fixed and the start moves back as the length grows, so each length also
        // begins at a different byte.
        const std::span<const std::uint8_t> bytes(end - length, length);
        const auto report = InputReport::decode(bytes);
        // The length test comes first so that bytes[0] is not read from an empty span.
        const bool expected = length >= 18 && bytes[0] == 0x20;
        ASSERT_EQ(report.has_value(), expected) << "length " << length;
        // A longer report must decode like its first 18 bytes, whatever random bytes follow them.
        if (report && length > 18) {
            const Bytes first(bytes.begin(), bytes.begin() + 18);
            ASSERT_EQ(report, decode(first)) << "length " << length;
        }
    }
    // Short reports in blocks of their own size as well, including the empty span with no storage.
    EXPECT_FALSE(InputReport::decode({}));
    for (std::size_t length = 1; length < 18; ++length) {
        const auto shortBlock = std::make_unique<std::uint8_t[]>(length);
        // The type byte is right throughout, so only the length can refuse these blocks.
        std::fill_n(shortBlock.get(), length, 0x20);
        EXPECT_FALSE(InputReport::decode({shortBlock.get(), length})) << "length " << length;
    }
}
