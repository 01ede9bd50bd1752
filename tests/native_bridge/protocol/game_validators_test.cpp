/*
 * Runs the validators for server replies against good documents, edited documents and extreme
 * times, and compares the failure code with the expected one. The sections follow the data through
 * a login: a context is tied to a session and target, proofs are tied to that context, a ticket
 * yields an expiry, and that expiry bounds the gateway admission, whose data then goes to the hall
 * address check. Wrong shapes, types and values give ResponseInvalid, while text that the JSON
 * reader cannot take gives ParseFailure. The current time is passed in as an argument, so the
 * results do not depend on the machine's clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using F = NativeDocumentFactory;
using P = NativeTolvexGameProtocol;

constexpr std::int64_t Now = F::DefaultNow;

// --- Game context

class ContextTable : public testing::TestWithParam<EditCase> {};

TEST_P(ContextTable, TiesTheSessionToTheServer) {
    const F factory;
    const Json reply = F::Reply(GetParam().Edit.On(factory.Context()));
    EXPECT_EQ(FailureCode([&] { P::Context(reply, factory.Session(), factory.Target(), Now); }), GetParam().Code);
}

// A session_generation of 1.0 is refused although it equals 1, because a fraction is not taken as
// an integer. The last rows are about names: one member too many, one missing, and one renamed so
// that the count stays right.
INSTANTIATE_TEST_SUITE_P(Edits, ContextTable,
                         testing::Values(EditCase{Unchanged(), Passes},
                                         EditCase{Set("/environment", "production"), Passes},
                                         EditCase{Set("/environment", "staging"), ResponseInvalid},
                                         EditCase{Set("/audience", "native-game"), ResponseInvalid},
                                         EditCase{Set("/market", "global"), ResponseInvalid},
                                         EditCase{Set("/application_id", NativeTestIds::Make(9)), ResponseInvalid},
                                         EditCase{Set("/distribution_id", NativeTestIds::Make(9)), ResponseInvalid},
                                         EditCase{Set("/server_id", NativeTestIds::Make(9)), ResponseInvalid},
                                         EditCase{Set("/server_number", 2), ResponseInvalid},
                                         EditCase{Set("/server_number", "1"), ResponseInvalid},
                                         EditCase{Set("/native_session_id", NativeTestIds::Make(9)), ResponseInvalid},
                                         EditCase{Set("/session_generation", 0), ResponseInvalid},
                                         EditCase{Set("/session_generation", 2), ResponseInvalid},
                                         EditCase{Set("/session_generation", 1.0), ResponseInvalid},
                                         EditCase{Set("/player_account_id", NativeTestIds::Make(9)), ResponseInvalid},
                                         EditCase{Set("/regional_identity_id", "regional"), ResponseInvalid},
                                         EditCase{Set("/client_version", ""), ResponseInvalid},
                                         EditCase{Set("/client_version", nullptr), ResponseInvalid},
                                         EditCase{Set("/extra", 1), ResponseInvalid},
                                         EditCase{Remove("/client_version"), ResponseInvalid},
                                         EditCase{Rename("/client_version", "version"), ResponseInvalid}),
                         EditCaseName());

TEST(Context, FollowsTheSessionAndNeedsItValid) {
    const F factory;
    Json session = factory.Session();
    // Raising both generations together passes, while the table refuses 2 in the context alone.
    // The value is therefore compared with the session and not with a fixed 1.
    session["session"]["generation"] = 2;
    Json context = factory.Context();
    context["session_generation"] = 2;
    EXPECT_EQ(FailureCode([&] { P::Context(F::Reply(context), session, factory.Target(), Now); }), Passes);

    // The two ids agree with each other and the call still fails, so equality is not enough: an id
    // must have the right form as well.
    session["session"]["player_account_id"] = "player";
    context["player_account_id"] = "player";
    EXPECT_EQ(FailureCode([&] { P::Context(F::Reply(context), session, factory.Target(), Now); }), ResponseInvalid);

    // The session is checked first: an expired one fails even with a good context.
    EXPECT_EQ(
        FailureCode([&] { P::Context(F::Reply(factory.Context()), factory.Session(), factory.Target(), Now + 3600); }),
        ResponseInvalid);
}

TEST(Context, ReturnsTheContextAsItIs) {
    const F factory;
    const Json context = P::Context(F::Reply(factory.Context()), factory.Session(), factory.Target(), Now);
    // Comparing the written texts also catches a changed member order or number form.
    EXPECT_EQ(CompactJson::Write(context), CompactJson::Write(factory.Context()));
}

// --- Proofs: the reply around the grant

Json RoleReply(const Json& proof) { return F::Reply(proof); }

class RoleProofTable : public testing::TestWithParam<EditCase> {};

// The edits reach the reply and the grant, while the context stays good. The payload inside the
// grant is text, so a row here replaces it as a whole; edits to its members have their own tables
// below.
TEST_P(RoleProofTable, ChecksReplyAndGrantShape) {
    const F factory;
    const Json reply = RoleReply(GetParam().Edit.On(factory.RoleProof()));
    EXPECT_EQ(FailureCode([&] { P::Proof(reply, factory.Context(), "role", Now); }), GetParam().Code);
}

// A key_id may have up to 80 characters: the prefix of 4 plus 76 passes, plus 77 fails. The
// signature has to be 64 characters long, and upper case or a trailing newline is refused. The
// payload must be text, so an object is a wrong shape. Broken JSON and a repeated member name stop
// in the reader with ParseFailure, whereas [] can be read but is not an object and ends as
// ResponseInvalid. Setting either authorized flag to true is refused in a proof.
INSTANTIATE_TEST_SUITE_P(
    Edits, RoleProofTable,
    testing::Values(EditCase{Unchanged(), Passes}, EditCase{Set("/role_grant/key_id", "k"), Passes},
                    EditCase{Set("/role_grant/key_id", "key." + std::string(76, 'x')), Passes},
                    EditCase{Set("/role_grant/key_id", "key." + std::string(77, 'x')), ResponseInvalid},
                    EditCase{Set("/role_grant/key_id", "Role-key"), ResponseInvalid},
                    EditCase{Set("/role_grant/key_id", "-role-key"), ResponseInvalid},
                    EditCase{Set("/role_grant/key_id", ""), ResponseInvalid},
                    EditCase{Set("/role_grant/signature", std::string(64, 'F')), ResponseInvalid},
                    EditCase{Set("/role_grant/signature", std::string(63, 'f')), ResponseInvalid},
                    EditCase{Set("/role_grant/signature", std::string(64, 'f') + "\n"), ResponseInvalid},
                    EditCase{Set("/role_grant/payload", Json::object()), ResponseInvalid},
                    EditCase{Set("/role_grant/extra", 1), ResponseInvalid},
                    EditCase{Remove("/role_grant/signature"), ResponseInvalid},
                    EditCase{Rename("/role_grant", "policy_grant"), ResponseInvalid},
                    EditCase{Set("/scope", "game:policy:proof"), ResponseInvalid},
                    EditCase{Set("/gameplay_authorized", true), ResponseInvalid},
                    EditCase{Set("/payment_authorized", true), ResponseInvalid},
                    EditCase{Set("/extra", false), ResponseInvalid},
                    EditCase{Set("/role_grant/payload", "not json"), ParseFailure},
                    EditCase{Set("/role_grant/payload", "[]"), ResponseInvalid},
                    EditCase{Set("/role_grant/payload", R"({"grant_id":"a","grant_id":"b"})"), ParseFailure}),
    EditCaseName());

TEST(Proof, ReturnsTheGrantUnchanged) {
    const F factory;
    const Json proof = factory.RoleProof();
    const Json grant = P::Proof(F::Reply(proof), factory.Context(), "role", Now);
    // The returned grant still carries its payload as text. A payload parsed into an object, or
    // written anew with other spacing, would differ here.
    EXPECT_EQ(CompactJson::Write(grant), CompactJson::Write(proof["role_grant"]));
}

TEST(Proof, ChecksItsOwnArguments) {
    const F factory;
    const Json reply = F::Reply(factory.RoleProof());
    Json context = factory.Context();
    // Reply and context are good for these two calls, so the purpose is at fault: Role differs in
    // case, and policy does not match the role grant in the reply.
    EXPECT_EQ(FailureCode([&] { P::Proof(reply, context, "Role", Now); }), ResponseInvalid);
    EXPECT_EQ(FailureCode([&] { P::Proof(reply, context, "policy", Now); }), ResponseInvalid);
    // From here on the context is what fails: first it lacks a member, then it is not an object.
    // Proof checks it again instead of relying on an earlier call to Context.
    context.erase("client_version");
    EXPECT_EQ(FailureCode([&] { P::Proof(reply, context, "role", Now); }), ResponseInvalid);
    EXPECT_EQ(FailureCode([&] { P::Proof(reply, Json::array(), "role", Now); }), ResponseInvalid);
}

TEST(Proof, BoundsThePayloadTextAt8192Bytes) {
    const F factory;
    const std::string compact = CompactJson::Write(factory.RolePayload());
    // The size must be at least the length of compact, because the subtraction is unsigned and
    // would wrap to a huge count.
    const auto proofFor = [&](std::size_t size) {
        // Whitespace keeps the payload the same document at any size.
        return F::Reply(F::Proof("role", F::GrantForText(compact + std::string(size - compact.size(), ' '))));
    };
    // The padding counts towards the limit, and 8192 itself is still allowed. One more space is
    // refused although the JSON inside is the same.
    EXPECT_EQ(FailureCode([&] { P::Proof(proofFor(8192), factory.Context(), "role", Now); }), Passes);
    EXPECT_EQ(FailureCode([&] { P::Proof(proofFor(8193), factory.Context(), "role", Now); }), ResponseInvalid);
}

// --- Proofs: the payloads

struct PayloadTable : testing::TestWithParam<EditCase> {
    // Runs Proof on a grant carrying the edited payload of `factory`.
    static std::string Run(const F& factory, std::string_view purpose, const Json& payload) {
        // The edit is made before the grant is built around the payload, so the grant and the
        // reply keep their good form and the payload alone is judged. It is held against the
        // factory's unedited context.
        const Json reply = F::Reply(F::Proof(purpose, F::Grant(GetParam().Edit.On(payload))));
        return FailureCode([&] { P::Proof(reply, factory.Context(), purpose, factory.Now()); });
    }
};

class RolePayloadTable : public PayloadTable {};

TEST_P(RolePayloadTable, RepeatsTheContextAndNamesTheRole) {
    const F factory;
    EXPECT_EQ(Run(factory, "role", factory.RolePayload()), GetParam().Code);
}

// Members that repeat the context must match it in type as well as value, so both the text 1 and
// the number 1.0 fail for server_number. A grant_id takes 16 to 80 characters and an account up to
// 56, with rows on the limit and one past it. A role_id is decimal text of up to 20 digits without
// a leading zero. The accepted 1 followed by 19 zeros is larger than int64 can hold, so code that
// converts it needs a wider type or has to keep the text.
INSTANTIATE_TEST_SUITE_P(
    Edits, RolePayloadTable,
    testing::Values(
        EditCase{Unchanged(), Passes}, EditCase{Set("/extra", 1), ResponseInvalid},
        EditCase{Remove("/role_id"), ResponseInvalid}, EditCase{Rename("/role_id", "roleId"), ResponseInvalid},
        EditCase{Set("/server_number", "1"), ResponseInvalid}, EditCase{Set("/server_number", 1.0), ResponseInvalid},
        EditCase{Set("/server_number", 2), ResponseInvalid}, EditCase{Set("/session_generation", "1"), ResponseInvalid},
        EditCase{Set("/client_version", "1.0.1"), ResponseInvalid},
        EditCase{Set("/native_session_id", NativeTestIds::Make(9)), ResponseInvalid},
        EditCase{Set("/market", nullptr), ResponseInvalid}, EditCase{Set("/grant_id", std::string(16, 'g')), Passes},
        EditCase{Set("/grant_id", "g" + std::string(79, ':')), Passes},
        EditCase{Set("/grant_id", std::string(15, 'g')), ResponseInvalid},
        EditCase{Set("/grant_id", std::string(81, 'g')), ResponseInvalid},
        EditCase{Set("/grant_id", "-" + std::string(20, 'g')), ResponseInvalid},
        EditCase{Set("/grant_id", 12345678901234567LL), ResponseInvalid},
        EditCase{Set("/account", std::string(56, 'a')), Passes}, EditCase{Set("/account", "a_b.c:d@e-f"), Passes},
        EditCase{Set("/account", std::string(57, 'a')), ResponseInvalid},
        EditCase{Set("/account", ""), ResponseInvalid}, EditCase{Set("/account", "a b"), ResponseInvalid},
        EditCase{Set("/role_id", "1" + std::string(19, '0')), Passes},
        EditCase{Set("/role_id", "1" + std::string(20, '0')), ResponseInvalid},
        EditCase{Set("/role_id", "0"), ResponseInvalid}, EditCase{Set("/role_id", "0123"), ResponseInvalid},
        EditCase{Set("/role_id", 100001), ResponseInvalid}, EditCase{Set("/issued_at", "1899999990"), ResponseInvalid}),
    EditCaseName());

class CnPolicyPayloadTable : public PayloadTable {};

TEST_P(CnPolicyPayloadTable, NeedsConsentsRealNameAndPlayTime) {
    // The market decides which form of policy payload is expected, so this table needs a cn target
    // and the next one a global target.
    const F factory(F::DefaultTarget("cn"));
    EXPECT_EQ(Run(factory, "policy", factory.PolicyPayload()), GetParam().Code);
}

// The consent flags and anti_addiction_allowed are refused when false. A space in a version or a
// length of 65 is refused too. Renaming anti_addiction_allowed to runtime_source keeps the member
// count but brings in a name that belongs to the global form.
INSTANTIATE_TEST_SUITE_P(
    Edits, CnPolicyPayloadTable,
    testing::Values(EditCase{Unchanged(), Passes},
                    EditCase{Change("saved-game switch without real name",
                                    [](Json& d) {
                                        // With this policy version false is accepted for
                                        // real_name_verified. The next row sets false under the
                                        // factory's own version and is refused.
                                        d["policy_version"] = "cn-saved-game-switch-v1";
                                        d["real_name_verified"] = false;
                                    }),
                             Passes},
                    EditCase{Set("/real_name_verified", false), ResponseInvalid},
                    EditCase{Change("saved-game switch with real name as text",
                                    [](Json& d) {
                                        // The exception covers the value false but not another
                                        // type: the same word as text still fails.
                                        d["policy_version"] = "cn-saved-game-switch-v1";
                                        d["real_name_verified"] = "false";
                                    }),
                             ResponseInvalid},
                    EditCase{Set("/privacy_accepted", false), ResponseInvalid},
                    EditCase{Set("/terms_accepted", false), ResponseInvalid},
                    EditCase{Set("/anti_addiction_allowed", false), ResponseInvalid},
                    EditCase{Set("/anti_addiction_allowed", nullptr), ResponseInvalid},
                    EditCase{Set("/policy_version", "cn policy"), ResponseInvalid},
                    EditCase{Set("/privacy_version", std::string(65, 'v')), ResponseInvalid},
                    EditCase{Set("/terms_version", ""), ResponseInvalid},
                    EditCase{Set("/runtime_source", "canonical_global_consent_v1"), ResponseInvalid},
                    EditCase{Remove("/terms_accepted"), ResponseInvalid},
                    EditCase{Rename("/anti_addiction_allowed", "runtime_source"), ResponseInvalid}),
    EditCaseName());

class GlobalPolicyPayloadTable : public PayloadTable {};

TEST_P(GlobalPolicyPayloadTable, NeedsTheCanonicalConsentSource) {
    const F factory(F::DefaultTarget("global"));
    EXPECT_EQ(Run(factory, "policy", factory.PolicyPayload()), GetParam().Code);
}

// The source_hash is refused in upper case and at 65 characters. Adding privacy_accepted is
// refused even with the value true, since it is a member of the cn form.
INSTANTIATE_TEST_SUITE_P(Edits, GlobalPolicyPayloadTable,
                         testing::Values(EditCase{Unchanged(), Passes},
                                         EditCase{Set("/runtime_source", "canonical_global_consent_v2"),
                                                  ResponseInvalid},
                                         EditCase{Set("/source_hash", std::string(64, 'A')), ResponseInvalid},
                                         EditCase{Set("/source_hash", std::string(65, 'a')), ResponseInvalid},
                                         EditCase{Set("/privacy_accepted", true), ResponseInvalid},
                                         EditCase{Remove("/source_hash"), ResponseInvalid},
                                         EditCase{Change("cn booleans instead of the source",
                                                         [](Json& d) {
                                                             // Two members go and two come in, so the count stays
                                                             // the same and the refusal has to come from the
                                                             // names.
                                                             d.erase("runtime_source");
                                                             d.erase("source_hash");
                                                             d["privacy_accepted"] = true;
                                                             d["terms_accepted"] = true;
                                                         }),
                                                  ResponseInvalid}),
                         EditCaseName());

// --- Proofs: the grant's time window, at now = 1,000,000

struct WindowCase {
    const char* name;
    std::int64_t issued;
    std::int64_t expires;
    bool passes;
};

class ProofWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(ProofWindow, IsShortAndCurrent) {
    // The factory gets the same small clock that Proof is given below, so the rows can be read as
    // offsets from 1,000,000.
    const F factory(F::DefaultTarget(), 1'000'000);
    Json payload = factory.RolePayload();
    payload["issued_at"] = GetParam().issued;
    payload["expires_at"] = GetParam().expires;
    const Json reply = F::Reply(F::Proof("role", F::Grant(payload)));
    EXPECT_EQ(FailureCode([&] { P::Proof(reply, factory.Context(), "role", factory.Now()); }),
              GetParam().passes ? Passes : ResponseInvalid);
}

// The ends of the int64 range serve as times and clocks for which a plain sum or difference would
// overflow, such as Max - Min.
constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();

// A grant passes when it was issued no later than now + 5, expires after now, and lives for more
// than 0 and at most 300 seconds. For lifetime_300, 1,000,290 - 999,990 = 300 passes, and one
// second more fails. The grant issued 6 s ahead lives 94 seconds and has not expired, so only its
// issue time is refused. The one that expires when issued ends after now, so only its zero
// lifetime is refused. In extreme_issue the lifetime does not fit int64 and must not wrap into a
// small number.
INSTANTIATE_TEST_SUITE_P(Table, ProofWindow,
                         testing::Values(WindowCase{"issued_5_s_ahead", 1'000'005, 1'000'100, true},
                                         WindowCase{"issued_6_s_ahead", 1'000'006, 1'000'100, false},
                                         WindowCase{"lifetime_300", 999'990, 1'000'290, true},
                                         WindowCase{"lifetime_301", 999'990, 1'000'291, false},
                                         WindowCase{"issued_299_s_ago", 999'701, 1'000'001, true},
                                         // At most 300 s of life from 300 s ago can no longer be current.
                                         WindowCase{"issued_300_s_ago", 999'700, 1'000'001, false},
                                         WindowCase{"expires_now", 999'990, 1'000'000, false},
                                         WindowCase{"expires_when_issued", 1'000'001, 1'000'001, false},
                                         WindowCase{"expires_before_issued", 1'000'002, 1'000'001, false},
                                         WindowCase{"extreme_expiry", 999'990, Max, false},
                                         WindowCase{"extreme_issue", Min, Max, false},
                                         WindowCase{"extreme_future_issue", Max, Max, false}),
                         [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST(ProofWindow, SurvivesExtremeClocks) {
    const F factory;
    const Json reply = F::Reply(factory.RoleProof());
    // Adding 5 seconds to Max, or subtracting a positive time from Min, would overflow, and the
    // result must still be a refusal. At 0 the grant lies far in the future.
    for (const std::int64_t now : {Min, Max, std::int64_t{0}}) {
        EXPECT_EQ(FailureCode([&] { P::Proof(reply, factory.Context(), "role", now); }), ResponseInvalid);
    }
}

// --- Login ticket

JsonEdit LoggedInAt(std::int64_t loginTime) {
    // The login time is captured by value because the edit runs after this function has returned.
    // Its offset goes into the name to tell the rows apart: Now - 120 is named with -120.
    return Change("logged in at now" + std::to_string(loginTime - Now), [loginTime](Json& d) {
        // Login and expiry move together, 121 seconds apart, so these rows test the age of the
        // login and not a mismatch between the two.
        d["login_time"] = loginTime;
        d["expires_at"] = F::Rfc3339(loginTime + 121);
    });
}

class TicketTable : public testing::TestWithParam<EditCase> {};

TEST_P(TicketTable, IsFreshAndForTheTarget) {
    const F factory;
    const Json reply = F::Reply(GetParam().Edit.On(factory.TicketData()));
    std::int64_t expiry = -1;
    EXPECT_EQ(FailureCode([&] { P::Ticket(reply, factory.Target(), Now, expiry); }), GetParam().Code);
}

// A login at Now - 120 expires at Now + 1 and passes; at Now - 121 it expires at Now and fails.
// The unedited login is 10 s old, so its expiry has to be Now - 10 + 121 = Now + 111, and 110 or
// 112 fail. The fraction .999999999 is cut off, since rounding up would give Now + 112. The time
// 01:48:31 at +08:00 is the same instant as 17:48:31 UTC, but a time without an offset is refused.
// A login_sign needs 30 upper-case hex digits.
INSTANTIATE_TEST_SUITE_P(
    Edits, TicketTable,
    testing::Values(EditCase{Unchanged(), Passes}, EditCase{LoggedInAt(Now - 120), Passes},
                    EditCase{LoggedInAt(Now - 1), Passes}, EditCase{LoggedInAt(Now), ResponseInvalid},
                    EditCase{LoggedInAt(Now - 121), ResponseInvalid},
                    EditCase{Set("/expires_at", F::Rfc3339(Now + 110)), ResponseInvalid},
                    EditCase{Set("/expires_at", F::Rfc3339(Now + 112)), ResponseInvalid},
                    EditCase{Set("/expires_at", "2030-03-17T17:48:31.999999999Z"), Passes},
                    EditCase{Set("/expires_at", "2030-03-18T01:48:31+08:00"), Passes},
                    EditCase{Set("/expires_at", "2030-03-17T17:48:31"), ResponseInvalid},
                    EditCase{Set("/expires_at", Now + 111), ResponseInvalid},
                    EditCase{Set("/login_time", std::to_string(Now - 10)), ResponseInvalid},
                    EditCase{Set("/login_time", static_cast<double>(Now - 10)), ResponseInvalid},
                    EditCase{Set("/login_sign", "0123456789abcdef0123456789abcd"), ResponseInvalid},
                    EditCase{Set("/login_sign", std::string(29, 'A')), ResponseInvalid},
                    EditCase{Set("/login_sign", std::string(31, 'A')), ResponseInvalid},
                    EditCase{Set("/login_sign", std::string(30, 'G')), ResponseInvalid},
                    EditCase{Set("/userId", std::string(56, 'u')), Passes},
                    EditCase{Set("/userId", std::string(57, 'u')), ResponseInvalid},
                    EditCase{Set("/userId", "user 1"), ResponseInvalid}, EditCase{Set("/userId", ""), ResponseInvalid},
                    EditCase{Set("/scope", "game:login:consumed"), ResponseInvalid},
                    EditCase{Set("/application_id", NativeTestIds::Make(9)), ResponseInvalid},
                    EditCase{Set("/server_id", NativeTestIds::Make(9)), ResponseInvalid},
                    EditCase{Set("/server_number", 2), ResponseInvalid},
                    EditCase{Set("/gameplay_authorized", false), ResponseInvalid},
                    EditCase{Set("/payment_authorized", true), ResponseInvalid},
                    EditCase{Set("/payment_authorized", nullptr), ResponseInvalid},
                    EditCase{Set("/extra", 1), ResponseInvalid}, EditCase{Remove("/login_sign"), ResponseInvalid}),
    EditCaseName());

TEST(Ticket, BuildsTheLoginTicketAndReportsItsExpiry) {
    const F factory;
    std::int64_t expiry = 0;
    const Json ticket = P::Ticket(F::Reply(factory.TicketData()), factory.Target(), Now, expiry);
    EXPECT_EQ(expiry, factory.TicketExpiry());
    // The login ticket has these four members in this order, and login_time stays a number. The
    // scope, the flags and the application id of the reply are not carried over, and the expiry
    // leaves only through the reference argument.
    EXPECT_EQ(CompactJson::Write(ticket),
              "{\"server_id\":\"" + NativeTestIds::Server + "\",\"userId\":\"tolvex:player-1001\",\"login_time\":" +
                  std::to_string(Now - 10) + ",\"login_sign\":\"0123456789ABCDEF0123456789ABCD\"}");
    EXPECT_TRUE(CompactJson::Equal(ticket, factory.LoginTicket()));
}

TEST(Ticket, LeavesTheExpiryAloneOnFailure) {
    const F factory;
    Json data = factory.TicketData();
    data["login_sign"] = "lower";
    // The 7 is a marker: a refused reply must not touch the caller's variable, so an expiry stored
    // before the last check would show up here.
    std::int64_t expiry = 7;
    EXPECT_EQ(FailureCode([&] { P::Ticket(F::Reply(data), factory.Target(), Now, expiry); }), ResponseInvalid);
    EXPECT_EQ(expiry, 7);
}

// --- Gateway admission

class AdmissionTable : public testing::TestWithParam<EditCase> {};

TEST_P(AdmissionTable, AdmitsOnlyToTheTargetsHall) {
    const F factory;
    // Admission takes the raw answer and parses it itself, so the edited document is written out
    // as text first.
    const std::string raw = CompactJson::Write(GetParam().Edit.On(factory.AdmissionAnswer()));
    EXPECT_EQ(FailureCode([&] { P::Admission(raw, factory.Target(), factory.TicketExpiry(), Now); }), GetParam().Code);
}

// Writes the role as text in the admission and as a number in the hall's data. The two agree, so a
// refused row is down to the form or range of the role and not to a mismatch.
JsonEdit RoleOf(const std::string& role, std::int64_t id) {
    // Both arguments are copied into the edit, which is applied after this call has ended.
    return Change("role " + role, [=](Json& d) {
        d["data"]["tolvex_admission"]["role_id"] = role;
        d["data"]["slice"][0]["data"]["data"]["Id"] = id;
    });
}

// These are JSON Pointer paths from the root of the whole answer; the 0 picks the first entry of
// slice.
const std::string Hall = "/data/slice/0/hallip";
const std::string Admission = "/data/tolvex_admission";

// Unknown members are accepted in the answer, in data and in the slice entry, but not in
// tolvex_admission. The code must be the integer 0, so 0.0 fails. Roles end at 2147483647, the
// int32 maximum, and 007 or +7 fail although their number matches. The admission may expire from
// Now + 1 up to the ticket's Now + 111. In hallip an explicit port 443 and an upper-case host
// pass, but /hall/2/../1/ws fails although it resolves to the right path. Exactly one slice entry
// is accepted.
INSTANTIATE_TEST_SUITE_P(
    Edits, AdmissionTable,
    testing::Values(
        EditCase{Unchanged(), Passes}, EditCase{Set("/extra", 1), Passes}, EditCase{Set("/data/extra", 1), Passes},
        EditCase{Set("/data/slice/0/extra", 1), Passes}, EditCase{Set("/code", 1), ResponseInvalid},
        EditCase{Set("/code", "0"), ResponseInvalid}, EditCase{Set("/code", 0.0), ResponseInvalid},
        EditCase{Set("/data", Json::array()), ResponseInvalid}, EditCase{Set(Admission + "/extra", 1), ResponseInvalid},
        EditCase{Remove(Admission + "/role_id"), ResponseInvalid},
        EditCase{Set(Admission + "/scope", "game:login"), ResponseInvalid},
        EditCase{Set(Admission + "/application_id", NativeTestIds::Make(9)), ResponseInvalid},
        EditCase{Set(Admission + "/distribution_id", NativeTestIds::Make(9)), ResponseInvalid},
        EditCase{Set(Admission + "/server_id", NativeTestIds::Make(9)), ResponseInvalid},
        EditCase{Set(Admission + "/server_number", 2), ResponseInvalid},
        EditCase{Set(Admission + "/gameplay_authorized", false), ResponseInvalid},
        EditCase{Set(Admission + "/payment_authorized", true), ResponseInvalid},
        EditCase{Set(Admission + "/expires_at", Now), ResponseInvalid},
        EditCase{Set(Admission + "/expires_at", Now + 1), Passes},
        EditCase{Set(Admission + "/expires_at", Now + 111), Passes},
        EditCase{Set(Admission + "/expires_at", Now + 112), ResponseInvalid},
        EditCase{Set(Admission + "/expires_at", std::to_string(Now + 60)), ResponseInvalid},
        EditCase{RoleOf("2147483647", 2147483647), Passes}, EditCase{RoleOf("1", 1), Passes},
        EditCase{RoleOf("007", 7), ResponseInvalid}, EditCase{RoleOf("0", 0), ResponseInvalid},
        EditCase{RoleOf("+7", 7), ResponseInvalid}, EditCase{RoleOf("-7", -7), ResponseInvalid},
        EditCase{RoleOf(" 7", 7), ResponseInvalid}, EditCase{RoleOf("7\n", 7), ResponseInvalid},
        EditCase{RoleOf("2147483648", 2147483648LL), ResponseInvalid},
        EditCase{RoleOf("99999999999", 99999999999LL), ResponseInvalid},
        EditCase{Set(Admission + "/role_id", 100001), ResponseInvalid},
        EditCase{Set("/data/slice/0/data/data/Id", 100002), ResponseInvalid},
        EditCase{Set("/data/slice/0/data/data/Id", "100001"), ResponseInvalid},
        EditCase{Set("/data/slice/0/data/code", 1), ResponseInvalid},
        EditCase{Remove("/data/slice/0/data"), ResponseInvalid},
        EditCase{Set("/data/usertoken", F::AccessToken()), ResponseInvalid},
        EditCase{Set("/data/usertoken", F::GatewayUserToken().substr(0, 49)), ResponseInvalid},
        EditCase{Set("/data/usertoken", nullptr), ResponseInvalid}, EditCase{Set("/data/pi", "x"), ResponseInvalid},
        EditCase{Set("/data/pi", nullptr), ResponseInvalid},
        EditCase{Change("two halls", [](Json& d) { d["data"]["slice"].push_back(d["data"]["slice"][0]); }),
                 ResponseInvalid},
        EditCase{Set("/data/slice", Json::array()), ResponseInvalid},
        EditCase{Set("/data/slice", Json::object()), ResponseInvalid},
        EditCase{Set("/data/slice/0", "hall"), ResponseInvalid},
        EditCase{Set("/data/slice/0/hallname", ""), ResponseInvalid},
        EditCase{Set(Hall, "wss://gateway.tolvex.test:443/hall/1/ws"), Passes},
        EditCase{Set(Hall, "WSS://Gateway.Tolvex.Test/hall/1/ws"), Passes},
        EditCase{Set(Hall, "wss://gateway.tolvex.test:444/hall/1/ws"), ResponseInvalid},
        EditCase{Set(Hall, "wss://hall.tolvex.test/hall/1/ws"), ResponseInvalid},
        EditCase{Set(Hall, "wss://gateway.tolvex.test/hall/01/ws"), ResponseInvalid},
        EditCase{Set(Hall, "wss://gateway.tolvex.test/hall/2/ws"), ResponseInvalid},
        EditCase{Set(Hall, "wss://gateway.tolvex.test/hall/1/ws/"), ResponseInvalid},
        EditCase{Set(Hall, "wss://gateway.tolvex.test/hall/2/../1/ws"), ResponseInvalid},
        EditCase{Set(Hall, "wss://gateway.tolvex.test/hall/1/ws?x=1"), ResponseInvalid},
        EditCase{Set(Hall, "wss://gateway.tolvex.test/hall/1/ws#f"), ResponseInvalid},
        EditCase{Set(Hall, "wss://me@gateway.tolvex.test/hall/1/ws"), ResponseInvalid},
        EditCase{Set(Hall, "ws://gateway.tolvex.test/hall/1/ws"), ResponseInvalid},
        EditCase{Set(Hall, "https://gateway.tolvex.test/hall/1/ws"), ResponseInvalid},
        EditCase{Set(Hall, "wss://evil.test\\@gateway.tolvex.test/hall/1/ws"), ResponseInvalid},
        EditCase{Set(Hall, nullptr), ResponseInvalid}),
    EditCaseName());

TEST(Admission, ReturnsTheDataObject) {
    const F factory;
    const Json answer = factory.AdmissionAnswer();
    // The result is the whole data object and not just the admission part, because ServerNumber
    // later reads both the admission and the slice from it.
    const Json data = P::Admission(CompactJson::Write(answer), factory.Target(), factory.TicketExpiry(), Now);
    EXPECT_TRUE(CompactJson::Equal(data, answer["data"]));
}

TEST(Admission, BoundsTheAnswerAt16384Bytes) {
    const F factory;
    const std::string compact = CompactJson::Write(factory.AdmissionAnswer());
    // Trailing newlines are JSON whitespace, so the answer has the same content at both sizes. The
    // size must not be below the compact length, or the unsigned subtraction would wrap.
    const auto padded = [&](std::size_t size) { return compact + std::string(size - compact.size(), '\n'); };
    EXPECT_EQ(FailureCode([&] { P::Admission(padded(16384), factory.Target(), factory.TicketExpiry(), Now); }), Passes);
    EXPECT_EQ(FailureCode([&] { P::Admission(padded(16385), factory.Target(), factory.TicketExpiry(), Now); }),
              ResponseInvalid);
}

TEST(Admission, AnAnswerThatIsNotJsonFailsWithTheReadersError) {
    const F factory;
    // The third text resembles an answer but holds a lone C3 byte, an unfinished UTF-8 sequence.
    // It therefore fails in the reader, before code or data are looked at.
    for (const std::string& raw :
         {std::string("<html>"), std::string(""), std::string("{\"code\":0,\"data\":\"\xC3\"}")}) {
        EXPECT_EQ(FailureCode([&] { P::Admission(raw, factory.Target(), factory.TicketExpiry(), Now); }), ParseFailure);
    }
}

TEST(Admission, MustNotOutliveTheTicket) {
    const F factory;
    const std::string raw = CompactJson::Write(factory.AdmissionAnswer());  // expires at now + 60
    // Ending in the same second as the ticket is allowed. With a ticket that ends at Now + 59 the
    // admission would last one second longer, and it is refused.
    EXPECT_EQ(FailureCode([&] { P::Admission(raw, factory.Target(), Now + 60, Now); }), Passes);
    EXPECT_EQ(FailureCode([&] { P::Admission(raw, factory.Target(), Now + 59, Now); }), ResponseInvalid);
}

TEST(Admission, HallFollowsTheGatewaysPortAndServerNumber) {
    // A port other than 443 and a server number other than 1 show that the expected hall address
    // is derived from the target and not fixed.
    const F factory(F::DefaultTarget("cn", "https://127.0.0.1:40123", 7));
    EXPECT_EQ(factory.HallAddress(), "wss://127.0.0.1:40123/hall/7/ws");
    Json answer = factory.AdmissionAnswer();
    // The answer is captured by reference, so each run sees the latest edit made below.
    const auto run = [&] {
        return FailureCode(
            [&] { P::Admission(CompactJson::Write(answer), factory.Target(), factory.TicketExpiry(), Now); });
    };
    EXPECT_EQ(run(), Passes);
    // A wss address without a port means 443, which is not the gateway's 40123. Naming 443
    // outright fails for the same reason.
    answer["data"]["slice"][0]["hallip"] = "wss://127.0.0.1/hall/7/ws";
    EXPECT_EQ(run(), ResponseInvalid);
    answer["data"]["slice"][0]["hallip"] = "wss://127.0.0.1:443/hall/7/ws";
    EXPECT_EQ(run(), ResponseInvalid);
}

// --- Hall address check

TEST(ServerNumber, NeedsTheTargetsServerAndTheExactAddress) {
    const F factory;
    const Json data = factory.AdmissionAnswer()["data"];
    EXPECT_EQ(P::ServerNumber(data, factory.HallAddress(), factory.Target()), 1);
    const auto code = [&](const Json& d, const std::string& address) {
        return FailureCode([&] { P::ServerNumber(d, address, factory.Target()); });
    };
    // Here the address is compared as exact text. The form with :443, which Admission accepts in
    // hallip, is refused, and so is a trailing slash.
    EXPECT_EQ(code(data, factory.HallAddress() + "/"), ResponseInvalid);
    EXPECT_EQ(code(data, "wss://gateway.tolvex.test:443/hall/1/ws"), ResponseInvalid);
    // Data itself is the root here, so substr(5) drops the leading /data and
    // /data/tolvex_admission becomes /tolvex_admission. The edit returns a changed document, while
    // the const data stays good for the calls that follow.
    EXPECT_EQ(code(Set(Admission.substr(5) + "/server_id", NativeTestIds::Make(9)).On(data), factory.HallAddress()),
              ResponseInvalid);
    EXPECT_EQ(code(Set(Admission.substr(5) + "/server_number", 2).On(data), factory.HallAddress()), ResponseInvalid);
    // The address is right in this call and the next, so the refusals show that the data is
    // checked again and not taken as already validated.
    EXPECT_EQ(
        code(Change("two halls", [](Json& d) { d["slice"].push_back(d["slice"][0]); }).On(data), factory.HallAddress()),
        ResponseInvalid);
    EXPECT_EQ(code(Remove("/tolvex_admission").On(data), factory.HallAddress()), ResponseInvalid);
}

}  // namespace
}  // namespace Tessaforge
