#include "platform/engine/Scene.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace Platform::Engine {

// --- SceneData ---

std::vector<Ref<GameObject>> SceneData::GetRootGameObjects() const {
    std::vector<Ref<GameObject>> roots;
    for (auto& root : roots_) {
        if (!root->IsDestroyed()) roots.emplace_back(root);
    }
    return roots;
}

void SceneData::RemoveRoot(const GameObject* root) {
    std::erase_if(roots_, [root](const std::shared_ptr<GameObject>& r) { return r.get() == root; });
}

Ref<GameObject> SceneData::FindByPath(std::string_view path) const {
    Ref<GameObject> current;
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (first) {
            for (auto& root : roots_) {
                if (!root->IsDestroyed() && root->name() == part) {
                    current = Ref<GameObject>(root);
                    break;
                }
            }
            first = false;
        } else {
            current = current ? current->FindChild(part) : Ref<GameObject>{};
        }
        if (!current) return {};
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return current;
}

// --- ComponentTypes ---

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, ComponentTypes::Factory, std::less<>> factories;
};
Registry& Types() {
    static Registry registry;
    return registry;
}
}  // namespace

void ComponentTypes::Register(std::string name, Factory factory) {
    auto& types = Types();
    std::lock_guard lock(types.mutex);
    types.factories[std::move(name)] = std::move(factory);
}

bool ComponentTypes::TryRegister(std::string name, Factory factory) {
    auto& types = Types();
    std::lock_guard lock(types.mutex);
    return types.factories.try_emplace(std::move(name), std::move(factory)).second;
}

void ComponentTypes::Unregister(std::string_view name) {
    auto& types = Types();
    std::lock_guard lock(types.mutex);
    if (auto it = types.factories.find(name); it != types.factories.end()) types.factories.erase(it);
}

bool ComponentTypes::Has(std::string_view name) {
    auto& types = Types();
    std::lock_guard lock(types.mutex);
    return types.factories.find(name) != types.factories.end();
}

std::shared_ptr<Component> ComponentTypes::Create(std::string_view name) {
    Factory factory;
    {
        auto& types = Types();
        std::lock_guard lock(types.mutex);
        auto it = types.factories.find(name);
        if (it == types.factories.end()) return nullptr;
        factory = it->second;
    }
    return factory();
}

std::vector<std::string> ComponentTypes::Names() {
    auto& types = Types();
    std::lock_guard lock(types.mutex);
    std::vector<std::string> names;
    for (auto& [name, _] : types.factories) names.push_back(name);
    return names;
}

// --- SceneFields ---

namespace {
// A number that a 32-bit float can hold; converting any other is undefined.
bool FitsFloat(const nlohmann::ordered_json& value) {
    if (!value.is_number()) return false;
    double d = value.get<double>();
    return std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max();
}
}  // namespace

SceneFields::SceneFields(const nlohmann::ordered_json& fields, const SceneData& scene, std::string where)
    : fields_(fields), scene_(scene), where_(std::move(where)) {}

void SceneFields::Fail(std::string_view key, std::string_view why) const {
    throw SceneError(fmt::format("scene {}: {}: field \"{}\": {}", scene_.name(), where_, key, why));
}

const nlohmann::ordered_json* SceneFields::Raw(std::string_view key) const {
    if (!fields_.is_object()) return nullptr;
    auto it = fields_.find(key);
    if (it == fields_.end()) return nullptr;
    return &*it;
}

bool SceneFields::Has(std::string_view key) const { return Raw(key) != nullptr; }

std::string SceneFields::Text(std::string_view key, std::string fallback) const {
    auto value = OptionalText(key);
    return value ? *value : std::move(fallback);
}

std::optional<std::string> SceneFields::OptionalText(std::string_view key) const {
    auto* raw = Raw(key);
    if (!raw || raw->is_null()) return std::nullopt;
    if (!raw->is_string()) Fail(key, "expected text");
    return raw->get<std::string>();
}

std::int64_t SceneFields::Integer(std::string_view key, std::int64_t fallback) const {
    auto* raw = Raw(key);
    if (!raw) return fallback;
    if (!raw->is_number_integer()) Fail(key, "expected an integer");
    return raw->get<std::int64_t>();
}

float SceneFields::Float(std::string_view key, float fallback) const {
    auto* raw = Raw(key);
    if (!raw) return fallback;
    if (!FitsFloat(*raw)) Fail(key, "expected a number within the range of a 32-bit float");
    return raw->get<float>();
}

bool SceneFields::Flag(std::string_view key, bool fallback) const {
    auto* raw = Raw(key);
    if (!raw) return fallback;
    if (!raw->is_boolean()) Fail(key, "expected true or false");
    return raw->get<bool>();
}

std::vector<std::string> SceneFields::TextList(std::string_view key) const {
    auto* raw = Raw(key);
    if (!raw || raw->is_null()) return {};
    if (!raw->is_array()) Fail(key, "expected a list of texts");
    std::vector<std::string> list;
    for (auto& item : *raw) {
        if (!item.is_string()) Fail(key, "expected a list of texts");
        list.push_back(item.get<std::string>());
    }
    return list;
}

Vector2 SceneFields::Vec2(std::string_view key, Vector2 fallback) const {
    auto* raw = Raw(key);
    if (!raw) return fallback;
    if (!raw->is_array() || raw->size() != 2 || !FitsFloat((*raw)[0]) || !FitsFloat((*raw)[1])) {
        Fail(key, "expected [x, y]");
    }
    return {(*raw)[0].get<float>(), (*raw)[1].get<float>()};
}

Color SceneFields::ColorValue(std::string_view key, Color fallback) const {
    auto* raw = Raw(key);
    if (!raw) return fallback;
    if (!raw->is_array() || (raw->size() != 4 && raw->size() != 3)) Fail(key, "expected [r, g, b, a]");
    float c[4] = {1, 1, 1, 1};
    for (std::size_t i = 0; i < raw->size(); ++i) {
        if (!FitsFloat((*raw)[i])) Fail(key, "expected [r, g, b, a]");
        c[i] = (*raw)[i].get<float>();
    }
    return {c[0], c[1], c[2], c[3]};
}

Ref<GameObject> SceneFields::ObjectRef(std::string_view key) const {
    auto* raw = Raw(key);
    if (!raw || raw->is_null()) return {};
    if (!raw->is_string()) Fail(key, "expected an object path");
    return ResolvePath(key, raw->get<std::string>());
}

Ref<GameObject> SceneFields::ResolvePath(std::string_view key, const std::string& path) const {
    auto found = scene_.FindByPath(path);
    if (!found) Fail(key, fmt::format("no object at \"{}\"", path));
    return found;
}

}  // namespace Platform::Engine
