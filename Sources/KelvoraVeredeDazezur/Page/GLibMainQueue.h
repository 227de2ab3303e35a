// The main queue on the GTK main thread: work posted from any thread runs in a GLib main context,
// one item at a time, strictly in posting order.
#pragma once

#include <CorvaneUSB/Queue/MainQueue.h>

#include <deque>
#include <mutex>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace kelvora {

// One GSource stays attached for the queue's life; posting to an empty queue only marks it ready
// (and wakes the context), so a burst of posts costs one wake-up, not one source each. A dispatch
// runs the items that were waiting when it began and then yields to the context's other sources.
class GLibMainQueue final : public corvane::MainQueue {
public:
    // The context whose thread runs the work; the default one (GTK's) when none is given.
    explicit GLibMainQueue(GMainContext* context = nullptr);
    ~GLibMainQueue() override; // drops work not yet run
    GLibMainQueue(const GLibMainQueue&) = delete;
    GLibMainQueue& operator=(const GLibMainQueue&) = delete;

    void post(Work work) override;

private:
    struct Source;
    static int dispatch(GSource* source, int (*)(void*), void*);
    void runWaiting();

    std::mutex mutex_;
    std::deque<Work> items_;
    GSource* source_ = nullptr;
};

} // namespace kelvora
