/*
 * Checks the rotation helpers on their own first, then Transform on objects with and without a
 * parent, and last Transform filled from scene JSON. Angles are degrees, +Z is the direction an
 * object faces, and yaw turns it towards +X. Results that went through trigonometry or a parent
 * are compared with a tolerance; values that should be kept as given are compared exactly.
 */
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "platform/engine/Runtime.h"
#include "platform/engine/Transform.h"

using namespace Platform::Engine;

namespace {

// Same rotation (q and -q alike).
float RotationDifference(glm::quat a, glm::quat b) {
    // For unit quaternions the absolute dot product is the cosine of half the angle between the
    // rotations, so 0 means the same rotation and 1 means half a turn apart.
    return 1 - std::abs(glm::dot(glm::normalize(a), glm::normalize(b)));
}

float Yaw(glm::quat q) { return EulerAngles(q).y; }

class TransformTest : public ::testing::Test {
protected:
    Runtime runtime{{.clock = std::make_shared<ManualClock>()}};
};

}  // namespace

TEST(EulerAnglesTest, RoundTripInRollPitchYawOrder) {
    const glm::vec3 cases[] = {{0, 0, 0}, {0, 90, 0}, {10, 200, 30}, {350, 45, 5}, {80, 10, 0}, {0, 359.5f, 0}};
    for (glm::vec3 degrees : cases) {
        const glm::vec3 back = EulerAngles(FromEulerAngles(degrees));
        EXPECT_LT(RotationDifference(FromEulerAngles(back), FromEulerAngles(degrees)), 1e-6f)
            << degrees.x << " " << degrees.y << " " << degrees.z;
        // The angles must also come back in the form they were given: 350 reads as 350 and not as
        // -10, though both are the same rotation.
        EXPECT_NEAR(back.x, degrees.x, 1e-2f);
        EXPECT_NEAR(back.y, degrees.y, 1e-2f);
        EXPECT_NEAR(back.z, degrees.z, 1e-2f);
    }
    // Yaw is applied last: a pitched and yawed object still points its nose along the yaw.
    const glm::vec3 nose = FromEulerAngles({30, 90, 0}) * glm::vec3(0, 0, 1);
    // Pitch by 30 takes +Z to about (0, -0.5, 0.87), then yaw by 90 swings that to about (0.87,
    // -0.5, 0). In the other order the nose would stay at (1, 0, 0) and y would be 0.
    EXPECT_GT(nose.x, 0.8f);
    EXPECT_LT(nose.y, -0.4f);
    // A tiny negative angle reads as 0, never as 360.
    EXPECT_LT(Yaw(FromEulerAngles({0, -1e-6f, 0})), 360.0f);
}

TEST(LookRotationTest, FacesTheDirectionAndHandlesDegenerateOnes) {
    EXPECT_NEAR(Yaw(LookRotation({1, 0, 0})), 90, 1e-3);
    EXPECT_NEAR(Yaw(LookRotation({0, 0, -1})), 180, 1e-3);
    EXPECT_LT(glm::distance(LookRotation({2, 1, 3}) * glm::vec3(0, 0, 1), glm::normalize(glm::vec3(2, 1, 3))), 1e-5f);
    // No roll: the right axis stays level.
    EXPECT_NEAR((LookRotation({2, 1, 3}) * glm::vec3(1, 0, 0)).y, 0, 1e-5);

    const glm::quat heading = FromEulerAngles({0, 70, 0});
    // A zero direction says nothing about where to look, so the third argument comes back
    // unchanged.
    EXPECT_EQ(LookRotation({0, 0, 0}, WorldUp, heading), heading);
    // Straight up: looks up without losing the heading.
    const glm::quat up = LookRotation({0, 2, 0}, WorldUp, heading);
    EXPECT_LT(glm::distance(up * glm::vec3(0, 0, 1), glm::vec3(0, 1, 0)), 1e-5f);
    EXPECT_NEAR(Yaw(up), 70, 1e-2);
}

TEST_F(TransformTest, WorldPlacementFollowsTheParentChain) {
    auto parent = GameObject::Create("Parent");
    auto child = GameObject::Create("Child");
    child->SetParent(parent);
    auto& p = Transform::Of(*parent);
    p.localPosition = {10, 0, 0};
    p.SetLocalEulerAngles({0, 90, 0});
    p.localScale = {2, 2, 2};
    auto& c = Transform::Of(*child);
    c.localPosition = {0, 0, 1};
    // The child's (0, 0, 1) is scaled to (0, 0, 2), turned by the parent's yaw to (2, 0, 0) and
    // moved by (10, 0, 0), which gives (12, 0, 0).
    EXPECT_LT(glm::distance(c.position(), glm::vec3(12, 0, 0)), 1e-5f);
    EXPECT_NEAR(Yaw(c.rotation()), 90, 1e-3);

    c.SetPosition({5, 1, 5});
    EXPECT_LT(glm::distance(c.position(), glm::vec3(5, 1, 5)), 1e-5f);
    c.SetRotation(FromEulerAngles({0, 30, 0}));
    EXPECT_NEAR(Yaw(c.rotation()), 30, 1e-3);
    // World yaw 30 under a parent at 90 needs a local yaw of -60, which reads as 300.
    EXPECT_NEAR(Yaw(c.localRotation), 300, 1e-3);
    EXPECT_LT(glm::distance(p.InverseTransformPoint(p.TransformPoint({1, 2, 3})), glm::vec3(1, 2, 3)), 1e-5f);
}

TEST_F(TransformTest, RootValuesReadBackBitForBit) {
    auto object = GameObject::Create("Walker");
    auto& t = Transform::Of(*object);
    const glm::vec3 position{0.1f, 0.7f, 1.3f};
    const glm::quat rotation = FromEulerAngles({13, 77, 3});
    t.SetPosition(position);
    t.SetRotation(rotation);
    EXPECT_EQ(t.position(), position);
    EXPECT_EQ(t.rotation(), rotation);
    // A zero quaternion is no rotation: it reads as the identity.
    t.SetRotation(glm::quat(0, 0, 0, 0));
    EXPECT_EQ(t.rotation(), glm::quat(1, 0, 0, 0));
}

TEST_F(TransformTest, LookAtTurnsTowardsTheTargetAndIgnoresItsOwnPosition) {
    auto object = GameObject::Create("Looker");
    auto& t = Transform::Of(*object);
    t.localPosition = {1, 0, 1};
    t.LookAt({1, 0, 5});
    EXPECT_NEAR(Yaw(t.rotation()), 0, 1e-3);
    t.LookAt({-3, 0, 1});
    // From (1, 0, 1) to (-3, 0, 1) is straight along -X, hence 270.
    EXPECT_NEAR(Yaw(t.rotation()), 270, 1e-3);
    const glm::quat before = t.rotation();
    t.LookAt(t.position());
    EXPECT_EQ(t.rotation(), before);
    // An object without a Transform sits at its parent.
    auto bare = GameObject::Create("Bare");
    bare->SetParent(object);
    // Column 3 of a glm matrix holds the translation.
    EXPECT_LT(glm::distance(glm::vec3(LocalToWorld(*bare)[3]), glm::vec3(1, 0, 1)), 1e-6f);
    EXPECT_EQ(Transform::Find(*bare), nullptr);
}

TEST_F(TransformTest, SceneFieldsPlaceTheObject) {
    RegisterTransformType();
    auto scene = runtime.LoadScene(R"({"scene": "S", "objects": [{"name": "A", "components": [
        {"type": "Transform", "fields": {"localPosition": [1, 2, 3], "localEulerAngles": [0, 90, 0], "localScale": [2, 2, 2]}}]}]})");
    auto& t = *scene->GetRootGameObjects()[0]->GetComponent<Transform>();
    EXPECT_EQ(t.localPosition, glm::vec3(1, 2, 3));
    EXPECT_NEAR(Yaw(t.localRotation), 90, 1e-3);
    EXPECT_EQ(t.localScale, glm::vec3(2, 2, 2));
    EXPECT_THROW(runtime.LoadScene(R"({"scene": "S", "objects": [{"name": "A", "components": [
        {"type": "Transform", "fields": {"localPosition": [1, 2]}}]}]})"),
                 SceneError);
}
