#pragma once
// Easing curves of the sequencer: how a value moves from one end to the other as its
// factor runs from 0 to 1. A factor of 0 or less gives the start, 1 or more the end.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace Platform::Sequencer {

enum class EaseType {
    Linear,
    QuadraticIn,     // u²
    QuadraticOut,    // 1 - (1 - u)²
    QuadraticInOut,  // 2u² below one half, 1 - 2(1 - u)² from one half on
};

// The curve's value at `t`, clamped to [0, 1] first.
float Ease(EaseType type, float t);

float Ease(EaseType type, float from, float to, float t);
glm::vec3 Ease(EaseType type, glm::vec3 from, glm::vec3 to, float t);
// Rotations mix linearly by the eased factor along the shorter way round and are
// normalised afterwards.
glm::quat Ease(EaseType type, glm::quat from, glm::quat to, float t);

}  // namespace Platform::Sequencer
