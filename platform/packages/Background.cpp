#include "platform/packages/Background.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform::Packages::Detail {
namespace {

// Set once the pool has been destroyed at the end of the program: the HTTP client, which
// may outlive it, can still end transfers whose outcomes would come here. Constant
// initialised and trivially destroyed, so it can be read then.
std::atomic<bool> poolGone{false};

class Pool {
public:
    void Submit(std::function<void()> job, Urgency urgency) {
        std::lock_guard lock(mutex_);
        // Handed over while the pool stops: dropped with the queued jobs (threads started
        // now would end at once and keep the pool from starting again).
        if (stopping_) return;
        if (threads_.empty()) Start();
        (urgency == Urgency::Prompt ? prompt_ : jobs_).push_back(std::move(job));
        wake_.notify_one();
    }

    void Stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
            prompt_.clear();
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (auto& thread : threads) thread.join();
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }

    ~Pool() {
        poolGone.store(true);
        Stop();
    }

private:
    void Start() {
        // Hashing is the heaviest job: a few threads keep up with any network.
        unsigned count = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
    }

    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty() || !prompt_.empty(); });
                if (stopping_) return;
                auto& from = prompt_.empty() ? jobs_ : prompt_;
                job = std::move(from.front());
                from.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> prompt_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

void SubmitBackground(std::function<void()> job, Urgency urgency) {
    if (poolGone.load()) return;
    ThePool().Submit(std::move(job), urgency);
}

void StopBackground() { ThePool().Stop(); }

void ForkJoin(std::vector<std::function<void()>> parts) {
    struct Join {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::function<void()>> parts;
        std::vector<std::atomic<bool>> taken;
        std::size_t left;
        std::exception_ptr failure;
        explicit Join(std::vector<std::function<void()>> p)
            : parts(std::move(p)), taken(parts.size()), left(parts.size()) {}
        void Run(std::size_t i) {
            if (taken[i].exchange(true)) return;
            std::exception_ptr failed;
            try {
                parts[i]();
            } catch (...) {
                failed = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (failed && !failure) failure = failed;
            if (--left == 0) done.notify_all();
        }
    };
    if (parts.empty()) return;
    auto join = std::make_shared<Join>(std::move(parts));
    for (std::size_t i = 1; i < join->parts.size(); ++i) {
        SubmitBackground([join, i] { join->Run(i); }, Urgency::Prompt);
    }
    for (std::size_t i = 0; i < join->parts.size(); ++i) join->Run(i);
    std::unique_lock lock(join->mutex);
    join->done.wait(lock, [&join] { return join->left == 0; });
    if (join->failure) std::rethrow_exception(join->failure);
}

}  // namespace Platform::Packages::Detail
