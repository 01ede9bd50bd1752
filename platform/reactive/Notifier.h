#pragma once
// The subscriber list behind every change notification of the reactive layer.
//
// Raising calls the handlers in subscription order on the caller's thread. The set of
// handlers is fixed when a notification starts: a handler subscribed from inside a
// handler hears only later notifications, and one unsubscribed from inside a handler
// is not called again, not even later in the same notification. A handler's exception
// ends the notification and reaches the code that made the change.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Platform::Reactive {

using SubscriptionId = std::uint64_t;

template <class... Args>
class Notifier {
public:
    using Handler = std::function<void(Args...)>;

    // Throws std::invalid_argument for an empty handler.
    SubscriptionId Subscribe(Handler handler) {
        if (!handler) throw std::invalid_argument("a change handler must be callable");
        auto entry = std::make_shared<Entry>(Entry{nextId_++, std::move(handler), true});
        entries_.push_back(entry);
        return entry->id;
    }

    // False when `id` is not (or no longer) subscribed.
    bool Unsubscribe(SubscriptionId id) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if ((*it)->id != id) continue;
            (*it)->active = false;
            entries_.erase(it);
            return true;
        }
        return false;
    }

    std::size_t Count() const { return entries_.size(); }

    void Raise(Args... args) {
        if (entries_.empty()) return;
        // The snapshot keeps each handler alive even when it unsubscribes itself or the
        // owner goes away while it runs; nothing of `this` is touched after taking it.
        auto snapshot = entries_;
        for (auto& entry : snapshot) {
            if (entry->active) entry->handler(args...);
        }
    }

private:
    struct Entry {
        SubscriptionId id;
        Handler handler;
        bool active;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
    SubscriptionId nextId_ = 1;
};

// Marks an owner as busy changing or announcing for the lifetime of the scope, so that a
// change made from inside a change handler is refused instead of reordering what the
// other handlers hear.
class ChangeGuard {
public:
    ChangeGuard(bool& busy, const char* what) : busy_(busy) {
        if (busy_) throw std::logic_error(what);
        busy_ = true;
    }
    ~ChangeGuard() { busy_ = false; }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

private:
    bool& busy_;
};

}  // namespace Platform::Reactive
