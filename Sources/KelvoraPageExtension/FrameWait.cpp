// Asks the top document for an animation frame through its requestAnimationFrame in the application's
// world. The frame's callbacks run in the order they were asked for, all documents of the page in one
// drawing, so the page's own (asked for in its previous frame) have run when this one runs; what waited
// goes only after the drawing, so a game in a frame, whose callbacks run after the top document's, has
// had its frame too.
#include "FrameWait.h"

namespace kelvora {

FrameWait::~FrameWait() { documentStarted(nullptr); }

void FrameWait::documentStarted(JSCContext* top)
{
    if (bound_) g_source_remove(bound_);
    if (afterFrame_) g_source_remove(afterFrame_);
    if (asking_) g_source_remove(asking_);
    bound_ = 0;
    afterFrame_ = 0;
    asking_ = 0;
    asked_ = false;
    if (callback_) g_object_unref(callback_);
    if (top_) g_object_unref(top_);
    callback_ = nullptr;
    top_ = top ? JSC_CONTEXT(g_object_ref(top)) : nullptr;
    if (top_)
        callback_ = jsc_value_new_function(
            top_, nullptr, G_CALLBACK(frameRan), this, nullptr, G_TYPE_NONE, 1, G_TYPE_DOUBLE);
}

void FrameWait::request()
{
    if (asked_) return;
    asked_ = true;
    bound_ = g_timeout_add_full(
        G_PRIORITY_HIGH, channel::minHoldBoundMilliseconds,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<FrameWait*>(data);
            self->bound_ = 0;
            self->pass();
            self->passed_();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // Asked for once the press's call has returned, before the page draws again: asked for inside the
    // grant script, the frame would take its user gesture along, and end the activation with it.
    if (asking_) return;
    asking_ = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<FrameWait*>(data);
            self->asking_ = 0;
            if (self->asked_) self->ask();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void FrameWait::ask()
{
    if (!top_ || !callback_) return; // no document yet: the bound serves
    JSCValue* window = jsc_context_get_global_object(top_);
    JSCValue* id = jsc_value_object_invoke_method(
        window, "requestAnimationFrame", JSC_TYPE_VALUE, callback_, G_TYPE_NONE);
    if (id) g_object_unref(id);
    g_object_unref(window);
    jsc_context_clear_exception(top_);
}

void FrameWait::pass()
{
    if (bound_) g_source_remove(bound_);
    bound_ = 0;
    asked_ = false;
    ++frames_;
}

void FrameWait::frameRan(double, gpointer data)
{
    // Any frame that runs after the request counts, an earlier request's too: it came after the press.
    auto* self = static_cast<FrameWait*>(data);
    if (!self->asked_) return;
    self->pass();
    if (self->afterFrame_) return;
    self->afterFrame_ = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer idle) -> gboolean {
            auto* wait = static_cast<FrameWait*>(idle);
            wait->afterFrame_ = 0;
            wait->passed_();
            return G_SOURCE_REMOVE;
        },
        self, nullptr);
}

} // namespace kelvora
