#pragma once
// What the tests of the login line after an authorisation share: the login's settings for
// each road, the operations they call, and the steps that bring a login along (an accepted
// entry, a renewed one, an expired access token, an edited session).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/NativeLoginHarness.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"

namespace Tessaforge::EntrySteps {

using namespace Testing;
using Access = NativeTolvexTcpLoginTestAccess;
using Step = std::function<void(NativeLoginHarness&)>;

inline constexpr std::string_view Role = NativeDocumentFactory::RoleId;
inline constexpr std::int64_t Start = NativeDocumentFactory::DefaultNow;
// Documents.Session()'s access token lapses an hour after it was issued.
inline constexpr std::int64_t AccessExpiry = Start + 3600;

inline std::string Text(const Json& value) { return CompactJson::Write(value); }

inline NativeLoginSettings Combined() { return NativeLoginSettings::Bridge(true); }
// Direct mode on the separate road (as the bridge's machine when the
// activity cannot create CN roles): the renewal checks consents and
// compliance itself.
inline NativeLoginSettings Separate(std::string market = "cn") {
    NativeLoginSettings settings;
    settings.Market = std::move(market);
    settings.AllowPostLoginConsentUi = false;
    return settings;
}
inline NativeLoginSettings Lobby() {
    NativeLoginSettings settings;
    settings.DirectGame = false;
    return settings;
}

inline std::string Claim(NativeLoginHarness& h, std::int32_t realm = 1) {
    return h.Login->ClaimDirectGameEntry(h.Documents.OriginalAccount(), realm);
}

inline NativeLoginOutcome Renew(NativeLoginHarness& h) {
    NativeLoginOutcome outcome;
    h.Login->RenewDirectGameEntry(outcome.Ready(), outcome.Failure());
    return outcome;
}

inline NativeLoginOutcome Ensure(NativeLoginHarness& h) {
    NativeLoginOutcome outcome;
    h.Login->EnsureDirectGameEntry(outcome.Ready(), outcome.Failure());
    return outcome;
}

inline NativeLoginOutcome Refresh(NativeLoginHarness& h, std::int64_t minimum = 90) {
    NativeLoginOutcome outcome;
    h.Login->EnsureFreshAccountSession(minimum, outcome.Success(), outcome.Failure());
    return outcome;
}

inline NativeLoginOutcome Logout(NativeLoginHarness& h) {
    NativeLoginOutcome outcome;
    h.Login->Logout(outcome.Success(), outcome.Failure());
    return outcome;
}

// The "refresh" the login sends for a session with `refreshToken`.
inline Json RefreshRequest(const std::string& refreshToken = NativeDocumentFactory::RefreshToken()) {
    return Json{{"operation", "refresh"}, {"body", {{"refresh_token", refreshToken}}}, {"accessToken", ""}};
}

using Operation = std::function<NativeLoginOutcome(NativeLoginHarness&)>;

// A row of the tables below: a login built with `Settings`, brought along
// by `Do`, and what the operation under test ends with (the code, and
// whether the session survived).
struct StepCase {
    const char* Name;
    NativeLoginSettings Settings;
    Step Do;
    const char* Code;
    bool Kept = false;
};

// `operation` refused at once with `code`: one callback, nothing sent, no
// run started.
inline void ExpectRefusedAtOnce(NativeLoginHarness& h, const Operation& operation, const std::string& code,
                                const std::string& name) {
    const std::size_t sent = h.Side.Requests().size();
    const std::int32_t epoch = Access::Epoch(*h.Login);
    auto outcome = operation(h);
    EXPECT_EQ(outcome.Code(), code) << name;
    EXPECT_EQ(outcome.Calls(), 1) << name;
    EXPECT_EQ(h.Side.Requests().size(), sent) << name;
    EXPECT_EQ(Access::Epoch(*h.Login), epoch) << name;
}

// A renewal that came back with the entry it was meant to produce.
inline void ExpectRenewed(const NativeLoginHarness& h, const NativeLoginOutcome& outcome) {
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_EQ(outcome.Account(), h.Documents.OriginalAccount());
    EXPECT_EQ(outcome.ServerNumber(), 1);
    EXPECT_EQ(outcome.Expiry(), h.Documents.TicketExpiry());
    EXPECT_FALSE(Access::Busy(*h.Login));
    EXPECT_FALSE(Access::Renewing(*h.Login));
    EXPECT_TRUE(h.Login->CurrentEntry());
    EXPECT_EQ(Access::AcceptedAccount(*h.Login), h.Documents.OriginalAccount());
    EXPECT_EQ(Access::AcceptedRole(*h.Login), Role);
}

// An accepted entry and then the next one: the login holds an accepted
// identity and a current entry that nobody has claimed yet.
inline void ToRenewedEntry(NativeLoginHarness& h) {
    h.LoginToAcceptedEntry();
    auto renewed = Ensure(h);
    h.AnswerRenewal();
    ExpectRenewed(h, renewed);
}

inline void ExpireAccess(NativeLoginHarness& h) { h.SetNow(AccessExpiry); }
inline void Nothing(NativeLoginHarness&) {}
// Replaces the held session by an edited copy.
inline Step HeldSession(JsonEdit edit) {
    return [edit](NativeLoginHarness& h) { Access::SetSession(*h.Login, edit.On(*Access::Session(*h.Login))); };
}

}  // namespace Tessaforge::EntrySteps
