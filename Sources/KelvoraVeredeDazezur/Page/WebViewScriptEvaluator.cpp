// Evaluates page scripts in the web view's main world or the application's; failures reach the
// completion as text.
#include "WebViewScriptEvaluator.h"

#include <KelvoraPageExtension/ChannelMessage.h>

#include <memory>
#include <webkit/webkit.h>

namespace kelvora {

WebViewScriptEvaluator::WebViewScriptEvaluator(WebKitWebView* webView)
    : webView_(WEBKIT_WEB_VIEW(g_object_ref(webView)))
{
}

WebViewScriptEvaluator::~WebViewScriptEvaluator() { g_object_unref(webView_); }

void WebViewScriptEvaluator::evaluate(const std::string& script)
{
    // The length goes along, so the text is not cut at an embedded zero byte; the null world name
    // after it picks the page's own world.
    webkit_web_view_evaluate_javascript(webView_, script.data(), static_cast<gssize>(script.size()), nullptr,
        nullptr, nullptr, nullptr, nullptr);
}

void WebViewScriptEvaluator::evaluate(const std::string& script, Completion completion)
{
    evaluateIn(nullptr, script, std::move(completion));
}

void WebViewScriptEvaluator::evaluateInAppWorld(const std::string& script, Completion completion)
{
    evaluateIn(channel::scriptWorldName, script, std::move(completion));
}

void WebViewScriptEvaluator::grantActivation()
{
    const std::string script = PageScript::grantActivation();
    webkit_web_view_evaluate_javascript(webView_, script.data(), static_cast<gssize>(script.size()),
        channel::scriptWorldName, nullptr, nullptr, nullptr, nullptr);
}

void WebViewScriptEvaluator::evaluateIn(const char* world, const std::string& script, Completion completion)
{
    // The C callback carries a single pointer, so the completion moves to the heap and waits there
    // until the callback takes it back.
    auto* pending = new Completion(std::move(completion));
    webkit_web_view_evaluate_javascript(
        webView_, script.data(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owned again from here, so it is freed when the callback ends, whichever way the
            // script went.
            std::unique_ptr<Completion> done(static_cast<Completion*>(data));
            GError* error = nullptr;
            JSCValue* value
                = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // A finished script hands over a reference to its result; it is dropped unread, since
            // only success or failure matters here.
            if (value) g_object_unref(value);
            // Stays without a value when the script ran; even an empty text would count as a
            // failure.
            std::optional<std::string> message;
            if (error) {
                message = error->message ? error->message : "unknown error";
                g_error_free(error);
            }
            if (*done) (*done)(std::move(message));
        },
        pending);
}

} // namespace kelvora
