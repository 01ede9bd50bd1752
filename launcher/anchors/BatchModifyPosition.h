#pragma once
// A component that carries one offset for content that moves many objects together.
// The shell itself never reads it: scenes and the code modules do.

#include <glm/vec3.hpp>

#include "platform/engine/Object.h"
#include "platform/engine/Scene.h"

namespace Quilar::Harrowmoss::Static {

class BatchModifyPosition : public ::Platform::Engine::Component {
public:
    glm::vec3 offset{0, 0, 0};

    // Scene key "offset": [x, y, z], numbers within the range of a 32-bit float; zero
    // when absent.
    void LoadFields(const ::Platform::Engine::SceneFields& fields) override;
};

}  // namespace Quilar::Harrowmoss::Static
