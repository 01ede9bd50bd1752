/*
 * Drives a Runtime step by step and checks what objects, components, coroutines and the log show
 * afterwards. The fixture builds it on a manual clock, so a test sets things up, calls Step with a
 * chosen time and compares what was recorded; two tests use the real clock because they check work
 * that arrives during a wait. Components and small coroutines report through pointers to data the
 * test owns. That data must outlive the runtime, whose teardown still calls components and
 * destroys waiting coroutines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "platform/engine/Awaitables.h"
#include "platform/engine/Diagnostics.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Ui.h"

using namespace Platform::Engine;
using Platform::Tasks::Completion;
using Platform::Tasks::Task;

namespace {

// Writes each lifecycle call into a list the test owns, as tag and event, such as "a:start". While
// the pointer is null nothing is recorded, which lets a test leave out the awake that runs inside
// AddComponent.
struct Recorder : Component {
    std::vector<std::string>* trace = nullptr;
    std::string tag;
    void Note(const std::string& what) {
        if (trace) trace->push_back(tag + ":" + what);
    }
    void Awake() override { Note("awake"); }
    void Start() override { Note("start"); }
    void Update() override { Note("update"); }
    void OnApplicationFocus(bool f) override { Note(f ? "focus" : "blur"); }
    void OnApplicationPause(bool p) override { Note(p ? "pause" : "resume"); }
    void OnApplicationQuit() override { Note("quit"); }
    void OnDestroy() override { Note("destroy"); }
};

struct Listener : Component {
    std::vector<std::string> received;
    std::thread::id thread;
    Listener() {
        HandleMessage("OnResult", [this](const std::string& text) {
            received.push_back(text);
            thread = std::this_thread::get_id();
        });
    }
};

class EngineTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<Runtime> runtime;
    ScopedMemoryLog log;
    std::vector<std::string> trace;  // outlives the runtime, whose teardown destroys objects
    void SetUp() override { runtime = std::make_unique<Runtime>(RuntimeOptions{.clock = clock}); }
    // The runtime goes first, while the other members still exist. Left to the destructor, members
    // would go in reverse order of declaration, and trace would be gone before components wrote
    // their destroy lines to it.
    void TearDown() override { runtime.reset(); }
};

// It runs up to its first co_await inside the call, so the first entry is there before any Step.
// The list must live as long as the coroutine may resume.
Task<int> AfterFrames(std::vector<std::int64_t>* frames) {
    frames->push_back(Runtime::Current().FrameCount());
    co_await NextFrame();
    frames->push_back(Runtime::Current().FrameCount());
    co_await Delay(1.0);
    frames->push_back(Runtime::Current().FrameCount());
    co_return 5;
}

// Taking the task by value keeps it in the coroutine's frame during the wait; a reference to the
// caller's temporary would dangle after the first suspension.
Task<void> SetAfter(Task<int> source, bool* flag) {
    co_await source;
    *flag = true;
}

Task<void> FailsLater() {
    co_await NextFrame();
    throw std::runtime_error("it went wrong");
}

// Counts frames alive through a local whose destructor runs when the frame is destroyed;
// `then`, if given, runs from that destructor.
struct Alive {
    int* live;
    std::function<void()> then;
    explicit Alive(int* l, std::function<void()> t = {}) : live(l), then(std::move(t)) { ++*live; }
    ~Alive() {
        // The count drops before `then` runs, so a coroutine started there adds to a total that no
        // longer includes this one.
        --*live;
        if (then) then();
    }
};

Task<void> WaitsFrames(int* live, int frames, std::function<void()> then = {}) {
    Alive alive(live, std::move(then));
    for (int i = 0; i < frames; ++i) co_await NextFrame();
}

Task<void> WaitsSeconds(int* live, double seconds) {
    Alive alive(live);
    co_await Delay(seconds);
}

Task<int> WaitsFor(Task<int> source, int* live) {
    Alive alive(live);
    co_return co_await source;
}

// A component that keeps the run it started in a field, and ends it on disposal.
struct Asker : Component {
    std::optional<Completion<int>> asking;
    Task<int> Ask() {
        asking.emplace();
        return asking->GetTask();
    }
    void OnDestroy() override {
        // Answers before the completion is dropped, so a coroutine awaiting Ask resumes with -1
        // instead of staying suspended.
        if (asking) asking->TrySetResult(-1);
        asking.reset();
    }
};

}  // namespace

TEST_F(EngineTest, FrameRunsStartOnceThenUpdatesUnderTheManualClock) {
    auto object = GameObject::Create("A");
    auto rec = object->AddComponent<Recorder>();
    rec->trace = &trace;  // awake already ran, before the trace was set
    rec->tag = "a";
    runtime->Step(0.25);
    EXPECT_DOUBLE_EQ(runtime->DeltaTime(), 0.25);
    runtime->Step(0.5);
    EXPECT_DOUBLE_EQ(runtime->DeltaTime(), 0.5);
    EXPECT_DOUBLE_EQ(runtime->TimeSinceStartup(), 0.75);
    EXPECT_EQ(trace, (std::vector<std::string>{"a:start", "a:update", "a:update"}));

    // Inactive objects neither start nor update; a component added to one awakes when
    // the object is activated.
    trace.clear();
    auto hidden = GameObject::Create("B");
    hidden->SetActive(false);
    auto late = std::make_shared<Recorder>();
    late->trace = &trace;
    late->tag = "b";
    hidden->Attach(late);
    runtime->Step(0.1);
    EXPECT_EQ(trace, (std::vector<std::string>{"a:update"}));
    hidden->SetActive(true);
    runtime->Step(0.1);
    // The first entry is left from the step while B was hidden. Later b:start precedes a:update
    // although A was created first: pending starts run before the frame's updates.
    EXPECT_EQ(trace, (std::vector<std::string>{"a:update", "b:awake", "b:start", "a:update", "b:update"}));
}

// Destroying the parent takes the child and its component along, and their handles read as empty
// before the next Step, even one copied earlier under a base type.
TEST_F(EngineTest, DestroyedObjectsCountAsNoneThroughEveryHandle) {
    auto parent = GameObject::Create("Parent");
    auto child = GameObject::Create("Child");
    child->SetParent(parent, false);
    auto rec = child->AddComponent<Recorder>();
    rec->trace = &trace;
    rec->tag = "c";
    Ref<Component> asBase = rec;
    runtime->Step(0.1);
    GameObject::Destroy(parent);
    EXPECT_FALSE(parent);
    EXPECT_FALSE(child);
    EXPECT_FALSE(rec);
    EXPECT_FALSE(asBase);
    // Going through an empty handle throws instead of reaching the component, so the trace below
    // holds a single update.
    EXPECT_THROW(rec->Update(), MissingReferenceError);
    EXPECT_FALSE(GameObject::Find("Child"));
    runtime->Step(0.1);
    EXPECT_EQ(trace, (std::vector<std::string>{"c:start", "c:update", "c:destroy"}));
    GameObject::Destroy(parent);  // twice is harmless

    auto other = GameObject::Create("Other");
    auto component = other->AddComponent<Recorder>();
    GameObject::Destroy(Ref<Component>(component));
    EXPECT_FALSE(component);
    EXPECT_TRUE(other);
    EXPECT_FALSE(other->GetComponent<Recorder>());
}

// A scene load drops objects whether or not Find can see them: Inactive goes as well as Dropped,
// and the object marked with DontDestroyOnLoad stays.
TEST_F(EngineTest, FindSeesOnlyActiveObjectsAndKeptObjectsSurviveSceneLoads) {
    auto kept = GameObject::Create("Kept");
    auto dropped = GameObject::Create("Dropped");
    auto inactive = GameObject::Create("Inactive");
    inactive->SetActive(false);
    EXPECT_TRUE(GameObject::Find("Kept"));
    EXPECT_FALSE(GameObject::Find("Inactive"));
    GameObject::DontDestroyOnLoad(kept);
    runtime->LoadScene(R"({"scene": "Next", "objects": [{"name": "Fresh"}]})");
    EXPECT_TRUE(kept);
    EXPECT_FALSE(dropped);
    EXPECT_FALSE(inactive);
    EXPECT_TRUE(GameObject::Find("Fresh"));
    EXPECT_EQ(runtime->ActiveScene()->name(), "Next");
}

TEST_F(EngineTest, MessagesFromAnotherThreadArriveOnTheMainThreadAtTheNextFrame) {
    auto object = GameObject::Create("Bridge");
    auto first = object->AddComponent<Listener>();
    auto second = object->AddComponent<Listener>();
    object->AddComponent<Recorder>();  // no handler: untouched
    std::thread sender([this] { runtime->SendEngineMessage("Bridge", "OnResult", "payload"); });
    // Once joined, the message has certainly been sent, so the empty list shows that it waits for
    // the frame, not that the sender was slow.
    sender.join();
    EXPECT_TRUE(first->received.empty());
    runtime->Step(0.1);
    EXPECT_EQ(first->received, std::vector<std::string>{"payload"});
    EXPECT_EQ(second->received, std::vector<std::string>{"payload"});
    EXPECT_EQ(first->thread, std::this_thread::get_id());

    runtime->SendEngineMessage("Nobody", "OnResult", "x");
    runtime->Step(0.1);
    EXPECT_EQ(log->StartingWith("Engine message Nobody.OnResult dropped").size(), 1u);
}

TEST_F(EngineTest, NextFrameAndDelayResumeOnTheEngineClock) {
    std::vector<std::int64_t> frames;
    auto task = AfterFrames(&frames);
    EXPECT_EQ(frames, std::vector<std::int64_t>{0});
    runtime->Step(0.4);
    EXPECT_EQ(frames, (std::vector<std::int64_t>{0, 1}));
    // The delay begins at 0.4 s in frame 1 and is due at 1.4 s. Frames 2 and 3 run at 0.8 s and
    // 1.2 s, too early, so it resumes in frame 4.
    runtime->Step(0.4);
    runtime->Step(0.4);
    EXPECT_FALSE(task.IsCompleted());
    runtime->Step(0.4);  // 1.6 s: one second after the first frame at 0.4
    EXPECT_EQ(frames, (std::vector<std::int64_t>{0, 1, 4}));
    EXPECT_EQ(task.Result(), 5);
}

TEST_F(EngineTest, ForgottenFailureIsLoggedAsUnhandledAndTheLoopGoesOn) {
    // No handle is kept, so the log is where the error has to show up. The second Step then checks
    // that the loop still runs.
    RunAndForget(FailsLater());
    runtime->Step(0.1);
    auto lines = log->StartingWith("Unhandled error: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    EXPECT_NE(lines[0].text.find("std::runtime_error: it went wrong"), std::string::npos);
    runtime->Step(0.1);
    EXPECT_EQ(runtime->FrameCount(), 2);
}

TEST_F(EngineTest, AFailingCallbackOfAnEndedCoroutineIsLoggedAsUnhandledAndTheLoopGoesOn) {
    std::vector<std::int64_t> frames;
    auto task = AfterFrames(&frames);
    int heard = 0;
    // The second callback must still run and read 5: a failing callback neither stops the next one
    // nor turns the finished task into a failed one.
    task.OnCompleted([] { throw std::runtime_error("the shop window's callback failed"); });
    task.OnCompleted([&heard, &task] { heard = task.Result(); });
    for (int i = 0; i < 4; ++i) runtime->Step(0.4);
    ASSERT_TRUE(task.IsCompletedSuccessfully());
    EXPECT_EQ(heard, 5);
    auto lines = log->StartingWith("Unhandled error: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("std::runtime_error: the shop window's callback failed"), std::string::npos);
    runtime->Step(0.1);
    EXPECT_EQ(runtime->FrameCount(), 5);
}

TEST_F(EngineTest, AsynchronousCompletionsRunAtTheNextFrame) {
    Completion<int> source(Platform::Tasks::Continuations::Asynchronous);
    bool resumed = false;
    auto waiter = SetAfter(source.GetTask(), &resumed);
    // Setting the result queues the waiter instead of resuming it inside this call, so resumed
    // stays false until a Step runs the queue.
    source.TrySetResult(1);
    EXPECT_FALSE(resumed);
    runtime->Step(0.1);
    EXPECT_TRUE(resumed);
}

TEST_F(EngineTest, TheShutdownFreesEveryOperationStillWaiting) {
    // Five coroutines hold an Alive: the timer wait, two frame waits, and the waits on posted and
    // kept. The one awaiting asker reports through answered instead, so live is 5 just before the
    // shutdown.
    int live = 0;
    int answered = 0;
    // Waiting on a timer, on the next frame, on posted work, on a completion the loop keeps
    // for another thread, and on a component that ends its run when it goes. None of them
    // has a handle left.
    RunAndForget(WaitsSeconds(&live, 60));
    RunAndForget(WaitsFrames(&live, 100));
    Completion<int> posted(Platform::Tasks::Continuations::Asynchronous);
    RunAndForget(WaitsFor(posted.GetTask(), &live));
    Platform::Tasks::MainLoopCompletion<int> kept;
    RunAndForget(WaitsFor(kept.GetTask(), &live));
    auto asker = GameObject::Create("Asker")->AddComponent<Asker>();
    // The lambda takes what it needs as parameters because these are kept in the coroutine's
    // frame. Captures would stay in the closure, a temporary that is gone after this statement.
    RunAndForget(
        [](Task<int> asked, int* answered) -> Task<void> { *answered = co_await asked; }(asker->Ask(), &answered));
    // Freeing this one starts another wait, which the shutdown frees in turn.
    RunAndForget(WaitsFrames(&live, 100, [&live] { RunAndForget(WaitsSeconds(&live, 1)); }));
    runtime->Step(0.1);
    posted.TrySetResult(1);
    EXPECT_EQ(live, 5);

    runtime.reset();
    // The wait started by a destructor during the shutdown raises live once more, so zero shows
    // that this late arrival was freed too.
    EXPECT_EQ(live, 0);
    EXPECT_EQ(answered, -1);  // the component's disposal ended its run, which resumed
    EXPECT_FALSE(kept.PostResult(2));
}

TEST_F(EngineTest, FocusAndPauseReachEveryAwakeComponent) {
    auto rec = GameObject::Create("A")->AddComponent<Recorder>();
    rec->trace = &trace;
    rec->tag = "a";
    runtime->SetApplicationFocus(false);
    runtime->SetApplicationPause(true);
    runtime->SetApplicationPause(false);
    EXPECT_EQ(trace, (std::vector<std::string>{"a:blur", "a:pause", "a:resume"}));
}

TEST_F(EngineTest, RunQuitsAndHonoursLimitsThenComponentsSeeTheQuitOnceAndTheirDestruction) {
    runtime->targetFrameRate = 20;
    runtime->vSyncCount = 0;
    auto rec = GameObject::Create("Game")->AddComponent<Recorder>();
    // The first frame starts without a wait, which is why five frames make four waits and not
    // five.
    EXPECT_EQ(runtime->Run({.frames = 5}), 5);
    EXPECT_NEAR(runtime->TimeSinceStartup(), 0.2, 1e-9);  // 4 waits of 1/20 s
    // The closure is a temporary, destroyed while the coroutine still waits, so the body must not
    // use a capture after the co_await.
    auto quitter = [&]() -> Task<void> {
        co_await Delay(1.0);
        Application::Quit(3);
    }();
    runtime->Run();
    EXPECT_TRUE(runtime->QuitRequested());
    EXPECT_EQ(runtime->ExitCode(), 3);

    // Set after the runs so that starts and updates stay out of the trace. Of the two quit notices
    // below, one reaches the component.
    rec->trace = &trace;
    rec->tag = "g";
    runtime->NotifyApplicationQuit();
    runtime->NotifyApplicationQuit();
    runtime.reset();
    EXPECT_EQ(trace, (std::vector<std::string>{"g:quit", "g:destroy"}));
}

TEST(EngineRealClock, WorkPostedBetweenFramesRunsBeforeTheNextFrame) {
    Runtime runtime;  // the real clock
    // Two frames a second leave about 500 ms between frames, and the post comes after about 50 ms.
    // The bound of 0.45 s leaves room for a slow machine and still ends before the second frame is
    // due.
    runtime.targetFrameRate = 2;
    runtime.vSyncCount = 0;
    std::int64_t ranInFrame = -1;
    double ranAt = -1;
    std::thread worker([&runtime, &ranInFrame, &ranAt] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        runtime.Post([&runtime, &ranInFrame, &ranAt] {
            ranInFrame = runtime.FrameCount();
            ranAt = runtime.TimeSinceStartup();
        });
    });
    runtime.Run({.frames = 2});
    worker.join();
    EXPECT_EQ(ranInFrame, 1) << "between the first frame and the second, not at the second";
    EXPECT_LT(ranAt, 0.45);
}

// A frame's busy time counts the work posted while the loop waited for it, and not the
// waiting itself.
TEST(EngineRealClock, AFramesBusyTimeCountsWhatRanWhileWaitingForIt) {
    Runtime runtime;
    runtime.targetFrameRate = 5;
    runtime.vSyncCount = 0;
    // Keeps the thread occupied until the steady clock has moved on by length, so the posted work
    // lasts at least 50 ms and busy time has a firm lower bound.
    auto spin = [](std::chrono::milliseconds length) {
        for (auto end = std::chrono::steady_clock::now() + length; std::chrono::steady_clock::now() < end;) {
        }
    };
    std::vector<double> busy;
    runtime.AddFrameObserver([&] { busy.push_back(runtime.LastFrameBusySeconds()); });
    std::thread worker([&runtime, &spin] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        runtime.Post([&spin] { spin(std::chrono::milliseconds(50)); });
    });
    runtime.Run({.frames = 3});
    worker.join();
    // The observer ran three times, each time for the frame before, so the third frame's time has
    // to be read here.
    busy.push_back(runtime.LastFrameBusySeconds());
    ASSERT_EQ(busy.size(), 4u);
    // An observer reads the frame before its own (the first one reads nothing), so busy[i]
    // is the i-th frame's; the posted work ran while the loop waited for the second.
    EXPECT_GE(busy[2], 0.050);
    EXPECT_LT(busy[3], 0.050) << "the wait of 200 ms is not work";
}

TEST(EngineResources, TextResourcesAreFilesOfTheAppsResourceFolder) {
    auto dir = std::filesystem::temp_directory_path() / ("engine-res-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Resources");
    // The stream is a temporary, so the file is closed and its text written out by the end of this
    // statement, before LoadText reads it.
    std::ofstream(dir / "Resources" / "boot_config.json") << "{\"a\":1}";
    Runtime runtime({.clock = std::make_shared<ManualClock>(), .appDir = dir});
    EXPECT_EQ(Resources::LoadText("boot_config"), std::optional<std::string>("{\"a\":1}"));
    EXPECT_EQ(Resources::LoadText("missing"), std::nullopt);
    // This path leads back to the file that exists, so the empty result shows the name being
    // refused, not a missing file.
    EXPECT_EQ(Resources::LoadText("../Resources/boot_config"), std::nullopt);
    std::filesystem::remove_all(dir);
}

TEST(EngineRuntime, OnlyOneRuntimeAtATimeAndDeviceIdIsStable) {
    std::string id;
    {
        Runtime first({.clock = std::make_shared<ManualClock>()});
        // A second Runtime fails while first is in scope; again can be built below because the
        // block's end has destroyed first.
        EXPECT_THROW(Runtime({.clock = std::make_shared<ManualClock>()}), std::logic_error);
        id = SystemInfo::DeviceUniqueIdentifier();
        EXPECT_EQ(id.size(), 32u);
    }
    Runtime again({.clock = std::make_shared<ManualClock>()});
    EXPECT_EQ(SystemInfo::DeviceUniqueIdentifier(), id);
}

TEST(EngineDiagnostics, DescribesKindMessageAndTheTraceOnlyOfAnErrorThatCarriesOne) {
    auto d = Describe(std::make_exception_ptr(TracedError("bad thing")));
    EXPECT_EQ(d.kind, "Platform::Engine::TracedError");
    EXPECT_EQ(d.message, "bad thing");
    EXPECT_FALSE(d.trace.empty());
    // An rfind limited to position 0 is a starts-with test. The trace lines after the first "at"
    // differ between builds, so they are not compared.
    EXPECT_EQ(d.FullText().rfind("Platform::Engine::TracedError: bad thing\n  at ", 0), 0u);

    // Where these are described says nothing about where they were raised: one line each.
    auto plain = Describe(std::make_exception_ptr(std::runtime_error("connection refused")));
    EXPECT_EQ(plain.trace, "");
    EXPECT_EQ(plain.FullText(), "std::runtime_error: connection refused");
    auto foreign = Describe(std::make_exception_ptr(42));
    EXPECT_EQ(foreign.trace, "");
    EXPECT_EQ(foreign.FullText(), "int: an error that is not a standard exception");
}

namespace {
// Fails both in its message handler and in Update. The counter goes up before the throw, so failed
// updates are counted too.
struct Throws : Component {
    int updates = 0;
    Throws() {
        HandleMessage("Boom", [](const std::string&) { throw std::runtime_error("handler failed"); });
    }
    void Update() override {
        ++updates;
        throw std::runtime_error("update failed");
    }
};
}  // namespace

TEST_F(EngineTest, FailuresOfComponentsAndHandlersAreLoggedAndTheFrameGoesOn) {
    std::vector<std::string> localTrace;
    auto object = GameObject::Create("Bridge");
    auto thrower = object->AddComponent<Throws>();
    // Shares an object with the thrower, so its delivery shows that a failed message does not hold
    // up the next one.
    auto listener = object->AddComponent<Listener>();
    auto rec = GameObject::Create("Other")->AddComponent<Recorder>();
    rec->trace = &trace;
    rec->tag = "r";
    runtime->Post([] { throw std::logic_error("posted work failed"); });
    runtime->SendEngineMessage("Bridge", "Boom", "");
    runtime->SendEngineMessage("Bridge", "OnResult", "still delivered");
    runtime->Step(0.1);
    runtime->Step(0.1);
    // A component that threw is not switched off: it is updated again in the second frame.
    EXPECT_EQ(thrower->updates, 2);
    EXPECT_EQ(trace, (std::vector<std::string>{"r:start", "r:update", "r:update"}));
    EXPECT_EQ(listener->received, std::vector<std::string>{"still delivered"});
    auto unhandled = log->StartingWith("Unhandled error: ");
    // One failure from the posted work, one from the Boom handler and one Update failure in each
    // of two frames: 1 + 1 + 2 = 4.
    ASSERT_EQ(unhandled.size(), 4u);
    EXPECT_EQ(unhandled[0].text, "Unhandled error: std::logic_error: posted work failed");
    EXPECT_EQ(unhandled[1].text, "Unhandled error: std::runtime_error: handler failed");
    EXPECT_EQ(unhandled[2].text, "Unhandled error: std::runtime_error: update failed");
}
