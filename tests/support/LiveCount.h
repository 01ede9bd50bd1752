#pragma once
// Counts coroutine frames alive: a local of the frame adds one while it exists, and its
// destructor, which runs whether the frame ends or is freed where it waits, takes it back.

namespace TestSupport {

class LiveCount {
public:
    explicit LiveCount(int* live) : live_(live) { ++*live_; }
    ~LiveCount() { --*live_; }
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;

private:
    int* live_;
};

}  // namespace TestSupport
