// The delivery on its own: a socket pair stands in for the extension, a recording page for the web view.
#pragma once

#include "LogCapture.h"
#include "RecordingPage.h"

#include <KelvoraPageExtension/ChannelMessage.h>
#include <KelvoraVeredeDazezur/Page/PageDelivery.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::testing {

class Delivery : public ::testing::Test {
protected:
    using Strings = std::vector<std::string>;

    Delivery()
    {
        delivery = std::make_shared<PageDelivery>(
            webView, mainThread, pageQueue, [this](std::chrono::milliseconds, std::function<void()> work) {
                later.push_back(std::move(work));
            });
    }
    ~Delivery() override
    {
        if (extensionEnd >= 0) ::close(extensionEnd);
    }

    // A channel as a document would get it; returns the generation it was opened with.
    std::uint64_t openChannel()
    {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, ends), 0);
        const int room = 1 << 20; // as the application gives its end
        ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        if (extensionEnd >= 0) ::close(extensionEnd);
        extensionEnd = ends[1];
        delivery->channelOpened(ends[0], ++generation);
        return generation;
    }

    // What the extension has received so far, each as the script it stands for ("down z" for a key
    // event, the update's script for a panel call); unless `answer` is false it then says it handled
    // them, as the extension does.
    Strings received(bool answer = true)
    {
        Strings out;
        char buffer[channel::maxMessage];
        for (;;) {
            const ssize_t got = ::recv(extensionEnd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) break;
            const std::string_view message(buffer, static_cast<std::size_t>(got));
            if (auto event = channel::decodeKeyEvent(message)) {
                out.push_back(std::string(event->down ? "down " : "up ") + event->key);
                lastSeen = event->sequence;
            } else if (auto call = channel::decodePanelCall(message)) {
                EXPECT_LT(call->function, PanelUpdate::callCount);
                out.push_back(PanelUpdate {
                    static_cast<PanelUpdate::Call>(call->function), call->flag, call->first, call->second}
                                  .script());
                calls.push_back(*call);
                lastSeen = call->sequence;
            }
        }
        if (answer && lastSeen) {
            const std::string consumed = channel::encodeConsumed(*lastSeen);
            ::send(extensionEnd, consumed.data(), consumed.size(), 0);
        }
        return out;
    }

    // The page queue's delayed looks at the channel, run now.
    void runLater()
    {
        std::vector<std::function<void()>> due;
        due.swap(later);
        for (auto& work : due)
            work();
    }

    // Hands the web view what the main thread was asked to do.
    Strings evaluated()
    {
        mainThread.drain();
        Strings scripts = webView->scripts();
        webView->calls.clear();
        return scripts;
    }

    void completeEvaluations()
    {
        for (auto& completion : webView->completions)
            completion(std::nullopt);
        webView->completions.clear();
        pageQueue.drain();
    }

    LogCapture log;
    corvane::ManualMainQueue mainThread;
    corvane::ManualMainQueue pageQueue;
    std::vector<std::function<void()>> later;
    std::shared_ptr<RecordingPage> webView = std::make_shared<RecordingPage>();
    std::shared_ptr<PageDelivery> delivery;
    int extensionEnd = -1;
    std::optional<std::uint32_t> lastSeen; // by the extension
    std::vector<channel::PanelCall> calls; // the panel calls received, values and all
    std::uint64_t generation = 0;
};

} // namespace kelvora::testing
