#include "platform/device/Activity.h"

#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"

namespace Platform::Device {

Java::Value Activity::Call(const std::string& method, const std::vector<Java::Value>& args) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({method, args});
        if (auto it = handlers_.find(method); it != handlers_.end()) handler = it->second;
    }
    // Outside the lock: a handler may call the activity again or install handlers.
    if (!handler) Java::ThrowNoSuchMethod(className_, method);
    return handler(args);
}

void Activity::SetHandler(std::string method, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::move(method)] = std::move(handler);
}

void Activity::RemoveHandler(const std::string& method) {
    std::lock_guard lock(mutex_);
    handlers_.erase(method);
}

bool Activity::HasHandler(const std::string& method) const {
    std::lock_guard lock(mutex_);
    return handlers_.count(method) > 0;
}

std::vector<Activity::ReceivedCall> Activity::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<Activity::ReceivedCall> Activity::CallsOf(std::string_view method) const {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedCall> found;
    for (auto& call : calls_) {
        if (call.method == method) found.push_back(call);
    }
    return found;
}

void Activity::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void Activity::SendEngineMessage(const std::string& objectName, const std::string& method,
                                 const std::string& argument) {
    auto* runtime = Engine::Runtime::TryCurrent();
    if (!runtime) {
        Engine::Log::Warning("The activity's message " + method + " to " + objectName +
                             " is dropped: the engine is not running");
        return;
    }
    runtime->SendEngineMessage(objectName, method, argument);
}

}  // namespace Platform::Device
