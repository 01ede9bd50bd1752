#pragma once
// Awaitable tasks on the main thread.
//
// Semantics, stated once because every asynchronous part of the shell leans on them:
//
// * Task<T> is a shared handle to the outcome of one operation: a value (nothing for
//   Task<void>) or a failure (an exception). Copies share the same outcome.
// * Coroutines returning Task<T> start eagerly: the body runs inside the call until its
//   first suspension, so an operation that never suspends returns a finished task.
// * Any number of awaiters may await the same task. Awaiting a finished task continues at
//   once, without suspending. Every awaiter resumes with the same outcome; a failure is
//   rethrown in each of them.
// * Where continuations run: when a coroutine task finishes, its awaiters resume inline,
//   in the order they started awaiting, inside the code that finished it. A Completion<T>
//   decides for the tasks it completes: `Inline` resumes awaiters inside TrySetResult /
//   TrySetException; `Asynchronous` always posts them to the main loop (see Scheduler),
//   so the completing call returns before any of them runs. A MainLoopCompletion<T>
//   always completes from the main loop.
// * Callbacks given to OnCompleted are outside code (the game's, often): one that throws
//   has its failure reported as unhandled (Scheduler::ReportUnhandled, the engine's log)
//   and nowhere else. It never reaches the code that completed the task, never fails the
//   task or an awaiter, and every other awaiter and callback still hears of the outcome,
//   in order; the main loop goes on. A failure of the operation itself is the task's
//   outcome, rethrown where it is awaited or its Result asked for.
//
// * Ownership: a started operation runs to its end. Its frame is kept alive by what it is
//   suspended on (a task or completion, a timer, a next-frame wait, an HTTP transfer, a
//   background job: whatever holds the continuation that resumes it) as well as by its
//   handles. Dropping handles never cancels anything: a checkout, a sign-in or a download
//   called as a statement sends all its requests and runs all its callbacks. Cancelling
//   is always an explicit call of the thing that runs the operation (Clear, Cancel, a
//   component's disposal, the engine's shutdown).
// * A frame is freed once it has ended and no handle remains, or when what it waits on
//   goes away without ever resuming it, whatever handles remain. Then the frame is
//   destroyed where it stands: its locals' destructors run, it never resumes, and
//   whatever awaits it is freed the same way in turn; a task whose operation was freed
//   so never completes, and continuations given to OnCompleted are dropped unrun. What
//   waits on a Completion<T> goes when the last copy of that Completion goes without
//   completing it (nobody can complete it any more); what waits on a timer, the next
//   frame or posted work goes when the main loop drops them (the engine's shutdown), and
//   what waits on a MainLoopCompletion<T> when the main loop's installation ends first.
// * What a caller must not do: reference counting cannot see a cycle. A frame must never
//   hold, while it waits, the Completion that is to resume it: neither as a local (make
//   it in a scope of its own, hand it to whoever completes it, keep only its task) nor
//   through an object the frame holds (a shared_ptr to an object that keeps the
//   Completion in a field, such as a component's coroutine holding Self() while it awaits
//   a completion of that component). Such a frame and everything it holds leak when the
//   other holders let go without completing. An object that keeps completions in fields
//   and may be awaited by its own holders completes them, or lets them go, when it is
//   disposed, cleared or cancelled; a runner that completes an object's operation keeps
//   the Completion itself and leaves the object only a weak reference to it.
// * Awaitables other than the task layer's and the engine's hold no reference to the
//   frame: a frame suspended on one (std::suspend_always, say) lives only as long as its
//   own handles.
// * Threads: completions may be completed from any thread, but the last copy of a
//   Completion<T> must be let go on the main thread (letting it go may free frames); a
//   worker thread that completes a task later uses a MainLoopCompletion<T>, which the
//   main loop keeps. Everything else belongs to the main thread.

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Platform::Tasks {

enum class Continuations;
namespace Detail {
class StateBase;
}

// Where asynchronous continuations go. The engine's main loop installs itself; without
// one, posted work runs at once on the posting thread.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual void Post(std::function<void()> work) = 0;
    // Called with the failure of an operation handed to Forget, and with that of a
    // callback given to Task::OnCompleted.
    virtual void ReportUnhandled(std::exception_ptr failure) = 0;

    // Install waits for posts in progress on other threads, so once a scheduler has been
    // replaced or removed, no thread is still inside its Post. The end of an installation
    // lets go of what was kept for it (ReleaseKept), on the calling thread.
    static void Install(Scheduler* scheduler);
    static Scheduler* Current();
    static void PostToMain(std::function<void()> work);

    // Each installation of a scheduler has its own id; 0 while none is installed.
    static std::uint64_t InstalledId();
    // Posts `work` to the scheduler of that installation if it is still the installed one;
    // otherwise drops `work` and returns false. Worker threads deliver results this way:
    // a result meant for one main loop never reaches a later one, and never runs on the
    // worker thread once its main loop has gone.
    static bool TryPostTo(std::uint64_t installedId, std::function<void()> work);

    // Lets `task` run on without a handle (it would anyway) and reports its failure, if
    // any, as unhandled once it has ended.
    template <class TaskT>
    static void Forget(TaskT task);

    // Main thread: lets go of every completion kept for the current installation (see
    // MainLoopCompletion), which frees whatever awaits them without resuming it. True when
    // there was one. The engine calls it while it shuts down.
    static bool ReleaseKept();

private:
    template <class>
    friend class MainLoopCompletion;
    friend class Detail::StateBase;
    // To the installed scheduler's ReportUnhandled; to standard error without one.
    static void ReportFailure(std::exception_ptr failure);
    struct KeptKey {
        std::uint64_t installation = 0;
        std::uint64_t key = 0;
    };
    // Main thread: keeps `completion` for the current installation; a zero key when none
    // is installed (then nothing is kept).
    static KeptKey Keep(std::shared_ptr<void> completion);
    // Main thread: takes a kept completion back out; none when it is no longer kept.
    static std::shared_ptr<void> TakeKept(std::uint64_t key);
};

// Thrown when the outcome of an empty (default-constructed) task is asked for.
class InvalidTaskError : public std::logic_error {
public:
    InvalidTaskError() : std::logic_error("the task handle is empty") {}
};

enum class Continuations { Inline, Asynchronous };

template <class T>
class Task;
template <class T>
class Completion;

namespace Detail {

struct Unit {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

class StateBase : public std::enable_shared_from_this<StateBase> {
public:
    explicit StateBase(Continuations mode) : mode_(mode) {}
    virtual ~StateBase() {
        // A frame suspended on something that holds no continuation of ours.
        if (frame_) {
            auto frame = std::exchange(frame_, nullptr);
            frame.destroy();
        }
    }
    StateBase(const StateBase&) = delete;
    StateBase& operator=(const StateBase&) = delete;

    bool IsDone() const { return done_.load(std::memory_order_acquire); }
    bool IsFailed() const { return IsDone() && failure_ != nullptr; }
    std::exception_ptr Failure() const { return IsDone() ? failure_ : nullptr; }

    // Runs `continuation` once the outcome is known: now, when it already is. Dropped
    // unrun (now, or when that happens) once nothing can complete this state any more.
    void OnDone(std::function<void()> continuation) {
        {
            std::lock_guard lock(mutex_);
            if (!done_.load(std::memory_order_relaxed)) {
                // Once abandoned, `continuation` goes at the end of this call, outside the
                // lock: letting it go may free a frame.
                if (!abandoned_) continuations_.push_back(std::move(continuation));
                return;
            }
        }
        continuation();
    }

    // Nothing will ever complete this state: its awaiters are let go without running,
    // which frees the frames among them. Does nothing once an outcome is being published.
    void Abandon() {
        std::vector<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            if (publishing_) return;
            publishing_ = true;
            abandoned_ = true;
            dropped.swap(continuations_);
        }
        // Let go outside the lock: a freed frame's locals may touch this state again.
        dropped.clear();
    }

    void AttachFrame(std::coroutine_handle<> frame) { frame_ = frame; }
    // The frame has finished and is about to destroy itself: it is no longer ours.
    void DetachFrame() { frame_ = nullptr; }
    bool HoldsFrame(std::coroutine_handle<> frame) const { return frame_ && frame_ == frame; }
    // What `frame` waited on went away without resuming it: the frame is destroyed where
    // it stands, and so is whatever waits on it in turn.
    void AbandonFrame(std::coroutine_handle<> frame) {
        if (!HoldsFrame(frame)) return;
        frame_ = nullptr;
        frame.destroy();
        Abandon();
    }

protected:
    // Publishes the outcome; false when it was already set (the "try" rule).
    bool BeginPublish() {
        std::lock_guard lock(mutex_);
        if (publishing_) return false;
        publishing_ = true;
        return true;
    }
    void FinishPublish(std::exception_ptr failure) {
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex_);
            failure_ = std::move(failure);
            done_.store(true, std::memory_order_release);
            ready.swap(continuations_);
        }
        if (ready.empty()) return;
        // Keep the state alive while its awaiters run, and until the posted ones have run:
        // one of them may drop the last handle, and a callback may be handed the task.
        auto keep = shared_from_this();
        if (mode_ == Continuations::Asynchronous) {
            for (auto& c : ready) Scheduler::PostToMain([keep, c = std::move(c)] { c(); });
            return;
        }
        // Callbacks guard themselves (Task::OnCompleted) and resuming a frame cannot
        // throw; should anything else still throw, the others are told all the same, and
        // nothing escapes into the code that completed the task (a coroutine's final
        // step cannot let anything through).
        for (auto& c : ready) RunReporting(c);
        ready.clear();
    }

public:
    // Runs `work`; a failure of it is reported as unhandled and goes no further.
    template <class F>
    static void RunReporting(F& work) noexcept {
        try {
            work();
        } catch (...) {
            Scheduler::ReportFailure(std::current_exception());
        }
    }

private:
    mutable std::mutex mutex_;
    std::atomic<bool> done_{false};
    bool publishing_ = false;
    bool abandoned_ = false;
    std::exception_ptr failure_;
    std::vector<std::function<void()>> continuations_;
    std::coroutine_handle<> frame_;
    Continuations mode_;
};

template <class T>
class State final : public StateBase {
public:
    using StateBase::StateBase;

    template <class... A>
    bool TrySetValue(A&&... args) {
        if (!BeginPublish()) return false;
        value_.emplace(std::forward<A>(args)...);
        FinishPublish(nullptr);
        return true;
    }
    bool TrySetFailure(std::exception_ptr failure) {
        if (!failure) failure = std::make_exception_ptr(std::invalid_argument("empty failure"));
        if (!BeginPublish()) return false;
        FinishPublish(std::move(failure));
        return true;
    }
    // Only after IsDone(): the value, or the failure rethrown.
    const Stored<T>& Get() const {
        if (auto failure = Failure()) std::rethrow_exception(failure);
        return *value_;
    }

private:
    std::optional<Stored<T>> value_;
};

// The continuation that resumes one suspended frame. It owns the frame (through the
// frame's state) for as long as it exists: whatever holds it keeps the frame alive. Run
// once, it resumes the frame; let go without having run, it destroys the frame.
class Wake {
public:
    Wake(std::shared_ptr<StateBase> owner, std::coroutine_handle<> frame) : owner_(std::move(owner)), frame_(frame) {}
    ~Wake() {
        if (!fired_) owner_->AbandonFrame(frame_);
    }
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    void Fire() {
        if (fired_) return;
        fired_ = true;
        // The owner stays alive while the frame runs: it may end and drop its last handle.
        if (owner_->HoldsFrame(frame_)) frame_.resume();
    }

private:
    std::shared_ptr<StateBase> owner_;
    std::coroutine_handle<> frame_;
    bool fired_ = false;
};

template <class P>
std::function<void()> MakeResume(std::coroutine_handle<P> frame) {
    auto wake = std::make_shared<Wake>(frame.promise().Owner(), frame);
    return [wake] { wake->Fire(); };
}

template <class T>
class PromiseBase {
public:
    Task<T> get_return_object();
    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        void await_suspend(std::coroutine_handle<P> frame) noexcept {
            // The outcome is already stored; the frame has nothing left to do, so it goes
            // first, then the awaiters hear of the outcome.
            auto& promise = frame.promise();
            State<T>* state = promise.state_;
            auto keep = std::static_pointer_cast<State<T>>(state->shared_from_this());
            state->DetachFrame();
            auto outcome = std::move(promise.outcome_);
            frame.destroy();
            if (outcome.index() == 2) {
                keep->TrySetFailure(std::get<2>(std::move(outcome)));
            } else if (outcome.index() == 1) {
                keep->TrySetValue(std::get<1>(std::move(outcome)));
            } else {
                keep->TrySetFailure(std::make_exception_ptr(std::logic_error("coroutine ended without a result")));
            }
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() { outcome_.template emplace<2>(std::current_exception()); }

    std::shared_ptr<StateBase> Owner() const { return state_->shared_from_this(); }

protected:
    State<T>* state_ = nullptr;
    std::variant<std::monostate, Stored<T>, std::exception_ptr> outcome_;
};

template <class T>
class Promise : public PromiseBase<T> {
public:
    template <class V>
    void return_value(V&& value) {
        this->outcome_.template emplace<1>(std::forward<V>(value));
    }
};

template <>
class Promise<void> : public PromiseBase<void> {
public:
    void return_void() { this->outcome_.template emplace<1>(Unit{}); }
};

}  // namespace Detail

template <class T>
class Task {
public:
    using promise_type = Detail::Promise<T>;
    using ValueType = T;

    Task() = default;

    static Task FromResult(Detail::Stored<T> value) requires(!std::is_void_v<T>) {
        auto state = std::make_shared<Detail::State<T>>(Continuations::Inline);
        state->TrySetValue(std::move(value));
        return Task(std::move(state));
    }
    static Task CompletedTask() requires(std::is_void_v<T>) {
        auto state = std::make_shared<Detail::State<T>>(Continuations::Inline);
        state->TrySetValue();
        return Task(std::move(state));
    }
    static Task FromException(std::exception_ptr failure) {
        auto state = std::make_shared<Detail::State<T>>(Continuations::Inline);
        state->TrySetFailure(std::move(failure));
        return Task(std::move(state));
    }
    template <class E>
    static Task FromError(E error) {
        return FromException(std::make_exception_ptr(std::move(error)));
    }

    bool Valid() const { return state_ != nullptr; }
    explicit operator bool() const { return Valid(); }
    bool IsCompleted() const { return Checked().IsDone(); }
    bool IsFaulted() const { return Checked().IsFailed(); }
    bool IsCompletedSuccessfully() const { return IsCompleted() && !IsFaulted(); }
    std::exception_ptr Exception() const { return Checked().Failure(); }

    // The value of a finished task; rethrows its failure. Undefined before it finished:
    // throws std::logic_error then.
    decltype(auto) Result() const {
        if (!IsCompleted()) throw std::logic_error("the task has not finished");
        if constexpr (std::is_void_v<T>) {
            (void)Checked().Get();
        } else {
            return Checked().Get();
        }
    }

    // Calls `continuation` once the task has ended: at once when it has; never when its
    // operation is freed without ending. A failure thrown by it is reported as unhandled
    // (see Callbacks above).
    void OnCompleted(std::function<void()> continuation) const {
        Checked().OnDone([continuation = std::move(continuation)] { Detail::StateBase::RunReporting(continuation); });
    }
    // The same, handing the continuation the ended task: it can read the outcome without
    // holding a handle of its own, which would keep the task (and a frame that lives by
    // its handles) alive for as long as the task is pending.
    void OnCompleted(std::function<void(const Task&)> continuation) const {
        std::weak_ptr<Detail::State<T>> weak = StateOrThrow();
        Checked().OnDone([weak, continuation = std::move(continuation)] {
            // Whoever runs an ended task's continuations keeps its state alive meanwhile.
            auto state = weak.lock();
            if (!state) return;
            const Task ended(std::move(state));
            auto call = [&] { continuation(ended); };
            Detail::StateBase::RunReporting(call);
        });
    }

    bool SameAs(const Task& other) const { return state_ == other.state_; }

    struct Awaiter {
        std::shared_ptr<Detail::State<T>> state;
        bool await_ready() const noexcept { return state->IsDone(); }
        template <class P>
        void await_suspend(std::coroutine_handle<P> awaiting) {
            // The awaiting frame may be freed inside OnDone (the task can no longer end),
            // and this awaiter with it: nothing of it is touched afterwards.
            auto awaited = state;
            awaited->OnDone(Detail::MakeResume(awaiting));
        }
        decltype(auto) await_resume() const {
            if constexpr (std::is_void_v<T>) {
                (void)state->Get();
            } else {
                return T(state->Get());
            }
        }
    };
    Awaiter operator co_await() const { return Awaiter{StateOrThrow()}; }

private:
    template <class>
    friend class Completion;
    template <class>
    friend class Detail::PromiseBase;
    friend class Scheduler;

    explicit Task(std::shared_ptr<Detail::State<T>> state) : state_(std::move(state)) {}
    Detail::State<T>& Checked() const {
        if (!state_) throw InvalidTaskError();
        return *state_;
    }
    std::shared_ptr<Detail::State<T>> StateOrThrow() const {
        if (!state_) throw InvalidTaskError();
        return state_;
    }

    std::shared_ptr<Detail::State<T>> state_;
};

namespace Detail {

template <class T>
Task<T> PromiseBase<T>::get_return_object() {
    auto state = std::make_shared<State<T>>(Continuations::Inline);
    state_ = state.get();
    state->AttachFrame(std::coroutine_handle<Promise<T>>::from_promise(static_cast<Promise<T>&>(*this)));
    return Task<T>(std::move(state));
}

// What every copy of one Completion shares: when the last copy goes, nothing can complete
// the task any more.
template <class T>
struct Producer {
    explicit Producer(Continuations mode) : state(std::make_shared<State<T>>(mode)) {}
    ~Producer() { state->Abandon(); }
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    std::shared_ptr<State<T>> state;
};

}  // namespace Detail

// Completes a task from outside the task. Copies share the same task. Letting the last
// copy go without completing it frees whatever awaits the task (see Ownership above).
template <class T>
class Completion {
public:
    explicit Completion(Continuations mode = Continuations::Inline)
        : producer_(std::make_shared<Detail::Producer<T>>(mode)) {}

    Task<T> GetTask() const { return Task<T>(producer_->state); }

    template <class... A>
    bool TrySetResult(A&&... value) {
        return producer_->state->TrySetValue(std::forward<A>(value)...);
    }
    bool TrySetException(std::exception_ptr failure) { return producer_->state->TrySetFailure(std::move(failure)); }
    template <class E>
    bool TrySetError(E error) {
        return TrySetException(std::make_exception_ptr(std::move(error)));
    }
    bool IsCompleted() const { return producer_->state->IsDone(); }

private:
    std::shared_ptr<Detail::Producer<T>> producer_;
};

// A completion that the installed main loop keeps for a platform layer which completes
// it later, usually from another thread (an HTTP transfer, a background job): what awaits
// its task stays alive while it is kept. It is kept until it is completed, or until the
// installation it was made under ends (the engine's shutdown), which frees whatever
// awaits it without resuming it. Its task always completes from the main loop: Post*
// hands the outcome over from any thread; TrySet* completes at once and belongs to the
// main thread. Copies share the same completion; they are plain data and may be let go on
// any thread. Made on the main thread; without an installed main loop nothing is kept and
// the task never completes.
template <class T>
class MainLoopCompletion {
public:
    MainLoopCompletion() {
        auto completion = std::make_shared<Completion<T>>(Continuations::Inline);
        task_ = completion->GetTask();
        kept_ = Scheduler::Keep(std::move(completion));
    }

    // Main thread.
    Task<T> GetTask() const { return task_; }

    // Main thread: completes the task at once; false when it is no longer kept.
    template <class... A>
    bool TrySetResult(A&&... value) const {
        auto completion = Take();
        return completion && completion->TrySetResult(std::forward<A>(value)...);
    }
    bool TrySetException(std::exception_ptr failure) const {
        auto completion = Take();
        return completion && completion->TrySetException(std::move(failure));
    }
    template <class E>
    bool TrySetError(E error) const {
        return TrySetException(std::make_exception_ptr(std::move(error)));
    }

    // Any thread: hands the outcome to the main loop the completion was made under, where
    // it completes the task unless that was completed first. False when that main loop
    // has gone.
    template <class... A>
    bool PostResult(A&&... value) const {
        auto stored = std::make_shared<Detail::Stored<T>>(std::forward<A>(value)...);
        return Scheduler::TryPostTo(kept_.installation, [self = *this, stored]() {
            if constexpr (std::is_void_v<T>) {
                self.TrySetResult();
            } else {
                self.TrySetResult(std::move(*stored));
            }
        });
    }
    bool PostException(std::exception_ptr failure) const {
        return Scheduler::TryPostTo(kept_.installation, [self = *this, failure] { self.TrySetException(failure); });
    }

private:
    std::shared_ptr<Completion<T>> Take() const {
        return std::static_pointer_cast<Completion<T>>(Scheduler::TakeKept(kept_.key));
    }

    Task<T> task_;
    Scheduler::KeptKey kept_;
};

template <class TaskT>
void Scheduler::Forget(TaskT task) {
    if (!task.Valid()) return;
    // The state holds this report among its own continuations: the two go together, once
    // the operation has ended or has been freed without ending.
    auto state = task.state_;
    state->OnDone([state] {
        if (auto failure = state->Failure()) ReportFailure(failure);
    });
}

}  // namespace Platform::Tasks
