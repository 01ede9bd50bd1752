#pragma once
// The navigation mesh: the walkable surface of a scene, baked from triangles, and the
// queries that walk on it (nearest point on the mesh, path between two points).
//
// Baking voxelises the triangles (Recast): a triangle is walkable when it faces up and is
// no steeper than the agent's slope; spans too low for the agent's height are dropped,
// steps up to the agent's climb are walkable, and the walkable area is shrunk by the
// agent's radius so that paths keep that far from walls and edges. What remains becomes
// convex polygons with a height detail mesh; queries run on those (Detour).
//
// Facing: a triangle (a, b, c) faces up when cross(b - a, c - a) points up (+y). A floor
// given the other way round is its underside and not walkable.
//
// Areas: every triangle belongs to an area, 0 to 15 (0 unless given). Queries take an
// area mask: bit n set lets the query use polygons of area n; AllAreas lets it use every
// polygon.
//
// Heights: positions that queries return lie on the walkable surface (within the detail
// mesh's height error), not on the voxel tops the baking works with.
//
// Threads: a mesh and its queries belong to the main thread (a query object keeps the
// search state of the mesh).

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <glm/vec3.hpp>

namespace Platform::Navigation {

// Every area bit set: the queries may use the whole mesh.
inline constexpr int AllAreas = -1;
inline constexpr int MaxAreas = 16;

// Baking was refused: invalid input (bad indices, non-finite vertices, areas out of
// range), a scene too large for the cell size, or nothing walkable at all.
class NavMeshBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NavMeshBuildSource {
    std::vector<glm::vec3> vertices;
    // Three vertex indices per triangle.
    std::vector<int> indices;
    // One area (0 to 15) per triangle; empty: every triangle is area 0.
    std::vector<int> areas;
};

struct NavMeshBuildSettings {
    float agentRadius = 0.5f;
    float agentHeight = 2.0f;
    // The highest step the agent walks up or down.
    float agentClimb = 0.4f;
    // The steepest walkable slope, in degrees.
    float agentSlope = 45.0f;
    // Voxel size across and up: smaller follows the geometry more closely and costs more.
    float cellSize = 0.15f;
    float cellHeight = 0.1f;
    // Walkable islands smaller than this (square units) are dropped.
    float minRegionArea = 0.2f;
    // How far from the mesh the two ends of a path may lie: they are moved to the nearest
    // point of the mesh within this distance, and a path with an end farther away is none.
    float pathEndReach = 1.0f;
};

enum class NavMeshPathStatus {
    PathComplete,  // the path reaches the target
    PathPartial,   // the target is unreachable; the path ends at the nearest reachable point
    PathInvalid,   // no path: an end is off the mesh, or there is no mesh
};

// The result of a path calculation: its corner points from start to end.
class NavMeshPath {
public:
    const std::vector<glm::vec3>& corners() const { return corners_; }
    NavMeshPathStatus status() const { return status_; }
    void ClearCorners() {
        corners_.clear();
        status_ = NavMeshPathStatus::PathInvalid;
    }

private:
    friend class NavMeshData;
    std::vector<glm::vec3> corners_;
    NavMeshPathStatus status_ = NavMeshPathStatus::PathInvalid;
};

struct NavMeshHit {
    glm::vec3 position{0, 0, 0};
    float distance = std::numeric_limits<float>::infinity();
    // The area bit of the polygon found (1 << area), 0 when nothing was found.
    int mask = 0;
    bool hit = false;
};

// One baked mesh.
class NavMeshData {
public:
    // Bakes the walkable surface of the triangles. Throws NavMeshBuildError.
    static std::shared_ptr<NavMeshData> Build(const NavMeshBuildSource& source,
                                              const NavMeshBuildSettings& settings = {});

    ~NavMeshData();
    NavMeshData(const NavMeshData&) = delete;
    NavMeshData& operator=(const NavMeshData&) = delete;

    // The path from `source` to `target` over the polygons allowed by `areaMask`, into
    // `path`. True for a complete or a partial path; false, with no corners and status
    // PathInvalid, when an end lies farther than the path end reach from the mesh.
    bool CalculatePath(glm::vec3 source, glm::vec3 target, int areaMask, NavMeshPath& path) const;

    // The point of the mesh (over the polygons allowed by `areaMask`) nearest to
    // `sourcePosition` in straight-line distance, when it lies within `maxDistance`.
    // Points more than a million units from the mesh find nothing.
    bool SamplePosition(glm::vec3 sourcePosition, NavMeshHit& hit, float maxDistance, int areaMask) const;

    int PolygonCount() const;
    const NavMeshBuildSettings& settings() const;

    struct Impl;

private:
    explicit NavMeshData(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The mesh of the loaded scene, and the static query faces the game code calls. With no
// mesh, paths are invalid and samples find nothing.
class NavMesh {
public:
    NavMesh() = delete;
    static void SetActive(std::shared_ptr<NavMeshData> mesh);
    static std::shared_ptr<NavMeshData> Active();

    static bool CalculatePath(glm::vec3 source, glm::vec3 target, int areaMask, NavMeshPath& path);
    static bool SamplePosition(glm::vec3 sourcePosition, NavMeshHit& hit, float maxDistance, int areaMask);
};

}  // namespace Platform::Navigation
