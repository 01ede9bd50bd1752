/*
 * Walks an actor along a navigation-mesh path as a timeline clip whose duration follows from path
 * length and speed. While the clip is not entered, asking for its length refreshes the path when
 * an end point has moved. OnEnter computes the path once more, freezes it through lockCalc and
 * saves the actor's pose; OnUpdate then places and turns the actor for a given time. OnReverse
 * puts the saved pose back and lifts the freeze.
 */
#include "launcher/cutscene/PathfindFromTo.h"

#include <fmt/format.h>

#include <glm/geometric.hpp>

#include "platform/engine/Log.h"
#include "platform/engine/Transform.h"
#include "platform/sequencer/ClipTypes.h"
#include "platform/sequencer/Easing.h"
#include "platform/sequencer/Paths.h"

namespace Quilar::Harrowmoss::Static {

using Platform::Engine::Transform;
using Platform::Navigation::AllAreas;
using Platform::Navigation::NavMesh;
using Platform::Navigation::NavMeshHit;
using Platform::Navigation::NavMeshPath;
namespace Sequencer = Platform::Sequencer;

namespace {
// The float nearest to 1e-10: end points closer than about 1e-5 units count as unmoved.
constexpr float UnmovedSquaredDistance = 9.99999944e-11f;
// How far below or above a path point the ground may be found.
constexpr float GroundSearchDistance = 10.0f;
// The look-ahead, as a share of the path.
constexpr float LookAhead = 0.01f;
// The editor's lower bound for the speed; a saved value below it would make the walk
// endless.
constexpr float MinimumSpeed = 0.01f;
}  // namespace

const char* const PathfindFromTo::Description =
    "Moves the actor along a path found on the navigation mesh, from the source position to the target "
    "position. Only a baked navigation mesh is needed: the actor needs no navigation agent component. "
    "The clip's length is determined by the path's length and the speed. The blend-in is used only for "
    "the initial look-ahead blending.";

void PathfindFromTo::RegisterType() { Sequencer::ClipTypes::Register<PathfindFromTo>(TypeName, Category, Description); }

PathfindFromTo::PathfindFromTo() : _blendIn(0.5f), speed(3.0f) {}

// The floor also keeps length from dividing by zero. The comparison is written so that a NaN speed
// falls to the minimum too.
float PathfindFromTo::Speed() const { return speed >= MinimumSpeed ? speed : MinimumSpeed; }

void PathfindFromTo::TryCalculatePath() {
    const glm::vec3 to = TransformPosition(targetPosition.value(), targetPosition.ConversionSpace());
    const glm::vec3 from = TransformPosition(sourcePosition.value(), sourcePosition.ConversionSpace());
    const auto moved = [](glm::vec3 a, glm::vec3 b) {
        const glm::vec3 d = a - b;
        // Squared distances avoid a square root: a shift of 0.001 units gives 1e-6, well above the
        // threshold, and counts as moved.
        return glm::dot(d, d) >= UnmovedSquaredDistance;
    };
    if (!lockCalc && (!navPath || moved(from, lastFrom) || moved(to, lastTo))) {
        // A new path object is kept even when the search finds nothing, so unchanged end points
        // don't start a search on every call. Callers recognise failure by the empty point list.
        navPath = std::make_shared<NavMeshPath>();
        NavMesh::CalculatePath(from, to, AllAreas, *navPath);
        pathPoints = navPath->corners();
    }
    lastFrom = from;
    lastTo = to;
}

// May run a path search as a side effect unless the path is frozen. 6 units at speed 3 last 2
// seconds; without an actor or a path the clip has no length.
float PathfindFromTo::length() {
    if (!actor()) return 0;
    TryCalculatePath();
    if (!pathPoints || pathPoints->empty()) return 0;
    return Sequencer::PathLength(*pathPoints) / Speed();
}

// Goes through length, so this getter can also refresh the path.
float PathfindFromTo::blendIn() { return length() > 0 ? _blendIn : 0; }

void PathfindFromTo::SetBlendIn(float value) { _blendIn = value; }

std::string PathfindFromTo::info() { return fmt::format("Pathfind To\n{0}", targetPosition.ToString()); }

void PathfindFromTo::OnEnter() {
    // Unlocked for one calculation, so the walk starts from the current end points, then locked so
    // that end points moving during the clip can't change the path or its duration.
    lockCalc = false;
    TryCalculatePath();
    lockCalc = true;
    auto walker = actor();
    if (!walker) return;
    auto& placement = Transform::Of(*walker);
    // Taken before the first update moves the actor: OnReverse restores this pose, and the
    // blend-in starts from this rotation.
    wasPosition = placement.position();
    wasRotation = placement.rotation();
    if (!pathPoints || pathPoints->empty()) {
        // The actor is the line's context: the line is about it.
        Platform::Engine::Log::Warning(fmt::format("Actor '{0}' can't pathfind to '{1}'", walker->name(),
                                                   Sequencer::VectorText(targetPosition.value())),
                                       walker);
    }
}

void PathfindFromTo::OnUpdate(float time) {
    // A single point gives no direction to walk in.
    if (!pathPoints || pathPoints->size() < 2) return;
    auto walker = actor();
    if (!walker) return;
    auto& placement = Transform::Of(*walker);
    const float total = length();
    // Points that all coincide give a zero length; the actor is put on the first one, and the
    // division below is avoided.
    if (total == 0) {
        placement.SetPosition(pathPoints->front());
        return;
    }

    const float fraction = time / total;
    glm::vec3 point = Sequencer::PointAtFraction(*pathPoints, fraction);
    NavMeshHit ground;
    float height = point.y;
    // The ground sample supplies only the height, so x and z stay on the path. When no ground is
    // near, the path's own height is used.
    if (NavMesh::SamplePosition(point, ground, GroundSearchDistance, AllAreas)) height = ground.position.y;
    placement.SetPosition({point.x, height, point.z});

    const glm::vec3 ahead = Sequencer::PointAtFraction(*pathPoints, fraction + LookAhead);
    const float blend = blendIn();
    // The test for a positive blend also guards the division. With a blend of 0.5, time 0.25 is
    // halfway through the turn from the entry rotation.
    if (blend > 0 && time <= blend) {
        // Recomputed on each update from the position just set, so the turn ends facing along the
        // path as it is by then.
        const glm::quat look = Platform::Engine::LookRotation(ahead - placement.position(), Platform::Engine::WorldUp,
                                                              placement.rotation());
        placement.SetRotation(Sequencer::Ease(Sequencer::EaseType::QuadraticInOut, wasRotation, look, time / blend));
    } else {
        placement.LookAt(ahead);
    }

    // Walkers stay upright whatever the slope: keep only the turn about the vertical.
    const glm::vec3 angles = placement.localEulerAngles();
    // Runs after both ways of turning, since the point ahead may lie higher or lower than the
    // actor and tilt it.
    placement.SetLocalEulerAngles({0, angles.y, 0});
}

void PathfindFromTo::OnReverse() {
    if (auto walker = actor()) {
        auto& placement = Transform::Of(*walker);
        placement.SetPosition(wasPosition);
        placement.SetRotation(wasRotation);
    }
    // Unfrozen even without an actor, so later length queries follow the end points again.
    lockCalc = false;
}

}  // namespace Quilar::Harrowmoss::Static
