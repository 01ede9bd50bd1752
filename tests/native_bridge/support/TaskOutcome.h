#pragma once

// What a task ended with, in the words of FailureCode(): "" for a value,
// the code of an InvalidOperationError, and so on; "pending" while it runs.

#include <string>

#include "platform/task/Task.h"
#include "tests/native_bridge/support/FailureCode.h"

namespace Tessaforge::Testing {

inline constexpr const char* Pending = "pending";

template <class T>
std::string TaskCode(const Platform::Tasks::Task<T>& task) {
    if (!task.IsCompleted()) return Pending;
    return FailureCode([&] { (void)task.Result(); });
}

}  // namespace Tessaforge::Testing
