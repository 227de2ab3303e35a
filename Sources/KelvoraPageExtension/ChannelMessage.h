// The messages of the channel between the application and its extension in the web process: one
// datagram each on a SOCK_SEQPACKET socket, so boundaries are kept. Both sides include this header.
#pragma once

#include <CorvaneCore/Gamepad.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvora::channel {

// The user message a page sends its view for each new document; the answer carries the socket.
inline constexpr const char* requestName = "kelvora.channel";
// For the latency benchmark: the extension's initialisation data (a{sv}) may carry this option as true,
// and each document then has a function of this name giving CLOCK_MONOTONIC in microseconds.
inline constexpr const char* monotonicClockOption = "monotonic-clock";
inline constexpr const char* monotonicClockName = "__kelvoraMonotonicMicros";
// With that option, also when the extension read the latest message from a channel, on the same clock.
inline constexpr const char* channelReadClockName = "__kelvoraChannelReadMicros";
// The script world of the application's own scripts: the extension makes it, and the web view's
// evaluations name it, so both reach the same functions (which the page's scripts never see).
inline constexpr const char* scriptWorldName = "kelvora-arcade";
// The function the extension gives the top document in that world: called from a script the web view
// evaluates (a user gesture), it fires the key presses held for one.
inline constexpr const char* grantFunctionName = "__kelvoraGrantActivation";
// Under a key map's min-hold=frame, a release that waits for the page's animation frame after its press
// waits at most this long.
inline constexpr unsigned minHoldBoundMilliseconds = 100;
// Largest datagram either side sends or reads; a panel update with longer texts is evaluated instead.
inline constexpr std::size_t maxMessage = 64 * 1024;

enum class Kind : char {
    key = 'K', // application → page: fire a key event
    panel = 'P', // application → page: call one of the panel's functions (its result is never looked at)
    gamepad = 'G', // application → page: the stick's state as the page's gamepad, or its going
    failed = 'F', // page → application: a key event could not be fired
    consumed = 'A', // page → application: every message up to this sequence number has been handled
    activation = 'U', // page → application: evaluate the grant script (a key press waits for it, or renew)
    dispatched = 'D', // page → application: when a key-down that told its report's arrival was fired
};

struct KeyEvent {
    std::uint32_t sequence = 0; // names the event in a failure report
    bool down = false;
    std::uint16_t keyCode = 0; // also `which`
    std::uint8_t location = 0; // the event's `location`: 0 standard, 1 left, 2 right
    std::uint8_t modifiers = 0; // shift 1, control 2, alt 4
    bool repeat = false;
    std::uint16_t charCode = 0; // of the keypress a keydown brings; 0 for none
    // The key map's min-hold is frame: a release waits until the page has run an animation frame after
    // its press.
    bool holdsForFrame = false;
    std::string key;
    std::string code;
    // When the report that brought the event arrived (CLOCK_MONOTONIC, microseconds); 0 when unknown.
    std::int64_t arrival = 0;
};

// A key-down's report arrival and when the page's extension fired it, both on CLOCK_MONOTONIC in
// microseconds: the press's latency.
struct Dispatched {
    std::int64_t arrival = 0;
    std::int64_t dispatched = 0;
};

struct Failure {
    std::uint32_t sequence = 0;
    std::string error;
};

// The values of one panel update (a PanelUpdate): which function, a flag, and up to two texts.
struct PanelCall {
    std::uint32_t sequence = 0;
    std::uint8_t function = 0; // a PanelUpdate::Call
    bool flag = false;
    std::string first;
    std::string second;
};

// The stick as the page's gamepad after a report (raw values, scaled in the page), or its going.
struct GamepadUpdate {
    std::uint32_t sequence = 0;
    std::optional<corvane::GamepadState> state; // none: the gamepad is gone
    // As a key event's: a state that releases a button waits until the page has run an animation frame
    // after the button's press.
    bool holdsForFrame = false;
};

namespace detail {
inline void put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
inline std::uint16_t get16(std::string_view in, std::size_t at)
{
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(in[at]) | (static_cast<unsigned char>(in[at + 1]) << 8));
}
inline void put32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline std::uint32_t get32(std::string_view in, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]))
            << (8 * i);
    return value;
}
inline void put64(std::string& out, std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    put32(out, static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
    put32(out, static_cast<std::uint32_t>(bits >> 32));
}
// A time on CLOCK_MONOTONIC: never negative.
inline std::optional<std::int64_t> getTime(std::string_view in, std::size_t at)
{
    const std::uint64_t bits = get32(in, at) | static_cast<std::uint64_t>(get32(in, at + 4)) << 32;
    if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(bits);
}
} // namespace detail

inline std::optional<Kind> kindOf(std::string_view message)
{
    if (message.empty()) return std::nullopt;
    switch (static_cast<Kind>(message[0])) {
    case Kind::key:
    case Kind::panel:
    case Kind::gamepad:
    case Kind::failed:
    case Kind::consumed:
    case Kind::activation:
    case Kind::dispatched:
        return static_cast<Kind>(message[0]);
    }
    return std::nullopt;
}

// K, sequence (4 bytes, little-endian), down (1), keyCode (2), location (1), modifiers (1), repeat (1),
// charCode (2), holds for a frame (1), arrival (8), key length (1), key, code.
inline std::string encode(const KeyEvent& event)
{
    std::string out(1, static_cast<char>(Kind::key));
    detail::put32(out, event.sequence);
    out += static_cast<char>(event.down ? 1 : 0);
    out += static_cast<char>(event.keyCode & 0xFF);
    out += static_cast<char>(event.keyCode >> 8);
    out += static_cast<char>(event.location);
    out += static_cast<char>(event.modifiers);
    out += static_cast<char>(event.repeat ? 1 : 0);
    detail::put16(out, event.charCode);
    out += static_cast<char>(event.holdsForFrame ? 1 : 0);
    detail::put64(out, event.arrival);
    out += static_cast<char>(event.key.size() & 0xFF);
    out += event.key.substr(0, 255);
    out += event.code;
    return out;
}

inline std::optional<KeyEvent> decodeKeyEvent(std::string_view message)
{
    constexpr std::size_t header = 1 + 4 + 1 + 2 + 1 + 1 + 1 + 2 + 1 + 8 + 1;
    if (message.size() < header || kindOf(message) != Kind::key) return std::nullopt;
    KeyEvent event;
    event.sequence = detail::get32(message, 1);
    if (static_cast<unsigned char>(message[5]) > 1) return std::nullopt;
    event.down = message[5] == 1;
    event.keyCode = static_cast<std::uint16_t>(
        static_cast<unsigned char>(message[6]) | (static_cast<unsigned char>(message[7]) << 8));
    event.location = static_cast<std::uint8_t>(message[8]);
    if (event.location > 2) return std::nullopt;
    event.modifiers = static_cast<std::uint8_t>(message[9]);
    if (event.modifiers > 7 || static_cast<unsigned char>(message[10]) > 1) return std::nullopt;
    event.repeat = message[10] == 1;
    event.charCode = detail::get16(message, 11);
    if (static_cast<unsigned char>(message[13]) > 1) return std::nullopt;
    event.holdsForFrame = message[13] == 1;
    const std::optional<std::int64_t> arrival = detail::getTime(message, 14);
    if (!arrival) return std::nullopt;
    event.arrival = *arrival;
    const std::size_t keyLength = static_cast<unsigned char>(message[22]);
    if (message.size() < header + keyLength) return std::nullopt;
    event.key = std::string(message.substr(header, keyLength));
    event.code = std::string(message.substr(header + keyLength));
    return event;
}

// P, sequence (4 bytes), function (1), flag (1), first text's length (4), first text, second text.
inline std::string encode(const PanelCall& call)
{
    std::string out(1, static_cast<char>(Kind::panel));
    detail::put32(out, call.sequence);
    out += static_cast<char>(call.function);
    out += static_cast<char>(call.flag ? 1 : 0);
    detail::put32(out, static_cast<std::uint32_t>(call.first.size()));
    return out + call.first + call.second;
}

inline std::optional<PanelCall> decodePanelCall(std::string_view message)
{
    constexpr std::size_t header = 1 + 4 + 1 + 1 + 4;
    if (message.size() < header || kindOf(message) != Kind::panel) return std::nullopt;
    PanelCall call;
    call.sequence = detail::get32(message, 1);
    call.function = static_cast<std::uint8_t>(message[5]);
    if (static_cast<unsigned char>(message[6]) > 1) return std::nullopt;
    call.flag = message[6] == 1;
    const std::uint32_t firstLength = detail::get32(message, 7);
    if (firstLength > message.size() - header) return std::nullopt;
    call.first = std::string(message.substr(header, firstLength));
    call.second = std::string(message.substr(header + firstLength));
    return call;
}

// U: the page asks for the grant script.
inline std::string encodeActivationRequest() { return std::string(1, static_cast<char>(Kind::activation)); }
inline bool isActivationRequest(std::string_view message)
{
    return message.size() == 1 && kindOf(message) == Kind::activation;
}

// D, arrival (8 bytes), dispatched (8 bytes); little-endian.
inline std::string encode(const Dispatched& press)
{
    std::string out(1, static_cast<char>(Kind::dispatched));
    detail::put64(out, press.arrival);
    detail::put64(out, press.dispatched);
    return out;
}

inline std::optional<Dispatched> decodeDispatched(std::string_view message)
{
    if (message.size() != 17 || kindOf(message) != Kind::dispatched) return std::nullopt;
    const std::optional<std::int64_t> arrival = detail::getTime(message, 1);
    const std::optional<std::int64_t> dispatched = detail::getTime(message, 9);
    if (!arrival || !dispatched) return std::nullopt;
    return Dispatched {*arrival, *dispatched};
}

// A, sequence (4 bytes).
inline std::string encodeConsumed(std::uint32_t sequence)
{
    std::string out(1, static_cast<char>(Kind::consumed));
    detail::put32(out, sequence);
    return out;
}

inline std::optional<std::uint32_t> decodeConsumed(std::string_view message)
{
    if (message.size() != 5 || kindOf(message) != Kind::consumed) return std::nullopt;
    return detail::get32(message, 1);
}

inline std::string encode(const Failure& failure)
{
    std::string out(1, static_cast<char>(Kind::failed));
    detail::put32(out, failure.sequence);
    out += failure.error;
    return out;
}

inline std::optional<Failure> decodeFailure(std::string_view message)
{
    if (message.size() < 5 || kindOf(message) != Kind::failed) return std::nullopt;
    return Failure {detail::get32(message, 1), std::string(message.substr(5))};
}

// G, sequence (4), present (1), pressed (4), left trigger (2), right trigger (2), four axes (2 each),
// product id (2), holds for a frame (1); little-endian.
inline std::string encode(const GamepadUpdate& update)
{
    std::string out(1, static_cast<char>(Kind::gamepad));
    detail::put32(out, update.sequence);
    const corvane::GamepadState state = update.state.value_or(corvane::GamepadState {});
    out += static_cast<char>(update.state ? 1 : 0);
    detail::put32(out, state.pressed);
    detail::put16(out, state.leftTrigger);
    detail::put16(out, state.rightTrigger);
    for (std::int16_t axis : state.axes)
        detail::put16(out, static_cast<std::uint16_t>(axis));
    detail::put16(out, state.productID);
    out += static_cast<char>(update.holdsForFrame ? 1 : 0);
    return out;
}

inline std::optional<GamepadUpdate> decodeGamepadUpdate(std::string_view message)
{
    constexpr std::size_t size = 1 + 4 + 1 + 4 + 2 + 2 + 4 * 2 + 2 + 1;
    if (message.size() != size || kindOf(message) != Kind::gamepad) return std::nullopt;
    if (static_cast<unsigned char>(message[5]) > 1 || static_cast<unsigned char>(message[24]) > 1)
        return std::nullopt;
    GamepadUpdate update;
    update.sequence = detail::get32(message, 1);
    update.holdsForFrame = message[24] == 1;
    if (message[5] == 0) return update;
    corvane::GamepadState& state = update.state.emplace();
    state.pressed = detail::get32(message, 6);
    state.leftTrigger = detail::get16(message, 10);
    state.rightTrigger = detail::get16(message, 12);
    for (std::size_t index = 0; index < state.axes.size(); ++index)
        state.axes[index] = static_cast<std::int16_t>(detail::get16(message, 14 + 2 * index));
    state.productID = detail::get16(message, 22);
    return update;
}

// What the application sends the page, one of three kinds.
using ToPage = std::variant<KeyEvent, PanelCall, GamepadUpdate>;

inline std::optional<ToPage> decodeToPage(std::string_view message)
{
    if (auto event = decodeKeyEvent(message)) return ToPage {std::move(*event)};
    if (auto call = decodePanelCall(message)) return ToPage {std::move(*call)};
    if (auto update = decodeGamepadUpdate(message)) return ToPage {*update};
    return std::nullopt;
}

} // namespace kelvora::channel
