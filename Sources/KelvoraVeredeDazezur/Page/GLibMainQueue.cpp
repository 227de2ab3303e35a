// A mutex-guarded deque drained by one GLib source whose ready time marks it runnable.
#include "GLibMainQueue.h"

#include <glib.h>

namespace kelvora {

struct GLibMainQueue::Source {
    GSource base;
    GLibMainQueue* queue;
};

namespace {

GSourceFuncs sourceFuncs {
    nullptr, // prepare: readiness comes from the ready time alone
    nullptr, // check
    nullptr, // dispatch, set in the constructor
    nullptr, // finalize
    nullptr,
    nullptr,
};

} // namespace

GLibMainQueue::GLibMainQueue(GMainContext* context)
{
    sourceFuncs.dispatch = &GLibMainQueue::dispatch;
    source_ = g_source_new(&sourceFuncs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->queue = this;
    g_source_set_name(source_, "kelvora main queue");
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_attach(source_, context);
}

GLibMainQueue::~GLibMainQueue()
{
    g_source_destroy(source_);
    g_source_unref(source_);
}

void GLibMainQueue::post(Work work)
{
    std::lock_guard lock(mutex_);
    const bool wasEmpty = items_.empty();
    items_.push_back(std::move(work));
    // Thread-safe: wakes the context's thread when called from another one.
    if (wasEmpty) g_source_set_ready_time(source_, 0);
}

int GLibMainQueue::dispatch(GSource* source, int (*)(void*), void*)
{
    // The source stays attached; runWaiting() clears its ready time once the queue is empty.
    reinterpret_cast<Source*>(source)->queue->runWaiting();
    return G_SOURCE_CONTINUE;
}

void GLibMainQueue::runWaiting()
{
    std::size_t waiting;
    {
        std::lock_guard lock(mutex_);
        waiting = items_.size();
    }
    // Items posted while these run wait for the next dispatch, so input and drawing are not starved.
    for (; waiting > 0; --waiting) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            work = std::move(items_.front());
            items_.pop_front();
        }
        work();
    }
    std::lock_guard lock(mutex_);
    if (items_.empty()) g_source_set_ready_time(source_, -1);
}

} // namespace kelvora
