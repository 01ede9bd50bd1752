/*
 * Resolves a position reference afresh on each call, to coordinates or to text.
 */
#include "platform/sequencer/Space.h"

#include <fmt/format.h>

#include "platform/engine/Transform.h"

namespace Platform::Sequencer {

std::string VectorText(glm::vec3 v) { return fmt::format("({:.2f}, {:.2f}, {:.2f})", v.x, v.y, v.z); }

// Column 3 of the matrix is its translation, where the local origin lands.
glm::vec3 WorldPosition(const Engine::GameObject& object) { return glm::vec3(Engine::LocalToWorld(object)[3]); }

glm::vec3 PositionReference::value() const {
    if (auto target = object.Get()) return WorldPosition(*target);
    // Returned unconverted, so its coordinates are still in `space`.
    return vector;
}

std::string PositionReference::ToString() const {
    if (auto target = object.Get()) return target->name();
    return VectorText(vector);
}

}  // namespace Platform::Sequencer
