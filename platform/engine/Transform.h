#pragma once
// Placement of an object in the 3D world: position, rotation and scale relative to its
// parent object (the parent's Transform; the world when the parent has none or there is
// no parent).
//
// Axes: +y is up, +z is forward, +x is right. Rotations are unit quaternions; Euler
// angles are in degrees, applied about z, then x, then y (roll, pitch, yaw), and read
// back in [0, 360).
//
// Objects carry a Transform only once something places them: Of() attaches one (at the
// identity) on first use, and an object without one reads as placed at its parent.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "platform/engine/Object.h"

namespace Platform::Engine {

inline constexpr glm::vec3 WorldUp{0, 1, 0};

// The rotation whose forward (+z) axis points along `forward` and whose up axis leans
// towards `up`. A zero `forward` gives `reference`; a `forward` along `up` keeps the
// heading of `reference` (it looks straight up or down without spinning about the
// vertical).
glm::quat LookRotation(glm::vec3 forward, glm::vec3 up = WorldUp, glm::quat reference = glm::quat(1, 0, 0, 0));

// Euler angles (degrees, z-x-y order as above) of a rotation and back.
glm::vec3 EulerAngles(glm::quat rotation);
glm::quat FromEulerAngles(glm::vec3 degrees);

class Transform : public Component {
public:
    // The object's Transform, attached at the identity when it has none yet.
    static Transform& Of(GameObject& object);
    // The object's Transform, or none.
    static Transform* Find(const GameObject& object);

    glm::vec3 localPosition{0, 0, 0};
    glm::quat localRotation{1, 0, 0, 0};
    glm::vec3 localScale{1, 1, 1};

    glm::vec3 localEulerAngles() const { return EulerAngles(localRotation); }
    void SetLocalEulerAngles(glm::vec3 degrees) { localRotation = FromEulerAngles(degrees); }

    // World placement, through the parent chain.
    glm::vec3 position() const;
    void SetPosition(glm::vec3 world);
    glm::quat rotation() const;
    void SetRotation(glm::quat world);
    glm::vec3 eulerAngles() const { return EulerAngles(rotation()); }

    glm::vec3 forward() const { return rotation() * glm::vec3(0, 0, 1); }

    // Turns the object so that its forward axis points at `target` (world), keeping its
    // up axis towards `worldUp`. A target at the object's own position changes nothing.
    void LookAt(glm::vec3 target, glm::vec3 worldUp = WorldUp);

    glm::mat4 localToWorldMatrix() const;
    glm::vec3 TransformPoint(glm::vec3 local) const;
    glm::vec3 InverseTransformPoint(glm::vec3 world) const;

    // Scene form: "localPosition": [x, y, z], "localEulerAngles": [x, y, z] (degrees),
    // "localScale": [x, y, z].
    void LoadFields(const SceneFields& fields) override;

private:
    glm::mat4 ParentMatrix() const;
    glm::quat ParentRotation() const;
};

// The world placement of whatever an object's parent chain gives, for objects that may
// have no Transform of their own.
glm::mat4 LocalToWorld(const GameObject& object);
glm::quat WorldRotation(const GameObject& object);

// Registers "Transform" with the scene loader.
void RegisterTransformType();

}  // namespace Platform::Engine
