#pragma once
// The spaces in which a cutscene gives positions, and the editable position that clips
// take as a setting.

#include <string>

#include <glm/vec3.hpp>

#include "platform/engine/Object.h"

namespace Platform::Sequencer {

enum class TransformSpace {
    CutsceneSpace,  // relative to the cutscene's object
    ActorSpace,     // relative to the clip's actor
    WorldSpace,
    ParentSpace,  // relative to the actor's parent (the world for a root actor)
};

// A vector as the sequencer writes it: "(1.00, -2.50, 0.00)".
std::string VectorText(glm::vec3 v);

// The world position of an object (the origin of its placement).
glm::vec3 WorldPosition(const Engine::GameObject& object);

// A position that is either an object's (followed as it moves) or a vector in one of the
// spaces. A destroyed object leaves the vector in force.
class PositionReference {
public:
    Engine::Ref<Engine::GameObject> object;
    glm::vec3 vector{0, 0, 0};
    TransformSpace space = TransformSpace::CutsceneSpace;

    bool UsesObject() const { return static_cast<bool>(object); }
    // The object's world position, or the vector as given.
    glm::vec3 value() const;
    // The space `value` is in: world space for an object, else the vector's space.
    TransformSpace ConversionSpace() const { return UsesObject() ? TransformSpace::WorldSpace : space; }
    // The object's name, or the vector's text.
    std::string ToString() const;
};

}  // namespace Platform::Sequencer
