// The top document's next animation frame, for the releases that wait for one (PressesSinceFrame):
// asked for in the application's script world, where the page's scripts cannot see or change it, and
// never waited for longer than a bound, for a page whose frames do not run (hidden, or throttled).
// Main thread of the web process.
#pragma once

#include "ChannelMessage.h"

#include <cstdint>
#include <functional>
#include <webkit/webkit-web-process-extension.h>

namespace kelvora {

class FrameWait {
public:
    // `passed` runs on the main loop (never inside the page's drawing) once a frame asked for has run,
    // or the bound (channel::minHoldBoundMilliseconds after the request) has passed instead.
    explicit FrameWait(std::function<void()> passed)
        : passed_(std::move(passed))
    {
    }
    ~FrameWait();
    FrameWait(const FrameWait&) = delete;
    FrameWait& operator=(const FrameWait&) = delete;

    // A new top document, with its context in the application's world (nothing: it has none); what was
    // waited for in the old one is forgotten.
    void documentStarted(JSCContext* top);

    // Asks for the next frame, unless one is asked for already.
    void request();

    // How many frames asked for have run (or bounds passed instead): a press fired at one count has had
    // its frame once the count is higher.
    std::uint64_t frames() const { return frames_; }

private:
    static void frameRan(double time, gpointer self);
    void ask();
    void pass();

    std::function<void()> passed_;
    JSCContext* top_ = nullptr;
    JSCValue* callback_ = nullptr; // in top_, calls frameRan
    bool asked_ = false;
    guint bound_ = 0;
    guint asking_ = 0;
    guint afterFrame_ = 0;
    std::uint64_t frames_ = 0;
};

} // namespace kelvora
