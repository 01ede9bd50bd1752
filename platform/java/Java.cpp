#include "platform/java/Java.h"

#include <algorithm>
#include <map>

namespace Platform::Java {
namespace {

struct BridgeState {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<JavaClass>> classes;
    std::vector<ProxyEvent> journal;
    std::vector<Fault> faults;
    std::uint64_t nextId = 1;
    int live = 0;
    std::shared_ptr<PermissionService> permissions;
};
BridgeState& State() {
    static BridgeState state;
    return state;
}

const char* KindName(const Value& value) {
    switch (value.index()) {
        case 0: return "null";
        case 1: return "boolean";
        case 2: return "int";
        case 3: return "long";
        case 4: return "float";
        case 5: return "double";
        case 6: return "String";
        case 7: return "byte[]";
        default: return "Object";
    }
}

// The activity holder of the engine's player class.
class PlayerClass : public JavaClass {
public:
    Value GetStatic(const std::string& field) override {
        if (field != Player::CurrentActivityField) return JavaClass::GetStatic(field);
        std::lock_guard lock(mutex);
        ++reads;
        if (!activity) return std::monostate{};
        return activity;
    }
    std::mutex mutex;
    ObjectHandle activity;
    int reads = 0;
};

std::shared_ptr<PlayerClass> ThePlayer() {
    static auto player = std::make_shared<PlayerClass>();
    return player;
}

}  // namespace

// --- implementations' defaults and helpers ---

Value JavaObject::Call(const std::string& method, const std::vector<Value>&) { ThrowNoSuchMethod(ClassName(), method); }

ObjectHandle JavaClass::New(const std::vector<Value>&) {
    throw JavaException("java.lang.InstantiationException", "the class has no constructor of that form");
}

Value JavaClass::CallStatic(const std::string& method, const std::vector<Value>&) {
    throw JavaException("java.lang.NoSuchMethodError", "no static method " + method);
}

Value JavaClass::GetStatic(const std::string& field) {
    throw JavaException("java.lang.NoSuchFieldError", "no static field " + field);
}

void ThrowNoSuchMethod(const std::string& className, const std::string& method) {
    throw JavaException("java.lang.NoSuchMethodError", className + "." + method);
}

const Value& Arg(const std::vector<Value>& args, std::size_t index, const char* method) {
    if (index >= args.size()) {
        throw JavaException("java.lang.NoSuchMethodError",
                            std::string(method) + ": missing argument " + std::to_string(index));
    }
    return args[index];
}

std::optional<std::string> NullableTextArg(const std::vector<Value>& args, std::size_t index, const char* method) {
    auto& value = Arg(args, index, method);
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    if (auto* text = std::get_if<std::string>(&value)) return *text;
    throw JavaException(
        "java.lang.IllegalArgumentException",
        std::string(method) + ": argument " + std::to_string(index) + " is " + KindName(value) + ", not String");
}

std::string TextArg(const std::vector<Value>& args, std::size_t index, const char* method) {
    auto text = NullableTextArg(args, index, method);
    if (!text)
        throw JavaException("java.lang.NullPointerException",
                            std::string(method) + ": argument " + std::to_string(index) + " is null");
    return *text;
}

ObjectHandle ObjectArg(const std::vector<Value>& args, std::size_t index, const char* method) {
    auto& value = Arg(args, index, method);
    if (std::holds_alternative<std::monostate>(value)) return nullptr;
    if (auto* object = std::get_if<ObjectHandle>(&value)) return *object;
    throw JavaException(
        "java.lang.IllegalArgumentException",
        std::string(method) + ": argument " + std::to_string(index) + " is " + KindName(value) + ", not an object");
}

std::int64_t IntegerArg(const std::vector<Value>& args, std::size_t index, const char* method) {
    auto& value = Arg(args, index, method);
    if (auto* v = std::get_if<std::int32_t>(&value)) return *v;
    if (auto* v = std::get_if<std::int64_t>(&value)) return *v;
    throw JavaException(
        "java.lang.IllegalArgumentException",
        std::string(method) + ": argument " + std::to_string(index) + " is " + KindName(value) + ", not an integer");
}

namespace Detail {
void ThrowWrongResult(const std::string& what, const char* expected) {
    throw JavaException("java.lang.ClassCastException", what + " did not return " + expected);
}
}  // namespace Detail

// --- Bridge ---

void Bridge::RegisterClass(const std::string& name, std::shared_ptr<JavaClass> implementation) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.classes[name] = std::move(implementation);
}

void Bridge::UnregisterClass(const std::string& name) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.classes.erase(name);
}

std::shared_ptr<JavaClass> Bridge::FindClass(const std::string& name) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    auto it = state.classes.find(name);
    if (it == state.classes.end()) throw JavaException("java.lang.ClassNotFoundException", name);
    return it->second;
}

std::vector<ProxyEvent> Bridge::Journal() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return state.journal;
}

void Bridge::ClearJournal() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.journal.clear();
}

int Bridge::LiveProxies() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return state.live;
}

void Bridge::AddFault(Fault fault) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.faults.push_back(std::move(fault));
}

void Bridge::ClearFaults() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.faults.clear();
}

std::uint64_t Bridge::NoteCreated(bool isClass, const std::string& className) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    auto id = state.nextId++;
    ++state.live;
    state.journal.push_back({ProxyEvent::Kind::Created, id, isClass, className});
    return id;
}

void Bridge::NoteReleased(std::uint64_t id, bool isClass, const std::string& className) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    --state.live;
    state.journal.push_back({ProxyEvent::Kind::Released, id, isClass, className});
}

bool Bridge::CheckFault(const std::string& className, const std::string& member) {
    Fault hit;
    {
        auto& state = State();
        std::lock_guard lock(state.mutex);
        auto it = std::find_if(state.faults.begin(), state.faults.end(), [&](const Fault& f) {
            return f.member == member && (f.className == className || f.className == "*");
        });
        if (it == state.faults.end()) return false;
        hit = *it;
        if (it->times > 0 && --it->times == 0) state.faults.erase(it);
    }
    if (hit.effect == Fault::Effect::ReturnNull) return true;
    throw JavaException("java.lang.RuntimeException", hit.message);
}

// --- JavaObjectProxy ---

JavaObjectProxy JavaObjectProxy::Wrap(ObjectHandle object) {
    JavaObjectProxy proxy;
    if (!object) return proxy;
    proxy.id_ = Bridge::NoteCreated(false, object->ClassName());
    proxy.object_ = std::move(object);
    return proxy;
}

JavaObjectProxy& JavaObjectProxy::operator=(JavaObjectProxy&& other) noexcept {
    if (this != &other) {
        Dispose();
        object_ = std::move(other.object_);
        id_ = std::exchange(other.id_, 0);
        other.object_ = nullptr;
    }
    return *this;
}

void JavaObjectProxy::Dispose() {
    if (!object_) return;
    auto object = std::move(object_);
    object_ = nullptr;
    Bridge::NoteReleased(id_, false, object->ClassName());
    id_ = 0;
}

JavaObjectProxy JavaObjectProxy::Construct(const std::string& className, std::vector<Value> args) {
    auto type = Bridge::FindClass(className);
    if (Bridge::CheckFault(className, "<init>")) return JavaObjectProxy();
    return Wrap(type->New(args));
}

Value JavaObjectProxy::Invoke(const std::string& method, std::vector<Value> args) const {
    if (!object_)
        throw JavaException("java.lang.NullPointerException", "call of " + method + " on a released or null object");
    auto keep = object_;
    if (Bridge::CheckFault(keep->ClassName(), method)) return std::monostate{};
    return keep->Call(method, args);
}

// --- JavaClassProxy ---

JavaClassProxy::JavaClassProxy(std::string className) : name_(std::move(className)) {
    class_ = Bridge::FindClass(name_);
    id_ = Bridge::NoteCreated(true, name_);
}

JavaClassProxy& JavaClassProxy::operator=(JavaClassProxy&& other) noexcept {
    if (this != &other) {
        Dispose();
        name_ = std::move(other.name_);
        class_ = std::move(other.class_);
        id_ = std::exchange(other.id_, 0);
        other.class_ = nullptr;
    }
    return *this;
}

void JavaClassProxy::Dispose() {
    if (!class_) return;
    class_ = nullptr;
    Bridge::NoteReleased(id_, true, name_);
    id_ = 0;
}

Value JavaClassProxy::InvokeStatic(const std::string& method, std::vector<Value> args) {
    if (!class_) throw JavaException("java.lang.NullPointerException", "call of " + method + " on a released class");
    if (Bridge::CheckFault(name_, method)) return std::monostate{};
    return class_->CallStatic(method, args);
}

Value JavaClassProxy::ReadStatic(const std::string& field) {
    if (!class_) throw JavaException("java.lang.NullPointerException", "read of " + field + " on a released class");
    if (Bridge::CheckFault(name_, field)) return std::monostate{};
    return class_->GetStatic(field);
}

// --- Permission ---

void Permission::InstallService(std::shared_ptr<PermissionService> service) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.permissions = std::move(service);
}

bool Permission::HasUserAuthorizedPermission(const std::string& permission) {
    std::shared_ptr<PermissionService> service;
    {
        auto& state = State();
        std::lock_guard lock(state.mutex);
        service = state.permissions;
    }
    return service && service->HasUserAuthorizedPermission(permission);
}

void Permission::RequestUserPermission(const std::string& permission, std::shared_ptr<PermissionCallbacks> callbacks) {
    std::shared_ptr<PermissionService> service;
    {
        auto& state = State();
        std::lock_guard lock(state.mutex);
        service = state.permissions;
    }
    if (!service) {
        if (callbacks) callbacks->RaiseDenied(permission);
        return;
    }
    service->RequestUserPermission(permission, std::move(callbacks));
}

// --- Player ---

void Player::SetCurrentActivity(ObjectHandle activity) {
    auto player = ThePlayer();
    Bridge::RegisterClass(ClassName, player);
    std::lock_guard lock(player->mutex);
    player->activity = std::move(activity);
}

int Player::CurrentActivityReads() {
    auto player = ThePlayer();
    std::lock_guard lock(player->mutex);
    return player->reads;
}

}  // namespace Platform::Java
