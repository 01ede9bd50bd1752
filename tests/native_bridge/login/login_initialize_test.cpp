#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/native_bridge/support/NativeLoginHarness.h"

namespace Tessaforge {
namespace {

using namespace Testing;

const Json Accepted = Json{{"status", "accepted"}};
const Json Ready = Json{{"status", "ready"}, {"gameplay_authorized", false}};

TEST(LoginInitialize, AsksForConsentThenInitialisesTheSdk) {
    NativeLoginHarness h;
    NativeLoginOutcome outcome;
    h.Login->Initialize(outcome.Success(), outcome.Failure());
    ASSERT_EQ(h.Side.Keys(), std::vector<std::string>{"consent.present"});
    EXPECT_EQ(h.Side.Last().Payload, Json::object());

    h.Side.Succeed("consent.present", Accepted);
    ASSERT_EQ(h.Side.Keys(), (std::vector<std::string>{"consent.present", "sdk.init"}));
    EXPECT_EQ(h.Side.Last().Payload, Json::object());
    EXPECT_FALSE(outcome.Done());

    h.Side.Succeed("sdk.init", Ready);
    EXPECT_TRUE(outcome.Succeeded());
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_TRUE(h.Login->Initialized());
}

struct InitCase {
    const char* Name;
    NativeAnswer Consent;
    std::optional<NativeAnswer> Sdk;  // none: the run ends before "sdk.init"
    std::string Code;
};

void PrintTo(const InitCase& row, std::ostream* out) { *out << row.Name; }

class LoginInitializeOutcomes : public testing::TestWithParam<InitCase> {};

TEST_P(LoginInitializeOutcomes, EndsWithTheStepsCode) {
    const auto& row = GetParam();
    NativeLoginHarness h;
    NativeLoginOutcome outcome;
    h.Login->Initialize(outcome.Success(), outcome.Failure());
    h.Side.Answer("consent.present", row.Consent);
    if (row.Sdk) h.Side.Answer("sdk.init", *row.Sdk);
    EXPECT_EQ(h.Sent("sdk.init"), row.Sdk ? 1u : 0u);
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_EQ(outcome.Code(), row.Code);
    EXPECT_FALSE(h.Login->Initialized());

    // Not initialised: the login refuses; a new initialisation may follow.
    auto login = h.StartLogin();
    EXPECT_EQ(login.Code(), "native_init_required");
    h.Initialize();
    EXPECT_TRUE(h.Login->Initialized());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginInitializeOutcomes,
    testing::Values(
        InitCase{"declined", NativeAnswer::Result({{"status", "declined"}}), {}, "native_privacy_required"},
        InitCase{"accepted_upper_case", NativeAnswer::Result({{"status", "ACCEPTED"}}), {}, "native_privacy_required"},
        InitCase{"no_status", NativeAnswer::Result(Json::object()), {}, "native_privacy_required"},
        InitCase{"status_not_text", NativeAnswer::Result({{"status", true}}), {}, "native_privacy_required"},
        InitCase{"consent_error_passes", NativeAnswer::Error("account_http_503"), {}, "account_http_503"},
        InitCase{"consent_unknown_error_narrowed", NativeAnswer::Error("sdk_exploded"), {}, "native_request_failed"},
        InitCase{"gameplay_authorized", NativeAnswer::Result(Accepted),
                 NativeAnswer::Result({{"status", "ready"}, {"gameplay_authorized", true}}), "native_init_invalid"},
        InitCase{"gameplay_missing", NativeAnswer::Result(Accepted), NativeAnswer::Result({{"status", "ready"}}),
                 "native_init_invalid"},
        InitCase{"gameplay_as_text", NativeAnswer::Result(Accepted),
                 NativeAnswer::Result({{"status", "ready"}, {"gameplay_authorized", "false"}}), "native_init_invalid"},
        InitCase{"not_ready", NativeAnswer::Result(Accepted),
                 NativeAnswer::Result({{"status", "starting"}, {"gameplay_authorized", false}}), "native_init_invalid"},
        InitCase{"sdk_error_passes", NativeAnswer::Result(Accepted), NativeAnswer::Error("account_network_unavailable"),
                 "account_network_unavailable"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LoginInitialize, RefusesWhileBusyAndLeavesTheRunAlone) {
    NativeLoginHarness h;
    NativeLoginOutcome first, second;
    h.Login->Initialize(first.Success(), first.Failure());
    h.Login->Initialize(second.Success(), second.Failure());
    EXPECT_EQ(second.Code(), "native_login_busy");
    EXPECT_EQ(h.Sent("consent.present"), 1u);

    h.Side.Succeed("consent.present", Accepted);
    h.Side.Succeed("sdk.init", Ready);
    EXPECT_TRUE(first.Succeeded());
    EXPECT_EQ(second.Calls(), 1);
}

TEST(LoginInitialize, ConsentScreenNeverTimesOut) {
    NativeLoginHarness h;
    NativeLoginOutcome outcome;
    h.Login->Initialize(outcome.Success(), outcome.Failure());
    for (int minute = 0; minute < 600; ++minute) h.Frame(60);
    EXPECT_FALSE(outcome.Done());
    // It still goes on when the player finally answers.
    h.Side.Succeed("consent.present", Accepted);
    EXPECT_EQ(h.Sent("sdk.init"), 1u);
}

TEST(LoginInitialize, SdkInitEndsByTheChannelsTimeOut) {
    NativeLoginHarness h;
    NativeLoginOutcome outcome;
    h.Login->Initialize(outcome.Success(), outcome.Failure());
    h.Frame(500);
    h.Side.Succeed("consent.present", Accepted);
    h.Frame(29.75);
    EXPECT_FALSE(outcome.Done());
    h.Frame(0.25);
    EXPECT_EQ(outcome.Code(), "native_request_timeout");
}

TEST(LoginInitialize, SdkInitEndsByTheLoginsOwnDeadline) {
    NativeLoginHarness h;
    NativeLoginOutcome outcome;
    h.Login->Initialize(outcome.Success(), outcome.Failure());
    h.Side.Succeed("consent.present", Accepted);
    h.LoginFrame(44.75);
    EXPECT_FALSE(outcome.Done());
    h.LoginFrame(0.25);
    EXPECT_EQ(outcome.Code(), "native_login_timeout");

    // The channel's answer that comes later belongs to a finished run.
    h.Side.Succeed("sdk.init", Ready);
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_FALSE(h.Login->Initialized());
}

TEST(LoginInitialize, ATransportThatThrowsIsReportedAsUnavailable) {
    NativeLoginHarness h;
    NativeLoginOutcome outcome;
    auto login = std::make_unique<NativeTolvexTcpLogin>(
        h.Documents.Target(),
        [](std::string, Json, NativeSuccess, NativeFailure) { throw std::runtime_error("no activity"); },
        [] { return NativeDocumentFactory::DefaultNow; }, [] { return 0.0; }, true, false);
    login->Initialize(outcome.Success(), outcome.Failure());
    EXPECT_EQ(outcome.Code(), "native_transport_unavailable");
    EXPECT_EQ(outcome.Calls(), 1);
}

TEST(LoginInitialize, ASendTheChannelCannotMakeFailsAtOnce) {
    NativeLoginHarness h;
    h.Side.SetAvailable(false);
    NativeLoginOutcome outcome;
    h.Login->Initialize(outcome.Success(), outcome.Failure());
    EXPECT_EQ(outcome.Code(), "native_invoke_failed");
    // Nothing is left running: a new attempt is accepted.
    h.Side.SetAvailable(true);
    h.Initialize();
}

}  // namespace
}  // namespace Tessaforge
