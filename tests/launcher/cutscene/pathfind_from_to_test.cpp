/*
 * Walks a hero along a navigation mesh by sampling a cutscene clip at chosen times, and checks
 * length, position, heading, log lines and restoration. The fixture builds one stage, hero, track
 * and clip; a test sets the clip's ends, samples the cutscene and reads the hero's transform.
 * Entering the clip fixes its path, and rewinding gives back the hero's placement and lets the
 * next query follow moved ends. The active mesh is state shared by the whole process, so it must
 * be set before the first length query or sample and cleared after the test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "launcher/cutscene/PathfindFromTo.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Transform.h"
#include "platform/navigation/NavMesh.h"
#include "platform/sequencer/ClipTypes.h"
#include "platform/sequencer/Paths.h"

using namespace Platform::Engine;
using namespace Platform::Navigation;
using Platform::Sequencer::Cutscene;
using Platform::Sequencer::CutsceneTrack;
using Quilar::Harrowmoss::Static::PathfindFromTo;

namespace {

// Adds one flat rectangle as two triangles, so several floors can share a source.
void AddFloor(NavMeshBuildSource& source, float x0, float z0, float x1, float z1, float y) {
    // Must be read before the insert: the indices count from the vertices already there. A second
    // floor starts at 4 and gets the triangles 4, 5, 6 and 4, 6, 7.
    const int base = static_cast<int>(source.vertices.size());
    source.vertices.insert(source.vertices.end(), {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}});
    source.indices.insert(source.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

std::shared_ptr<NavMeshData> Floor() {
    NavMeshBuildSource source;
    AddFloor(source, -10, -10, 10, 10, 0);
    return NavMeshData::Build(source);
}

float Yaw(glm::quat q) { return EulerAngles(q).y; }

class PathfindFromToTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the runtime outlives the objects,
    // and the cutscene, track and clip each need the member before them.
    Runtime runtime{{.clock = std::make_shared<ManualClock>()}};
    Ref<GameObject> stage = GameObject::Create("Stage");
    Ref<GameObject> hero = GameObject::Create("Hero");
    Cutscene& cutscene = *stage->AddComponent<Cutscene>();
    CutsceneTrack& track = cutscene.AddGroup("Hero", hero).AddTrack("Actions");
    std::shared_ptr<PathfindFromTo> clip = track.AddClip<PathfindFromTo>(0);
    Transform& placement = Transform::Of(*hero);
    const glm::quat entryRotation = FromEulerAngles({0, 180, 0});

    // The ends lie 6 apart on a flat floor, which at the default speed of 3 makes a walk of 2
    // seconds.
    void SetUp() override {
        NavMesh::SetActive(Floor());
        clip->sourcePosition.vector = {-3, 0, 0};
        clip->targetPosition.vector = {3, 0, 0};
        placement.SetRotation(entryRotation);
    }
    // Without this the mesh would stay active for the next test.
    void TearDown() override { NavMesh::SetActive(nullptr); }
};

}  // namespace

TEST_F(PathfindFromToTest, SixUnitsAtTheDefaultSpeedLastTwoSecondsAndTurnAlongTheCurve) {
    EXPECT_NEAR(clip->length(), 2, 1e-4);
    EXPECT_FLOAT_EQ(clip->blendIn(), 0.5f);
    EXPECT_EQ(clip->info(), "Pathfind To\n(3.00, 0.00, 0.00)");

    // At time 0 the hero already stands on the start of the path, but the blend has no weight yet,
    // so he still faces his entry way.
    cutscene.Sample(0);
    EXPECT_LT(glm::distance(placement.position(), glm::vec3(-3, 0, 0)), 1e-4f);
    EXPECT_NEAR(Yaw(placement.rotation()), 180, 1e-3);
    // From facing -z (yaw 180) to walking along +x (yaw 90), mixed by 2u² and 1 - 2(1 - u)².
    const glm::quat walking = FromEulerAngles({0, 90, 0});
    // With a blend of 0.5 seconds, u is time / 0.5. Time 0.125 gives u = 0.25 and 2 * 0.0625 =
    // 0.125; time 0.375 gives u = 0.75 and 1 - 2 * 0.0625 = 0.875.
    for (auto [time, eased] : {std::pair{0.125f, 0.125f}, {0.25f, 0.5f}, {0.375f, 0.875f}}) {
        cutscene.Sample(time);
        const glm::quat expected = glm::normalize(entryRotation * (1 - eased) + walking * eased);
        EXPECT_NEAR(Yaw(placement.rotation()), Yaw(expected), 1e-2) << time;
        // The blend eases the rotation alone; the position runs at full speed from the start, so
        // 0.25 seconds give x = -2.25.
        EXPECT_NEAR(placement.position().x, -3 + 3 * time, 1e-3) << time;
    }
    cutscene.Sample(1);
    EXPECT_LT(glm::distance(placement.position(), glm::vec3(0, 0, 0)), 1e-3f);
    EXPECT_NEAR(Yaw(placement.rotation()), 90, 1e-3);
    // At the end the look-ahead is the end itself: the heading stays.
    cutscene.Sample(2);
    EXPECT_LT(glm::distance(placement.position(), glm::vec3(3, 0, 0)), 1e-3f);
    EXPECT_NEAR(Yaw(placement.rotation()), 90, 1e-3);
}

TEST_F(PathfindFromToTest, RecalculatesOnlyWhenAnEndMovesFartherThanTheBoundAndNotWhileWalking) {
    ASSERT_NEAR(clip->length(), 2, 1e-4);
    // Without a mesh a recalculated path is empty, so the length shows whether one ran.
    NavMesh::SetActive(nullptr);
    // Both ends shift by less than the bound, so the old path and its 2 seconds stay, even though
    // the mesh is gone.
    clip->targetPosition.vector.x += 5e-6f;
    clip->sourcePosition.vector.z += 5e-6f;
    EXPECT_NEAR(clip->length(), 2, 1e-4);
    // Now 2.5e-5 away from the end the path was made with, which is past the bound.
    clip->targetPosition.vector.x += 2e-5f;
    EXPECT_EQ(clip->length(), 0);

    NavMesh::SetActive(Floor());
    // Putting the mesh back doesn't start a recalculation; moving an end does.
    clip->sourcePosition.vector.z += 2e-5f;
    ASSERT_NEAR(clip->length(), 2, 1e-4);
    cutscene.Sample(0.5f);
    // Walking: the path stays as it was on entering.
    clip->targetPosition.vector = {6, 0, 0};
    // A path to x = 6 would be 9 long and last 3 seconds.
    EXPECT_NEAR(clip->length(), 2, 1e-4);
    cutscene.Sample(1.5f);
    EXPECT_NEAR(placement.position().x, 1.5f, 1e-3);
    // Rewound: the next query follows a target that moves.
    cutscene.Rewind();
    EXPECT_EQ(placement.rotation(), entryRotation);
    clip->targetPosition.vector = {4, 0, 0};
    // From -3 to 4 is 7 units at speed 3.
    EXPECT_NEAR(clip->length(), 7.0f / 3, 1e-4);
}

TEST_F(PathfindFromToTest, RewindingRestoresTheEntryPlacementExactly) {
    const glm::vec3 entryPosition{-2.3f, 0.1f, 0.7f};
    const glm::quat tilted = FromEulerAngles({12, 33, 4});
    placement.SetPosition(entryPosition);
    placement.SetRotation(tilted);
    // The last comparison is exact, so it uses the placement as the transform reads it back;
    // rounding inside the transform can't disturb it.
    const glm::vec3 readPosition = placement.position();
    const glm::quat readRotation = placement.rotation();
    cutscene.Sample(0);
    cutscene.Sample(1.3f);
    ASSERT_GT(glm::distance(placement.position(), readPosition), 1);
    cutscene.Rewind();
    EXPECT_EQ(placement.position(), readPosition);
    EXPECT_EQ(placement.rotation(), readRotation);
}

TEST_F(PathfindFromToTest, NoPathGivesNoLengthNoBlendAndOneWarningPerEntry) {
    auto marker = GameObject::Create("Marker");
    // The floor ends at x = 10, so no path leads here. The object takes precedence over the target
    // vector, and the info shows its name instead of coordinates.
    Transform::Of(*marker).localPosition = {40, 0, 0};
    clip->targetPosition.object = marker;
    EXPECT_EQ(clip->length(), 0);
    EXPECT_EQ(clip->blendIn(), 0);
    EXPECT_EQ(clip->info(), "Pathfind To\nMarker");

    ScopedMemoryLog log;
    // Away from the path's start at (-3, 0, 0), so a clip that moved the hero anyway would show.
    placement.SetPosition({1, 0, 1});
    cutscene.Sample(0);
    EXPECT_EQ(placement.position(), glm::vec3(1, 0, 1));
    // Rewinding leaves the clip, so the next sample enters it anew and warns a second time.
    cutscene.Rewind();
    cutscene.Sample(0);
    // The actor is each line's context.
    const LogLine warning{LogLevel::Warning, "Actor 'Hero' can't pathfind to '(40.00, 0.00, 0.00)'", hero};
    EXPECT_THAT(log->Lines(), ::testing::ElementsAre(warning, warning));
    EXPECT_EQ(placement.position(), glm::vec3(1, 0, 1));
}

// Equal ends do give a path, just one without distance: unlike a missing path it is no reason to
// warn, yet there is nothing to walk and no heading to take.
TEST_F(PathfindFromToTest, PathOfOnePointLeavesTheActorAloneWithoutAWarning) {
    clip->sourcePosition.vector = {1, 0, 1};
    clip->targetPosition.vector = {1, 0, 1};
    placement.SetPosition({4, 0, 4});
    ScopedMemoryLog log;
    cutscene.Sample(0);
    EXPECT_TRUE(log->Lines().empty());
    EXPECT_EQ(placement.position(), glm::vec3(4, 0, 4));
    EXPECT_EQ(placement.rotation(), entryRotation);
}

// The ends are the fixture's, good for 2 seconds; the missing actor alone brings the length to 0.
TEST_F(PathfindFromToTest, WithoutAnActorTheClipHasNoLength) {
    auto& empty = cutscene.AddGroup("Nobody", nullptr).AddTrack("Actions");
    auto lone = empty.AddClip<PathfindFromTo>(0);
    lone->sourcePosition.vector = {-3, 0, 0};
    lone->targetPosition.vector = {3, 0, 0};
    EXPECT_EQ(lone->length(), 0);
    EXPECT_EQ(lone->blendIn(), 0);
}

TEST_F(PathfindFromToTest, WithoutBlendInTheActorLooksAlongThePathAtOnce) {
    // The default blend of 0.5 seconds would leave the yaw at 180 at time 0.
    clip->SetBlendIn(0);
    EXPECT_EQ(clip->blendIn(), 0);
    cutscene.Sample(0);
    EXPECT_NEAR(Yaw(placement.rotation()), 90, 1e-3);
}

TEST_F(PathfindFromToTest, StandsOnTheMeshAndStaysUprightOnASlope) {
    NavMeshBuildSource ramp;
    // Rises 2 over 10 along x.
    ramp.vertices = {{-5, 0, -5}, {-5, 0, 5}, {5, 2, 5}, {5, 2, -5}};
    ramp.indices = {0, 1, 2, 0, 2, 3};
    NavMesh::SetActive(NavMeshData::Build(ramp));
    clip->sourcePosition.vector = {-3, 0.4f, 0};
    clip->targetPosition.vector = {3, 1.6f, 0};
    // The entry rotation is tilted, so the upright check fails if the blend carries the tilt
    // along, even at time 0.
    placement.SetRotation(FromEulerAngles({20, 0, 15}));
    for (float time : {0.0f, 0.3f, 1.0f, 1.9f}) {
        cutscene.Sample(time);
        const glm::vec3 at = placement.position();
        // The ramp's height at x is (x + 5) * 0.2: 0.4 at x = -3 and 1.6 at x = 3, the heights of
        // the two ends.
        EXPECT_NEAR(at.y, (at.x + 5) * 0.2f, 0.1f) << time;
        EXPECT_LT(glm::distance(placement.rotation() * glm::vec3(0, 1, 0), glm::vec3(0, 1, 0)), 1e-5f) << time;
    }
}

TEST_F(PathfindFromToTest, TakesTheHeightOfTheMeshUnderThePathPoint) {
    NavMeshBuildSource floor;
    AddFloor(floor, -10, -10, 10, 10, 0);
    // A low platform the agent can step onto, crossing the path.
    AddFloor(floor, -1, -10, 1, 10, 0.3f);
    NavMesh::SetActive(NavMeshData::Build(floor));
    cutscene.Sample(0);
    // One second in, the hero is at x = 0, in the middle of the platform that spans -1 to 1.
    cutscene.Sample(1);
    EXPECT_NEAR(placement.position().x, 0, 1e-2);
    EXPECT_NEAR(placement.position().y, 0.3f, 0.1f);
    // No mesh point within reach: the path point's own height.
    NavMeshPath path;
    // Calculated while the mesh is still active and between the clip's own ends, so these corners
    // stand for the path the clip is walking.
    ASSERT_TRUE(NavMesh::CalculatePath({-3, 0, 0}, {3, 0, 0}, AllAreas, path));
    NavMesh::SetActive(nullptr);
    cutscene.Sample(1.1f);
    // The path's duration at the default speed of 3; 1.1 / total is the fraction walked, about
    // 0.55 for a path 6 long.
    const float total = Platform::Sequencer::PathLength(path.corners()) / 3;
    EXPECT_NEAR(placement.position().y, Platform::Sequencer::PointAtFraction(path.corners(), 1.1f / total).y, 1e-5);
}

TEST(PathfindFromToTypeTest, RegistersUnderItsNameInThePathsCategory) {
    PathfindFromTo::RegisterType();
    const auto* type = Platform::Sequencer::ClipTypes::Find("PathfindFromTo");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->category, "Paths");
    // The registry hands out a base pointer; the cast proves which type it made.
    auto made = std::dynamic_pointer_cast<PathfindFromTo>(type->create());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->speed, 3);
}
