#pragma once
// Scenes and scene descriptions.
//
// A scene description is a JSON document of our own:
//
//   {"scene": "Boot",
//    "objects": [
//      {"name": "Canvas", "active": true, "layer": 5,
//       "components": [{"type": "RectTransform", "fields": {"sizeDelta": [1080, 1920]}}],
//       "children": [ ...objects... ]}]}
//
// Components are created by their registered type name; their "fields" are read by the
// component's LoadFields. A field that refers to another object holds that object's path
// from the scene's root ("Canvas/TipPanel/Content"); a reference to a component is the
// path of its object, and the reading side names the component type. Loading builds every
// object and component first, reads every field (so references resolve in any order),
// then runs Awake for the active ones in document order.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Object.h"

namespace Platform::Engine {

class SceneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SceneData : public std::enable_shared_from_this<SceneData> {
public:
    explicit SceneData(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    // Root objects in order, leaving out destroyed ones.
    std::vector<Ref<GameObject>> GetRootGameObjects() const;
    bool IsLoaded() const { return loaded_; }
    // Finds an object by its path from the root ("Canvas/TipPanel").
    Ref<GameObject> FindByPath(std::string_view path) const;

private:
    friend class GameObject;
    friend class Runtime;
    void AddRoot(const std::shared_ptr<GameObject>& root) { roots_.push_back(root); }
    void RemoveRoot(const GameObject* root);
    std::string name_;
    std::vector<std::shared_ptr<GameObject>> roots_;
    bool loaded_ = true;
};

using Scene = std::shared_ptr<SceneData>;

// Component types that scenes can create by name. The shell registers its own types at
// start; a code module registers its types when it is loaded.
class ComponentTypes {
public:
    using Factory = std::function<std::shared_ptr<Component>()>;
    static void Register(std::string name, Factory factory);
    template <class T>
    static void Register(std::string name) {
        Register(std::move(name), [] { return std::make_shared<T>(); });
    }
    // Registers `name` only when no type has it yet; false (nothing changed) otherwise.
    static bool TryRegister(std::string name, Factory factory);
    // Forgets the type (a module that registered it is being unloaded); objects already
    // created from it are not touched.
    static void Unregister(std::string_view name);
    static bool Has(std::string_view name);
    static std::shared_ptr<Component> Create(std::string_view name);  // none when unknown
    static std::vector<std::string> Names();
};

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    bool operator==(const Color&) const = default;
    // From 0-255 channels.
    static Color FromBytes(int r, int g, int b, int a = 255) {
        return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    }
};

struct Vector2 {
    float x = 0, y = 0;
    bool operator==(const Vector2&) const = default;
};

// The "fields" of one component in a scene description, with reference resolution.
class SceneFields {
public:
    SceneFields(const nlohmann::ordered_json& fields, const SceneData& scene, std::string where);

    bool Has(std::string_view key) const;
    std::string Text(std::string_view key, std::string fallback = {}) const;
    std::optional<std::string> OptionalText(std::string_view key) const;
    std::int64_t Integer(std::string_view key, std::int64_t fallback = 0) const;
    float Float(std::string_view key, float fallback = 0) const;
    bool Flag(std::string_view key, bool fallback = false) const;
    std::vector<std::string> TextList(std::string_view key) const;
    Vector2 Vec2(std::string_view key, Vector2 fallback = {}) const;
    // [r, g, b, a] with channels from 0 to 1.
    Color ColorValue(std::string_view key, Color fallback = {}) const;
    const nlohmann::ordered_json* Raw(std::string_view key) const;

    Ref<GameObject> ObjectRef(std::string_view key) const;
    template <class T>
    Ref<T> ComponentRef(std::string_view key) const {
        auto target = ObjectRef(key);
        if (!target) return {};
        auto component = target->GetComponent<T>();
        if (!component) Fail(key, "the referenced object has no component of the expected type");
        return component;
    }
    // Resolves an object path given as a value (for lists of references).
    Ref<GameObject> ResolvePath(std::string_view key, const std::string& path) const;

    [[noreturn]] void Fail(std::string_view key, std::string_view why) const;

private:
    const nlohmann::ordered_json& fields_;
    const SceneData& scene_;
    std::string where_;
};

}  // namespace Platform::Engine
