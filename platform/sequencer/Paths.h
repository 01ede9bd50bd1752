#pragma once
// Polylines of the sequencer's path clips: their length and the point at a share of it.

#include <span>

#include <glm/vec3.hpp>

namespace Platform::Sequencer {

// The sum of the distances between consecutive points.
float PathLength(std::span<const glm::vec3> points);

// The point at `fraction` of the polyline's length: the first point for 0 or less (and
// for a polyline of no length), the last for 1 or more, otherwise the linear
// interpolation inside the segment where the running share of the length first exceeds
// the fraction. No points give the origin.
glm::vec3 PointAtFraction(std::span<const glm::vec3> points, float fraction);

}  // namespace Platform::Sequencer
