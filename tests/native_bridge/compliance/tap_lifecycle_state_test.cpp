/*
 * Feeds lifecycle messages, account bindings and clock values to NativeTapLifecycleState and
 * checks when play is allowed, awaited or restricted. The usual path is BindAccount, then a
 * message with code 0 that names the native side's binding, then one with code 500 that allows
 * play. A message is applied, ignored, or judged invalid, and an invalid one restricts a bound
 * TapTap player with code 1200. The underlying gate is checked alongside, because its phase and
 * the restriction code can differ. Messages carry growing sequence numbers from a factory, so the
 * order in which a test builds them matters.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "native_bridge/compliance/NativeTapLifecycleState.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"
#include "tests/native_bridge/support/TapLifecycleMessages.h"

namespace Tessaforge {
namespace {

using Json = Platform::Json::Value;
using Phase = NativeTapComplianceGate::Phase;
using Testing::ArgumentCode;
using Testing::Change;
using Testing::JsonEdit;
using Testing::NativeTestIds;
using Testing::Remove;
using Testing::Set;
using Testing::TapLifecycleMessages;

constexpr auto Binding = TapLifecycleMessages::DefaultBinding;
constexpr auto OtherBinding = TapLifecycleMessages::OtherBinding;

// The state and the message factory belong together: the state refuses a sequence number it has
// already recorded, and the factory hands out the next one with each message it builds. Replacing
// only the factory would start its numbers over and get its messages refused.
class TapLifecycle : public testing::Test {
protected:
    // The generation can be passed so that a test may bind the same session again as a renewed
    // one; the messages from `tap` carry generation 1 and then no longer match.
    void Bind(double now = 0, std::int64_t generation = 1) {
        state.BindAccount(NativeTestIds::Session, generation, "taptap", now);
    }

    // Bound, a check started by the native side and play allowed.
    void Allow(double now = 0) {
        Bind(now);
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's own
        // expectations still run after a failed setup.
        ASSERT_TRUE(state.Apply(tap.Started(), now));
        ASSERT_TRUE(state.Apply(tap.Allowed(), now));
        ASSERT_TRUE(state.LocallyAllowed());
    }

    void ExpectRestricted(std::int32_t code) {
        EXPECT_EQ(state.RestrictionCode(), code);
        EXPECT_FALSE(state.LocallyAllowed());
    }

    NativeTapLifecycleState state;
    TapLifecycleMessages tap;
};

TEST_F(TapLifecycle, ATapTapPlayerIsAllowedOnceTheNativeSideConfirms) {
    EXPECT_FALSE(state.Active());
    EXPECT_FALSE(state.Waiting());

    Bind(10);
    EXPECT_TRUE(state.Active());
    EXPECT_TRUE(state.Waiting());
    EXPECT_FALSE(state.LocallyAllowed());

    // True means that the message was applied. It names the binding but decides nothing yet, so
    // the player keeps waiting until the 500 arrives.
    EXPECT_TRUE(state.Apply(tap.Started(), 11));
    EXPECT_TRUE(state.Waiting());
    EXPECT_FALSE(state.LocallyAllowed());

    EXPECT_TRUE(state.Apply(tap.Allowed(), 12));
    EXPECT_FALSE(state.Waiting());
    EXPECT_TRUE(state.LocallyAllowed());
    EXPECT_EQ(state.RestrictionCode(), 0);
    EXPECT_EQ(state.Gate().State(), Phase::Allowed);

    // Allowed play never runs out on its own.
    state.Tick(100000);
    EXPECT_TRUE(state.LocallyAllowed());
}

TEST_F(TapLifecycle, TheSessionHashIsTheLowerCaseSha256OfTheIdentifier) {
    Bind();
    // A fixed hash replaces the one the factory works out, so the state's own calculation is
    // compared with a value that does not depend on the factory's.
    Json started = tap.Document(0, false);
    started["sessionHash"] = "3828ba63caa804ddc8b60691013ea249531e5b3f565cd81beb8d384ff13d635f";
    EXPECT_TRUE(state.Apply(TapLifecycleMessages::Text(started), 1));
}

TEST_F(TapLifecycle, BackgroundAndForegroundRestartTheCheck) {
    Allow(0);
    state.SetForeground(false, 10);
    EXPECT_FALSE(state.LocallyAllowed());
    EXPECT_TRUE(state.Waiting()) << "the check restarted";
    EXPECT_FALSE(state.Apply(tap.Allowed(), 11)) << "an approval in the background is not waited for";
    EXPECT_FALSE(state.LocallyAllowed());

    state.SetForeground(true, 500);
    EXPECT_FALSE(state.LocallyAllowed());
    EXPECT_TRUE(state.Waiting());
    // The binding outlives both switches, so an approval is enough here and the native side need
    // not send another start.
    EXPECT_TRUE(state.Apply(tap.Allowed(), 501));
    EXPECT_TRUE(state.LocallyAllowed());
    EXPECT_EQ(state.RestrictionCode(), 0);
}

TEST_F(TapLifecycle, AfterTheReturnTheNativeSideHasSixtySeconds) {
    Allow(0);
    state.SetForeground(false, 10);
    // This is 390 seconds after the switch, but no window runs in the background. The count begins
    // with the return at 500, so 559.5 is still in time and 560 is not.
    state.Tick(400);
    state.SetForeground(true, 500);
    state.Tick(559.5);
    EXPECT_EQ(state.RestrictionCode(), 0);
    state.Tick(560);
    ExpectRestricted(1200);
    EXPECT_FALSE(state.Waiting());
    EXPECT_FALSE(state.Apply(tap.Allowed(), 561)) << "too late";
    ExpectRestricted(1200);
}

TEST_F(TapLifecycle, ACheckWithoutAnyMessageIsOverdueAfterSixtySecondsInTheForeground) {
    // Binding alone starts a check, without any message from the native side, and its sixty
    // seconds count from the time given here: 159 is in time, 160 is overdue.
    Bind(100);
    state.Tick(159);
    EXPECT_EQ(state.RestrictionCode(), 0);
    EXPECT_TRUE(state.Waiting());
    state.Tick(160);
    ExpectRestricted(1200);
    EXPECT_FALSE(state.Waiting());
    EXPECT_EQ(state.Gate().State(), Phase::Blocked);
    EXPECT_EQ(state.Gate().LastCode(), 1200);
}

TEST_F(TapLifecycle, InTheBackgroundTheCheckIsNeverOverdue) {
    Bind(100);
    state.SetForeground(false, 101);
    state.Tick(10000);
    EXPECT_EQ(state.RestrictionCode(), 0);
    EXPECT_TRUE(state.Waiting());
}

TEST_F(TapLifecycle, ABindingStartedByTheNativeSideHasItsOwnWindow) {
    Bind(0);
    // The window opened by Bind would have closed at 60. The start message at 50 opens a new one,
    // which lasts until 110.
    ASSERT_TRUE(state.Apply(tap.Started(), 50));
    state.Tick(109);
    EXPECT_EQ(state.RestrictionCode(), 0);
    state.Tick(110);
    ExpectRestricted(1200);
}

// --- Messages that are ignored: nothing changes, and play stays allowed.

class TapLifecycleIgnored : public TapLifecycle, public testing::WithParamInterface<JsonEdit> {};

// An ignored message must leave no trace: permission, restriction code, gate generation and
// recorded sequence all stay as they were. Each row changes a valid approval, so the refusal comes
// from that change alone.
TEST_P(TapLifecycleIgnored, LeavesAnAllowedPlayerAlone) {
    Allow(0);
    const std::int64_t generation = state.Gate().Generation();
    // Kept because building the edited message uses this number up; it is put back below to show
    // that the state did not record it.
    const std::int64_t sequence = tap.NextSequence();
    const std::string raw = TapLifecycleMessages::Text(GetParam().On(tap.Document(500, true)));
    EXPECT_FALSE(state.Apply(raw, 1));
    EXPECT_TRUE(state.LocallyAllowed());
    EXPECT_EQ(state.RestrictionCode(), 0);
    EXPECT_EQ(state.Gate().Generation(), generation);
    // Nothing was recorded: a message with the same sequence is still taken.
    tap.SetNextSequence(sequence);
    EXPECT_TRUE(state.Apply(tap.Outcome(7), 2));
    ExpectRestricted(7);
}

// Lowers the number the factory has just given out by one, which makes it that of the approval
// applied in Allow. If the start had taken 1 and the approval 2, the message would be built with 3
// and sent with 2.
JsonEdit PreviousSequence(std::string name, std::function<void(Json&)> more) {
    return Change(std::move(name), [more](Json& message) {
        message["sequence"] = message["sequence"].get<std::int64_t>() - 1;
        more(message);
    });
}

// The malformed row with a repeated sequence shows that the sequence is judged before the content;
// otherwise it would restrict play with 1200. Messages for another session or generation are
// ignored too, and a binding that is not current has to introduce itself with code 0 and
// "localAllowed" false before its other codes count.
INSTANTIATE_TEST_SUITE_P(Table, TapLifecycleIgnored,
                         testing::Values(PreviousSequence("repeated sequence restricting",
                                                          [](Json& m) {
                                                              m["code"] = 7;
                                                              m["localAllowed"] = false;
                                                          }),
                                         PreviousSequence("repeated sequence malformed",
                                                          [](Json& m) {
                                                              m["binding"] = "x";
                                                              m["code"] = -5;
                                                          }),
                                         Set("/sequence", -1),
                                         Set("/sessionHash",
                                             TapLifecycleMessages::SessionHash(NativeTestIds::Make(77))),
                                         Set("/sessionGeneration", 2), Set("/binding", std::string(OtherBinding)),
                                         Change("new binding starting with localAllowed",
                                                [](Json& m) {
                                                    m["binding"] = std::string(OtherBinding);
                                                    m["code"] = 0;
                                                }),
                                         Change("new binding restricting",
                                                [](Json& m) {
                                                    m["binding"] = std::string(OtherBinding);
                                                    m["code"] = 7;
                                                    m["localAllowed"] = false;
                                                })),
                         [](const auto& info) { return Testing::EditTestName(info.param, info.index); });

// --- Invalid messages: while a TapTap account is bound, play is restricted
// with 1200; without one nothing changes.

struct InvalidCase {
    std::string name;
    // The raw message, made from the next message in line (code 500 with
    // "localAllowed" true for the current binding).
    std::function<std::string(TapLifecycleMessages&)> raw;
};

// GoogleTest finds this overload through the namespace of InvalidCase and shows the row's name on
// a failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const InvalidCase& row, std::ostream* out) { *out << row.name; }

// The message is built when the test runs, not when the table is set up, so that it takes its
// sequence number from the fixture's factory and is newer than the messages sent by Allow. The
// edit is copied into the function because the argument is gone by then.
InvalidCase Edited(const JsonEdit& edit) {
    return {edit.Name,
            [edit](TapLifecycleMessages& tap) { return TapLifecycleMessages::Text(edit.On(tap.Document(500, true))); }};
}

// Works on the finished text, for damage that a Json value cannot hold, such as a missing brace, a
// member given twice or extra characters after the object.
InvalidCase Raw(std::string name, std::function<std::string(std::string)> change) {
    return {std::move(name), [change](TapLifecycleMessages& tap) { return change(tap.Allowed()); }};
}

// The text padded with spaces before its closing brace to `length` characters.
std::string PaddedTo(std::string text, std::size_t length) {
    // Spaces before the closing brace are plain JSON whitespace, so only the length changes: a
    // text of 300 characters padded to 1024 gets 724 of them. The text must not be longer than
    // `length`, since the unsigned difference would wrap around.
    text.insert(text.size() - 1, length - text.size(), ' ');
    return text;
}

class TapLifecycleInvalid : public TapLifecycle, public testing::WithParamInterface<InvalidCase> {};

// Play is allowed first, so the test shows that an invalid message takes a permission away instead
// of merely failing to give one. Apply returns false here just as for an ignored message; only the
// restriction code tells the two apart.
TEST_P(TapLifecycleInvalid, RestrictsABoundPlayerWith1200) {
    Allow(0);
    EXPECT_FALSE(state.Apply(GetParam().raw(tap), 1));
    ExpectRestricted(1200);
    EXPECT_FALSE(state.Waiting());
    // The binding was current, so the gate itself is blocked.
    EXPECT_EQ(state.Gate().State(), Phase::Blocked);
    EXPECT_EQ(state.Gate().LastCode(), 1200);
}

// Runs the same rows with no account bound. Generation 0 shows that the message did not reach the
// gate.
TEST_P(TapLifecycleInvalid, ChangesNothingWithoutATapTapAccount) {
    EXPECT_FALSE(state.Apply(GetParam().raw(tap), 1));
    EXPECT_EQ(state.RestrictionCode(), 0);
    EXPECT_FALSE(state.Active());
    EXPECT_EQ(state.Gate().State(), Phase::Inactive);
    EXPECT_EQ(state.Gate().Generation(), 0);
}

// Numbers must be JSON integers, so 500.0 and 99.0 are refused although their values would fit. A
// 500 must come with "localAllowed" true, and a 0 for the current binding must not. The session
// generation has to lie between 1 and 2147483647, and the binding must be a hyphenated identifier
// without braces that is not all zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, TapLifecycleInvalid,
    testing::Values(
        Edited(Remove("/provider")), Edited(Set("/extra", 1)), Edited(Set("/schema", "cn-taptap-lifecycle-v2")),
        Edited(Remove("/schema")), Edited(Set("/provider", "TapTap")), Edited(Set("/serverVerified", true)),
        Edited(Set("/serverVerified", "false")), Edited(Set("/serverVerified", nullptr)),
        Edited(Remove("/serverVerified")), Edited(Set("/localAllowed", 1)), Edited(Remove("/localAllowed")),
        Edited(Set("/localAllowed", false)), Edited(Set("/code", 500.0)), Edited(Set("/code", "500")),
        Edited(Set("/code", 0)), Edited(Set("/code", -1)), Edited(Set("/code", 100001)), Edited(Set("/sequence", 99.0)),
        Edited(Set("/sequence", "99")), Edited(Set("/sessionGeneration", 1.0)), Edited(Set("/sessionGeneration", 0)),
        Edited(Set("/sessionGeneration", 2147483648LL)), Edited(Set("/binding", nullptr)),
        Edited(Set("/binding", "not-a-guid")), Edited(Set("/binding", "00000000-0000-0000-0000-000000000000")),
        Edited(Set("/binding", "{3f2b8c1e-6d4a-4e9b-a7c5-0b1d2e3f4a5b}")),
        Edited(Set("/binding", "3f2b8c1e6d4a4e9ba7c50b1d2e3f4a5b")),
        Edited(Set("/binding", "3f2b8c1e-6d4a-4e9b-a7c5-0b1d2e3f4a5g")), Edited(Remove("/sessionHash")),
        Edited(Change("upper-case session hash",
                      [](Json& m) {
                          std::string hash = m["sessionHash"];
                          // The cast to unsigned char is needed because std::toupper is undefined
                          // for negative values other than EOF.
                          for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                          m["sessionHash"] = hash;
                      })),
        Edited(Change("session hash with a line feed",
                      [](Json& m) { m["sessionHash"] = m["sessionHash"].get<std::string>() + "\n"; })),
        Edited(Change("root is an array", [](Json& m) { m = Json::array({m}); })),
        Edited(Change("empty message",
                      [](Json& m) {
                          // The fields that name a session and a binding are blanked together,
                          // with code 0 and no permission. For a bound account this counts as
                          // invalid, not as the start of a new check.
                          m["binding"] = "";
                          m["sessionHash"] = "";
                          m["code"] = 0;
                          m["sessionGeneration"] = 0;
                          m["localAllowed"] = false;
                      })),
        Raw("empty text", [](std::string) { return std::string(); }),
        Raw("not JSON", [](std::string text) { return text.substr(0, text.size() - 1); }),
        Raw("text after the object", [](std::string text) { return text + "{}"; }),
        Raw("repeated member", [](std::string text) { return "{\"code\":7," + text.substr(1); }),
        Raw("not UTF-8", [](std::string text) { return text.insert(text.find("taptap\""), "\xC3\x28"); }),
        Raw("1025 characters", [](std::string text) { return PaddedTo(std::move(text), 1025); }),
        Raw("far too long", [](std::string text) { return PaddedTo(std::move(text), 1 << 20); })),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in these names, and the rows are
        // named in plain words, so name and index go through the shared helper. These rows have no
        // JSON edit to pass along, hence the null.
        return Testing::EditTestName({info.param.name, nullptr}, info.index);
    });

TEST_F(TapLifecycle, AMessageOfExactly1024CharactersIsAccepted) {
    Bind();
    ASSERT_TRUE(state.Apply(tap.Started(), 1));
    // The length limit is inclusive: 1024 characters pass here, while the table's row with 1025 is
    // refused.
    EXPECT_TRUE(state.Apply(PaddedTo(tap.Allowed(), 1024), 2));
    EXPECT_TRUE(state.LocallyAllowed());
}

TEST_F(TapLifecycle, AnInvalidMessageForABindingNotYetCurrentOnlySetsTheCode) {
    // Bound, but the native side has not named its binding: the gate's check
    // runs under the session hash and cannot be blocked by the message.
    Bind();
    EXPECT_FALSE(state.Apply("{}", 1));
    EXPECT_EQ(state.RestrictionCode(), 1200);
    // Restriction code and gate phase can therefore disagree: play is restricted with 1200 while
    // the gate still reports a running check. Neither may be derived from the other.
    EXPECT_EQ(state.Gate().State(), Phase::Checking);
}

TEST_F(TapLifecycle, ACheckTheGateRefusesToStartCountsAsInvalid) {
    Bind(0);
    // The message itself is valid; only the clock is bad. Apply does not let an exception out but
    // returns false and sets the code, unlike SetForeground, which throws.
    EXPECT_FALSE(state.Apply(tap.Started(), std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(state.RestrictionCode(), 1200);
}

TEST_F(TapLifecycle, StartingTheCurrentBindingWithLocalAllowedIsInvalidButANewOneIsOnlyIgnored) {
    Bind();
    ASSERT_TRUE(state.Apply(tap.Started(), 1));
    // Sent before the message for the current binding, because only while the code is still 0 can
    // the test see that this one was ignored.
    EXPECT_FALSE(state.Apply(TapLifecycleMessages::Text(tap.Document(0, true, OtherBinding)), 2));
    EXPECT_EQ(state.RestrictionCode(), 0);
    EXPECT_FALSE(state.Apply(TapLifecycleMessages::Text(tap.Document(0, true)), 3));
    EXPECT_EQ(state.RestrictionCode(), 1200);
}

// --- Outcomes that end or restrict play.

TEST_F(TapLifecycle, ARestrictingCodeBlocksPlay) {
    Allow();
    // Apply returns true for a restricting message as well: the result says that the message was
    // taken, not that the player may play.
    EXPECT_TRUE(state.Apply(tap.Outcome(42), 1));
    ExpectRestricted(42);
    EXPECT_EQ(state.Gate().State(), Phase::Blocked);
    EXPECT_EQ(state.Gate().LastCode(), 42);
}

TEST_F(TapLifecycle, EndCodesRecordThemselvesOnlyWhenNothingRestrictedPlayBefore) {
    Allow();
    EXPECT_TRUE(state.Apply(tap.Outcome(1001), 1));
    ExpectRestricted(1001);
    EXPECT_EQ(state.Gate().State(), Phase::Ended);

    TapLifecycleMessages other(NativeTestIds::Make(5), 1, tap.NextSequence());
    NativeTapLifecycleState restricted;
    restricted.BindAccount(other.SessionId(), 1, "taptap", 0);
    ASSERT_TRUE(restricted.Apply(other.Started(), 0));
    ASSERT_TRUE(restricted.Apply(other.Outcome(7), 1));
    // The earlier restriction is kept as the reason shown: RestrictionCode stays 7, although the
    // gate has moved on to Ended with 1001 as its last code.
    EXPECT_TRUE(restricted.Apply(other.Outcome(1001), 2));
    EXPECT_EQ(restricted.RestrictionCode(), 7);
    EXPECT_EQ(restricted.Gate().State(), Phase::Ended);
    EXPECT_EQ(restricted.Gate().LastCode(), 1001);
}

TEST_F(TapLifecycle, AfterTheEndTheBindingIsDoneButANewCheckMayStart) {
    Allow();
    ASSERT_TRUE(state.Apply(tap.Outcome(1000), 1));
    // The refusal is a silent one: the code stays 1000 and does not become 1200, so a late start
    // for a finished binding does not hide why play ended.
    EXPECT_FALSE(state.Apply(tap.Started(), 2)) << "the ended binding cannot start again";
    EXPECT_EQ(state.RestrictionCode(), 1000);

    // A fresh binding starts over and lifts the restriction.
    EXPECT_TRUE(state.Apply(tap.Started(OtherBinding), 3));
    EXPECT_EQ(state.RestrictionCode(), 0);
    EXPECT_TRUE(state.Apply(tap.Allowed(OtherBinding), 4));
    EXPECT_TRUE(state.LocallyAllowed());
    EXPECT_FALSE(state.Apply(tap.Allowed(Binding), 5)) << "the old binding was retired";
}

TEST_F(TapLifecycle, ARepeatedApprovalKeepsPlayAllowed) {
    Allow();
    EXPECT_TRUE(state.Apply(tap.Allowed(), 5));
    EXPECT_TRUE(state.LocallyAllowed());
}

TEST_F(TapLifecycle, AnApprovalNobodyWaitsForIsStillRecorded) {
    Allow();
    state.SetForeground(false, 1);
    // The number is saved so that the same one can be sent again after the return, when an
    // approval is waited for.
    const std::int64_t sequence = tap.NextSequence();
    // False does not always mean that nothing was kept. Unlike the ignored messages above, this
    // one has its sequence recorded, so the native side has to send a newer approval after the
    // return.
    EXPECT_FALSE(state.Apply(tap.Allowed(), 2));
    state.SetForeground(true, 3);
    tap.SetNextSequence(sequence);
    EXPECT_FALSE(state.Apply(tap.Allowed(), 4)) << "its sequence number is used up";
    EXPECT_TRUE(state.Apply(tap.Allowed(), 5));
    EXPECT_TRUE(state.LocallyAllowed());
}

// --- Binding to account sessions.

struct BindCase {
    const char* name;
    std::string sessionId;
    std::int64_t generation;
    const char* provider;
    // Empty for a binding that is accepted. The test also derives the expected Active() from it: a
    // refused BindAccount leaves the state without an account.
    const char* code;
};

class TapLifecycleBind : public TapLifecycle, public testing::WithParamInterface<BindCase> {};

TEST_P(TapLifecycleBind, RefusesForeignProvidersAndMalformedSessions) {
    const BindCase& c = GetParam();
    EXPECT_EQ(ArgumentCode([&] { state.BindAccount(c.sessionId, c.generation, c.provider, 0); }), c.code);
    EXPECT_EQ(state.Active(), std::string(c.code).empty());
}

// The provider is compared with its case, and the session identifier is not normalised: upper
// case, a missing character, a leading 8, the letter i or a trailing line feed is refused. The
// generation may reach 2147483647 and no further, the same limit as in the messages.
INSTANTIATE_TEST_SUITE_P(
    Table, TapLifecycleBind,
    testing::Values(BindCase{"taptap", NativeTestIds::Session, 1, "taptap", ""},
                    BindCase{"largest_generation", NativeTestIds::Session, 2147483647, "taptap", ""},
                    BindCase{"other_provider", NativeTestIds::Session, 1, "google", "tap_account_provider_invalid"},
                    BindCase{"provider_case", NativeTestIds::Session, 1, "TapTap", "tap_account_provider_invalid"},
                    BindCase{"empty_id", "", 1, "taptap", "tap_account_session_invalid"},
                    BindCase{"upper_case_id", "02JR4W9M3N5P7Q0S2T4V6X8Y0D", 1, "taptap", "tap_account_session_invalid"},
                    BindCase{"short_id", "02jr4w9m3n5p7q0s2t4v6x8y0", 1, "taptap", "tap_account_session_invalid"},
                    BindCase{"first_digit_8", "82jr4w9m3n5p7q0s2t4v6x8y0d", 1, "taptap", "tap_account_session_invalid"},
                    BindCase{"letter_i", "02jr4w9m3n5p7q0s2t4v6x8y0i", 1, "taptap", "tap_account_session_invalid"},
                    BindCase{"id_with_line_feed", NativeTestIds::Session + "\n", 1, "taptap",
                             "tap_account_session_invalid"},
                    BindCase{"generation_0", NativeTestIds::Session, 0, "taptap", "tap_account_session_invalid"},
                    BindCase{"generation_too_large", NativeTestIds::Session, 2147483648LL, "taptap",
                             "tap_account_session_invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapLifecycle, PasswordAndEmptyProvidersResetTheState) {
    for (const char* provider : {"password", ""}) {
        Allow();
        // Neither the malformed identifier nor generation 0 raises an error, so for these
        // providers both are left unchecked.
        state.BindAccount("not an identifier", 0, provider, 0);
        EXPECT_FALSE(state.Active());
        EXPECT_FALSE(state.LocallyAllowed());
        EXPECT_EQ(state.Gate().State(), Phase::Ended);
        // The next round calls Allow again with the default binding, so it needs a state that has
        // not retired that binding. The factory is replaced with it to keep the numbering of the
        // two in step.
        state = NativeTapLifecycleState();
        tap = TapLifecycleMessages();
    }
}

TEST_F(TapLifecycle, BindingTheSameAllowedSessionAgainNeedsNoNewCheck) {
    Allow(0);
    const std::int64_t generation = state.Gate().Generation();
    // Neither the session nor its generation changes, so the permission stands. The unchanged gate
    // generation proves that no check was restarted in between.
    Bind(30);
    EXPECT_TRUE(state.LocallyAllowed());
    EXPECT_FALSE(state.Waiting());
    EXPECT_EQ(state.Gate().Generation(), generation);
}

TEST_F(TapLifecycle, ANewGenerationOfTheSessionKeepsTheBindingButChecksAgain) {
    Allow(0);
    Bind(30, 2);
    EXPECT_FALSE(state.LocallyAllowed());
    EXPECT_TRUE(state.Waiting());
    EXPECT_FALSE(state.Apply(tap.Allowed(), 31)) << "a message of the previous generation";

    // Continues the numbering of the first factory, because a renewed session does not start the
    // sequence over. Only the session generation in the messages differs.
    TapLifecycleMessages refreshed(NativeTestIds::Session, 2, tap.NextSequence());
    EXPECT_TRUE(state.Apply(refreshed.Allowed(), 32)) << "the same binding, no new start needed";
    EXPECT_TRUE(state.LocallyAllowed());
}

TEST_F(TapLifecycle, AnotherSessionRetiresTheBindingOfTheFirst) {
    Allow(0);
    const std::string second = NativeTestIds::Make(9);
    state.BindAccount(second, 1, "taptap", 10);
    EXPECT_FALSE(state.LocallyAllowed());
    EXPECT_TRUE(state.Waiting());

    TapLifecycleMessages next(second, 1, tap.NextSequence());
    // This refusal and the next are silent: neither a message of the session just left nor a
    // retired binding restricts the new player, as the code of 0 below confirms.
    EXPECT_FALSE(state.Apply(tap.Allowed(), 11)) << "the first session's message";
    EXPECT_FALSE(state.Apply(next.Started(Binding), 12)) << "the first session's binding is retired";
    EXPECT_EQ(state.RestrictionCode(), 0);
    EXPECT_TRUE(state.Apply(next.Started(OtherBinding), 13));
    EXPECT_TRUE(state.Apply(next.Allowed(OtherBinding), 14));
    EXPECT_TRUE(state.LocallyAllowed());
}

TEST_F(TapLifecycle, ResetRetiresTheBindingAndKeepsTheSequence) {
    Allow(0);
    // Unlike a state that was never bound, whose gate is Inactive, a reset one has an Ended gate,
    // because a check had begun.
    state.Reset();
    EXPECT_FALSE(state.Active());
    EXPECT_FALSE(state.LocallyAllowed());
    EXPECT_FALSE(state.Waiting());
    EXPECT_EQ(state.RestrictionCode(), 0);
    EXPECT_EQ(state.Gate().State(), Phase::Ended);

    Bind(10);
    EXPECT_TRUE(state.Waiting());
    // The number is new and the session is the same, so the binding is the reason for the refusal.
    // The native side must come with another one after a reset.
    EXPECT_FALSE(state.Apply(tap.Started(Binding), 11)) << "retired";

    // Sequence numbers must keep growing across sign-ins.
    TapLifecycleMessages restarted;
    // The other binding is used here so that the refusal can come only from the old number; the
    // same start with a grown number is taken right after.
    EXPECT_FALSE(state.Apply(restarted.Started(OtherBinding), 12));
    EXPECT_TRUE(state.Apply(tap.Started(OtherBinding), 13));
    EXPECT_TRUE(state.Apply(tap.Allowed(OtherBinding), 14));
    EXPECT_TRUE(state.LocallyAllowed());
}

TEST_F(TapLifecycle, TheEmptyMessageOnlyMovesTheSequenceBeforeASignIn) {
    tap.SetNextSequence(5);
    // Apply returns false although sequence 5 is recorded. That is why the start below, given
    // number 5 again, is refused, and the one after it, with number 6, is taken.
    EXPECT_FALSE(state.Apply(tap.Empty(), 0));
    EXPECT_FALSE(state.Apply("", 0));
    EXPECT_EQ(state.Gate().State(), Phase::Inactive);

    Bind(1);
    tap.SetNextSequence(5);
    EXPECT_FALSE(state.Apply(tap.Started(), 2)) << "sequence 5 was recorded";
    EXPECT_TRUE(state.Waiting());
    EXPECT_TRUE(state.Apply(tap.Started(), 3));
}

TEST_F(TapLifecycle, AnApprovalRecordedBeforeTheSignInCarriesOverToThatSession) {
    // The native side may have finished its check before the login stored
    // the session; the messages are recorded, and binding that session finds
    // play already allowed.
    ASSERT_TRUE(state.Apply(tap.Started(), 0));
    ASSERT_TRUE(state.Apply(tap.Allowed(), 1));
    // An applied approval is not enough by itself: LocallyAllowed also needs a bound TapTap
    // account.
    EXPECT_FALSE(state.LocallyAllowed());
    // The messages named this very session and generation 1. Binding the same pair keeps the
    // finished check, so the player does not have to wait for a second one.
    Bind(2);
    EXPECT_TRUE(state.LocallyAllowed());
    EXPECT_FALSE(state.Waiting());
}

TEST_F(TapLifecycle, SetForegroundOnlyTracksWaitingForATapTapAccount) {
    state.SetForeground(false, 1);
    state.SetForeground(true, 2);
    EXPECT_FALSE(state.Waiting());
    EXPECT_EQ(state.Gate().State(), Phase::Inactive);
    // The clock is checked even with no account bound, so a caller has to pass a valid time in
    // every state.
    EXPECT_THROW(state.SetForeground(false, -1), std::invalid_argument);
}

}  // namespace
}  // namespace Tessaforge
