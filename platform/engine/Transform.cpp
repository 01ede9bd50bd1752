#include "platform/engine/Transform.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "platform/engine/Scene.h"

namespace Platform::Engine {

namespace {

constexpr float Tiny = 1e-6f;

float NormalizedDegrees(float radians) {
    float degrees = std::fmod(glm::degrees(radians), 360.0f);
    if (degrees < 0) degrees += 360.0f;
    // A tiny negative angle rounds up to a full turn when 360 is added.
    if (degrees >= 360.0f) degrees = 0;
    return degrees;
}

glm::vec3 AnyPerpendicular(glm::vec3 direction) {
    glm::vec3 axis = std::abs(direction.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
    return glm::cross(axis, direction);
}

glm::vec3 ReadVector(const SceneFields& fields, std::string_view key, glm::vec3 fallback) {
    const auto* raw = fields.Raw(key);
    if (!raw) return fallback;
    if (!raw->is_array() || raw->size() != 3) fields.Fail(key, "expected [x, y, z]");
    glm::vec3 value;
    for (int i = 0; i < 3; ++i) {
        const auto& item = (*raw)[static_cast<size_t>(i)];
        if (!item.is_number()) fields.Fail(key, "expected [x, y, z]");
        value[i] = item.get<float>();
        if (!std::isfinite(value[i])) fields.Fail(key, "expected finite numbers");
    }
    return value;
}

}  // namespace

glm::quat LookRotation(glm::vec3 forward, glm::vec3 up, glm::quat reference) {
    if (glm::length(forward) <= Tiny) return reference;
    const glm::vec3 f = glm::normalize(forward);
    glm::vec3 right = glm::cross(up, f);
    if (glm::length(right) <= Tiny) {
        // Looking along the up axis: the heading cannot come from `up`, so keep the one
        // the object already has.
        right = reference * glm::vec3(1, 0, 0);
        right -= f * glm::dot(right, f);
        if (glm::length(right) <= Tiny) right = AnyPerpendicular(f);
    }
    right = glm::normalize(right);
    const glm::vec3 u = glm::cross(f, right);
    return glm::normalize(glm::quat_cast(glm::mat3(right, u, f)));
}

glm::vec3 EulerAngles(glm::quat rotation) {
    // With R = Ry * Rx * Rz, row 1 of R is (cos x sin z, cos x cos z, -sin x); glm's
    // matrices are indexed [column][row].
    const glm::mat3 m = glm::mat3_cast(glm::normalize(rotation));
    const float sinX = glm::clamp(-m[2][1], -1.0f, 1.0f);
    const float x = std::asin(sinX);
    float y = 0;
    float z = 0;
    if (std::abs(sinX) < 0.9999f) {
        y = std::atan2(m[2][0], m[2][2]);
        z = std::atan2(m[0][1], m[1][1]);
    } else {
        // Straight up or down: yaw and roll turn about the same axis; give it all to yaw.
        y = std::atan2(-m[0][2], m[0][0]);
    }
    return {NormalizedDegrees(x), NormalizedDegrees(y), NormalizedDegrees(z)};
}

glm::quat FromEulerAngles(glm::vec3 degrees) {
    const glm::vec3 r = glm::radians(degrees);
    return glm::angleAxis(r.y, glm::vec3(0, 1, 0)) * glm::angleAxis(r.x, glm::vec3(1, 0, 0)) *
           glm::angleAxis(r.z, glm::vec3(0, 0, 1));
}

Transform& Transform::Of(GameObject& object) {
    if (auto* existing = Find(object)) return *existing;
    return *object.AddComponent<Transform>();
}

Transform* Transform::Find(const GameObject& object) { return object.GetComponent<Transform>().Get(); }

glm::mat4 LocalToWorld(const GameObject& object) {
    if (auto* own = Transform::Find(object)) return own->localToWorldMatrix();
    if (auto parent = object.parent()) return LocalToWorld(*parent);
    return glm::mat4(1);
}

glm::quat WorldRotation(const GameObject& object) {
    if (auto* own = Transform::Find(object)) return own->rotation();
    if (auto parent = object.parent()) return WorldRotation(*parent);
    return glm::quat(1, 0, 0, 0);
}

glm::mat4 Transform::ParentMatrix() const {
    auto owner = gameObject();
    if (!owner) return glm::mat4(1);
    auto parent = owner->parent();
    return parent ? LocalToWorld(*parent) : glm::mat4(1);
}

glm::quat Transform::ParentRotation() const {
    auto owner = gameObject();
    if (!owner) return glm::quat(1, 0, 0, 0);
    auto parent = owner->parent();
    return parent ? WorldRotation(*parent) : glm::quat(1, 0, 0, 0);
}

glm::mat4 Transform::localToWorldMatrix() const {
    glm::mat4 local = glm::translate(glm::mat4(1), localPosition) * glm::mat4_cast(localRotation) *
                      glm::scale(glm::mat4(1), localScale);
    return ParentMatrix() * local;
}

glm::vec3 Transform::position() const { return glm::vec3(localToWorldMatrix()[3]); }

// A root object takes world values as they are, so that a value written and read back is
// the same value bit for bit.
void Transform::SetPosition(glm::vec3 world) {
    auto owner = gameObject();
    if (!owner || !owner->parent()) {
        localPosition = world;
        return;
    }
    localPosition = glm::vec3(glm::inverse(ParentMatrix()) * glm::vec4(world, 1));
}

glm::quat Transform::rotation() const { return ParentRotation() * localRotation; }

void Transform::SetRotation(glm::quat world) {
    auto owner = gameObject();
    glm::quat local = (!owner || !owner->parent()) ? world : glm::inverse(ParentRotation()) * world;
    // A zero quaternion is no rotation at all; renormalising a unit one would still move
    // its last bits.
    const float size = glm::length(local);
    if (!(size > Tiny)) {
        local = glm::quat(1, 0, 0, 0);
    } else if (std::abs(size - 1.0f) > 1e-5f) {
        local = local / size;
    }
    localRotation = local;
}

void Transform::LookAt(glm::vec3 target, glm::vec3 worldUp) {
    const glm::vec3 direction = target - position();
    if (glm::length(direction) <= Tiny) return;
    SetRotation(LookRotation(direction, worldUp, rotation()));
}

glm::vec3 Transform::TransformPoint(glm::vec3 local) const {
    return glm::vec3(localToWorldMatrix() * glm::vec4(local, 1));
}

glm::vec3 Transform::InverseTransformPoint(glm::vec3 world) const {
    return glm::vec3(glm::inverse(localToWorldMatrix()) * glm::vec4(world, 1));
}

void Transform::LoadFields(const SceneFields& fields) {
    localPosition = ReadVector(fields, "localPosition", localPosition);
    if (fields.Has("localEulerAngles")) SetLocalEulerAngles(ReadVector(fields, "localEulerAngles", {}));
    localScale = ReadVector(fields, "localScale", localScale);
}

void RegisterTransformType() { ComponentTypes::Register<Transform>("Transform"); }

}  // namespace Platform::Engine
