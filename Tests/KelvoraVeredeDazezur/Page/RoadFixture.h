// The two roads into a real web view that the page tests run on: script evaluation by the web view,
// and the channel to the extension in the web process, each driven by an application delegate.
#pragma once

#include "LogCapture.h"
#include "WebViewFixture.h"
#include <support/TestPageServer.h>

#include <KelvoraVeredeDazezur/Page/AppDelegate.h>
#include <KelvoraVeredeDazezur/Page/ExtensionLoader.h>
#include <KelvoraVeredeDazezur/Page/GLibMainQueue.h>
#include <KelvoraVeredeDazezur/Page/PageChannel.h>
#include <KelvoraVeredeDazezur/Page/WebViewScriptEvaluator.h>

#include <memory>
#include <ostream>

namespace kelvora::testing {

// Passes scripts on to the web view and counts the completions that came back, the scripts evaluated
// without one (the panel's updates) and the grants of user activation asked for.
class CountingEvaluator final : public ScriptEvaluator {
public:
    explicit CountingEvaluator(WebKitWebView* view)
        : inner_(view)
    {
    }
    void evaluate(const std::string& script) override
    {
        ++withoutCompletion;
        inner_.evaluate(script);
    }
    void evaluate(const std::string& script, Completion completion) override
    {
        inner_.evaluate(script, [this, completion = std::move(completion)](std::optional<std::string> error) {
            ++completed;
            completion(std::move(error));
        });
    }
    void evaluateInAppWorld(const std::string& script, Completion completion) override
    {
        inner_.evaluateInAppWorld(
            script, [this, completion = std::move(completion)](std::optional<std::string> error) {
                ++completed;
                completion(std::move(error));
            });
    }
    void grantActivation() override
    {
        ++grants;
        inner_.grantActivation();
    }
    int completed = 0;
    int withoutCompletion = 0;
    int grants = 0;

private:
    WebViewScriptEvaluator inner_;
};

// A delivery's delayed work on the GLib main loop, as the page queue's timers run it in the application.
inline PageDelivery::Later glibLater()
{
    return [](std::chrono::milliseconds delay, std::function<void()> work) {
        auto* pending = new std::function<void()>(std::move(work));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
}

// The two roads into the page: script evaluation by the web view, and the channel to the extension.
enum class Road { evaluation, channel };
inline void PrintTo(Road road, std::ostream* out)
{
    *out << (road == Road::evaluation ? "evaluation" : "channel");
}

class WebPage : public WebViewFixture, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override
    {
        if (GetParam() == Road::channel) {
            static const bool loaded = [] {
                ExtensionLoader::load(webkit_web_context_get_default(), KELVORA_EXTENSION_DIR);
                return true;
            }();
            (void)loaded;
        }
        WebViewFixture::SetUp();
        ASSERT_TRUE(server.listening());
        page = std::make_shared<CountingEvaluator>(view());
        if (GetParam() == Road::evaluation) {
            delegate->setPage(page);
            return;
        }
        delivery = std::make_shared<PageDelivery>(page, mainQueue, mainQueue, glibLater());
        channel = std::make_unique<PageChannel>(view(), delivery, mainQueue, nullptr);
        delegate->setPage(delivery);
    }

    void TearDown() override
    {
        channel.reset();
        WebViewFixture::TearDown();
    }

    // Loads the page and, on the channel's road, waits until its document's channel is up.
    void open(const std::string& url)
    {
        load(url);
        if (delivery) {
            ASSERT_TRUE(runUntil([&] { return delivery->channelInUse(); })) << "no channel";
        }
    }

    // Reloads the page and, on the channel's road, waits until the new document's channel is up.
    void reopen()
    {
        const std::uint64_t before = delivery ? delivery->channelGeneration() : 0;
        reload();
        if (delivery) {
            ASSERT_TRUE(runUntil([&] { return delivery->channelGeneration() > before; })) << "no channel";
        }
    }

    // On the channel's road, nothing was evaluated: every key event and panel update went through it.
    void expectNothingEvaluatedOnTheChannelsRoad() const
    {
        if (!delivery) return;
        EXPECT_EQ(page->completed, 0);
        EXPECT_EQ(page->withoutCompletion, 0);
    }

    TestPageServer server;
    LogCapture log;
    GLibMainQueue mainQueue;
    std::shared_ptr<CountingEvaluator> page;
    std::shared_ptr<PageDelivery> delivery;
    std::unique_ptr<PageChannel> channel;
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
};

} // namespace kelvora::testing
