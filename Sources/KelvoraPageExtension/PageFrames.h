// The frames of one page in the web process, each with the key functions of its current document in
// the application's script world (PageScript::keyFunctions), and a key event fired where a key press
// goes: the top document and every frame of its origin, and the focused frame of any origin; and the
// stick's gamepad in every frame's document, of any origin (GamepadScript::documentStart's functions).
// Main thread of the web process only.
#pragma once

#include "ChannelMessage.h"

#include <optional>
#include <string>
#include <vector>
#include <webkit/webkit-web-process-extension.h>

namespace kelvora {

class PageFrames {
public:
    explicit PageFrames(WebKitScriptWorld* appWorld)
        : appWorld_(appWorld)
    {
    }
    ~PageFrames();
    PageFrames(const PageFrames&) = delete;
    PageFrames& operator=(const PageFrames&) = delete;

    // A frame's new document: its functions are built anew, and a frame's (not the top document's)
    // has the page's gamepad from its start, as the top document has it. A frame that goes is
    // forgotten.
    void documentStarted(WebKitFrame* frame);

    // A gamepad state (or the stick's going) in every frame's document, the top first.
    void applyGamepad(const channel::GamepadUpdate& update);

    // Fires the event; the top document's exception text, if it threw.
    std::optional<std::string> fire(const channel::KeyEvent& event);

    // The top document's user activation (as its own scripts would read it, in the application's
    // world), and the timers that keep one (PageScript::keyFunctions's keep and release).
    bool topActive();
    void keep();
    void release();

    // The top document's context in the application's world, if it has one.
    JSCContext* topContext() const;
    // Every frame's document in the page's own world, the top first; each reference is the caller's.
    std::vector<JSCContext*> pageContexts() const;

private:
    struct Frame {
        WebKitFrame* frame = nullptr; // not owned: forgotten when it goes
        JSCContext* context = nullptr; // the application's world
        JSCValue* functions = nullptr;
        JSCContext* pageContext = nullptr; // the page's own world
    };
    static void frameGone(gpointer self, GObject* frame);
    void startGamepad(JSCContext* document);
    Frame* mainFrame();
    // Calls one of a frame's functions with the event's values; its text result, if it has one.
    std::optional<std::string> call(Frame& frame, const char* name, const channel::KeyEvent& event,
        std::optional<std::string>* exception = nullptr);
    bool callFlag(const char* name);
    Frame* frameAt(const std::string& path);
    static void forget(Frame& frame);

    WebKitScriptWorld* appWorld_;
    std::vector<Frame> frames_;
};

} // namespace kelvora
