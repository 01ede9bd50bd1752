#pragma once
// An event without arguments that the game code listens to on a bridge component.
//
// Subscribing and unsubscribing never take a lock: the handler list is an immutable
// snapshot that each change replaces by compare-and-swap, so a subscriber on another
// thread never waits for the main thread and a raise never sees a half-changed list.
// Only the component that owns the event raises it, on the main thread, over the
// snapshot current when the raise starts, in subscription order. A handler that throws
// ends the raise and its failure reaches the component, which decides what to do with it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Quilar::Harrowmoss::Static {

class QuilarNativeTolvexBridge;

class BridgeEvent final {
public:
    using Handler = std::function<void()>;
    // Names one subscription for Remove; 0 names none.
    using Token = std::uint64_t;

    BridgeEvent() = default;
    BridgeEvent(const BridgeEvent&) = delete;
    BridgeEvent& operator=(const BridgeEvent&) = delete;

    // Subscribes a handler; an empty one is not added and gives 0.
    Token Add(Handler handler);
    // Unsubscribes the handler `token` names; unknown tokens are ignored.
    void Remove(Token token);
    bool HasHandlers() const;

private:
    friend class QuilarNativeTolvexBridge;

    struct Entry {
        Token token;
        Handler handler;
    };
    using List = std::vector<Entry>;

    void Raise() const;

    std::atomic<std::shared_ptr<const List>> handlers_{std::make_shared<const List>()};
    std::atomic<Token> next_{1};
};

}  // namespace Quilar::Harrowmoss::Static
