#pragma once
// Objects and components.
//
// Objects form trees; a root object belongs to a scene. Components hang on objects and
// receive the life-cycle steps: creation (Awake, once the object is active), first frame
// (Start, before their first Update), every frame (Update), focus and pause changes, the
// app's quit (OnApplicationQuit, after its last frame) and destruction (OnDestroy). Destruction is immediate: a
// destroyed object or component counts as none through every Ref that remains, and its steps never run again.
//
// Ownership: a scene owns its roots, an object owns its children and components. Code
// that must outlive a possible destruction of its own component (a running coroutine
// of a component, say) holds a strong reference from Self(). Such a coroutine must not
// wait on a completion the component keeps in a field, unless the component completes
// or lets go of it in OnDestroy: the two would keep each other alive (platform/task).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Platform::Engine {

class GameObject;
class Component;
class SceneData;
class SceneFields;

// Using a destroyed (or never set) object through a Ref.
class MissingReferenceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    bool IsDestroyed() const { return destroyed_; }
    std::uint64_t InstanceId() const { return id_; }

protected:
    Object();
    void MarkDestroyed() { destroyed_ = true; }

private:
    friend class GameObject;
    bool destroyed_ = false;
    std::uint64_t id_;
};

// A handle that does not keep its target alive; a destroyed target reads as none.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(const std::shared_ptr<T>& target) : target_(target) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other) : target_(other.Lock()) {}

    T* Get() const {
        auto strong = target_.lock();
        if (!strong || strong->IsDestroyed()) return nullptr;
        return strong.get();
    }
    std::shared_ptr<T> Lock() const {
        auto strong = target_.lock();
        if (!strong || strong->IsDestroyed()) return nullptr;
        return strong;
    }
    explicit operator bool() const { return Get() != nullptr; }
    T* operator->() const {
        T* target = Get();
        if (!target) throw MissingReferenceError("the object has been destroyed or was never set");
        return target;
    }
    T& operator*() const { return *operator->(); }
    // Same target, alive or not.
    bool SameAs(const Ref& other) const {
        return !target_.owner_before(other.target_) && !other.target_.owner_before(target_);
    }
    void Reset() { target_.reset(); }

private:
    std::weak_ptr<T> target_;
};

class Component : public Object {
public:
    ~Component() override = default;

    Ref<GameObject> gameObject() const;
    GameObject& Owner() const;  // throws MissingReferenceError when destroyed
    bool enabled = true;

    template <class T = Component>
    std::shared_ptr<T> Self() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    template <class T = Component>
    Ref<T> SelfRef() {
        return Ref<T>(Self<T>());
    }

    // Delivers an engine message addressed to this component's object; false when this
    // component has no handler of that name.
    bool DeliverMessage(const std::string& method, const std::string& argument);

    // Life-cycle steps, called by the engine.
    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void OnApplicationFocus(bool /*hasFocus*/) {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    // The app is quitting (by itself, at a run limit or on a signal): its last frame has
    // run, and the objects are destroyed next.
    virtual void OnApplicationQuit() {}
    virtual void OnDestroy() {}

    // Reads this component's values from a scene description. Throws SceneError.
    virtual void LoadFields(const SceneFields& /*fields*/) {}

    bool HasAwoken() const { return awoken_; }
    bool HasStarted() const { return started_; }

protected:
    Component() = default;
    // Declares a handler for engine messages with this method name.
    void HandleMessage(std::string method, std::function<void(const std::string&)> handler);

private:
    friend class GameObject;
    friend class Runtime;
    void RunAwake();
    void RunStart();
    GameObject* owner_ = nullptr;
    std::weak_ptr<GameObject> ownerWeak_;
    bool awoken_ = false;
    bool started_ = false;
    std::map<std::string, std::function<void(const std::string&)>, std::less<>> handlers_;
};

class GameObject : public Object {
public:
    // A new, active root object in the active scene (or in `scene` when given).
    static Ref<GameObject> Create(std::string name);
    static Ref<GameObject> CreateIn(std::string name, const std::shared_ptr<SceneData>& scene);
    // The first active object of that name in any loaded scene; none when there is none.
    static Ref<GameObject> Find(std::string_view name);
    // Destroys the object, its children and all their components.
    static void Destroy(const Ref<GameObject>& target);
    static void Destroy(const Ref<Component>& target);
    // Keeps the object's root across scene loads.
    static void DontDestroyOnLoad(const Ref<GameObject>& target);

    ~GameObject() override;

    const std::string& name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int layer() const { return layer_; }
    void SetLayer(int layer) { layer_ = layer; }

    bool activeSelf() const { return active_; }
    bool activeInHierarchy() const;
    void SetActive(bool active);

    Ref<GameObject> parent() const;
    // Moves the object under `parent` (none: to the root of its scene). Placement values
    // live in the object's RectTransform and stay local either way here.
    void SetParent(const Ref<GameObject>& parent, bool worldPositionStays = true);
    std::vector<Ref<GameObject>> children() const;
    Ref<GameObject> FindChild(std::string_view name) const;
    std::shared_ptr<SceneData> scene() const;

    template <class T, class... A>
    Ref<T> AddComponent(A&&... args) {
        auto component = std::make_shared<T>(std::forward<A>(args)...);
        Attach(component);
        return Ref<T>(component);
    }
    template <class T>
    Ref<T> GetComponent() const {
        for (auto& c : components_) {
            if (c->IsDestroyed()) continue;
            if (auto typed = std::dynamic_pointer_cast<T>(c)) return Ref<T>(typed);
        }
        return {};
    }
    template <class T>
    std::vector<Ref<T>> GetComponents() const {
        std::vector<Ref<T>> found;
        for (auto& c : components_) {
            if (c->IsDestroyed()) continue;
            if (auto typed = std::dynamic_pointer_cast<T>(c)) found.emplace_back(typed);
        }
        return found;
    }
    std::vector<std::shared_ptr<Component>> AllComponents() const;

    // Attaches a component made elsewhere (scene loading): Awake runs now when the object is
    // active and `awake` is true, else when it first becomes active.
    void Attach(const std::shared_ptr<Component>& component, bool awake = true);

    // Awake for every component of this subtree that is active and has not awoken yet.
    void AwakeActiveSubtree();

    std::shared_ptr<GameObject> SelfPtr() { return std::static_pointer_cast<GameObject>(shared_from_this()); }

private:
    friend class SceneData;
    friend class Runtime;
    explicit GameObject(std::string name);
    static std::shared_ptr<GameObject> Make(std::string name);
    void DestroyTree();
    void DetachFromParentOrScene();

    std::string name_;
    int layer_ = 0;
    bool active_ = true;
    std::weak_ptr<GameObject> parent_;
    std::weak_ptr<SceneData> scene_;
    std::vector<std::shared_ptr<GameObject>> children_;
    std::vector<std::shared_ptr<Component>> components_;
};

}  // namespace Platform::Engine
