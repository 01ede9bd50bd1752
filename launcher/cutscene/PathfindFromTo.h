#pragma once
// A cutscene clip that walks its actor along a path found on the navigation mesh, from
// `sourcePosition` to `targetPosition`, at `speed`. The clip lasts as long as the walk
// takes. Over the first `blendIn` seconds the actor turns from the pose it had when the
// clip began into the walking direction; afterwards it faces along the path, turning
// about the vertical axis only. Leaving the clip backwards puts the actor back where it
// stood.
//
// The cutscene assets place this clip; the shell itself never does.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "platform/navigation/NavMesh.h"
#include "platform/sequencer/Cutscene.h"
#include "platform/sequencer/Space.h"

namespace Quilar::Harrowmoss::Static {

class PathfindFromTo : public Platform::Sequencer::ActorActionClip {
public:
    static constexpr const char* TypeName = "PathfindFromTo";
    static constexpr const char* Category = "Paths";
    static const char* const Description;
    // Makes the clip available to cutscenes by its type name.
    static void RegisterType();

    PathfindFromTo();

    // 0 without an actor; else the path's length over `speed` (checking the path first).
    float length() override;
    // The stored blend-in while the clip has a length, else 0.
    float blendIn() override;
    void SetBlendIn(float value) override;
    std::string info() override;

protected:
    void OnEnter() override;
    void OnUpdate(float time) override;
    void OnReverse() override;

private:
    float _blendIn;

public:
    // World units per second.
    float speed;
    Platform::Sequencer::PositionReference sourcePosition;
    Platform::Sequencer::PositionReference targetPosition;

private:
    // Recalculates the path when it is not frozen and an end point moved.
    void TryCalculatePath();
    float Speed() const;

    std::shared_ptr<Platform::Navigation::NavMeshPath> navPath;
    std::optional<std::vector<glm::vec3>> pathPoints;
    glm::vec3 wasPosition{0, 0, 0};
    glm::quat wasRotation{0, 0, 0, 0};
    glm::vec3 lastFrom{0, 0, 0};
    glm::vec3 lastTo{0, 0, 0};
    bool lockCalc = false;
};

}  // namespace Quilar::Harrowmoss::Static
