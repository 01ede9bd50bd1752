// Preparing role reports: field and label checks, the account session, the
// body and its bound, the context guard, and the legacy snapshot form.

// A failing random source is installed the old way, which OpenSSL 3 deprecates but
// still honours: the simplest fault a test can inject.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/roles/RoleReportTesting.h"
#include "tests/native_bridge/support/JsonEdit.h"

namespace Tessaforge::Testing {
namespace {

using testing::MatchesRegex;

// Refusals of the caller's own input carry status 0, since no request was made. Session and
// context refusals carry 401 and 409 although they too are decided before sending.
constexpr const char* FieldsInvalid = "role_report_fields_invalid/0";
constexpr const char* SessionInvalid = "role_report_session_invalid/401";
constexpr const char* ContextChanged = "role_report_context_changed/409";
constexpr const char* ServerMismatch = "role_report_server_mismatch/0";

// Repeats a whole multi-byte character, which the counting constructor of std::string cannot do
// because it repeats a single byte.
std::string Repeat(const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// One character, four UTF-8 bytes and two UTF-16 units, so the label limits can tell which of the
// three is being counted.
const std::string Astral = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
// Three bytes in UTF-8 but six once written as a JSON escape.
const std::string Han = "\xE4\xB8\xAD";         // U+4E2D

// The body the attempt sends, as the native side received it.
std::string SentBody(ScriptedNativeSide& side, NativeTolvexRoleReportAttempt& attempt) {
    // This really sends and leaves the request unanswered. Use it once per attempt: a second call
    // would join the send in flight without adding a request, and Last() could then belong to
    // another attempt.
    const ReceiptTask task = attempt.SendAsync();
    return CompactJson::Write(side.Last().Payload.at("body"));
}

TEST_F(RoleReportTest, ConstructorNamesTheFirstMissingFunction) {
    const NativeAccountInvoke invoke = side_.AccountInvoke();
    const auto session = [] { return Json::object(); };
    // Serves as both the generation and the clock function, since its signature fits either.
    const auto number = [] { return std::int64_t{0}; };
    struct Case {
        NativeAccountInvoke invoke;
        NativeTolvexRoleReporter::SessionFunction session;
        NativeTolvexRoleReporter::GenerationFunction generation;
        NativeTolvexRoleReporter::ClockFunction now;
        std::string name;
    };
    // Each row supplies the functions before the one it names. The first two rows lack later ones
    // as well, so the expected name also proves the order of the checks; the third has a clock and
    // lacks only the host generation.
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, nullptr, "invoke"},
        {invoke, nullptr, nullptr, nullptr, "session"},
        {invoke, session, nullptr, number, "hostGeneration"},
        {invoke, session, number, nullptr, "now"},
    };
    for (const Case& row : cases) {
        try {
            // The constructor itself must throw; reaching the next line is the failure.
            NativeTolvexRoleReporter(docs_.Target(), row.invoke, row.session, row.generation, row.now);
            ADD_FAILURE() << "accepted without " << row.name;
        } catch (const ArgumentNullError& error) {
            // The name identifies the constructor's parameter, so renaming that parameter changes
            // what callers see.
            EXPECT_EQ(error.ParamName(), row.name);
        }
    }
}

TEST_F(RoleReportTest, BodyHoldsTheMembersInOrderAndLeavesOutAbsentOnes) {
    auto full = Reporter().Prepare(Input());
    EXPECT_EQ(full->EventId(), NativeDocumentFactory::EventId);
    // The comparison is on the text, so it fixes the member order and the escaping too. In the raw
    // string the backslash is literal: the name is expected as a six-character escape with
    // upper-case hex digits, not as UTF-8 bytes.
    EXPECT_EQ(SentBody(side_, *full),
              R"({"schema_version":1,"event_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","event_type":"level_up",)"
              R"("server_id":"01hq3v8k2m4n6p9r1s3t5w7x9c","session_generation":1,"role_id":"100001",)"
              R"("role_name":"R\u00E9gis","role_level":12,"server_name":"S1"})");

    // Absent values leave their members out entirely; they are not written as null.
    auto bare = Reporter().Prepare(
        Input(std::string(NativeDocumentFactory::EventId), "create", "7", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(SentBody(side_, *bare),
              R"({"schema_version":1,"event_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","event_type":"create",)"
              R"("server_id":"01hq3v8k2m4n6p9r1s3t5w7x9c","session_generation":1,"role_id":"7"})");
}

// The input is a function so that it is built when its test runs, not when the table is. An empty
// outcome means that the input is accepted.
struct InputCase {
    std::string name;
    std::function<NativeTolvexRoleReportInput()> input;
    std::string outcome;
};

void PrintTo(const InputCase& row, std::ostream* out) { *out << row.name; }

class RoleReportFields : public RoleReportTest, public testing::WithParamInterface<InputCase> {};

TEST_P(RoleReportFields, AreCheckedBeforeAnythingIsRead) {
    const InputCase& row = GetParam();
    // Refusal gives an empty text when nothing is thrown, so the same comparison serves accepted
    // and refused rows.
    EXPECT_EQ(Refusal([&] { Reporter().Prepare(row.input()); }), row.outcome);
    // A refused input never reaches the account session.
    if (!row.outcome.empty()) {
        EXPECT_EQ(sessionReads_, 0);
    }
}

using Fixture = RoleReportTest;
const std::string Id(NativeDocumentFactory::EventId);

// An event id must be a lower-case, hyphenated UUID. The digit opening the third group is the
// version and may be 1 to 8; the one opening the fourth is the variant and may be 8, 9, a or b. In
// the valid id these are the 4 of "40de" and the 9 of "944b". The rows try the values just outside
// each range.
InputCase WithId(std::string name, std::string eventId, std::string outcome) {
    return {std::move(name), [eventId] { return Fixture::Input(eventId); }, std::move(outcome)};
}
// The type is matched exactly against four words, letter case included, so "Login" is refused
// while "login" passes.
InputCase WithType(std::string type, std::string outcome) {
    return {"type " + type, [type] { return Fixture::Input(Id, type); }, std::move(outcome)};
}
// A role id is text, not a number: one to twenty decimal digits without a sign or a leading zero.
// That rules out "0" as well, and twenty digits may exceed what 64 bits can hold.
InputCase WithRole(std::string name, std::string roleId, std::string outcome) {
    return {std::move(name), [roleId] { return Fixture::Input(Id, "login", roleId); }, std::move(outcome)};
}
// The fields before the level are given plain valid values, so only the level can decide the
// outcome. It may be absent, but when present it must be at least 1.
InputCase WithLevel(std::string name, std::optional<std::int32_t> level, std::string outcome) {
    return {std::move(name), [level] { return Fixture::Input(Id, "login", "1", "n", level); }, std::move(outcome)};
}
// Labels are limited to 120 code points: 120 surrogate pairs pass although they make 240 UTF-16
// units and 480 bytes, and one more is refused. A tab, a line feed and DEL are refused, while a C1
// control is allowed. Absent is valid but empty is not.
InputCase WithRoleName(std::string name, std::optional<std::string> label, std::string outcome) {
    return {std::move(name), [label] { return Fixture::Input(Id, "login", "1", label); }, std::move(outcome)};
}
// The server name follows the same rules as the role name, yet it is a separate argument and needs
// its own rows.
InputCase WithServerName(std::string name, std::optional<std::string> label, std::string outcome) {
    return {std::move(name), [label] { return Fixture::Input(Id, "login", "1", "n", 1, label); }, std::move(outcome)};
}

// Each boundary is tested on both sides where it matters, such as 20 and 21 digits or 120 and 121
// characters, so a limit that shifts by one fails a named row.
INSTANTIATE_TEST_SUITE_P(
    Table, RoleReportFields,
    testing::Values(
        WithId("valid event id", Id, ""),
        WithId("event id in upper case", "7C9E6679-7425-40DE-944B-E07FC1F90AE7", FieldsInvalid),
        WithId("version digit 0", "7c9e6679-7425-00de-944b-e07fc1f90ae7", FieldsInvalid),
        WithId("version digit 9", "7c9e6679-7425-90de-944b-e07fc1f90ae7", FieldsInvalid),
        WithId("version digit 1", "7c9e6679-7425-10de-944b-e07fc1f90ae7", ""),
        WithId("version digit 8", "7c9e6679-7425-80de-944b-e07fc1f90ae7", ""),
        WithId("variant digit c", "7c9e6679-7425-40de-c44b-e07fc1f90ae7", FieldsInvalid),
        WithId("variant digit 7", "7c9e6679-7425-40de-744b-e07fc1f90ae7", FieldsInvalid),
        WithId("event id without hyphens", "7c9e6679742540de944be07fc1f90ae7", FieldsInvalid),
        WithId("event id with a line feed", Id + "\n", FieldsInvalid), WithId("empty event id", "", FieldsInvalid),
        WithType("snapshot", ""), WithType("login", ""), WithType("create", ""), WithType("level_up", ""),
        WithType("logout", FieldsInvalid), WithType("Login", FieldsInvalid), WithType("", FieldsInvalid),
        WithRole("role id 0", "0", FieldsInvalid), WithRole("role id 0123", "0123", FieldsInvalid),
        WithRole("role id of 20 digits", "12345678901234567890", ""),
        WithRole("role id of 21 digits", "123456789012345678901", FieldsInvalid),
        WithRole("role id with a sign", "+7", FieldsInvalid), WithRole("empty role id", "", FieldsInvalid),
        WithLevel("level 0", 0, FieldsInvalid), WithLevel("level -1", -1, FieldsInvalid), WithLevel("level 1", 1, ""),
        WithLevel("no level", std::nullopt, ""), WithRoleName("no role name", std::nullopt, ""),
        WithRoleName("empty role name", "", FieldsInvalid), WithRoleName("role name with a tab", "a\tb", FieldsInvalid),
        WithRoleName("role name with a DEL", "a\x7F", FieldsInvalid),
        WithRoleName("role name with a C1 control", "a\xC2\x85", ""),
        WithRoleName("role name with a lone low surrogate", "a\xED\xB0\x80", FieldsInvalid),
        WithRoleName("role name ending in a high surrogate", "a\xED\xA0\xBD", FieldsInvalid),
        WithRoleName("role name that is not UTF-8", "a\xFF", FieldsInvalid),
        WithRoleName("120 surrogate pairs", Repeat(Astral, 120), ""),
        WithRoleName("121 surrogate pairs", Repeat(Astral, 121), FieldsInvalid),
        WithRoleName("120 ASCII letters", std::string(120, 'a'), ""),
        WithRoleName("121 ASCII letters", std::string(121, 'a'), FieldsInvalid),
        WithServerName("no server name", std::nullopt, ""), WithServerName("empty server name", "", FieldsInvalid),
        WithServerName("server name with a line feed", "S\n1", FieldsInvalid),
        WithServerName("121 Chinese characters", Repeat(Han, 121), FieldsInvalid),
        InputCase{"the longest input of all",
                  [] {
                      // Every field is at its largest at once, which shows that the bound on the
                      // whole body never refuses an input whose fields are each valid. As JSON
                      // escapes a surrogate pair takes twelve bytes, so the two labels alone come
                      // to 2880.
                      return Fixture::Input(Id, "level_up", "99999999999999999999", Repeat(Astral, 120), 2147483647,
                                            Repeat(Astral, 120));
                  },
                  ""}),
    [](const testing::TestParamInfo<InputCase>& info) {
        // The row names contain spaces, which GoogleTest does not allow in test names, so they are
        // converted here.
        return EditTestName({info.param.name, nullptr}, info.index);
    });

TEST_F(RoleReportTest, NonAsciiCharactersCostTheirEscapedBytes) {
    auto plain = Reporter().Prepare(Input(Id, "login", "1", std::nullopt, std::nullopt, std::nullopt));
    // Differs from the plain report only in the role name, so the difference in size is the cost
    // of that one member.
    auto named = Reporter().Prepare(Input(Id, "login", "1", Repeat(Han, 120), std::nullopt, std::nullopt));
    const std::string without = SentBody(side_, *plain);
    const std::string with = SentBody(side_, *named);
    // ,"role_name":"" and six bytes (\u4E2D) for each of the 120 characters.
    EXPECT_EQ(with.size() - without.size(), std::string(R"(,"role_name":"")").size() + 720);
}

// The edit is applied to the fixture's valid session, so each row departs from it in one place.
struct SessionCase {
    JsonEdit edit;
    std::string outcome;
};
void PrintTo(const SessionCase& row, std::ostream* out) { *out << row.edit.Name; }

class RoleReportSession : public RoleReportTest, public testing::WithParamInterface<SessionCase> {};

TEST_P(RoleReportSession, MustBeValidForTheTarget) {
    // The session must be changed before Prepared() runs, because that is when the reporter reads
    // it.
    session_ = GetParam().edit.On(session_);
    EXPECT_EQ(Refusal([&] { Prepared(); }), GetParam().outcome);
}

// The generation must be a JSON integer from 1 to 9007199254740991, which is 2^53 - 1, the top of
// the range a double holds exactly; the next integer is refused. As with receipts, "1" and 1.0 do
// not count as the integer 1.
INSTANTIATE_TEST_SUITE_P(Table, RoleReportSession,
                         testing::Values(SessionCase{Unchanged(), ""},
                                         SessionCase{Set("/access_expires_at", "2020-01-01T00:00:00Z"), SessionInvalid},
                                         SessionCase{Set("/scope", "account:other"), SessionInvalid},
                                         SessionCase{Set("/session/market", "global"), SessionInvalid},
                                         SessionCase{Set("/session/player_account_id", "player-1"), SessionInvalid},
                                         SessionCase{Remove("/session/player_account_id"), SessionInvalid},
                                         SessionCase{Set("/session/generation", 0), SessionInvalid},
                                         SessionCase{Set("/session/generation", "1"), SessionInvalid},
                                         SessionCase{Set("/session/generation", 1.0), SessionInvalid},
                                         SessionCase{Set("/session/generation", 9007199254740991), ""},
                                         SessionCase{Set("/session/generation", 9007199254740992), SessionInvalid},
                                         SessionCase{Set("/session", Json::array()), SessionInvalid}),
                         [](const testing::TestParamInfo<SessionCase>& info) {
                             return EditTestName(info.param.edit, info.index);
                         });

TEST_F(RoleReportTest, SessionAndHostGenerationFailuresAreSessionErrors) {
    // The session function now throws. Prepare must turn that into its own session error and not
    // let the foreign exception reach the caller.
    sessionFails_ = true;
    EXPECT_EQ(Refusal([&] { Prepared(); }), SessionInvalid);
    sessionFails_ = false;
    hostGeneration_ = -1;
    EXPECT_EQ(Refusal([&] { Prepared(); }), SessionInvalid);
    // A nonnegative host generation is accepted again, so the refusal above came from the value -1
    // alone.
    hostGeneration_ = 7;
    EXPECT_EQ(Refusal([&] { Prepared(); }), "");
    // The session here is valid, so only the throwing host function can cause the refusal. That
    // lambda needs its explicit return type, because one that only throws would deduce void.
    const NativeTolvexRoleReporter failingHost(
        docs_.Target(), side_.AccountInvoke(), [this] { return session_; },
        []() -> std::int64_t { throw std::runtime_error("host gone"); }, [this] { return docs_.Now(); });
    EXPECT_EQ(Refusal([&] { failingHost.Prepare(Input()); }), SessionInvalid);
}

using ContextChange = RoleReportTest::ContextChange;

class ContextGuardInPrepare : public RoleReportTest, public testing::WithParamInterface<ContextChange> {};

TEST_P(ContextGuardInPrepare, RefusesASessionThatChangedWhilePreparing) {
    // The reporter reads the session once to prepare; the guard reads it again.
    const NativeTolvexRoleReporter reporter(
        docs_.Target(), side_.AccountInvoke(),
        [this] {
            // The change is applied on the second read, when the report has already been built
            // from the first. Earlier it would only look like a different starting session and the
            // guard would have nothing to compare.
            if (++sessionReads_ == 2) GetParam().apply(*this);
            // Checked after the change is applied, so a change that makes the session fail takes
            // effect on this same read.
            if (sessionFails_) throw std::runtime_error("no account session");
            return session_;
        },
        [this] { return hostGeneration_; }, [this] { return docs_.Now(); });
    // Whatever the change is, the refusal must be the context code and not the session code that a
    // bad first read gives.
    EXPECT_EQ(Refusal([&] { reporter.Prepare(Input()); }), ContextChanged);
    // Preparing never sends, and a refused preparation leaves nothing behind on the native side.
    EXPECT_TRUE(side_.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ContextGuardInPrepare, testing::ValuesIn(RoleReportTest::ContextChanges()),
                         [](const testing::TestParamInfo<ContextChange>& info) {
                             return EditTestName({info.param.name, nullptr}, info.index);
                         });

// The server number and level arrive as text in the legacy form. An absent level and an empty one
// are separate cases, both accepted.
struct SnapshotCase {
    std::string serverNumber;
    std::optional<std::string> level;
    std::string outcome;
};
void PrintTo(const SnapshotCase& row, std::ostream* out) {
    *out << "server '" << row.serverNumber << "', level " << (row.level ? "'" + *row.level + "'" : "none");
}

class LegacySnapshot : public RoleReportTest, public testing::WithParamInterface<SnapshotCase> {};

TEST_P(LegacySnapshot, ChecksTheServerNumberAndLevelTexts) {
    const SnapshotCase& row = GetParam();
    // The view points into the row's own string, which outlives the call, so nothing is copied.
    std::optional<std::string_view> level;
    if (row.level) level = *row.level;
    EXPECT_EQ(Refusal([&] { Reporter().PrepareLegacySnapshot(row.serverNumber, "S1", "hero", "100001", level); }),
              row.outcome);
}

// The server number must be exactly the text "1": a leading zero, a sign or a space is a mismatch
// even where the value would be equal. 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, so
// it catches a narrowing conversion. Levels follow the same strict form and stop at 2147483647,
// the largest 32-bit signed value. Without a name generator these cases are numbered by position.
INSTANTIATE_TEST_SUITE_P(
    Table, LegacySnapshot,
    testing::Values(SnapshotCase{"1", "7", ""}, SnapshotCase{"01", "7", ServerMismatch},
                    SnapshotCase{"+1", "7", ServerMismatch}, SnapshotCase{" 1", "7", ServerMismatch},
                    SnapshotCase{"1 ", "7", ServerMismatch}, SnapshotCase{"", "7", ServerMismatch},
                    SnapshotCase{"2", "7", ServerMismatch}, SnapshotCase{"4294967297", "7", ServerMismatch},
                    SnapshotCase{"-1", "7", ServerMismatch},
                    // The server number is checked first.
                    SnapshotCase{"2", "0", ServerMismatch}, SnapshotCase{"1", "", ""},
                    SnapshotCase{"1", std::nullopt, ""}, SnapshotCase{"1", "0", FieldsInvalid},
                    SnapshotCase{"1", "07", FieldsInvalid}, SnapshotCase{"1", "+7", FieldsInvalid},
                    SnapshotCase{"1", "7 ", FieldsInvalid}, SnapshotCase{"1", "-7", FieldsInvalid},
                    SnapshotCase{"1", "2147483647", ""}, SnapshotCase{"1", "2147483648", FieldsInvalid}));

TEST_F(RoleReportTest, LegacySnapshotDrawsAFreshEventIdAndDropsEmptyTexts) {
    const NativeTolvexRoleReporter reporter = Reporter();
    // The legacy form takes an empty text as absent, whereas Prepare refuses an empty label.
    // Between them the two snapshots try an empty server name, role name and level.
    auto first = reporter.PrepareLegacySnapshot("1", std::nullopt, "", "100001", "");
    auto second = reporter.PrepareLegacySnapshot("1", "", "hero", "100001", "42");
    // The drawn id is a version 4 UUID in lower case, so it also satisfies the event id check that
    // Prepare applies.
    EXPECT_THAT(first->EventId(), MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_NE(first->EventId(), second->EventId());

    EXPECT_EQ(SentBody(side_, *first),
              R"({"schema_version":1,"event_id":")" + first->EventId() +
                  R"(","event_type":"snapshot","server_id":"01hq3v8k2m4n6p9r1s3t5w7x9c","session_generation":1,)"
                  R"("role_id":"100001"})");
    // The level text "42" is sent as a JSON number, while the role id stays a string.
    EXPECT_EQ(SentBody(side_, *second),
              R"({"schema_version":1,"event_id":")" + second->EventId() +
                  R"(","event_type":"snapshot","server_id":"01hq3v8k2m4n6p9r1s3t5w7x9c","session_generation":1,)"
                  R"("role_id":"100001","role_name":"hero","role_level":42})");
    // The role id goes to the field checks as it is.
    EXPECT_EQ(Refusal([&] { reporter.PrepareLegacySnapshot("1", std::nullopt, std::nullopt, "0100", std::nullopt); }),
              FieldsInvalid);
}

// OpenSSL's random source, failing while it is installed.
class FailingRandom {
public:
    // OpenSSL keeps the pointer and does not copy the table, so the member must stay at the same
    // address until the destructor removes it.
    FailingRandom() { RAND_set_rand_method(&failing_); }
    // A null method puts OpenSSL's default source back. Without this, later tests in the process
    // would draw from a table that no longer exists.
    ~FailingRandom() { RAND_set_rand_method(nullptr); }
    // Destroying a copy would restore the default source while the first instance still counts on
    // failing.
    FailingRandom(const FailingRandom&) = delete;
    FailingRandom& operator=(const FailingRandom&) = delete;

private:
    // OpenSSL reads 0 as failure, and the buffer is left untouched.
    static int Fail(unsigned char*, int) { return 0; }
    static int Status() { return 0; }
    // The slots are seed, bytes, cleanup, add, pseudorandom bytes and status. Both functions that
    // produce bytes fail, and the status function reports an unseeded source.
    RAND_METHOD failing_{nullptr, &Fail, nullptr, nullptr, &Fail, &Status};
};

TEST_F(RoleReportTest, LegacySnapshotWithoutRandomnessIsARoleReportError) {
    const NativeTolvexRoleReporter reporter = Reporter();
    {
        // The inner block limits the fault to the one call; the source is restored at its closing
        // brace.
        const FailingRandom failing;
        EXPECT_EQ(Refusal([&] { reporter.PrepareLegacySnapshot("1", std::nullopt, "hero", "100001", "7"); }),
                  FieldsInvalid);
    }
    // The identical call now succeeds, which proves that the refusal came from the random source
    // and that the reporter remains usable afterwards.
    EXPECT_EQ(Refusal([&] { reporter.PrepareLegacySnapshot("1", std::nullopt, "hero", "100001", "7"); }), "");
}

}  // namespace
}  // namespace Tessaforge::Testing
