/*
 * Finds a point along a polyline by walking its segments twice, first to total the length, then to
 * locate the segment holding the requested share.
 */
#include "platform/sequencer/Paths.h"

#include <glm/geometric.hpp>

namespace Platform::Sequencer {

float PathLength(std::span<const glm::vec3> points) {
    float total = 0;
    for (size_t i = 1; i < points.size(); ++i) total += glm::distance(points[i - 1], points[i]);
    return total;
}

glm::vec3 PointAtFraction(std::span<const glm::vec3> points, float fraction) {
    if (points.empty()) return {0, 0, 0};
    // The negated test also sends a NaN fraction to the first point.
    if (!(fraction > 0)) return points.front();
    if (fraction >= 1) return points.back();
    const float total = PathLength(points);
    if (!(total > 0)) return points.front();
    float walked = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        const float segment = glm::distance(points[i - 1], points[i]);
        // With x at 0, 1 and 4 and fraction 0.5, the shares run 0.25, then 1; inside is (2 - 1) /
        // 3, giving x = 2.
        if ((walked + segment) / total > fraction) {
            // A segment of no length never gets here: the running share did not grow.
            const float inside = (fraction * total - walked) / segment;
            return points[i - 1] + (points[i] - points[i - 1]) * inside;
        }
        walked += segment;
    }
    return points.back();
}

}  // namespace Platform::Sequencer
