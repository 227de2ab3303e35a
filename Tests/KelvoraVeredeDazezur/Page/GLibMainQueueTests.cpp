// The GLib main queue: posting from any thread, strict posting order, one item at a time.
#include <KelvoraVeredeDazezur/Page/GLibMainQueue.h>

#include <atomic>
#include <functional>
#include <glib.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using kelvora::GLibMainQueue;

namespace {

// Each test drives its own context, so nothing else's sources interfere.
class MainQueueTest : public ::testing::Test {
protected:
    MainQueueTest() { g_main_context_push_thread_default(context); }
    ~MainQueueTest() override
    {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Iterates until the condition holds; false after a generous deadline.
    template <typename Condition> bool runUntil(Condition condition)
    {
        const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
        while (!condition()) {
            if (g_get_monotonic_time() > deadline) return false;
            if (!g_main_context_iteration(context, FALSE)) std::this_thread::yield();
        }
        return true;
    }

    GMainContext* context = g_main_context_new();
};

} // namespace

TEST_F(MainQueueTest, ItemsFromManyThreadsRunOnTheContextThreadInEachThreadsOrder)
{
    GLibMainQueue queue(context);
    constexpr int threads = 4, perThread = 5000;
    std::vector<std::vector<int>> ran(threads);
    std::atomic<int> total {0};
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> elsewhere {false};
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                queue.post([&, t, i] {
                    if (std::this_thread::get_id() != mainThread) elsewhere = true;
                    ran[static_cast<std::size_t>(t)].push_back(i);
                    ++total;
                });
            }
        });
    }
    // The context thread blocks for work here: posting must wake it.
    while (total < threads * perThread)
        g_main_context_iteration(context, TRUE);
    for (auto& poster : posters)
        poster.join();
    EXPECT_FALSE(elsewhere);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(ran[static_cast<std::size_t>(t)].size(), static_cast<std::size_t>(perThread));
        for (int i = 0; i < perThread; ++i)
            ASSERT_EQ(ran[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], i);
    }
}

TEST_F(MainQueueTest, WorkPostedByWorkRunsAfterEverythingPostedBefore)
{
    GLibMainQueue queue(context);
    std::vector<std::string> order;
    queue.post([&] {
        order.push_back("a");
        queue.post([&] { order.push_back("a2"); });
    });
    queue.post([&] { order.push_back("b"); });
    ASSERT_TRUE(runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string> {"a", "b", "a2"}));
}

// An item that spins the context (as a modal wait would) does not let the next item run inside it.
TEST_F(MainQueueTest, OneItemAtATimeEvenWhenAnItemIteratesTheContext)
{
    GLibMainQueue queue(context);
    std::vector<std::string> order;
    queue.post([&] {
        order.push_back("first begins");
        for (int i = 0; i < 10; ++i)
            g_main_context_iteration(context, FALSE);
        order.push_back("first ends");
    });
    queue.post([&] { order.push_back("second"); });
    ASSERT_TRUE(runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string> {"first begins", "first ends", "second"}));
}

TEST_F(MainQueueTest, OtherSourcesRunBetweenBursts)
{
    GLibMainQueue queue(context);
    bool idleRan = false;
    int ran = 0;
    // An item that re-posts itself forever must not starve another source of the same priority.
    std::function<void()> again = [&] {
        ++ran;
        if (!idleRan) queue.post(again);
    };
    queue.post(again);
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        idle, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &idleRan,
        nullptr);
    g_source_attach(idle, context);
    g_source_unref(idle);
    ASSERT_TRUE(runUntil([&] { return idleRan; }));
    EXPECT_GT(ran, 0);
}

TEST_F(MainQueueTest, DestroyingTheQueueDropsWorkNotYetRun)
{
    auto flag = std::make_shared<int>(0);
    {
        GLibMainQueue queue(context);
        queue.post([flag] { ++*flag; });
    }
    for (int i = 0; i < 5; ++i)
        g_main_context_iteration(context, FALSE);
    EXPECT_EQ(*flag, 0);
    EXPECT_EQ(flag.use_count(), 1); // the dropped item released what it held
}
