#pragma once
#include <exception>
#include <vector>

#include "platform/task/Task.h"

namespace Platform::Tasks {

// Waits for every task to end. When any failed, fails afterwards with the failure of the
// first failed task in list order; otherwise yields the values in list order.
template <class T>
Task<std::vector<T>> WhenAll(std::vector<Task<T>> tasks) {
    std::exception_ptr first;
    std::vector<T> values;
    values.reserve(tasks.size());
    for (auto& task : tasks) {
        try {
            values.push_back(co_await task);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
    co_return values;
}

inline Task<void> WhenAll(std::vector<Task<void>> tasks) {
    std::exception_ptr first;
    for (auto& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace Platform::Tasks
