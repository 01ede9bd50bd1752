/*
 * Builds and tears down the trees of objects and runs each component's one-time steps. Ownership
 * runs downward through strong pointers, while links to a parent, scene or owner are weak, so a
 * node leaves the tree once it is detached from the list above it. Destruction first marks a node,
 * which makes every Ref to it read as none, then runs OnDestroy, and only afterwards unlinks it.
 * Whatever can turn an object active (attaching, activating, reparenting) ends in RunAwake, whose
 * flag keeps Awake to one run per component.
 */
#include "platform/engine/Object.h"

#include <algorithm>
#include <atomic>

#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"

namespace Platform::Engine {
namespace {
// Atomic, so objects constructed on different threads still get distinct ids; the first id is 1.
std::atomic<std::uint64_t> nextInstanceId{1};
}

Object::Object() : id_(nextInstanceId.fetch_add(1)) {}

// --- Component ---

Ref<GameObject> Component::gameObject() const {
    auto owner = ownerWeak_.lock();
    if (!owner || IsDestroyed()) return {};
    return Ref<GameObject>(owner);
}

GameObject& Component::Owner() const {
    if (IsDestroyed() || !owner_ || owner_->IsDestroyed()) {
        throw MissingReferenceError("the component's object has been destroyed");
    }
    return *owner_;
}

void Component::HandleMessage(std::string method, std::function<void(const std::string&)> handler) {
    handlers_[std::move(method)] = std::move(handler);
}

bool Component::DeliverMessage(const std::string& method, const std::string& argument) {
    if (IsDestroyed()) return false;
    auto it = handlers_.find(method);
    if (it == handlers_.end()) return false;
    auto handler = it->second;  // the handler may replace itself
    handler(argument);
    return true;
}

void Component::RunAwake() {
    // The flag is set before Awake runs, so an Awake that activates or reparents its own object
    // does not enter itself again. An Awake that throws is not retried.
    if (awoken_ || IsDestroyed()) return;
    awoken_ = true;
    Awake();
}

void Component::RunStart() {
    if (started_ || IsDestroyed()) return;
    started_ = true;
    Start();
}

// --- GameObject ---

GameObject::GameObject(std::string name) : name_(std::move(name)) {}

GameObject::~GameObject() = default;

std::shared_ptr<GameObject> GameObject::Make(std::string name) {
    return std::shared_ptr<GameObject>(new GameObject(std::move(name)));
}

Ref<GameObject> GameObject::Create(std::string name) {
    return CreateIn(std::move(name), Runtime::Current().ActiveScene());
}

// The returned Ref is weak: the scene's root list is what keeps the new object alive after this
// returns.
Ref<GameObject> GameObject::CreateIn(std::string name, const std::shared_ptr<SceneData>& scene) {
    auto object = Make(std::move(name));
    object->scene_ = scene;
    scene->AddRoot(object);
    return Ref<GameObject>(object);
}

namespace {
// Depth first, with a root's whole subtree searched before the next root. An inactive object hides
// everything below it: with A inactive and its child B active, a search for B finds nothing.
Ref<GameObject> FindActive(const std::vector<Ref<GameObject>>& objects, std::string_view name) {
    for (auto& ref : objects) {
        auto* object = ref.Get();
        if (!object || !object->activeSelf()) continue;
        if (object->name() == name) return ref;
        if (auto found = FindActive(object->children(), name)) return found;
    }
    return {};
}
}  // namespace

Ref<GameObject> GameObject::Find(std::string_view name) {
    for (auto& scene : Runtime::Current().LoadedScenes()) {
        if (auto found = FindActive(scene->GetRootGameObjects(), name)) return found;
    }
    return {};
}

void GameObject::Destroy(const Ref<GameObject>& target) {
    auto object = target.Lock();
    if (!object) return;
    object->DestroyTree();
    // The memory stays until the frame ends, so code of the destroyed object that is still
    // on the stack finishes safely.
    if (auto* runtime = Runtime::TryCurrent()) runtime->Bury(object);
    object->DetachFromParentOrScene();
}

void GameObject::Destroy(const Ref<Component>& target) {
    auto component = target.Lock();
    if (!component) return;
    // Marked before OnDestroy, so a nested Destroy of the same component finds no target and
    // returns. A component that never awoke gets no OnDestroy.
    component->MarkDestroyed();
    if (component->awoken_) component->OnDestroy();
    if (auto owner = component->ownerWeak_.lock()) {
        auto& list = owner->components_;
        // Looked up only after OnDestroy, which may itself have changed the owner's list.
        auto it = std::find(list.begin(), list.end(), component);
        if (it != list.end()) {
            if (auto* runtime = Runtime::TryCurrent()) runtime->Bury(*it);
            list.erase(it);
        }
    }
}

void GameObject::DontDestroyOnLoad(const Ref<GameObject>& target) {
    auto object = target.Lock();
    if (!object) return;
    while (auto parent = object->parent_.lock()) object = parent;
    auto kept = Runtime::Current().KeptScene();
    if (object->scene_.lock() == kept) return;
    // Must come before scene_ changes, because detaching uses scene_ to find the root list to
    // leave.
    object->DetachFromParentOrScene();
    object->scene_ = kept;
    kept->AddRoot(object);
}

// Works from the top down: an object's own components get OnDestroy before its children are
// marked, so they can still reach those children.
void GameObject::DestroyTree() {
    if (IsDestroyed()) return;
    MarkDestroyed();
    for (auto& component : components_) {
        if (component->IsDestroyed()) continue;
        component->MarkDestroyed();
        if (component->awoken_) component->OnDestroy();
    }
    // A copy, since an OnDestroy further down may destroy or move a sibling and so change
    // children_.
    auto children = children_;
    for (auto& child : children) child->DestroyTree();
}

void GameObject::DetachFromParentOrScene() {
    auto self = SelfPtr();
    // The parent is tried first because a child also carries a scene_, yet only roots stand in the
    // scene's list.
    if (auto parent = parent_.lock()) {
        std::erase(parent->children_, self);
    } else if (auto scene = scene_.lock()) {
        scene->RemoveRoot(this);
    }
    parent_.reset();
}

bool GameObject::activeInHierarchy() const {
    if (IsDestroyed() || !active_) return false;
    auto parent = parent_.lock();
    return !parent || parent->activeInHierarchy();
}

void GameObject::SetActive(bool active) {
    if (IsDestroyed()) return;
    // Awake is due only on the step from inactive to active in the whole hierarchy. Activating a
    // child under an inactive parent wakes nothing; activating that parent later wakes both.
    bool was = activeInHierarchy();
    active_ = active;
    if (!was && activeInHierarchy()) AwakeActiveSubtree();
}

Ref<GameObject> GameObject::parent() const {
    auto parent = parent_.lock();
    if (!parent) return {};
    return Ref<GameObject>(parent);
}

void GameObject::SetParent(const Ref<GameObject>& parentRef, bool /*worldPositionStays*/) {
    if (IsDestroyed()) return;
    auto parent = parentRef.Lock();
    // The walk starts at the new parent itself, so self-parenting is refused too, and it throws
    // before anything has changed. A destroyed parent locks to null and counts as a move to the
    // root.
    for (auto up = parent; up; up = up->parent_.lock()) {
        if (up.get() == this) throw std::invalid_argument("an object cannot become its own descendant");
    }
    auto self = SelfPtr();
    bool was = activeInHierarchy();
    // Read before detaching, which clears the parent_ link that scene() climbs.
    auto scene = parent ? parent->scene() : this->scene();
    DetachFromParentOrScene();
    if (parent) {
        parent_ = parent;
        scene_ = parent->scene_;
        parent->children_.push_back(self);
    } else if (scene) {
        scene_ = scene;
        scene->AddRoot(self);
    }
    if (!was && activeInHierarchy()) AwakeActiveSubtree();
}

std::vector<Ref<GameObject>> GameObject::children() const {
    std::vector<Ref<GameObject>> list;
    for (auto& child : children_) {
        if (!child->IsDestroyed()) list.emplace_back(child);
    }
    return list;
}

Ref<GameObject> GameObject::FindChild(std::string_view name) const {
    for (auto& child : children_) {
        if (!child->IsDestroyed() && child->name() == name) return Ref<GameObject>(child);
    }
    return {};
}

// Asks the root, because moving an object updates only its own scene_ and leaves that of its
// descendants stale.
std::shared_ptr<SceneData> GameObject::scene() const {
    auto parent = parent_.lock();
    if (parent) return parent->scene();
    return scene_.lock();
}

std::vector<std::shared_ptr<Component>> GameObject::AllComponents() const {
    std::vector<std::shared_ptr<Component>> list;
    for (auto& c : components_) {
        if (!c->IsDestroyed()) list.push_back(c);
    }
    return list;
}

void GameObject::Attach(const std::shared_ptr<Component>& component, bool awake) {
    if (IsDestroyed()) throw MissingReferenceError("cannot add a component to a destroyed object");
    // Both owner links are set before RunAwake, so Awake can already use Owner() and gameObject().
    component->owner_ = this;
    component->ownerWeak_ = SelfPtr();
    components_.push_back(component);
    if (awake && activeInHierarchy()) component->RunAwake();
}

void GameObject::AwakeActiveSubtree() {
    if (!activeInHierarchy()) return;
    auto self = SelfPtr();
    // Iterates over a copy holding strong references, so an Awake may add or remove components.
    // One added meanwhile is awoken by Attach.
    for (auto& component : AllComponents()) component->RunAwake();
    for (auto& child : children()) {
        if (auto* c = child.Get()) c->AwakeActiveSubtree();
    }
}

}  // namespace Platform::Engine
