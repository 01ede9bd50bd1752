/*
 * Feeds TapTap lifecycle messages to the bridge through OnNativeTapLifecycle and checks what the
 * player may do before and after the rig runs a frame. A message only waits in a queue when it
 * arrives; a frame drains the queue and applies it. Blocking play can therefore show at once,
 * while SessionEnded is raised on a frame, and the tests assert the two separately. Access reads
 * the queue length, the binding flag and the gate from inside the bridge, and EventCount counts
 * endings from the moment it is attached.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/native_bridge/components/UnifiedBridgeRig.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"

namespace Quilar::Harrowmoss::Static {
namespace {

using namespace Testing;
using ::Platform::Java::JavaException;
using ::Platform::Java::Value;

// The count is in units, not bytes: a two-byte unit repeated 1024 times gives 2048 bytes, and a
// count of 0 gives an empty string.
std::string Repeat(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// The default session, signed in through the given provider.
Json SessionOf(const UnifiedBridgeRig& rig, const std::string& provider) {
    auto session = rig.Documents.Session();
    session["session"]["authentication_provider"] = provider;
    return session;
}

TEST(UnifiedBridgeTapTap, QueuesMessagesUpTo1024Utf16Units) {
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    struct Case {
        std::string Text;
        bool Queued;
    };
    // The rows tell UTF-16 units apart from bytes and from code points. 512 four-byte characters
    // are 2048 bytes but exactly 1024 units, so they fit; one more "a" makes 1025 units, although
    // that is only 513 code points.
    const std::vector<Case> cases = {
        {Repeat("a", 1024), true},
        {Repeat("a", 1025), false},
        {Repeat("\xC3\xA9", 1024), true},         // two bytes, one unit each
        {Repeat("\xF0\x9F\x98\x80", 512), true},  // four bytes, two units each
        {Repeat("\xF0\x9F\x98\x80", 512) + "a", false},
    };
    // No frame runs inside the loop, so the count carries over from row to row: 1, 1, 2, 3, 3.
    std::size_t expected = 0;
    for (const auto& row : cases) {
        bridge->OnNativeTapLifecycle(row.Text);
        if (row.Queued) ++expected;
        EXPECT_EQ(Access::QueuedTapEvents(*bridge), expected) << row.Text.size() << " bytes";
    }
    // A null message is dropped like an oversized one: the queue does not grow and the binding
    // stays valid.
    bridge->OnNativeTapLifecycle(std::nullopt);
    EXPECT_EQ(Access::QueuedTapEvents(*bridge), expected);
    EXPECT_FALSE(Access::TapBindingInvalid(*bridge));

    rig.Frame();  // drained on the next frame
    EXPECT_EQ(Access::QueuedTapEvents(*bridge), 0u);
}

TEST(UnifiedBridgeTapTap, TheThirtyThirdQueuedMessageEndsTheSession) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    EventCount ended(bridge->SessionEnded);
    EXPECT_TRUE(bridge->PaymentSessionCurrent());

    // The queue holds 32 messages. The 33rd is not stored, so the length stays at 32, and it marks
    // the binding invalid instead.
    for (int i = 0; i < 32; ++i) bridge->OnNativeTapLifecycle("{}");
    EXPECT_FALSE(Access::TapBindingInvalid(*bridge));
    bridge->OnNativeTapLifecycle("{}");
    EXPECT_TRUE(Access::TapBindingInvalid(*bridge));
    EXPECT_EQ(Access::QueuedTapEvents(*bridge), 32u);
    // Play and payment are blocked inside the call itself, but the event must wait for the frame
    // below.
    EXPECT_FALSE(Access::TapAllowsGameplay(*bridge));
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    EXPECT_EQ(*ended, 0);

    rig.Frame();
    EXPECT_EQ(rig.Calls("dismissNativeCashier"), 1u);
    EXPECT_EQ(*ended, 1);
    EXPECT_FALSE(bridge->SignedIn());
    EXPECT_FALSE(::Tessaforge::NativeTolvexTcpLoginTestAccess::HoldsSession(*Access::Login(*bridge)));
    EXPECT_FALSE(Access::TapBindingInvalid(*bridge));  // a new session starts clean
}

TEST(UnifiedBridgeTapTap, MessagesFromAnotherThreadReachTheState) {
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    // The thread uses a raw pointer, so the join below has to come before the bridge goes out of
    // scope.
    std::thread native([raw = bridge.Get()] {
        // 30 messages stay under the limit of 32 even if no frame runs in between, so no
        // interleaving can overflow the queue.
        for (int i = 0; i < 30; ++i) raw->OnNativeTapLifecycle("{}");
    });
    for (int i = 0; i < 20; ++i) rig.Frame();
    native.join();
    // Picks up whatever arrived after the last of the 20 frames.
    rig.Frame();
    EXPECT_EQ(Access::QueuedTapEvents(*bridge), 0u);
    EXPECT_FALSE(Access::TapBindingInvalid(*bridge));
}

TEST(UnifiedBridgeTapTap, ATapTapSessionPlaysOnlyWhileTheGateAllowsIt) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    EventCount ended(bridge->SessionEnded);
    // The native side started its check before the session reached the bridge, and
    // its latest message allows play.
    rig.SignInWithTapTap();
    EXPECT_EQ(rig.Calls("nativeTapLifecycle"), 1u);
    EXPECT_TRUE(Access::Tap(*bridge).Active());
    EXPECT_TRUE(Access::TapAllowsGameplay(*bridge));
    EXPECT_TRUE(bridge->PaymentSessionCurrent());

    // Away and back: play waits for the native side to confirm again.
    rig.Engine->SetApplicationPause(true);
    EXPECT_FALSE(Access::TapAllowsGameplay(*bridge));
    rig.Engine->SetApplicationPause(false);
    // A frame alone does not reopen the gate after a pause; it takes a new allowing message and
    // the frame that applies it.
    rig.Frame();
    EXPECT_FALSE(Access::TapAllowsGameplay(*bridge));
    rig.SendTap(rig.Tap.Allowed());
    rig.Frame();
    EXPECT_TRUE(Access::TapAllowsGameplay(*bridge));
    EXPECT_EQ(*ended, 0);

    // A restriction ends the session on the frame that applies it.
    rig.SendTap(rig.Tap.Outcome(2001));
    rig.Frame();
    EXPECT_EQ(*ended, 1);
    EXPECT_FALSE(bridge->SignedIn());
}

TEST(UnifiedBridgeTapTap, ARestrictionEndsOnlyItsOwnSession) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    EventCount ended(bridge->SessionEnded);
    rig.SignInWithTapTap();
    rig.SendTap(rig.Tap.Outcome(2001));
    rig.Frame();
    ASSERT_EQ(*ended, 1);
    // The code is back to 0 once the session has ended, so the next session does not inherit it.
    EXPECT_EQ(Access::Tap(*bridge).RestrictionCode(), 0);

    // The next TapTap player is bound and signed in before the native side reports on
    // its new check: nothing of the earlier restriction may end this session.
    rig.HoldSession(SessionOf(rig, "taptap"));
    rig.MarkSignedIn();
    ASSERT_TRUE(Access::Tap(*bridge).Active());
    rig.Frame();
    EXPECT_EQ(*ended, 1);
    EXPECT_TRUE(bridge->SignedIn());
}

TEST(UnifiedBridgeTapTap, AnOverdueCheckEndsTheSession) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    EventCount ended(bridge->SessionEnded);
    rig.HoldSession(SessionOf(rig, "taptap"));  // no message from the native side at all
    rig.MarkSignedIn();
    // The arguments add up to 60: the session survives 59 and ends on the step that reaches 60.
    rig.Frame(59);
    EXPECT_EQ(*ended, 0);
    rig.Frame(1);
    EXPECT_EQ(*ended, 1);
}

// Arrange may be null. It runs after Start and before the session is held, because holding the
// session is what decides the binding.
struct BindingCase {
    const char* Name;
    std::string Provider;
    std::function<void(UnifiedBridgeRig&)> Arrange;
    bool Invalid;
};

// googletest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const BindingCase& row, std::ostream* out) { *out << row.Name; }

class UnifiedBridgeTapBinding : public testing::TestWithParam<BindingCase> {};

TEST_P(UnifiedBridgeTapBinding, AFailedBindingBlocksPlayAndEndsTheSession) {
    const auto& row = GetParam();
    UnifiedBridgeRig rig;
    rig.Start();
    if (row.Arrange) row.Arrange(rig);
    auto bridge = rig.Bridge();
    EventCount ended(bridge->SessionEnded);
    rig.HoldSession(SessionOf(rig, row.Provider));
    // The verdict stands as soon as the session is held, before sign-in; only the ending waits for
    // a frame.
    EXPECT_EQ(Access::TapBindingInvalid(*bridge), row.Invalid);
    EXPECT_EQ(Access::TapAllowsGameplay(*bridge), !row.Invalid);
    rig.MarkSignedIn();
    rig.Frame();
    EXPECT_EQ(*ended, row.Invalid ? 1 : 0);
}

// A password session needs no TapTap check and may play. A provider the bridge does not know is
// refused, not treated like a password.
INSTANTIATE_TEST_SUITE_P(Cases, UnifiedBridgeTapBinding,
                         testing::Values(BindingCase{"PasswordResetsTheGate", "password", nullptr, false},
                                         BindingCase{"UnknownProvider", "facebook", nullptr, true},
                                         BindingCase{"LatestMessageUnreadable", "taptap",
                                                     [](UnifiedBridgeRig& rig) {
                                                         rig.Activity().SetHandler(
                                                             "nativeTapLifecycle",
                                                             [](const std::vector<Value>&) -> Value {
                                                                 // The Java exception must turn into an invalid
                                                                 // binding and not escape from HoldSession.
                                                                 throw JavaException("java.lang.IllegalStateException",
                                                                                     "no lifecycle");
                                                             });
                                                     },
                                                     true}),
                         [](const testing::TestParamInfo<BindingCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Quilar::Harrowmoss::Static
