#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace Tessaforge {

class NativeTolvexTcpLogin;

// An event without arguments that any number of handlers can listen to.
// Adding and removing a handler is safe from any thread; only the login that
// owns the event raises it, on the main thread. Handlers run in the order
// they were added, on a snapshot taken when the event is raised, so a handler
// may add or remove handlers (its own included) while it runs. A handler that
// throws is skipped: a listener's fault must never stop the login's run.
class NativeLoginEvent {
public:
    using Handler = std::function<void()>;
    // Names one added handler for Remove; 0 names none.
    using Token = std::uint64_t;

    NativeLoginEvent() = default;
    NativeLoginEvent(const NativeLoginEvent&) = delete;
    NativeLoginEvent& operator=(const NativeLoginEvent&) = delete;

    // Adds a handler; an empty one is not added and gives 0.
    Token Add(Handler handler);
    // Removes the handler `token` names; unknown tokens are ignored.
    void Remove(Token token);
    bool HasHandlers() const;

private:
    friend class NativeTolvexTcpLogin;
    void Raise();

    mutable std::mutex mutex_;
    std::vector<std::pair<Token, Handler>> handlers_;
    Token next_ = 1;
};

}  // namespace Tessaforge
