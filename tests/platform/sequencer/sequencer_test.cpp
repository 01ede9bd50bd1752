/*
 * Moves a cutscene's playhead by hand and by frame time and checks the exact order of calls its
 * clips receive; further tests cover path, easing, space conversion, position reference and clip
 * registry helpers. The fixture puts a Cutscene on one object and binds a track to another, and
 * Recorder clips append to a journal owned by the fixture. A playhead test samples one or more
 * times, compares the whole journal, and clears it before the next leg, so a stray or missing call
 * fails as surely as a wrong one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "platform/engine/Runtime.h"
#include "platform/engine/Transform.h"
#include "platform/sequencer/ClipTypes.h"
#include "platform/sequencer/Cutscene.h"
#include "platform/sequencer/Easing.h"
#include "platform/sequencer/Paths.h"
#include "platform/sequencer/Space.h"

using namespace Platform::Sequencer;
using Platform::Engine::FromEulerAngles;
using Platform::Engine::GameObject;
using Platform::Engine::ManualClock;
using Platform::Engine::Runtime;
using Platform::Engine::Transform;
using ::testing::ElementsAre;

namespace {

// Writes down what it hears, as "name:event" with the local time for updates.
class Recorder : public ActorActionClip {
public:
    // The journal is held by reference, so several clips write into one list and their order
    // relative to each other shows. The vector must outlive every call the clip can still receive.
    Recorder(std::string name, std::vector<std::string>& journal, float span)
        : name_(std::move(name)), journal_(journal) {
        SetLength(span);
    }

protected:
    void OnEnter() override { journal_.push_back(name_ + ":enter"); }
    void OnUpdate(float time) override {
        char text[32];
        // %g drops trailing zeros, so 2.0f is written "2" and 0.5f "0.5", the form the expected
        // lists use.
        std::snprintf(text, sizeof text, "%g", time);
        journal_.push_back(name_ + ":" + text);
    }
    void OnExit() override { journal_.push_back(name_ + ":exit"); }
    void OnReverse() override { journal_.push_back(name_ + ":reverse"); }
    void OnReverseEnter() override { journal_.push_back(name_ + ":reverse-enter"); }

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

// Members are built in the order written, and later ones use earlier ones: runtime takes clock,
// cutscene needs stage, track needs cutscene and hero. Reordering them would read members not yet
// built.
class CutsceneTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Runtime runtime{{.clock = clock}};
    Platform::Engine::Ref<GameObject> stage = GameObject::Create("Stage");
    Platform::Engine::Ref<GameObject> hero = GameObject::Create("Hero");
    // A plain reference into a component of stage, as track is into the cutscene: neither may be
    // used once stage has been destroyed.
    Cutscene& cutscene = *stage->AddComponent<Cutscene>();
    CutsceneTrack& track = cutscene.AddGroup("Hero", hero).AddTrack("Actions");
    std::vector<std::string> journal;
};

}  // namespace

TEST(PathsTest, LengthAndPointAtFraction) {
    // The doubled corner makes a segment of length 0, so the total is 3 + 0 + 4 = 7. Fractions
    // measure length, not points: 0.5 is 3.5 along, half a unit into the last leg, hence (3, 0,
    // 0.5). Fractions below 0 or above 1 are held to the ends.
    const std::vector<glm::vec3> path = {{0, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 0, 4}};
    EXPECT_FLOAT_EQ(PathLength(path), 7);
    struct Case {
        float fraction;
        glm::vec3 expected;
    };
    const Case cases[] = {
        {-1, {0, 0, 0}},      {0, {0, 0, 0}}, {1.0f / 7, {1, 0, 0}}, {3.0f / 7, {3, 0, 0}},
        {0.5f, {3, 0, 0.5f}}, {1, {3, 0, 4}}, {1.5f, {3, 0, 4}},
    };
    for (const auto& c : cases) {
        const glm::vec3 p = PointAtFraction(path, c.fraction);
        EXPECT_LT(glm::distance(p, c.expected), 1e-5f) << c.fraction;
    }
    EXPECT_EQ(PointAtFraction({}, 0.5f), glm::vec3(0, 0, 0));
    // Two equal points have no length to divide by; the point itself must come back, not NaN.
    const std::vector<glm::vec3> still = {{1, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(PathLength(still), 0);
    EXPECT_EQ(PointAtFraction(still, 0.5f), glm::vec3(1, 2, 3));
}

TEST(EasingTest, QuadraticInOutCurveAndItsEnds) {
    // The first half follows 2u², so 0.25 gives 0.125; the second mirrors it as 1 - 2(1 - u)², so
    // 0.75 gives 0.875. Inputs outside 0..1 stay at the ends.
    const std::pair<float, float> curve[] = {{-1, 0},         {0, 0}, {0.25f, 0.125f}, {0.5f, 0.5f},
                                             {0.75f, 0.875f}, {1, 1}, {3, 1}};
    for (auto [u, e] : curve) EXPECT_FLOAT_EQ(Ease(EaseType::QuadraticInOut, u), e) << u;
    // The eased fraction scales the range: 10 + (20 - 10) * 0.125 = 11.25.
    EXPECT_FLOAT_EQ(Ease(EaseType::QuadraticInOut, 10.0f, 20.0f, 0.25f), 11.25f);

    const glm::quat from = FromEulerAngles({0, 0, 0});
    const glm::quat to = FromEulerAngles({0, 90, 0});
    // Compared exactly, without a tolerance: at or beyond an end the given rotation has to come
    // back unchanged by interpolation.
    EXPECT_EQ(Ease(EaseType::QuadraticInOut, from, to, 0), from);
    EXPECT_EQ(Ease(EaseType::QuadraticInOut, from, to, -0.5f), from);
    EXPECT_EQ(Ease(EaseType::QuadraticInOut, from, to, 1), to);
    EXPECT_EQ(Ease(EaseType::QuadraticInOut, from, to, 2), to);
    // Halfway by the curve; the same target given as -q turns the short way too.
    for (glm::quat target : {to, -to}) {
        const glm::quat half = Ease(EaseType::QuadraticInOut, from, target, 0.5f);
        EXPECT_NEAR(Platform::Engine::EulerAngles(half).y, 45, 1e-3);
        EXPECT_NEAR(glm::length(half), 1, 1e-6);
    }
}

TEST_F(CutsceneTest, ClipsHearThePlayheadCrossThemBothWays) {
    track.AddClip<Recorder>(1, "a", journal, 2.0f);
    // The clip covers 1 to 3, so this leaves the cutscene room for samples beyond the clip's end.
    cutscene.minimumLength = 5;
    // Still before the clip's start, so nothing is journaled. Local time is playhead minus 1: 1.5
    // gives 0.5, and 4 is held to the span, giving a last update at 2 before the exit.
    cutscene.Sample(0.5f);
    cutscene.Sample(1.5f);
    cutscene.Sample(2);
    cutscene.Sample(4);
    EXPECT_THAT(journal, ElementsAre("a:enter", "a:0.5", "a:1", "a:2", "a:exit"));
    journal.clear();
    // Coming back from beyond the end enters in reverse at 2.5 - 1 = 1.5. The sample at 0 lies
    // before the start, so the clip first gets its local 0 and then the reverse call.
    cutscene.Sample(2.5f);
    cutscene.Sample(0);
    EXPECT_THAT(journal, ElementsAre("a:reverse-enter", "a:1.5", "a:0", "a:reverse"));
    journal.clear();
    // Jumping over the whole clip still enters, finishes and leaves it.
    cutscene.Sample(5);
    EXPECT_THAT(journal, ElementsAre("a:enter", "a:2", "a:exit"));
}

TEST_F(CutsceneTest, ForwardInStartOrderBackwardInReverseAndRewindLeavesEveryClip) {
    // Added in the opposite order to their start times, so the order heard can only come from the
    // starts.
    track.AddClip<Recorder>(2, "late", journal, 1.0f);
    track.AddClip<Recorder>(0, "early", journal, 1.0f);
    // One jump crosses both clips. "late" ends exactly at 3 and still exits: a playhead standing
    // on the end has left the clip.
    cutscene.Sample(3);
    EXPECT_THAT(journal, ElementsAre("early:enter", "early:1", "early:exit", "late:enter", "late:1", "late:exit"));
    journal.clear();
    // "early" starts at 0, where the rewind stops, and is still left: going backward, reaching the
    // start is enough.
    cutscene.Rewind();
    EXPECT_THAT(journal, ElementsAre("late:reverse-enter", "late:0", "late:reverse", "early:reverse-enter", "early:0",
                                     "early:reverse"));
    EXPECT_EQ(cutscene.currentTime(), 0);
}

TEST_F(CutsceneTest, ClipsWithoutTheirActorHearNothing) {
    auto lost = GameObject::Create("Lost");
    auto& other = cutscene.AddGroup("Lost", lost).AddTrack("Actions");
    other.AddClip<Recorder>(0, "lost", journal, 1.0f);
    track.AddClip<Recorder>(0, "hero", journal, 1.0f);
    // No frame is stepped between this and the sample, and lost still holds its handle, so the
    // clip must fall silent on the destruction itself. The hero clip shows that the other group
    // plays on.
    GameObject::Destroy(lost);
    cutscene.Sample(0.5f);
    EXPECT_THAT(journal, ElementsAre("hero:enter", "hero:0.5"));
}

TEST_F(CutsceneTest, ClipOutlivingItsCutsceneIsOnNoTrack) {
    auto clip = track.AddClip<Recorder>(0, "a", journal, 1.0f);
    // Shows that the clip was linked to begin with; without it the empty results below would prove
    // little.
    ASSERT_TRUE(clip->actor());
    GameObject::Destroy(stage);
    runtime.Step(0.1);
    EXPECT_EQ(clip->parent(), nullptr);
    EXPECT_EQ(clip->root(), nullptr);
    EXPECT_FALSE(clip->actor());
    EXPECT_FALSE(clip->isValid());
}

TEST_F(CutsceneTest, PlaysWithTheFrameTimeAndStopsAtTheEnd) {
    track.AddClip<Recorder>(0, "a", journal, 1.0f);
    cutscene.Play();
    runtime.Step(0.25);
    EXPECT_TRUE(cutscene.isPlaying());
    EXPECT_FLOAT_EQ(cutscene.currentTime(), 0.25f);
    // This step would carry the time to 2.25, but playback is held at the end of the only clip, 1,
    // and the clip gets its final update and exit.
    runtime.Step(2);
    EXPECT_FALSE(cutscene.isPlaying());
    EXPECT_FLOAT_EQ(cutscene.currentTime(), 1);
    EXPECT_THAT(journal, ElementsAre("a:enter", "a:0", "a:0.25", "a:1", "a:exit"));
    journal.clear();
    // Stopping after the end also takes the clip back through its start, so it hears the reverse
    // calls.
    cutscene.Stop();
    EXPECT_THAT(journal, ElementsAre("a:reverse-enter", "a:0", "a:reverse"));
}

TEST_F(CutsceneTest, PositionsConvertFromEachSpaceIntoTheWorld) {
    auto clip = track.AddClip<Recorder>(0, "a", journal, 1.0f);
    Transform::Of(*stage).localPosition = {10, 0, 0};
    auto parent = GameObject::Create("Parent");
    Transform::Of(*parent).localPosition = {0, 5, 0};
    hero->SetParent(parent);
    auto& heroPlacement = Transform::Of(*hero);
    heroPlacement.localPosition = {0, 0, 2};
    heroPlacement.localRotation = FromEulerAngles({0, 90, 0});
    const glm::vec3 point{1, 0, 0};
    struct Case {
        TransformSpace space;
        glm::vec3 world;
    };
    // The cutscene case adds the stage's x: 1 + 10 = 11. The parent case adds only the parent's y.
    // For the actor, 90 degrees about y turns (1, 0, 0) into (0, 0, -1); the hero's own z of 2
    // makes that (0, 0, 1), and the parent lifts it to (0, 5, 1).
    const Case cases[] = {
        {TransformSpace::WorldSpace, {1, 0, 0}},
        {TransformSpace::CutsceneSpace, {11, 0, 0}},
        {TransformSpace::ParentSpace, {1, 5, 0}},
        {TransformSpace::ActorSpace, {0, 5, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_LT(glm::distance(clip->TransformPosition(point, c.space), c.world), 1e-5f) << static_cast<int>(c.space);
    }
}

TEST_F(CutsceneTest, PositionReferenceFollowsItsObjectOrHoldsItsVector) {
    PositionReference reference;
    EXPECT_EQ(reference.space, TransformSpace::CutsceneSpace);
    // Only the text is rounded to two decimals, 0.126 to 0.13; value() returns the vector as
    // stored.
    reference.vector = {1.5f, -2, 0.126f};
    EXPECT_EQ(reference.ToString(), "(1.50, -2.00, 0.13)");
    EXPECT_EQ(reference.value(), glm::vec3(1.5f, -2, 0.126f));
    EXPECT_EQ(reference.ConversionSpace(), TransformSpace::CutsceneSpace);

    auto marker = GameObject::Create("Marker");
    Transform::Of(*marker).localPosition = {4, 0, 4};
    // An object takes precedence over the vector, and the space changes with it: its position is
    // already in world space, so converting from cutscene space would shift it a second time.
    reference.object = marker;
    EXPECT_EQ(reference.ToString(), "Marker");
    EXPECT_EQ(reference.value(), glm::vec3(4, 0, 4));
    EXPECT_EQ(reference.ConversionSpace(), TransformSpace::WorldSpace);
    GameObject::Destroy(marker);
    // The vector was kept while the object was in charge, so it serves again once the object is
    // destroyed.
    EXPECT_EQ(reference.value(), glm::vec3(1.5f, -2, 0.126f));
}

TEST(ClipTypesTest, CreatesRegisteredKindsByName) {
    ClipTypes::Register<ActionClip>("TestClip", "Tests", "A clip for tests.");
    const auto* type = ClipTypes::Find("TestClip");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->category, "Tests");
    EXPECT_NE(ClipTypes::Create("TestClip"), nullptr);
    EXPECT_EQ(ClipTypes::Create("NoSuchClip"), nullptr);
}
