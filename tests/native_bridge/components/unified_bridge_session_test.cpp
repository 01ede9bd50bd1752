/*
 * Checks how the bridge's session begins to count, runs out and ends: logout, release of the
 * entry, the payment session's time limits, pausing, and the destruction of the bridge. Most tests
 * start from a rig that is signed in with an accepted entry, act on the bridge directly or by an
 * engine message, and then compare its state with what the scripted native side and the phone have
 * seen. Account and entry are separate: a release gives up the entry and keeps the account, while
 * a logout ends both. Requests still open at a release or at destruction are cancelled.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/native_bridge/components/UnifiedBridgeRig.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"

namespace Quilar::Harrowmoss::Static {
namespace {

using namespace Testing;
using ::Platform::Engine::GameObject;
using ::Platform::Engine::LogLevel;
using ::Platform::Java::Value;
using ::Tessaforge::NativeTolvexTcpLoginTestAccess;
using ::Tessaforge::Testing::NativeOutcome;

// A ready bridge with a signed-in player whose entry the game server accepted, and the
// cashier display open.
struct SignedInRig : UnifiedBridgeRig {
    SignedInRig() {
        Start();
        SignIn();
        Bridge()->SetCashierDisplay("Gems x60", 600);
        // Comes last, so that the calls made by the set-up do not count in a test that looks at
        // the activity's calls.
        Activity().ClearCalls();
    }
};

TEST(UnifiedBridgeSession, LogoutWithoutASessionDoesNothing) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    EventCount ended(bridge->SessionEnded);
    rig.Activity().ClearCalls();
    // The message is addressed by the object's name, as the native side would send it, so it also
    // depends on the bridge living on an object with that name.
    rig.Engine->SendEngineMessage(QuilarNativeTolvexBridge::BridgeObjectName, "OnLogoutSuccess", "");
    rig.Frame();
    EXPECT_EQ(*ended, 0);
    EXPECT_EQ(rig.Calls("dismissNativeCashier"), 0u);
    EXPECT_FALSE(bridge->SignedIn());
    EXPECT_EQ(bridge->OriginalAccount(), "");
}

TEST(UnifiedBridgeSession, TheNativeLogoutClosesTheCashierCancelsTheEntryAndEndsTheSession) {
    SignedInRig rig;
    auto bridge = rig.Bridge();
    EXPECT_TRUE(bridge->SignedIn());
    EXPECT_EQ(bridge->OriginalAccount(), rig.Documents.OriginalAccount());
    EventCount ended(bridge->SessionEnded);

    rig.Engine->SendEngineMessage(QuilarNativeTolvexBridge::BridgeObjectName, "OnLogoutSuccess", "");
    rig.Frame();
    EXPECT_EQ(*ended, 1);
    EXPECT_EQ(rig.Phone->Cashier(), std::nullopt);
    EXPECT_FALSE(bridge->SignedIn());
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    // The login gave up its session (and told the account service); the login itself
    // stays initialised.
    EXPECT_NE(rig.Side.Oldest("logout"), nullptr);
    // The bridge's own state is not enough here: the login holds the account session separately
    // and has to give it up as well.
    auto* login = Access::Login(*bridge);
    EXPECT_FALSE(NativeTolvexTcpLoginTestAccess::HoldsSession(*login));
    EXPECT_TRUE(bridge->Ready());

    // A second logout finds nothing to end.
    rig.Engine->SendEngineMessage(QuilarNativeTolvexBridge::BridgeObjectName, "OnLogoutSuccess", "");
    rig.Frame();
    EXPECT_EQ(*ended, 1);
}

TEST(UnifiedBridgeSession, AFailingSessionEndedHandlerReachesTheCaller) {
    SignedInRig rig;
    auto bridge = rig.Bridge();
    bridge->SessionEnded.Add([] { throw std::runtime_error("listener failed"); });
    // Called directly and not through an engine message, so that the listener's exception comes
    // straight back to the test.
    EXPECT_THROW(bridge->OnLogoutSuccess(), std::runtime_error);
    // The session had ended before the listeners heard of it.
    EXPECT_FALSE(bridge->SignedIn());
}

TEST(UnifiedBridgeSession, ReleasingTheEntryKeepsTheSignedInAccount) {
    SignedInRig rig;
    auto bridge = rig.Bridge();
    EventCount ended(bridge->SessionEnded);
    NativeOutcome pending;
    // Some open request that has nothing to do with payments; the release must cancel it too, with
    // native_request_canceled.
    Access::Requests(*bridge).Invoke("account.request", Json{{"operation", "consent_status"}}, pending.Success(),
                                     pending.Failure());
    bridge->ReleaseGameEntry();
    EXPECT_TRUE(bridge->SignedIn());
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    EXPECT_EQ(pending.Code(), "native_request_canceled");
    EXPECT_EQ(*ended, 0);
    EXPECT_EQ(rig.Calls("dismissNativeCashier"), 0u);
    // On the combined road the login keeps the account session for a new entry.
    EXPECT_TRUE(NativeTolvexTcpLoginTestAccess::HoldsSession(*Access::Login(*bridge)));
}

struct RemainingCase {
    std::int64_t Seconds;
    bool Current;
    bool NeedsRenewal;
};

void PrintTo(const RemainingCase& row, std::ostream* out) { *out << row.Seconds << " s left"; }

class UnifiedBridgePaymentSession : public testing::TestWithParam<RemainingCase> {};

// The two answers are not opposites: from 11 to 90 seconds the session is still good for a payment
// and a renewal is due all the same.
TEST_P(UnifiedBridgePaymentSession, DependsOnTheSecondsLeftOnTheAccountSession) {
    SignedInRig rig;
    rig.LeaveOnSession(GetParam().Seconds);
    auto bridge = rig.Bridge();
    EXPECT_EQ(bridge->PaymentSessionCurrent(), GetParam().Current);
    EXPECT_EQ(bridge->PaymentSessionNeedsRenewal(), GetParam().NeedsRenewal);
}

// The rows stand on both sides of the two limits: 10 and 11 around being current, 90 and 91 around
// needing a renewal.
INSTANTIATE_TEST_SUITE_P(Boundaries, UnifiedBridgePaymentSession,
                         testing::Values(RemainingCase{10, false, true}, RemainingCase{11, true, true},
                                         RemainingCase{90, true, true}, RemainingCase{91, true, false}),
                         [](const testing::TestParamInfo<RemainingCase>& info) {
                             return std::to_string(info.param.Seconds) + "s";
                         });

TEST(UnifiedBridgeSession, PaymentSessionNeedsTheAcceptedEntryAndTheAccount) {
    SignedInRig rig;
    auto bridge = rig.Bridge();
    EXPECT_TRUE(bridge->PaymentSessionCurrent());
    // The flags are set directly, so that one condition at a time is taken away while the session
    // keeps its full time.
    Access::SetGameEntryAccepted(*bridge, false);
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    EXPECT_TRUE(bridge->PaymentSessionNeedsRenewal());
    Access::SetGameEntryAccepted(*bridge, true);
    Access::SetAccount(*bridge, std::nullopt);
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
}

TEST(UnifiedBridgeSession, PauseStopsTheRequestClockButNotTheTapTapClock) {
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    auto started = bridge->InitializeAsync();
    // The start asks for consent first; the request with the time limit is sent after that has
    // been accepted.
    rig.Side.Succeed("consent.present", ConsentAccepted);
    rig.Frame();
    ASSERT_NE(rig.Side.Oldest("sdk.init"), nullptr);  // 30 seconds to answer

    // The two clocks may already differ, so the pause is measured as the growth of their
    // difference: 200 seconds for two frames of 100.
    const double gap = Access::Clock(*bridge) - Access::RequestClock(*bridge);
    rig.Engine->SetApplicationPause(true);
    rig.Frame(100);
    rig.Frame(100);
    EXPECT_FALSE(started.IsCompleted());
    EXPECT_NEAR(Access::Clock(*bridge) - Access::RequestClock(*bridge), gap + 200, 1e-6);

    rig.Engine->SetApplicationPause(false);
    // The 200 paused seconds did not count against the 30: 29 seconds after the pause the request
    // is still open, and one more ends it, and the start with it, with false.
    rig.Frame(29);
    EXPECT_FALSE(started.IsCompleted());
    rig.Frame(1);
    ASSERT_TRUE(started.IsCompleted());
    EXPECT_FALSE(started.Result());
}

TEST(UnifiedBridgeSession, AccountAuthenticatedReachesTheListenersAndTheirFailureStaysOutOfTheLogin) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    EventCount heard(bridge->AccountAuthenticated);
    // Throws in the middle of the login. The login must go on regardless and leave a warning in
    // the log.
    bridge->AccountAuthenticated.Add([] { throw std::runtime_error("no screen"); });
    auto removed = bridge->AccountAuthenticated.Add([] { FAIL() << "an unsubscribed handler ran"; });
    bridge->AccountAuthenticated.Remove(removed);

    auto run = rig.HoldSession(rig.Documents.Session());  // the login goes on to the consent status
    EXPECT_FALSE(run.Done());
    EXPECT_EQ(*heard, 1);
    EXPECT_TRUE(rig.Log->Contains(LogLevel::Info, "[LoginFlow] native-account-authenticated"));
    EXPECT_TRUE(rig.Log->Contains(LogLevel::Warning, "[NativeLogin] account-presentation-unavailable"));
}

TEST(UnifiedBridgeSession, DestroyingTheBridgeEndsItsRunsAndRequestsAndReleasesTheActivity) {
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    auto pending = bridge->InitializeAsync();
    NativeOutcome request;
    Access::Requests(*bridge).Invoke("account.request", Json{{"operation", "consent_status"}}, request.Success(),
                                     request.Failure());
    ASSERT_FALSE(request.Done());

    // No frame follows, so the start and the open request must be ended by the destruction itself;
    // nobody would be there to end them later.
    GameObject::Destroy(::Platform::Engine::Ref<::Platform::Engine::Component>(bridge));
    ASSERT_TRUE(pending.IsCompleted());
    EXPECT_FALSE(pending.Result());
    EXPECT_EQ(request.Code(), "native_request_canceled");
    // A Java proxy left alive could still call into a bridge that no longer exists.
    EXPECT_EQ(::Platform::Java::Bridge::LiveProxies(), 0);
    // A new bridge takes its place on the same object.
    auto next = rig.Bridge();
    EXPECT_FALSE(next.SameAs(bridge));
    EXPECT_TRUE(next);
}

TEST(UnifiedBridgeSession, OneBridgePerProcess) {
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    EXPECT_EQ(bridge->Owner().name(), QuilarNativeTolvexBridge::BridgeObjectName);
    EXPECT_TRUE(rig.Bridge().SameAs(bridge));
    auto other = GameObject::Create("Elsewhere");
    // Adding the component gives back an empty handle, as the first bridge keeps its place.
    auto second = other->AddComponent<QuilarNativeTolvexBridge>();
    EXPECT_FALSE(second);  // the component went, its object stays
    EXPECT_TRUE(other);
    EXPECT_TRUE(rig.Bridge().SameAs(bridge));
}

}  // namespace
}  // namespace Quilar::Harrowmoss::Static
