// The presses the page has had since its last animation frame, for a key map whose min-hold is frame:
// a game that reads its input once a frame never sees a press whose release comes before that frame,
// so such a release (a key's keyup, a gamepad state without a button pressed since) waits for it.
// Frames are counted by the caller (each animation frame the page ran, or a bound that passed instead);
// a press belongs to the count at which it was fired. A plain value: no platform calls.
#pragma once

#include "ChannelMessage.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvora {

class PressesSinceFrame {
public:
    // Whether the message must wait for the next frame before it is fired: it releases a press fired
    // in the current frame, under a map that holds releases for one.
    bool holdsBack(const channel::ToPage& message, std::uint64_t frame) const
    {
        if (frame != frame_) return false; // every press known was before a frame that has run
        if (const auto* event = std::get_if<channel::KeyEvent>(&message))
            return event->holdsForFrame && !event->down
                && std::find(keys_.begin(), keys_.end(), event->code) != keys_.end();
        if (const auto* update = std::get_if<channel::GamepadUpdate>(&message))
            return update->holdsForFrame && (padSinceFrame_ & ~pressed(*update)) != 0;
        return false;
    }

    // The message was fired in `frame`: whether the page's next frame is to be waited for (it pressed
    // something that a later release must not overtake).
    bool fired(const channel::ToPage& message, std::uint64_t frame)
    {
        if (const auto* event = std::get_if<channel::KeyEvent>(&message)) {
            // A repeat presses nothing new: its key went down before.
            if (!event->holdsForFrame || !event->down || event->repeat) return false;
            startFrame(frame);
            if (std::find(keys_.begin(), keys_.end(), event->code) == keys_.end())
                keys_.push_back(event->code);
            return true;
        }
        if (const auto* update = std::get_if<channel::GamepadUpdate>(&message)) {
            const std::uint32_t now = pressed(*update);
            const std::uint32_t newly = now & ~padPressed_;
            padPressed_ = now;
            if (!update->holdsForFrame || newly == 0) return false;
            startFrame(frame);
            padSinceFrame_ |= newly;
            return true;
        }
        return false;
    }

    // A new document: it has had no press.
    void clear()
    {
        keys_.clear();
        padSinceFrame_ = 0;
        padPressed_ = 0;
    }

private:
    static std::uint32_t pressed(const channel::GamepadUpdate& update)
    {
        return update.state ? update.state->pressed : 0; // a pad that goes releases every button
    }

    void startFrame(std::uint64_t frame)
    {
        if (frame == frame_) return;
        frame_ = frame;
        keys_.clear();
        padSinceFrame_ = 0;
    }

    std::uint64_t frame_ = 0; // the frame the presses below were fired in
    std::vector<std::string> keys_; // by their code
    std::uint32_t padSinceFrame_ = 0; // the gamepad's buttons
    std::uint32_t padPressed_ = 0; // in the latest state fired
};

} // namespace kelvora
