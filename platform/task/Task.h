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
//   so the completing call returns before any of them runs.
// * Ownership: an operation lives as long as a handle to it, or an awaiter of it, exists.
//   Dropping the last handle of a pending coroutine destroys its frame (its locals are
//   destroyed, it never resumes). An operation that must run on without being awaited is
//   handed to Scheduler::Forget, which keeps it until it ends.
// * Completions may be completed from any thread; everything else belongs to the main
//   thread.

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

// Where asynchronous continuations and forgotten operations go. The engine's main loop
// installs itself; without one, posted work runs at once on the posting thread.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual void Post(std::function<void()> work) = 0;
    // Called with the failure of an operation handed to Forget.
    virtual void ReportUnhandled(std::exception_ptr failure) = 0;

    // Install waits for posts in progress on other threads, so once a scheduler has been
    // replaced or removed, no thread is still inside its Post.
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

    // Keeps `task` alive until it ends; its failure, if any, is reported as unhandled.
    template <class TaskT>
    static void Forget(TaskT task);

    // Drops every forgotten operation that has not ended (program shutdown).
    static void DropForgotten();

private:
    static void KeepUntilDone(std::shared_ptr<Detail::StateBase> keep,
                              const std::function<void(std::function<void()>)>& subscribe);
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

    // Runs `continuation` once the outcome is known: now, when it already is.
    void OnDone(std::function<void()> continuation) {
        {
            std::lock_guard lock(mutex_);
            if (!done_.load(std::memory_order_relaxed)) {
                continuations_.push_back(std::move(continuation));
                return;
            }
        }
        continuation();
    }

    void AttachFrame(std::coroutine_handle<> frame) { frame_ = frame; }
    // The frame has finished and is about to destroy itself: it is no longer ours.
    void DetachFrame() { frame_ = nullptr; }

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
        if (mode_ == Continuations::Asynchronous) {
            for (auto& c : ready) Scheduler::PostToMain(std::move(c));
            return;
        }
        // Keep the state alive while its awaiters run: one of them may drop the last handle.
        auto keep = shared_from_this();
        for (auto& c : ready) c();
    }

private:
    mutable std::mutex mutex_;
    std::atomic<bool> done_{false};
    bool publishing_ = false;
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

// A suspended frame is resumed only while its task's state lives: the awaited side keeps
// a weak reference, so dropping the last handle of a waiting operation really frees it,
// and the strong reference taken for the resume keeps the frame alive while it runs.
template <class P>
std::function<void()> MakeResume(std::coroutine_handle<P> frame) {
    return [owner = frame.promise().Owner(), frame] {
        if (auto alive = owner.lock()) frame.resume();
    };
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

    std::weak_ptr<StateBase> Owner() const { return state_->weak_from_this(); }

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

    // Calls `continuation` (no arguments) once the task has ended: at once when it has.
    void OnCompleted(std::function<void()> continuation) const { Checked().OnDone(std::move(continuation)); }

    bool SameAs(const Task& other) const { return state_ == other.state_; }

    struct Awaiter {
        std::shared_ptr<Detail::State<T>> state;
        bool await_ready() const noexcept { return state->IsDone(); }
        template <class P>
        void await_suspend(std::coroutine_handle<P> awaiting) {
            state->OnDone(Detail::MakeResume(awaiting));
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

}  // namespace Detail

// Completes a task from outside the task. Copies share the same task.
template <class T>
class Completion {
public:
    explicit Completion(Continuations mode = Continuations::Inline)
        : state_(std::make_shared<Detail::State<T>>(mode)) {}

    Task<T> GetTask() const { return Task<T>(state_); }

    template <class... A>
    bool TrySetResult(A&&... value) {
        return state_->TrySetValue(std::forward<A>(value)...);
    }
    bool TrySetException(std::exception_ptr failure) { return state_->TrySetFailure(std::move(failure)); }
    template <class E>
    bool TrySetError(E error) {
        return TrySetException(std::make_exception_ptr(std::move(error)));
    }
    bool IsCompleted() const { return state_->IsDone(); }

private:
    std::shared_ptr<Detail::State<T>> state_;
};

template <class TaskT>
void Scheduler::Forget(TaskT task) {
    if (!task.Valid()) return;
    auto state = task.state_;
    KeepUntilDone(state, [state](std::function<void()> done) { state->OnDone(std::move(done)); });
}

}  // namespace Platform::Tasks
