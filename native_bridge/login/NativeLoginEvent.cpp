/*
 * Keeps handlers in a list behind a mutex, each under a token counted up from 1, and calls them
 * one after another from a copy of that list.
 */
#include "native_bridge/login/NativeLoginEvent.h"

#include <algorithm>

namespace Tessaforge {

NativeLoginEvent::Token NativeLoginEvent::Add(Handler handler) {
    if (!handler) return 0;
    const std::lock_guard lock(mutex_);
    const Token token = next_++;
    handlers_.emplace_back(token, std::move(handler));
    return token;
}

void NativeLoginEvent::Remove(Token token) {
    const std::lock_guard lock(mutex_);
    std::erase_if(handlers_, [token](const auto& entry) { return entry.first == token; });
}

bool NativeLoginEvent::HasHandlers() const {
    const std::lock_guard lock(mutex_);
    return !handlers_.empty();
}

void NativeLoginEvent::Raise() {
    std::vector<std::pair<Token, Handler>> snapshot;
    {
        const std::lock_guard lock(mutex_);
        snapshot = handlers_;
    }
    // The lock is released before this loop: the mutex is not recursive, so a handler calling Add
    // or Remove under it would deadlock.
    for (const auto& entry : snapshot) {
        try {
            entry.second();
        } catch (...) {
            // Ignored on purpose: see the class comment.
        }
    }
}

}  // namespace Tessaforge
