#pragma once
// The bridge to the phone's Java side.
//
// Java classes are C++ objects registered with the bridge by their Java name; the shell
// reaches them only through proxies: a class proxy (static methods and fields, made by
// name) and object proxies (instance methods), with calls by method name. Arguments and
// results are of the kinds the shell passes: nothing, boolean, 32- and 64-bit integers,
// float, double, text, byte array and object. A failure inside Java reaches the caller
// as a JavaException.
//
// A proxy holds a reference to its Java object until it is released, explicitly with
// Dispose() or when the proxy ends. The bridge keeps a journal of every proxy created and
// released, in order, so that tests can check release discipline.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Platform::Java {

class JavaObject;
using ObjectHandle = std::shared_ptr<JavaObject>;
using Bytes = std::vector<std::uint8_t>;

// A Java value: std::monostate is Java's null (or no value for a void method).
using Value =
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double, std::string, Bytes, ObjectHandle>;

class JavaException : public std::runtime_error {
public:
    JavaException(std::string javaClass, const std::string& message)
        : std::runtime_error(javaClass + ": " + message), javaClass_(std::move(javaClass)) {}
    const std::string& JavaClass() const { return javaClass_; }

private:
    std::string javaClass_;
};

// A Java object implemented in C++.
class JavaObject : public std::enable_shared_from_this<JavaObject> {
public:
    virtual ~JavaObject() = default;
    virtual std::string ClassName() const = 0;
    // Throws JavaException ("java.lang.NoSuchMethodError") for an unknown method.
    virtual Value Call(const std::string& method, const std::vector<Value>& args);
};

// A Java class implemented in C++: constructors, static methods and static fields.
class JavaClass {
public:
    virtual ~JavaClass() = default;
    virtual ObjectHandle New(const std::vector<Value>& args);
    virtual Value CallStatic(const std::string& method, const std::vector<Value>& args);
    virtual Value GetStatic(const std::string& field);
};

// Helpers for implementations: typed argument access that fails like Java would.
const Value& Arg(const std::vector<Value>& args, std::size_t index, const char* method);
std::string TextArg(const std::vector<Value>& args, std::size_t index, const char* method);
std::optional<std::string> NullableTextArg(const std::vector<Value>& args, std::size_t index, const char* method);
ObjectHandle ObjectArg(const std::vector<Value>& args, std::size_t index, const char* method);
std::int64_t IntegerArg(const std::vector<Value>& args, std::size_t index, const char* method);
[[noreturn]] void ThrowNoSuchMethod(const std::string& className, const std::string& method);

struct ProxyEvent {
    enum class Kind { Created, Released };
    Kind kind;
    std::uint64_t id;
    bool isClass;
    std::string className;
    bool operator==(const ProxyEvent&) const = default;
};

// Scripted faults for tests: make a named call fail, or give null, the next `times` times
// (-1: always). The member is a method name, a static field name, or "<init>" for a
// constructor; the class is the Java class name of the object or class called.
struct Fault {
    std::string className;
    std::string member;
    enum class Effect { Throw, ReturnNull } effect = Effect::Throw;
    std::string message = "injected failure";
    int times = -1;
};

class Bridge {
public:
    static void RegisterClass(const std::string& name, std::shared_ptr<JavaClass> implementation);
    static void UnregisterClass(const std::string& name);
    // Throws JavaException ("java.lang.ClassNotFoundException").
    static std::shared_ptr<JavaClass> FindClass(const std::string& name);

    static std::vector<ProxyEvent> Journal();
    static void ClearJournal();
    static int LiveProxies();

    static void AddFault(Fault fault);
    static void ClearFaults();

    // Used by the proxies.
    static std::uint64_t NoteCreated(bool isClass, const std::string& className);
    static void NoteReleased(std::uint64_t id, bool isClass, const std::string& className);
    // Applies a scripted fault to a call: throws, or returns true when it must give null.
    static bool CheckFault(const std::string& className, const std::string& member);
};

class JavaObjectProxy;

namespace Detail {
template <class A>
Value ToValue(A&& arg);
template <class R>
R FromValue(Value value, const std::string& what);
}  // namespace Detail

// A proxy of a Java object; empty when it stands for Java's null.
class JavaObjectProxy {
public:
    JavaObjectProxy() = default;
    // Constructs a new Java object of that class.
    template <class... A>
    explicit JavaObjectProxy(const std::string& className, A&&... args)
        : JavaObjectProxy(Construct(className, {Detail::ToValue(std::forward<A>(args))...})) {}
    static JavaObjectProxy Wrap(ObjectHandle object);

    JavaObjectProxy(JavaObjectProxy&& other) noexcept { *this = std::move(other); }
    JavaObjectProxy& operator=(JavaObjectProxy&& other) noexcept;
    JavaObjectProxy(const JavaObjectProxy&) = delete;
    JavaObjectProxy& operator=(const JavaObjectProxy&) = delete;
    ~JavaObjectProxy() { Dispose(); }

    explicit operator bool() const { return object_ != nullptr; }
    bool IsNull() const { return object_ == nullptr; }
    const ObjectHandle& Handle() const { return object_; }
    std::string ClassName() const { return object_ ? object_->ClassName() : std::string(); }

    // R: void, bool, std::int32_t, std::int64_t, float, double, std::string,
    // std::optional<std::string>, Bytes or JavaObjectProxy.
    // A call changes the Java object, not the proxy: a read-only proxy can be called.
    template <class R = void, class... A>
    R Call(const std::string& method, A&&... args) const {
        return Detail::FromValue<R>(Invoke(method, {Detail::ToValue(std::forward<A>(args))...}), method);
    }

    void Dispose();

private:
    static JavaObjectProxy Construct(const std::string& className, std::vector<Value> args);
    Value Invoke(const std::string& method, std::vector<Value> args) const;
    ObjectHandle object_;
    std::uint64_t id_ = 0;
};

// A proxy of a Java class.
class JavaClassProxy {
public:
    explicit JavaClassProxy(std::string className);
    JavaClassProxy(JavaClassProxy&& other) noexcept { *this = std::move(other); }
    JavaClassProxy& operator=(JavaClassProxy&& other) noexcept;
    JavaClassProxy(const JavaClassProxy&) = delete;
    JavaClassProxy& operator=(const JavaClassProxy&) = delete;
    ~JavaClassProxy() { Dispose(); }

    const std::string& ClassName() const { return name_; }

    template <class R = void, class... A>
    R CallStatic(const std::string& method, A&&... args) {
        return Detail::FromValue<R>(InvokeStatic(method, {Detail::ToValue(std::forward<A>(args))...}), method);
    }
    template <class R>
    R GetStatic(const std::string& field) {
        return Detail::FromValue<R>(ReadStatic(field), field);
    }

    void Dispose();

private:
    Value InvokeStatic(const std::string& method, std::vector<Value> args);
    Value ReadStatic(const std::string& field);
    std::string name_;
    std::shared_ptr<JavaClass> class_;
    std::uint64_t id_ = 0;
};

namespace Detail {

template <class A>
Value ToValue(A&& arg) {
    using D = std::decay_t<A>;
    if constexpr (std::is_same_v<D, JavaObjectProxy>) {
        return Value(arg.Handle());
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        return Value(std::monostate{});
    } else if constexpr (std::is_same_v<D, bool>) {
        return Value(arg);
    } else if constexpr (std::is_same_v<D, std::int32_t>) {
        return Value(arg);
    } else if constexpr (std::is_same_v<D, std::int64_t>) {
        return Value(arg);
    } else if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) {
        return Value(arg);
    } else if constexpr (std::is_convertible_v<A, std::string>) {
        return Value(std::string(std::forward<A>(arg)));
    } else if constexpr (std::is_same_v<D, Bytes>) {
        return Value(std::forward<A>(arg));
    } else if constexpr (std::is_same_v<D, std::optional<std::string>>) {
        return arg ? Value(*arg) : Value(std::monostate{});
    } else {
        static_assert(sizeof(D) == 0, "not a kind of value the Java bridge passes");
    }
}

[[noreturn]] void ThrowWrongResult(const std::string& what, const char* expected);

template <class R>
R FromValue(Value value, const std::string& what) {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_same_v<R, JavaObjectProxy>) {
        if (std::holds_alternative<std::monostate>(value)) return JavaObjectProxy();
        if (auto* object = std::get_if<ObjectHandle>(&value)) return JavaObjectProxy::Wrap(*object);
        ThrowWrongResult(what, "an object");
    } else if constexpr (std::is_same_v<R, std::optional<std::string>>) {
        if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
        if (auto* text = std::get_if<std::string>(&value)) return *text;
        ThrowWrongResult(what, "a text");
    } else if constexpr (std::is_same_v<R, std::int64_t>) {
        if (auto* v = std::get_if<std::int64_t>(&value)) return *v;
        if (auto* v = std::get_if<std::int32_t>(&value)) return *v;
        ThrowWrongResult(what, "a long");
    } else if constexpr (std::is_same_v<R, double>) {
        if (auto* v = std::get_if<double>(&value)) return *v;
        if (auto* v = std::get_if<float>(&value)) return *v;
        ThrowWrongResult(what, "a double");
    } else {
        if (auto* v = std::get_if<R>(&value)) return std::move(*v);
        ThrowWrongResult(what, "a value of the expected kind");
    }
}

}  // namespace Detail

// The runtime-permission facility.
class PermissionCallbacks {
public:
    using Handler = std::function<void(const std::string& permission)>;
    void OnGranted(Handler handler) { granted_.push_back(std::move(handler)); }
    void OnDenied(Handler handler) { denied_.push_back(std::move(handler)); }
    void OnDeniedAndDontAskAgain(Handler handler) { deniedForGood_.push_back(std::move(handler)); }
    // Raised by the permission service with the user's answer.
    void RaiseGranted(const std::string& permission) const { Raise(granted_, permission); }
    void RaiseDenied(const std::string& permission) const { Raise(denied_, permission); }
    void RaiseDeniedAndDontAskAgain(const std::string& permission) const { Raise(deniedForGood_, permission); }

private:
    static void Raise(const std::vector<Handler>& handlers, const std::string& permission) {
        auto copy = handlers;
        for (auto& h : copy) h(permission);
    }
    std::vector<Handler> granted_, denied_, deniedForGood_;
};

class PermissionService {
public:
    virtual ~PermissionService() = default;
    virtual bool HasUserAuthorizedPermission(const std::string& permission) = 0;
    // Shows the system's dialog; the answer comes later through the callbacks.
    virtual void RequestUserPermission(const std::string& permission,
                                       std::shared_ptr<PermissionCallbacks> callbacks) = 0;
};

struct Permission {
    // Without a service installed nothing is granted and every request is denied.
    static void InstallService(std::shared_ptr<PermissionService> service);
    static bool HasUserAuthorizedPermission(const std::string& permission);
    static void RequestUserPermission(const std::string& permission, std::shared_ptr<PermissionCallbacks> callbacks);
};

// The engine's Java player class, whose static field holds the app's current activity.
struct Player {
    static constexpr const char* ClassName = "com.quilar.engine.QuilarPlayer";
    static constexpr const char* CurrentActivityField = "currentActivity";
    // Registers the player class (once) and sets the activity it reports (null: none).
    static void SetCurrentActivity(ObjectHandle activity);
    // How often the field has been read (tests check caching).
    static int CurrentActivityReads();
};

}  // namespace Platform::Java
