/*
 * Adding and removing both copy the current list, change the copy and publish it, starting over
 * from the newer list when another thread published first; raising walks one loaded list.
 */
#include "native_bridge/components/BridgeEvent.h"

#include <utility>

namespace Quilar::Harrowmoss::Static {

BridgeEvent::Token BridgeEvent::Add(Handler handler) {
    if (!handler) return 0;
    const Token token = next_.fetch_add(1, std::memory_order_relaxed);
    auto current = handlers_.load();
    std::shared_ptr<const List> next;
    do {
        auto copy = std::make_shared<List>(*current);
        // The handler is copied, not moved, because a failed exchange reloads current and runs
        // this body again with the same handler.
        copy->push_back({token, handler});
        next = std::move(copy);
    } while (!handlers_.compare_exchange_weak(current, next));
    return token;
}

void BridgeEvent::Remove(Token token) {
    if (token == 0) return;
    auto current = handlers_.load();
    std::shared_ptr<const List> next;
    do {
        auto copy = std::make_shared<List>();
        for (const auto& entry : *current) {
            if (entry.token != token) copy->push_back(entry);
        }
        if (copy->size() == current->size()) return;  // not subscribed (any more)
        next = std::move(copy);
    } while (!handlers_.compare_exchange_weak(current, next));
}

bool BridgeEvent::HasHandlers() const { return !handlers_.load()->empty(); }

// A handler removed by an earlier one during the same raise still runs; one added meanwhile waits
// for the next raise.
void BridgeEvent::Raise() const {
    // The snapshot keeps every handler alive while it runs, even one that unsubscribes.
    const auto snapshot = handlers_.load();
    for (const auto& entry : *snapshot) entry.handler();
}

}  // namespace Quilar::Harrowmoss::Static
