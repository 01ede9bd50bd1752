#include "platform/task/Task.h"
#include "platform/task/WhenAll.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Platform::Tasks;

namespace {

// A main loop in miniature: posted work waits until the test drains it.
class QueueScheduler : public Scheduler {
public:
    QueueScheduler() { Install(this); }
    // Posted work that never ran goes with the queue: the frames it would have resumed are
    // freed.
    ~QueueScheduler() override { Install(nullptr); }
    void Post(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(work));
    }
    void ReportUnhandled(std::exception_ptr failure) override {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            unhandled.push_back(e.what());
        }
    }
    int Drain() {
        int ran = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) return ran;
                work = std::move(queue.front());
                queue.pop_front();
            }
            work();
            ++ran;
        }
    }
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::vector<std::string> unhandled;
};

Task<int> AddOne(Task<int> source, std::vector<std::string>* trace) {
    trace->push_back("before");
    int v = co_await source;
    trace->push_back("after");
    co_return v + 1;
}

Task<void> Fails(Task<int> source) {
    co_await source;
    throw std::runtime_error("boom");
}

Task<int> Immediate() { co_return 7; }

// Counts live frames through a local whose destructor runs when the frame is destroyed.
struct FrameCounter {
    int* live;
    explicit FrameCounter(int* l) : live(l) { ++*live; }
    ~FrameCounter() { --*live; }
};

Task<int> Waits(Task<int> source, int* live) {
    FrameCounter counter(live);
    co_return co_await source;
}

}  // namespace

TEST(Task, CoroutineRunsEagerlyAndFinishedTaskDoesNotSuspend) {
    QueueScheduler scheduler;
    auto t = Immediate();
    EXPECT_TRUE(t.IsCompleted());
    EXPECT_EQ(t.Result(), 7);
    std::vector<std::string> trace;
    auto next = AddOne(t, &trace);
    EXPECT_TRUE(next.IsCompleted());
    EXPECT_EQ(next.Result(), 8);
    EXPECT_EQ(trace, (std::vector<std::string>{"before", "after"}));
}

TEST(Task, InlineCompletionResumesAwaitersInsideTheCompletingCall) {
    QueueScheduler scheduler;
    Completion<int> source(Continuations::Inline);
    std::vector<std::string> trace;
    auto a = AddOne(source.GetTask(), &trace);
    auto b = AddOne(source.GetTask(), &trace);
    EXPECT_FALSE(a.IsCompleted());
    EXPECT_TRUE(source.TrySetResult(41));
    // Both shared awaiters have already run, before the completing call returned.
    EXPECT_TRUE(a.IsCompleted());
    EXPECT_TRUE(b.IsCompleted());
    EXPECT_EQ(a.Result(), 42);
    EXPECT_EQ(b.Result(), 42);
    EXPECT_EQ(scheduler.Drain(), 0);
    // "try" semantics: a second completion changes nothing.
    EXPECT_FALSE(source.TrySetResult(1));
    EXPECT_FALSE(source.TrySetError(std::runtime_error("late")));
    EXPECT_EQ(source.GetTask().Result(), 41);
}

TEST(Task, AsynchronousCompletionNeverRunsAwaitersInsideTheCompletingCall) {
    QueueScheduler scheduler;
    Completion<int> source(Continuations::Asynchronous);
    std::vector<std::string> trace;
    auto a = AddOne(source.GetTask(), &trace);
    source.TrySetResult(1);
    EXPECT_TRUE(source.GetTask().IsCompleted());
    EXPECT_FALSE(a.IsCompleted());
    EXPECT_EQ(trace, std::vector<std::string>{"before"});
    EXPECT_EQ(scheduler.Drain(), 1);
    EXPECT_EQ(a.Result(), 2);
    // Awaiting an already finished asynchronous task continues at once.
    auto late = AddOne(source.GetTask(), &trace);
    EXPECT_TRUE(late.IsCompleted());
}

TEST(Task, CompletionFromAnotherThreadPostsToTheMainLoop) {
    QueueScheduler scheduler;
    Completion<int> source(Continuations::Asynchronous);
    std::vector<std::string> trace;
    auto a = AddOne(source.GetTask(), &trace);
    std::thread([source]() mutable { source.TrySetResult(9); }).join();
    EXPECT_FALSE(a.IsCompleted());
    scheduler.Drain();
    EXPECT_EQ(a.Result(), 10);
}

TEST(Task, FailureRethrowsInEveryAwaiter) {
    QueueScheduler scheduler;
    Completion<int> source;
    auto f = Fails(source.GetTask());
    source.TrySetResult(0);
    ASSERT_TRUE(f.IsFaulted());
    EXPECT_THROW(f.Result(), std::runtime_error);

    Completion<int> failing;
    std::vector<std::string> t1, t2;
    auto x = AddOne(failing.GetTask(), &t1);
    auto y = AddOne(failing.GetTask(), &t2);
    failing.TrySetError(std::invalid_argument("bad"));
    for (auto* t : {&x, &y}) {
        ASSERT_TRUE(t->IsFaulted());
        try {
            t->Result();
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "bad");
        }
    }
    EXPECT_EQ(t1, std::vector<std::string>{"before"});
}

TEST(Task, DroppingEveryHandleOfAPendingTaskLetsItRunToItsEnd) {
    QueueScheduler scheduler;
    int live = 0;
    Completion<int> deep;
    std::vector<std::string> trace;
    {
        // A chain: the outer frame awaits the inner one, which awaits the completion.
        auto inner = Waits(deep.GetTask(), &live);
        auto outer = AddOne(inner, &trace);
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 1);  // kept by what it waits on, not by its handles
    EXPECT_TRUE(deep.TrySetResult(3));
    EXPECT_EQ(trace, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(live, 0);  // ended, and no handle remains
}

TEST(Task, ACompletionLetGoWithoutCompletingFreesWhatAwaitsIt) {
    QueueScheduler scheduler;
    int live = 0;
    auto heard = std::make_shared<int>(0);
    Task<int> inner, outer;
    {
        Completion<int> source;
        auto copy = source;
        inner = Waits(source.GetTask(), &live);
        outer = Waits(inner, &live);
        inner.OnCompleted([heard] { ++*heard; });
        EXPECT_EQ(live, 2);
        source = Completion<int>();
        EXPECT_EQ(live, 2);  // a copy can still complete it
    }
    // Both frames were destroyed where they stood, their locals with them, and the
    // callback waiting on the inner one went unrun.
    EXPECT_EQ(live, 0);
    EXPECT_EQ(heard.use_count(), 1);
    EXPECT_FALSE(inner.IsCompleted());
    EXPECT_FALSE(outer.IsCompleted());

    // Awaiting a task that nothing can complete any more frees the new frame at once.
    auto late = Waits(inner, &live);
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(late.IsCompleted());
}

namespace {

// Holds the only copy of a completion another frame awaits: freeing this frame frees
// that one from inside its locals' destructors.
Task<int> HoldsAnother(Task<int> source, [[maybe_unused]] Completion<int> other, int* live) {
    FrameCounter counter(live);
    co_return co_await source;
}

}  // namespace

TEST(Task, FreeingCascadesThroughFramesThatHeldTheNextCompletion) {
    QueueScheduler scheduler;
    int live = 0;
    std::optional<Completion<int>> first(std::in_place);
    Task<int> last;
    {
        Completion<int> second;
        auto waiting = Waits(second.GetTask(), &live);
        auto holder = HoldsAnother(first->GetTask(), std::move(second), &live);
        last = Waits(waiting, &live);
    }
    EXPECT_EQ(live, 3);
    first.reset();
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(last.IsCompleted());
}

TEST(Task, PostedContinuationsThatNeverRunFreeTheirFrames) {
    int live = 0;
    Task<int> waiting;
    {
        QueueScheduler scheduler;
        Completion<int> source(Continuations::Asynchronous);
        waiting = Waits(source.GetTask(), &live);
        source.TrySetResult(1);
        EXPECT_EQ(live, 1);  // its resumption waits in the queue
    }
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(waiting.IsCompleted());
}

TEST(Task, ForgottenOperationReportsItsFailure) {
    QueueScheduler scheduler;
    int live = 0;
    Completion<int> source;
    Scheduler::Forget(Waits(source.GetTask(), &live));
    EXPECT_EQ(live, 1);
    source.TrySetResult(1);
    EXPECT_EQ(live, 0);
    EXPECT_TRUE(scheduler.unhandled.empty());

    Completion<int> other;
    Scheduler::Forget(Fails(other.GetTask()));
    other.TrySetResult(0);
    ASSERT_EQ(scheduler.unhandled.size(), 1u);
    EXPECT_EQ(scheduler.unhandled[0], "boom");

    // Freed without ending: nothing to report, nothing kept.
    {
        Completion<int> never;
        Scheduler::Forget(Waits(never.GetTask(), &live));
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
    EXPECT_EQ(scheduler.unhandled.size(), 1u);
}

// Callbacks are outside code: one that throws is reported, and the task, its other
// awaiters and callbacks and the code that completed it carry on as if it had not.
TEST(Task, AThrowingCallbackIsReportedAsUnhandledAndEveryOtherAwaiterStillHears) {
    struct Ending {
        const char* name;
        Continuations mode;
        bool coroutine;  // the task is a coroutine's, which ends in its final step
    };
    for (const Ending& row : {Ending{"a coroutine's final step", Continuations::Inline, true},
                              Ending{"an inline completion", Continuations::Inline, false},
                              Ending{"an asynchronous completion", Continuations::Asynchronous, false}}) {
        SCOPED_TRACE(row.name);
        QueueScheduler scheduler;
        Completion<int> source(row.mode);
        std::vector<std::string> trace;
        auto task = row.coroutine ? AddOne(source.GetTask(), &trace) : source.GetTask();
        const int expected = row.coroutine ? 42 : 41;
        std::vector<std::string> heard;
        task.OnCompleted([&heard] {
            heard.push_back("first");
            throw std::runtime_error("the game's callback failed");
        });
        task.OnCompleted([&heard](const Task<int>& ended) { heard.push_back(std::to_string(ended.Result())); });
        auto awaiter = AddOne(task, &trace);
        task = {};  // only what it waits on keeps it now

        EXPECT_NO_THROW(EXPECT_TRUE(source.TrySetResult(41)));
        scheduler.Drain();
        EXPECT_EQ(heard, (std::vector<std::string>{"first", std::to_string(expected)}));
        ASSERT_TRUE(awaiter.IsCompletedSuccessfully());
        EXPECT_EQ(awaiter.Result(), expected + 1);
        EXPECT_EQ(scheduler.unhandled, std::vector<std::string>{"the game's callback failed"});

        // On a task that has ended, the callback runs at once, and is reported the same.
        EXPECT_NO_THROW(awaiter.OnCompleted([] { throw std::runtime_error("late callback failed"); }));
        EXPECT_EQ(scheduler.unhandled.size(), 2u);
    }
}

TEST(MainLoopCompletion, WorkersCompleteThroughTheLoopThatKeepsIt) {
    int live = 0;
    Task<int> pending;
    std::optional<MainLoopCompletion<int>> late;
    {
        QueueScheduler scheduler;
        MainLoopCompletion<int> kept;
        // Only the loop keeps it now: the frame lives on.
        auto done = Waits(kept.GetTask(), &live);
        std::thread([kept] { EXPECT_TRUE(kept.PostResult(4)); }).join();
        EXPECT_FALSE(done.IsCompleted());
        EXPECT_EQ(scheduler.Drain(), 1);
        EXPECT_EQ(done.Result(), 4);
        EXPECT_FALSE(kept.TrySetResult(5));  // "try": it is no longer kept
        EXPECT_EQ(live, 0);

        MainLoopCompletion<void> failing;
        auto failed = failing.GetTask();
        EXPECT_TRUE(failing.PostException(std::make_exception_ptr(std::runtime_error("lost"))));
        scheduler.Drain();
        EXPECT_TRUE(failed.IsFaulted());

        MainLoopCompletion<int> never;
        pending = Waits(never.GetTask(), &live);
        std::thread([never] {}).join();  // a worker letting its copy go frees nothing
        EXPECT_EQ(live, 1);
        late = never;
    }
    // The end of the installation let go of what it kept: the frame is freed, and a late
    // outcome has nowhere to go.
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(pending.IsCompleted());
    EXPECT_FALSE(late->PostResult(2));

    MainLoopCompletion<int> unkept;  // no loop installed: nothing keeps it
    auto orphan = Waits(unkept.GetTask(), &live);
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(unkept.PostResult(1));
}

TEST(Task, WhenAllWaitsForEveryTaskAndFailsWithTheFirstFailure) {
    QueueScheduler scheduler;
    Completion<int> a, b, c;
    auto all = WhenAll(std::vector<Task<int>>{a.GetTask(), b.GetTask(), c.GetTask()});
    b.TrySetError(std::runtime_error("b failed"));
    c.TrySetError(std::runtime_error("c failed"));
    EXPECT_FALSE(all.IsCompleted());  // a is still running
    a.TrySetResult(1);
    ASSERT_TRUE(all.IsFaulted());
    try {
        all.Result();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "b failed");
    }

    Completion<void> v1, v2;
    auto both = WhenAll(std::vector<Task<void>>{v1.GetTask(), v2.GetTask()});
    v2.TrySetResult();
    v1.TrySetResult();
    EXPECT_TRUE(both.IsCompletedSuccessfully());
    auto values = WhenAll(std::vector<Task<int>>{Task<int>::FromResult(1), Task<int>::FromResult(2)});
    EXPECT_EQ(values.Result(), (std::vector<int>{1, 2}));
}

TEST(Task, EmptyHandleAndFinishedHelpers) {
    Task<int> empty;
    EXPECT_FALSE(empty.Valid());
    EXPECT_THROW((void)empty.IsCompleted(), InvalidTaskError);
    EXPECT_TRUE(Task<void>::CompletedTask().IsCompletedSuccessfully());
    auto failed = Task<int>::FromError(std::runtime_error("x"));
    EXPECT_TRUE(failed.IsFaulted());
    Completion<int> pending;
    EXPECT_THROW(pending.GetTask().Result(), std::logic_error);
    bool called = false;
    pending.GetTask().OnCompleted([&] { called = true; });
    pending.TrySetResult(5);
    EXPECT_TRUE(called);
}

namespace {

TEST(SchedulerInstallations, WorkPostedForAnInstallationReachesOnlyThatOne) {
    EXPECT_EQ(Scheduler::InstalledId(), 0u);
    EXPECT_FALSE(Scheduler::TryPostTo(0, [] {}));
    std::uint64_t first;
    int ran = 0;
    {
        QueueScheduler scheduler;
        first = Scheduler::InstalledId();
        EXPECT_NE(first, 0u);
        std::thread worker([&] { EXPECT_TRUE(Scheduler::TryPostTo(first, [&ran] { ++ran; })); });
        worker.join();
        EXPECT_EQ(ran, 0);  // posted, not run on the worker
        EXPECT_EQ(scheduler.Drain(), 1);
        EXPECT_EQ(ran, 1);
    }
    // Gone: refused, never run on the posting thread.
    EXPECT_FALSE(Scheduler::TryPostTo(first, [&ran] { ++ran; }));
    QueueScheduler later;
    EXPECT_NE(Scheduler::InstalledId(), first);
    EXPECT_FALSE(Scheduler::TryPostTo(first, [&ran] { ++ran; }));
    EXPECT_EQ(later.Drain(), 0);
    EXPECT_EQ(ran, 1);
}

}  // namespace
