#include "platform/sequencer/Easing.h"

#include <glm/geometric.hpp>

namespace Platform::Sequencer {

float Ease(EaseType type, float t) {
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    switch (type) {
        case EaseType::Linear: return t;
        case EaseType::QuadraticIn: return t * t;
        case EaseType::QuadraticOut: return 1 - (1 - t) * (1 - t);
        case EaseType::QuadraticInOut: return t < 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
    return t;
}

float Ease(EaseType type, float from, float to, float t) {
    if (!(t > 0)) return from;
    if (t >= 1) return to;
    return from + (to - from) * Ease(type, t);
}

glm::vec3 Ease(EaseType type, glm::vec3 from, glm::vec3 to, float t) {
    if (!(t > 0)) return from;
    if (t >= 1) return to;
    return from + (to - from) * Ease(type, t);
}

glm::quat Ease(EaseType type, glm::quat from, glm::quat to, float t) {
    if (!(t > 0)) return from;
    if (t >= 1) return to;
    const float e = Ease(type, t);
    // q and -q are the same rotation; mixing towards the one on the near side keeps the
    // turn below half a revolution.
    if (glm::dot(from, to) < 0) to = -to;
    glm::quat mixed = from * (1 - e) + to * e;
    const float size = glm::length(mixed);
    return size > 0 ? mixed / size : to;
}

}  // namespace Platform::Sequencer
