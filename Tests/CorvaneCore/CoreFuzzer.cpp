// Fuzzes report decoding, levers, latches and held-key tracking with arbitrary bytes.
// Input: byte 0 gives the focus gate for eight reports in turn (bit n for report n mod 8); the rest is a
// series of reports, each one length byte followed by up to that many bytes. Every report is copied to
// a heap block of its own exact size, so an over-read is caught by AddressSanitizer.
#include <CorvaneCore/GIP.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "EventInvariants.h"

using namespace corvane;

namespace {

void require(bool condition)
{
    if (!condition) __builtin_trap();
}

// Independent model of one lever axis and one latch, to check what StickState adds to the buttons.
int axisModel(int state, std::int16_t value)
{
    const int magnitude = value < 0 ? -static_cast<int>(value) : static_cast<int>(value);
    if (magnitude >= 12000) return value > 0 ? 1 : -1;
    if (magnitude < 8000) return 0;
    return state;
}

struct Model {
    int axes[4] = {0, 0, 0, 0}; // left x, left y, right x, right y
    bool lt = false;
    bool rt = false;

    KeySet wanted(const InputReport& report)
    {
        KeySet keys = KeyMap::standard().keysFor(report.buttons);
        rt = rt ? report.rightTrigger > 256 : report.rightTrigger >= 512;
        lt = lt ? report.leftTrigger > 256 : report.leftTrigger >= 512;
        if (rt) keys.insert(ArcadeKey::one);
        if (lt) keys.insert(ArcadeKey::escape);
        const std::int16_t values[4] = {report.leftX, report.leftY, report.rightX, report.rightY};
        for (int i = 0; i < 4; ++i) {
            axes[i] = axisModel(axes[i], values[i]);
            if (i % 2 == 0 && axes[i] > 0) keys.insert(ArcadeKey::arrowRight);
            if (i % 2 == 0 && axes[i] < 0) keys.insert(ArcadeKey::arrowLeft);
            if (i % 2 == 1 && axes[i] > 0) keys.insert(ArcadeKey::arrowUp);
            if (i % 2 == 1 && axes[i] < 0) keys.insert(ArcadeKey::arrowDown);
        }
        return keys;
    }
};

void checkDecodedLikeFirstBytes(const std::vector<std::uint8_t>& bytes, const InputReport& report)
{
    const std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + 18);
    require(InputReport::decode(first) == report);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t gates = data[0];
    std::size_t at = 1;
    StickState stick;
    Model model;
    KeyState keys;
    unsigned count = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        ++at;
        const std::vector<std::uint8_t> bytes(data + at, data + at + length);
        at += length;

        const auto report = InputReport::decode(bytes);
        require(report.has_value() == (length >= 18 && bytes[0] == 0x20));
        if (!report) continue;
        if (length > 18) checkDecodedLikeFirstBytes(bytes, *report);
        require(!report->buttons.contains(StickControl::lt) && !report->buttons.contains(StickControl::rt));

        const KeySet wanted = stick.wanted(*report);
        require(wanted == model.wanted(*report));

        const bool gate = (gates >> (count++ % 8)) & 1u;
        const KeySet before = keys.held();
        const KeyEventList events = keys.apply(wanted, gate);
        require(testing::checkApply(before, wanted, gate, events, keys.held()) == nullptr);
    }
    const KeySet before = keys.held();
    const KeyEventList released = keys.releaseAll();
    require(testing::checkReleaseAll(before, released, keys.held()) == nullptr);
    return 0;
}
