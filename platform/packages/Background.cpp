#include "platform/packages/Background.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>


namespace Platform::Packages::Detail {
namespace {

class Pool {
public:
    void Submit(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        if (threads_.empty()) Start();
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

    void Stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (auto& thread : threads) thread.join();
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }

    ~Pool() { Stop(); }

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
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

void SubmitBackground(std::function<void()> job) { ThePool().Submit(std::move(job)); }

void StopBackground() { ThePool().Stop(); }

}  // namespace Platform::Packages::Detail
