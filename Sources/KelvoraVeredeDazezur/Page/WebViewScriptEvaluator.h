// Page scripts into a WebKitGTK web view, through webkit_web_view_evaluate_javascript.
#pragma once

#include "ScriptEvaluator.h"

typedef struct _WebKitWebView WebKitWebView;

namespace kelvora {

class WebViewScriptEvaluator final : public ScriptEvaluator {
public:
    // Holds a reference on the web view for its own life.
    explicit WebViewScriptEvaluator(WebKitWebView* webView);
    ~WebViewScriptEvaluator() override;
    WebViewScriptEvaluator(const WebViewScriptEvaluator&) = delete;
    WebViewScriptEvaluator& operator=(const WebViewScriptEvaluator&) = delete;

    // No callback: WebKit then neither serialises the result nor reports a failure.
    void evaluate(const std::string& script) override;
    // The callback reports the GError's message when the evaluation failed.
    void evaluate(const std::string& script, Completion completion) override;
    void evaluateInAppWorld(const std::string& script, Completion completion) override;
    void grantActivation() override;

private:
    void evaluateIn(const char* world, const std::string& script, Completion completion);

    WebKitWebView* webView_;
};

} // namespace kelvora
