#pragma once
// The app's own Android activity on the desktop phone.
//
// The shell calls the activity's methods by name through the Java bridge. On the desktop
// each method is a handler installed by name: the device installs the framework's own
// ("getContentResolver", "sendBroadcast") and the app's ("updateNative"); other layers,
// the shell and tests install more, or replace one, with SetHandler. Every call the
// activity receives is recorded (method and arguments, in order, also when no handler
// answers it) so that tests can check what the shell asked.
//
// The activity answers the shell asynchronously through engine messages addressed to an
// engine object by name (SendEngineMessage), as the native side does on the phone.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/java/Java.h"

namespace Platform::Device {

class Activity final : public Java::JavaObject {
public:
    static constexpr const char* DefaultClassName = "com.quilar.harrowmoss.MainActivity";

    // Answers one call: its result (std::monostate for none) or a thrown JavaException.
    using Handler = std::function<Java::Value(const std::vector<Java::Value>& args)>;

    struct ReceivedCall {
        std::string method;
        std::vector<Java::Value> args;
    };

    explicit Activity(std::string className = DefaultClassName) : className_(std::move(className)) {}

    std::string ClassName() const override { return className_; }
    // Records the call, then runs the method's handler; java.lang.NoSuchMethodError
    // without one.
    Java::Value Call(const std::string& method, const std::vector<Java::Value>& args) override;

    // Installs (or replaces) the handler of `method`.
    void SetHandler(std::string method, Handler handler);
    void RemoveHandler(const std::string& method);
    bool HasHandler(const std::string& method) const;

    std::vector<ReceivedCall> Calls() const;
    std::vector<ReceivedCall> CallsOf(std::string_view method) const;
    void ClearCalls();

    // Sends an engine message to the engine object named `objectName`; the engine delivers
    // it at its next frame. Without a running engine the message is dropped with a warning.
    static void SendEngineMessage(const std::string& objectName, const std::string& method,
                                  const std::string& argument);

private:
    std::string className_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler, std::less<>> handlers_;
    std::vector<ReceivedCall> calls_;
};

}  // namespace Platform::Device
