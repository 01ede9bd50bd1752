/*
 * Bakes small hand-made floors, walls and slopes into navigation meshes and checks paths,
 * nearest-point queries, area masks, refused input and the active mesh against distances worked
 * out by hand. The helpers append vertices, triangles and areas to a build source and keep the
 * three in step; NavMeshData::Build turns the source into the mesh that the tests query. The baked
 * surface is not quite the input: it ends an agent's radius inside the floor's edges and is built
 * from cells, so edges and sloping heights are compared with a tolerance.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "platform/navigation/NavMesh.h"

using namespace Platform::Navigation;

namespace {

// A level floor rectangle, facing up.
void AddFloor(NavMeshBuildSource& source, float x0, float z0, float x1, float z1, float y, int area = 0) {
    // Indices count from the start of the whole source, so what was added before shifts them.
    const int base = static_cast<int>(source.vertices.size());
    source.vertices.insert(source.vertices.end(), {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}});
    // The order of the corners makes the face point up: for a unit square the edges (0, 0, 1) and
    // (1, 0, 1) have the cross product (0, 1, 0). Turned round, the floor could not be walked on,
    // as the "facing down" case below shows.
    source.indices.insert(source.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    if (!source.areas.empty() || area != 0) {
        // The areas stay empty until a triangle needs one other than 0, and then the earlier
        // triangles are filled in with 0. With one floor before this one there are 12 indices, so
        // 12 / 3 - 2 = 2 zeros come before the two new entries. If the areas are already in step,
        // the resize changes nothing.
        source.areas.resize(source.indices.size() / 3 - 2, 0);
        source.areas.insert(source.areas.end(), {area, area});
    }
}

// A solid block standing on the floor: its walls are too high to climb.
void AddBlock(NavMeshBuildSource& source, float x0, float z0, float x1, float z1, float height) {
    AddFloor(source, x0, z0, x1, z1, height);
    const int base = static_cast<int>(source.vertices.size());
    // The walls start at y = 0, so the block only fits a floor at that height.
    source.vertices.insert(source.vertices.end(), {{x0, 0, z0}, {x0, 0, z1}, {x1, 0, z1}, {x1, 0, z0}});
    // AddFloor has just added the four top corners in the same order round the rectangle, so top +
    // i lies straight above base + i.
    const int top = base - 4;
    for (int side = 0; side < 4; ++side) {
        const int next = (side + 1) % 4;
        source.indices.insert(source.indices.end(),
                              {base + side, top + side, top + next, base + side, top + next, base + next});
    }
    // Gives the eight wall triangles area 0, because a list that is not empty must have one entry
    // per triangle.
    if (!source.areas.empty()) source.areas.resize(source.indices.size() / 3, 0);
}

float PathLength(const std::vector<glm::vec3>& corners) {
    float total = 0;
    for (size_t i = 1; i < corners.size(); ++i) total += glm::distance(corners[i - 1], corners[i]);
    return total;
}

// A square of 10 by 10 around the origin. Its walkable part ends at about 4.4, not 5, on each
// side.
std::shared_ptr<NavMeshData> Floor() {
    NavMeshBuildSource source;
    AddFloor(source, -5, -5, 5, 5, 0);
    return NavMeshData::Build(source);
}

}  // namespace

TEST(NavMeshTest, StraightPathOnAFloorRunsFromStartToEndOnTheSurface) {
    auto mesh = Floor();
    NavMeshPath path;
    ASSERT_TRUE(mesh->CalculatePath({-3, 0, 0}, {3, 0, 0}, AllAreas, path));
    EXPECT_EQ(path.status(), NavMeshPathStatus::PathComplete);
    ASSERT_EQ(path.corners().size(), 2u);
    EXPECT_NEAR(glm::distance(path.corners()[0], glm::vec3(-3, 0, 0)), 0, 1e-4);
    EXPECT_NEAR(glm::distance(path.corners()[1], glm::vec3(3, 0, 0)), 0, 1e-4);
    // Ends given a little above the floor are taken down onto it.
    ASSERT_TRUE(mesh->CalculatePath({-3, 0.5f, 1}, {3, 0.5f, 1}, AllAreas, path));
    EXPECT_NEAR(path.corners().front().y, 0, 1e-4);
    EXPECT_NEAR(path.corners().back().y, 0, 1e-4);
}

TEST(NavMeshTest, PathGoesRoundABlockThroughTheGap) {
    NavMeshBuildSource source;
    AddFloor(source, -10, -5, 10, 5, 0);
    // A wall across the floor, open only near z = 5.
    AddBlock(source, -1, -5, 1, 2, 3);
    auto mesh = NavMeshData::Build(source);
    NavMeshPath path;
    ASSERT_TRUE(mesh->CalculatePath({-6, 0, -3}, {6, 0, -3}, AllAreas, path));
    EXPECT_EQ(path.status(), NavMeshPathStatus::PathComplete);
    // The start, the end and at least one bend at each of the wall's two corners.
    ASSERT_GE(path.corners().size(), 4u);
    // Round the end of the wall (z = 2), where the straight line would cross it at z = -3.
    for (size_t i = 1; i + 1 < path.corners().size(); ++i) EXPECT_GT(path.corners()[i].z, 2.0f);
    // The lower bound is the route that touches the corners: hypot(5, 5) from (-6, -3) to (-1, 2),
    // 2 along the end of the wall and hypot(5, 5) down again, about 16.14. The real path is longer
    // because it keeps the agent's radius away from the wall.
    EXPECT_GT(PathLength(path.corners()), 2 * std::hypot(5.0f, 5.0f) + 2);
    EXPECT_NEAR(glm::distance(path.corners().back(), glm::vec3(6, 0, -3)), 0, 1e-4);
}

TEST(NavMeshTest, UnreachableTargetGivesPartialPathEndingNearestToIt) {
    NavMeshBuildSource source;
    AddFloor(source, -5, -5, 5, 5, 0);
    // Leaves a gap from x = 5 to x = 8, so the two floors become separate islands.
    AddFloor(source, 8, -5, 18, 5, 0);
    auto mesh = NavMeshData::Build(source);
    NavMeshPath path;
    // Returns true although the target cannot be reached, because both ends lie on the mesh. Only
    // the status tells a partial path from a complete one.
    ASSERT_TRUE(mesh->CalculatePath({0, 0, 0}, {12, 0, 0}, AllAreas, path));
    EXPECT_EQ(path.status(), NavMeshPathStatus::PathPartial);
    ASSERT_FALSE(path.corners().empty());
    // The island's edge facing the target, kept the agent's radius in.
    EXPECT_NEAR(path.corners().back().x, 4.4f, 0.25f);
}

TEST(NavMeshTest, EndsOffTheMeshGiveNoPath) {
    auto mesh = Floor();
    NavMeshPath path;
    // Fills the path first, so that the loop shows a failed query clearing old corners and status.
    ASSERT_TRUE(mesh->CalculatePath({0, 0, 0}, {1, 0, 0}, AllAreas, path));
    // In turn: too far to the side, too far above, not a number, and so near the largest float
    // that squaring it overflows.
    for (glm::vec3 far :
         {glm::vec3(40, 0, 0), glm::vec3(0, 6, 0), glm::vec3(std::nanf(""), 0, 0), glm::vec3(3e38f, 0, 0)}) {
        EXPECT_FALSE(mesh->CalculatePath({0, 0, 0}, far, AllAreas, path));
        EXPECT_TRUE(path.corners().empty());
        EXPECT_EQ(path.status(), NavMeshPathStatus::PathInvalid);
        EXPECT_FALSE(mesh->CalculatePath(far, {0, 0, 0}, AllAreas, path));
    }
}

TEST(NavMeshTest, SampleFindsNearestSurfacePointWithinTheDistance) {
    auto mesh = Floor();
    NavMeshHit hit;
    ASSERT_TRUE(mesh->SamplePosition({1, 3, 2}, hit, 10, AllAreas));
    EXPECT_TRUE(hit.hit);
    EXPECT_NEAR(glm::distance(hit.position, glm::vec3(1, 0, 2)), 0, 1e-4);
    EXPECT_NEAR(hit.distance, 3, 1e-4);
    // The mask holds the bit of the area that was hit, 1 << area, so area 0 gives 1 and not 0.
    EXPECT_EQ(hit.mask, 1);
    // Beside the floor: the nearest point is on its (eroded) edge.
    ASSERT_TRUE(mesh->SamplePosition({9, 0, 0}, hit, 10, AllAreas));
    EXPECT_NEAR(hit.position.x, 4.4f, 0.25f);
    EXPECT_NEAR(hit.distance, 9 - hit.position.x, 1e-4);

    // The surface is 3 below the point, just out of reach of 2.5. The hit still holds the success
    // from above, so this also checks that a miss resets it.
    EXPECT_FALSE(mesh->SamplePosition({1, 3, 2}, hit, 2.5f, AllAreas));
    EXPECT_FALSE(hit.hit);
    EXPECT_FALSE(mesh->SamplePosition({1e30f, 0, 0}, hit, 10, AllAreas));
    EXPECT_FALSE(mesh->SamplePosition({std::nanf(""), 0, 0}, hit, 10, AllAreas));
    EXPECT_FALSE(mesh->SamplePosition({1, 3, 2}, hit, std::nanf(""), AllAreas));
    // Infinity is a valid search distance, unlike NaN. It does not make up for a position such as
    // 1e30, whose square no longer fits in a float.
    EXPECT_TRUE(mesh->SamplePosition({1000, 0, 0}, hit, std::numeric_limits<float>::infinity(), AllAreas));
    EXPECT_FALSE(mesh->SamplePosition({1e30f, 0, 0}, hit, std::numeric_limits<float>::infinity(), AllAreas));
}

TEST(NavMeshTest, HeightsFollowASlope) {
    NavMeshBuildSource source;
    // Rises 2 over 10 along x.
    source.vertices = {{-5, 0, -5}, {-5, 0, 5}, {5, 2, 5}, {5, 2, -5}};
    source.indices = {0, 1, 2, 0, 2, 3};
    auto mesh = NavMeshData::Build(source);
    for (float x : {-3.0f, 0.0f, 2.5f}) {
        NavMeshHit hit;
        ASSERT_TRUE(mesh->SamplePosition({x, 5, 0}, hit, 10, AllAreas)) << x;
        // The surface rises 0.2 per unit from y = 0 at x = -5, so x = 0 gives 1. One cell height
        // is allowed for the rounding of heights in the bake.
        EXPECT_NEAR(hit.position.y, (x + 5) * 0.2f, mesh->settings().cellHeight) << x;
    }
}

TEST(NavMeshTest, AreaMaskLimitsTheQueries) {
    NavMeshBuildSource source;
    AddFloor(source, -5, -5, 0, 5, 0, 0);
    AddFloor(source, 0, -5, 5, 5, 0, 3);
    auto mesh = NavMeshData::Build(source);
    NavMeshHit hit;
    // The point stands over the area-0 half, which the mask leaves out, so the nearest allowed
    // surface begins at the seam, x = 0.
    ASSERT_TRUE(mesh->SamplePosition({-3, 1, 0}, hit, 10, 1 << 3));
    // The nearest point of the area-3 half, to within a cell.
    EXPECT_NEAR(hit.position.x, 0, 0.15f);
    EXPECT_EQ(hit.mask, 1 << 3);
    NavMeshPath path;
    // The target lies in area 3, outside the mask, so there is no surface to end on and the query
    // fails instead of giving a partial path.
    EXPECT_FALSE(mesh->CalculatePath({-3, 0, 0}, {3, 0, 0}, 1 << 0, path));
    EXPECT_TRUE(mesh->CalculatePath({-3, 0, 0}, {3, 0, 0}, (1 << 0) | (1 << 3), path));
    EXPECT_EQ(path.status(), NavMeshPathStatus::PathComplete);
    EXPECT_FALSE(mesh->SamplePosition({0, 0, 0}, hit, 10, 1 << 5));
}

TEST(NavMeshTest, BakingRefusesInputItCannotUse) {
    struct Case {
        const char* what;
        NavMeshBuildSource source;
        NavMeshBuildSettings settings;
    };
    NavMeshBuildSource floor;
    AddFloor(floor, -5, -5, 5, 5, 0);
    // Changes a copy, so each case starts from the good floor and has one fault.
    auto with = [&](auto change) {
        NavMeshBuildSource copy = floor;
        change(copy);
        return copy;
    };
    // The floor has four vertices and two triangles, so 4 is the first index past the end and a
    // single area is one too few. "Facing down" and "too steep" are well-formed but leave nothing
    // to walk on: raising one side by 20 over a run of 10 gives a slope of about 63 degrees.
    std::vector<Case> cases = {
        {"no triangles", {}, {}},
        {"index out of range", with([](auto& s) { s.indices[4] = 4; }), {}},
        {"negative index", with([](auto& s) { s.indices[0] = -1; }), {}},
        {"incomplete triangle", with([](auto& s) { s.indices.pop_back(); }), {}},
        {"vertex not finite", with([](auto& s) { s.vertices[1].y = std::numeric_limits<float>::infinity(); }), {}},
        {"area out of range",
         with([](auto& s) {
             s.areas = {0, 16};
         }),
         {}},
        {"areas not one per triangle", with([](auto& s) { s.areas = {0}; }), {}},
        {"facing down", with([](auto& s) { s.indices = {0, 2, 1, 0, 3, 2}; }), {}},
        {"too steep", with([](auto& s) { s.vertices[2].y = s.vertices[3].y = 20; }), {}},
        {"too large for the cell size",
         with([](auto& s) {
             s.vertices[2] = {1e6f, 0, 1e6f};
         }),
         {}},
        {"zero cell size", floor, {.cellSize = 0}},
        {"slope of 90 degrees", floor, {.agentSlope = 90}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(NavMeshData::Build(c.source, c.settings), NavMeshBuildError) << c.what;
    }
}

TEST(NavMeshTest, StaticFacesUseTheActiveMesh) {
    // The active mesh is shared by the whole program, so the test clears it first, to not depend
    // on earlier tests, and again at the end.
    NavMesh::SetActive(nullptr);
    NavMeshPath path;
    NavMeshHit hit;
    // Without an active mesh the queries report failure and an invalid path; callers need no check
    // of their own.
    EXPECT_FALSE(NavMesh::CalculatePath({-3, 0, 0}, {3, 0, 0}, AllAreas, path));
    EXPECT_EQ(path.status(), NavMeshPathStatus::PathInvalid);
    EXPECT_FALSE(NavMesh::SamplePosition({0, 0, 0}, hit, 10, AllAreas));

    NavMesh::SetActive(Floor());
    EXPECT_TRUE(NavMesh::CalculatePath({-3, 0, 0}, {3, 0, 0}, AllAreas, path));
    EXPECT_EQ(path.corners().size(), 2u);
    EXPECT_TRUE(NavMesh::SamplePosition({0, 1, 0}, hit, 10, AllAreas));
    NavMesh::SetActive(nullptr);
}
