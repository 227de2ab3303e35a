// The messages of the channel between the application and its extension in the web process: one
// datagram each on a SOCK_SEQPACKET socket, so boundaries are kept. Both sides include this header.
#pragma once

#include <CorvaneCore/Gamepad.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// Largest datagram either side sends or reads; a panel update with longer texts is evaluated instead.
inline constexpr std::size_t maxMessage = 64 * 1024;

enum class Kind : char {
    key = 'K', // application → page: fire a key event
    panel = 'P', // application → page: call one of the panel's functions (its result is never looked at)
    gamepad = 'G', // application → page: the stick's state as the page's gamepad, or its going
    failed = 'F', // page → application: a key event could not be fired
    consumed = 'A', // page → application: every message up to this sequence number has been handled
    activation = 'U', // page → application: evaluate the grant script (a key press waits for it, or renew)
};

struct KeyEvent {
    std::uint32_t sequence = 0; // names the event in a failure report
    bool down = false;
    std::uint16_t keyCode = 0; // also `which`
    std::uint8_t location = 0; // the event's `location`: 0 standard, 1 left, 2 right
    std::uint8_t modifiers = 0; // shift 1, control 2, alt 4
    bool repeat = false;
    std::uint16_t charCode = 0; // of the keypress a keydown brings; 0 for none
    std::string key;
    std::string code;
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
        return static_cast<Kind>(message[0]);
    }
    return std::nullopt;
}

// K, sequence (4 bytes, little-endian), down (1), keyCode (2), location (1), modifiers (1), repeat (1),
// charCode (2), key length (1), key, code.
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
    out += static_cast<char>(event.key.size() & 0xFF);
    out += event.key.substr(0, 255);
    out += event.code;
    return out;
}

inline std::optional<KeyEvent> decodeKeyEvent(std::string_view message)
{
    constexpr std::size_t header = 1 + 4 + 1 + 2 + 1 + 1 + 1 + 2 + 1;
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
    const std::size_t keyLength = static_cast<unsigned char>(message[13]);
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
// product id (2); little-endian.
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
    return out;
}

inline std::optional<GamepadUpdate> decodeGamepadUpdate(std::string_view message)
{
    constexpr std::size_t size = 1 + 4 + 1 + 4 + 2 + 2 + 4 * 2 + 2;
    if (message.size() != size || kindOf(message) != Kind::gamepad) return std::nullopt;
    if (static_cast<unsigned char>(message[5]) > 1) return std::nullopt;
    GamepadUpdate update;
    update.sequence = detail::get32(message, 1);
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

} // namespace kelvora::channel
