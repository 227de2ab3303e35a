// Finds where a key press goes among the page's frames and fires it there through each document's key
// functions; a focused frame of another origin is found by its path, which only its own functions can
// go on from. The gamepad's states go to every document through its gamepad functions, in the page's
// world, and a frame's new document takes the top document's pad before its own scripts run.
#include "PageFrames.h"

#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>

#include <algorithm>
#include <array>

namespace kelvora {

namespace {

// Calls one of a document's gamepad functions (update or start) with a state's values, or with null
// for none; what it throws is never looked at.
void callGamepad(JSCContext* document, const char* name, const std::optional<GamepadValues>& pad)
{
    JSCValue* gamepad = jsc_context_get_value(document, GamepadScript::objectName);
    JSCValue* function
        = gamepad && jsc_value_is_object(gamepad) ? jsc_value_object_get_property(gamepad, name) : nullptr;
    if (function && jsc_value_is_function(function)) {
        std::vector<JSCValue*> arguments;
        if (!pad) {
            arguments.push_back(jsc_value_new_null(document));
        } else {
            arguments.push_back(jsc_value_new_string(document, pad->id.c_str()));
            for (int number : pad->numbers)
                arguments.push_back(jsc_value_new_number(document, number));
        }
        if (JSCValue* result
            = jsc_value_function_callv(function, static_cast<guint>(arguments.size()), arguments.data()))
            g_object_unref(result);
        for (JSCValue* argument : arguments)
            g_object_unref(argument);
    }
    if (function) g_object_unref(function);
    if (gamepad) g_object_unref(gamepad);
    jsc_context_clear_exception(document);
}

// The page's gamepad as the top document has it (its state(): nothing unless it has the stick's
// gamepad, else the pad's values, or none while the stick is not there).
std::optional<std::optional<GamepadValues>> topGamepad(JSCContext* top)
{
    std::optional<std::optional<GamepadValues>> found;
    JSCValue* gamepad = jsc_context_get_value(top, GamepadScript::objectName);
    JSCValue* state = gamepad && jsc_value_is_object(gamepad)
        ? jsc_value_object_invoke_method(gamepad, "state", G_TYPE_NONE)
        : nullptr;
    jsc_context_clear_exception(top);
    if (state && jsc_value_is_array(state)) {
        JSCValue* id = jsc_value_object_get_property_at_index(state, 0);
        if (id && jsc_value_is_string(id)) {
            GamepadValues pad;
            char* text = jsc_value_to_string(id);
            pad.id = text;
            g_free(text);
            const auto number = [state](guint index) {
                JSCValue* value = jsc_value_object_get_property_at_index(state, index);
                const int read = value ? jsc_value_to_int32(value) : 0;
                if (value) g_object_unref(value);
                return read;
            };
            for (std::size_t index = 0; index < pad.numbers.size(); ++index)
                pad.numbers[index] = number(static_cast<guint>(1 + index));
            found.emplace(std::move(pad));
        } else {
            found.emplace(std::nullopt);
        }
        if (id) g_object_unref(id);
        jsc_context_clear_exception(top);
    }
    if (state) g_object_unref(state);
    if (gamepad) g_object_unref(gamepad);
    return found;
}

} // namespace

PageFrames::~PageFrames()
{
    for (Frame& frame : frames_) {
        g_object_weak_unref(G_OBJECT(frame.frame), frameGone, this);
        forget(frame);
    }
}

void PageFrames::forget(Frame& frame)
{
    if (frame.functions) g_object_unref(frame.functions);
    if (frame.context) g_object_unref(frame.context);
    if (frame.pageContext) g_object_unref(frame.pageContext);
    frame.functions = nullptr;
    frame.context = nullptr;
    frame.pageContext = nullptr;
}

void PageFrames::frameGone(gpointer self, GObject* gone)
{
    auto& frames = static_cast<PageFrames*>(self)->frames_;
    const auto at = std::find_if(
        frames.begin(), frames.end(), [gone](const Frame& frame) { return G_OBJECT(frame.frame) == gone; });
    if (at == frames.end()) return;
    forget(*at);
    frames.erase(at);
}

void PageFrames::documentStarted(WebKitFrame* webFrame)
{
    auto at = std::find_if(
        frames_.begin(), frames_.end(), [webFrame](const Frame& frame) { return frame.frame == webFrame; });
    if (at == frames_.end()) {
        g_object_weak_ref(G_OBJECT(webFrame), frameGone, this);
        // The main frame first: it is where every press starts.
        at = frames_.insert(
            webkit_frame_is_main_frame(webFrame) ? frames_.begin() : frames_.end(), Frame {webFrame});
    }
    forget(*at);
    at->pageContext = webkit_frame_get_js_context(webFrame);
    at->context = webkit_frame_get_js_context_for_script_world(webFrame, appWorld_);
    const std::string source = PageScript::keyFunctions();
    at->functions = jsc_context_evaluate(at->context, source.data(), static_cast<gssize>(source.size()));
    jsc_context_clear_exception(at->context);
    if (at->functions && !jsc_value_is_object(at->functions)) {
        g_object_unref(at->functions);
        at->functions = nullptr;
    }
    if (!webkit_frame_is_main_frame(webFrame)) {
        // Held: what runs inside must not find it gone with the frame.
        JSCContext* document = JSC_CONTEXT(g_object_ref(at->pageContext));
        startGamepad(document);
        g_object_unref(document);
    }
}

void PageFrames::startGamepad(JSCContext* document)
{
    // No script reaches across origins: the top document's pad is read here, and the frame's document
    // gets its gamepad functions now, before its own scripts run (its document-start script then finds
    // them and leaves them).
    if (frames_.empty() || !webkit_frame_is_main_frame(frames_.front().frame) || !frames_.front().pageContext)
        return;
    JSCContext* top = JSC_CONTEXT(g_object_ref(frames_.front().pageContext));
    const auto pad = topGamepad(top);
    g_object_unref(top);
    if (!pad) return; // the page has no gamepad of the stick's: the engine's own answers
    const std::string source = GamepadScript::documentStart();
    if (JSCValue* done = jsc_context_evaluate(document, source.data(), static_cast<gssize>(source.size())))
        g_object_unref(done);
    jsc_context_clear_exception(document);
    callGamepad(document, "start", *pad);
}

void PageFrames::applyGamepad(const channel::GamepadUpdate& update)
{
    std::optional<GamepadValues> pad;
    if (update.state) pad = GamepadValues::of(*update.state);
    // The page's handlers run inside and may remove frames: the contexts are held here.
    for (JSCContext* document : pageContexts()) {
        callGamepad(document, "update", pad);
        g_object_unref(document);
    }
}

PageFrames::Frame* PageFrames::mainFrame()
{
    if (frames_.empty() || !webkit_frame_is_main_frame(frames_.front().frame) || !frames_.front().functions)
        return nullptr;
    return &frames_.front();
}

JSCContext* PageFrames::topContext() const
{
    return frames_.empty() || !webkit_frame_is_main_frame(frames_.front().frame) ? nullptr
                                                                                 : frames_.front().context;
}

std::vector<JSCContext*> PageFrames::pageContexts() const
{
    std::vector<JSCContext*> contexts;
    for (const Frame& frame : frames_) {
        if (frame.pageContext) contexts.push_back(JSC_CONTEXT(g_object_ref(frame.pageContext)));
    }
    return contexts;
}

std::optional<std::string> PageFrames::call(
    Frame& frame, const char* name, const channel::KeyEvent& event, std::optional<std::string>* exception)
{
    if (!frame.functions) return std::nullopt;
    // The page's handlers run inside: a frame they remove is forgotten meanwhile, so what the call
    // needs is held here, not read from the record.
    JSCContext* context = JSC_CONTEXT(g_object_ref(frame.context));
    JSCValue* functions = JSC_VALUE(g_object_ref(frame.functions));
    JSCValue* result = jsc_value_object_invoke_method(functions, name, G_TYPE_STRING,
        event.down ? "keydown" : "keyup", G_TYPE_STRING, event.key.c_str(), G_TYPE_STRING, event.code.c_str(),
        G_TYPE_INT, static_cast<int>(event.keyCode), G_TYPE_INT, static_cast<int>(event.location), G_TYPE_INT,
        static_cast<int>(event.modifiers), G_TYPE_INT, static_cast<int>(event.charCode), G_TYPE_BOOLEAN,
        event.repeat ? TRUE : FALSE, G_TYPE_NONE);
    if (JSCException* thrown = jsc_context_get_exception(context)) {
        if (exception) {
            const char* text = jsc_exception_get_message(thrown);
            *exception = text ? text : "exception";
        }
        jsc_context_clear_exception(context);
    }
    g_object_unref(functions);
    g_object_unref(context);
    std::optional<std::string> text;
    if (result && jsc_value_is_string(result)) {
        char* value = jsc_value_to_string(result);
        text = value;
        g_free(value);
    }
    if (result) g_object_unref(result);
    return text;
}

PageFrames::Frame* PageFrames::frameAt(const std::string& path)
{
    for (Frame& frame : frames_) {
        if (!frame.functions || webkit_frame_is_main_frame(frame.frame)) continue;
        JSCValue* result = jsc_value_object_invoke_method(frame.functions, "path", G_TYPE_NONE);
        jsc_context_clear_exception(frame.context);
        bool found = false;
        if (result && jsc_value_is_string(result)) {
            char* value = jsc_value_to_string(result);
            found = path == value;
            g_free(value);
        }
        if (result) g_object_unref(result);
        if (found) return &frame;
    }
    return nullptr;
}

std::optional<std::string> PageFrames::fire(const channel::KeyEvent& event)
{
    Frame* top = mainFrame();
    if (!top) return std::nullopt; // no document yet: as a script would, it reaches nothing
    std::optional<std::string> exception;
    std::optional<std::string> path = call(*top, "page", event, &exception);
    // Down the focused frames of other origins, one boundary at a time; a frame tree is never deeper
    // than the engine allows, but a page that moves its frames while this runs must not loop.
    for (int depth = 0; path && !path->empty() && depth < 64; ++depth) {
        Frame* focused = frameAt(*path);
        if (!focused) break;
        path = call(*focused, "focused", event);
    }
    return exception;
}

bool PageFrames::callFlag(const char* name)
{
    Frame* top = mainFrame();
    if (!top) return false;
    JSCContext* context = JSC_CONTEXT(g_object_ref(top->context));
    JSCValue* result = jsc_value_object_invoke_method(top->functions, name, G_TYPE_NONE);
    jsc_context_clear_exception(context);
    g_object_unref(context);
    const bool flag = result && jsc_value_to_boolean(result);
    if (result) g_object_unref(result);
    return flag;
}

bool PageFrames::topActive() { return callFlag("active"); }
void PageFrames::keep() { callFlag("keep"); }
void PageFrames::release() { callFlag("release"); }

} // namespace kelvora
