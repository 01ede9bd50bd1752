// The request channel: its construction, sending, time limits, suspension and the logical
// clock, and cancelling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/channel/NativeClientRequestBook.h"
#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/channel/RequestSteps.h"

namespace Tessaforge {
namespace {

using namespace ChannelSteps;

// --- Construction.

TEST(NativeRequestChannelConstruction, MarketsGiveTheirProviderKeys) {
    auto send = [](const std::string&) {};
    auto elapsed = [] { return 0.0; };
    // Leaving out the market selects cn. A null trace function is accepted, unlike a null send or
    // elapsed function.
    const NativeClientRequestBook byDefault(send, elapsed, nullptr);
    EXPECT_EQ(byDefault.Market(), "cn");
    EXPECT_EQ(byDefault.AccountProvider(), "native_account_cn");
    EXPECT_EQ(byDefault.PaymentProvider(), "native_payment_cn");
    const NativeClientRequestBook global(send, elapsed, nullptr, "global");
    EXPECT_EQ(global.AccountProvider(), "native_account_global");
    EXPECT_EQ(global.PaymentProvider(), "native_payment_global");
}

struct ConstructionCase {
    const char* name;
    std::string market;
    bool withSend;
    bool withElapsed;
    std::string error;  // "native_market_invalid" or the parameter that is null
};

class NativeRequestChannelConstructionErrors : public testing::TestWithParam<ConstructionCase> {};

TEST_P(NativeRequestChannelConstructionErrors, ThrowTheFirstFailedCheck) {
    const ConstructionCase& c = GetParam();
    // Both functions start out empty, and an empty one stands for the missing argument. They are
    // filled in only where the case asks for it.
    NativeClientRequestBook::SendFunction send;
    NativeClientRequestBook::ElapsedFunction elapsed;
    if (c.withSend) send = [](const std::string&) {};
    if (c.withElapsed) elapsed = [] { return 0.0; };
    try {
        NativeClientRequestBook channel(send, elapsed, nullptr, c.market);
        FAIL() << "constructed";
    } catch (const ArgumentNullError& error) {
        // For a missing function the case's error text is the parameter name. For a bad market it
        // is the message itself, and the parameter is then market.
        EXPECT_EQ(error.ParamName(), c.error);
    } catch (const ArgumentError& error) {
        EXPECT_STREQ(error.what(), c.error.c_str());
        EXPECT_EQ(error.ParamName(), "market");
    }
}

// The checks run in the order market, send, elapsed. The row with "global " has a bad market and
// lacks both functions, yet must report the market. The row without both functions but with a good
// market must report send. Market names match exactly, so upper case and a trailing space are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, NativeRequestChannelConstructionErrors,
    testing::Values(ConstructionCase{"upper_case_market", "CN", true, true, "native_market_invalid"},
                    ConstructionCase{"empty_market", "", true, true, "native_market_invalid"},
                    ConstructionCase{"other_market", "eu", true, true, "native_market_invalid"},
                    ConstructionCase{"market_checked_before_send", "global ", false, false, "native_market_invalid"},
                    ConstructionCase{"no_send", "cn", false, true, "send"},
                    ConstructionCase{"send_checked_before_elapsed", "global", false, false, "send"},
                    ConstructionCase{"no_elapsed", "cn", true, false, "elapsed"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Sending.

TEST(NativeRequestChannelSend, WritesTheEnvelopeInCompactFormWithAFreshRandomId) {
    ScriptedNativeSide side;
    Json payload = Json::object();
    payload["b"] = 1;
    payload["a"] = "é";
    Send(side, "account.present_login", payload);
    Send(side, "sdk.init");
    // A null payload is sent as null and is not replaced by an empty object.
    side.Channel().Invoke("consent.present", nullptr, IgnoreResult, Ignore);

    ASSERT_EQ(side.Requests().size(), 3u);
    std::set<std::string> ids;
    for (const NativeRequest& request : side.Requests()) {
        const std::string& id = request.RequestId;
        // The length is the six characters of unity_ plus 32 hexadecimal digits, a UUID without
        // its hyphens.
        ASSERT_EQ(id.size(), 38u);
        EXPECT_EQ(id.substr(0, 6), "unity_");
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 6), std::string::npos) << id;
        // Counted from 0 after the prefix, digit 12 of a UUID holds the version and digit 16 the
        // variant. The variant's top two bits are 10, which leaves 8, 9, a or b.
        EXPECT_EQ(id[6 + 12], '4') << "version 4 UUID: " << id;
        EXPECT_NE(std::string("89ab").find(id[6 + 16]), std::string::npos) << "RFC 4122 variant: " << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 3u);
    // The exact text fixes the order of the envelope members and the absence of spaces. The
    // payload keeps b before a, the order in which they were added. The id is taken from the
    // request because it is random.
    EXPECT_EQ(side.Requests()[0].Text, R"({"requestId":")" + side.Requests()[0].RequestId +
                                           R"(","providerKey":"native_account_cn","method":"account.present_login",)"
                                           R"("payload":{"b":1,"a":"\u00E9"}})");
    EXPECT_EQ(side.Requests()[2].Text, R"({"requestId":")" + side.Requests()[2].RequestId +
                                           R"(","providerKey":"native_account_cn","method":"consent.present",)"
                                           R"("payload":null})");
}

TEST(NativeRequestChannelSend, MissingCallbackThrowsAndSendsNothing) {
    ScriptedNativeSide side;
    // The first pass leaves out the success callback, the second the failure callback. Both are
    // reported under the same parameter name.
    for (int which = 0; which < 2; ++which) {
        NativeSuccess success = which == 0 ? NativeSuccess() : NativeSuccess(IgnoreResult);
        NativeFailure failure = which == 0 ? NativeFailure(Ignore) : NativeFailure();
        try {
            // A missing callback is a mistake of the caller, so it is thrown from the call itself.
            // The other refusals are reported through the failure callback.
            side.Channel().Invoke("sdk.init", Json::object(), success, failure);
            // ADD_FAILURE lets the loop go on to the second pass, where FAIL would leave the test.
            ADD_FAILURE() << "no error";
        } catch (const ArgumentNullError& error) {
            EXPECT_EQ(error.ParamName(), "callback");
        }
    }
    EXPECT_TRUE(side.Requests().empty());
    EXPECT_EQ(side.Channel().PendingCount(), 0u);
}

struct MethodCase {
    const char* name;
    const char* market;
    const char* provider;
    const char* method;
    const char* code;  // "" when the request is sent
};

class NativeRequestChannelMethods : public testing::TestWithParam<MethodCase> {};

TEST_P(NativeRequestChannelMethods, AreCheckedPerProviderAndMarket) {
    const MethodCase& c = GetParam();
    ScriptedNativeSide side(c.market);
    const NativeOutcome outcome = SendTo(side, c.provider, c.method);
    // The code is a C string, so an empty one is recognised by its first character being the
    // terminator.
    if (*c.code == '\0') {
        ASSERT_EQ(side.Requests().size(), 1u);
        EXPECT_EQ(side.Last().ProviderKey, c.provider);
        EXPECT_EQ(side.Last().Method, c.method);
        EXPECT_FALSE(outcome.Done());
    } else {
        EXPECT_TRUE(side.Requests().empty());
        // No tick or answer has happened yet, so a count of one shows that the refusal is
        // delivered inside the call.
        EXPECT_EQ(outcome.Calls(), 1) << "refused before returning";
        EXPECT_EQ(outcome.Code(), c.code);
        EXPECT_EQ(side.Channel().PendingCount(), 0u);
    }
}

// Payment methods are checked against a list for each market: payment.choose_wallet is accepted
// for cn and refused for global, payment.recover_pending the other way round. Account methods are
// not checked, and even an empty name is sent. A provider key must match one of the market's two
// keys exactly, including case.
INSTANTIATE_TEST_SUITE_P(
    Table, NativeRequestChannelMethods,
    testing::Values(
        MethodCase{"cn_choose_wallet", "cn", PaymentCn, "payment.choose_wallet", ""},
        MethodCase{"cn_request", "cn", PaymentCn, "payment.request", ""},
        MethodCase{"cn_checkout", "cn", PaymentCn, "payment.checkout_and_launch", ""},
        MethodCase{"cn_recover_pending", "cn", PaymentCn, "payment.recover_pending", "native_method_invalid"},
        MethodCase{"global_recover_pending", "global", "native_payment_global", "payment.recover_pending", ""},
        MethodCase{"global_request", "global", "native_payment_global", "payment.request", ""},
        MethodCase{"global_choose_wallet", "global", "native_payment_global", "payment.choose_wallet",
                   "native_method_invalid"},
        MethodCase{"payment_unknown_method", "cn", PaymentCn, "payment.refund", "native_method_invalid"},
        MethodCase{"payment_account_method", "cn", PaymentCn, "account.request", "native_method_invalid"},
        MethodCase{"account_any_method", "cn", AccountCn, "anything at all", ""},
        MethodCase{"account_empty_method", "global", "native_account_global", "", ""},
        MethodCase{"account_payment_method", "cn", AccountCn, "payment.recover_pending", ""},
        MethodCase{"other_market_provider", "cn", "native_account_global", "sdk.init", "native_provider_invalid"},
        MethodCase{"unknown_provider", "cn", "native_store_cn", "payment.request", "native_provider_invalid"},
        MethodCase{"provider_case", "cn", "Native_Account_cn", "sdk.init", "native_provider_invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeRequestChannelSend, HoldsThirtyTwoRequestsOverBothProviders) {
    ScriptedNativeSide side;
    std::vector<NativeOutcome> outcomes;
    for (int i = 0; i < 32; ++i) {
        // Even numbers go to the account provider and odd ones to payment, 16 each, so neither
        // reaches 32 alone. The refusal that follows shows that the limit covers both together.
        outcomes.push_back(i % 2 == 0 ? Send(side, "sdk.init") : SendTo(side, PaymentCn, "payment.request"));
    }
    const NativeOutcome refused = SendTo(side, PaymentCn, "payment.request");
    EXPECT_EQ(refused.Code(), "native_request_capacity");
    // The refused request never reached the native side.
    EXPECT_EQ(side.Requests().size(), 32u);

    // Sixteen requests are open under this key, and the answer goes to the oldest, which is
    // outcomes[0].
    ASSERT_TRUE(side.Succeed("sdk.init", Json::object()));
    EXPECT_TRUE(outcomes[0].Succeeded());
    const NativeOutcome accepted = Send(side, "sdk.init");
    EXPECT_FALSE(accepted.Done());
    // This list counts everything ever sent, not what is open: 32 at first and one more after a
    // place became free. The book is then full again, so the next request is refused.
    EXPECT_EQ(side.Requests().size(), 33u);
    EXPECT_EQ(Send(side, "sdk.init").Code(), "native_request_capacity");
}

// A payload {"p": "xx..."} that makes the "sdk.init" envelope exactly
// `bytes` long.
Json PayloadForEnvelopeOf(std::size_t bytes) {
    // The envelope is measured with an empty text and a made-up id of the same 38 characters as a
    // real one. That frame is 127 bytes, so a size of 32,768 gives 32,641 letters. The wanted size
    // must be at least the frame, because the unsigned subtraction would wrap below it.
    Json payload = Json::object();
    payload["p"] = "";
    Json envelope = Json::object();
    envelope["requestId"] = "unity_" + std::string(32, '0');
    envelope["providerKey"] = AccountCn;
    envelope["method"] = "sdk.init";
    envelope["payload"] = payload;
    payload["p"] = std::string(bytes - CompactJson::Write(envelope).size(), 'x');
    return payload;
}

TEST(NativeRequestChannelSend, EnvelopeBoundIsInclusive) {
    ScriptedNativeSide side;
    const NativeOutcome atLimit = Send(side, "sdk.init", PayloadForEnvelopeOf(32'768));
    ASSERT_EQ(side.Requests().size(), 1u);
    EXPECT_EQ(side.Last().Text.size(), 32'768u);
    EXPECT_FALSE(atLimit.Done());

    // One byte more is refused before sending. The caller gets the code for a failed send, and the
    // pending count of one below is the earlier request, which is still open.
    const NativeOutcome over = Send(side, "sdk.init", PayloadForEnvelopeOf(32'769));
    EXPECT_EQ(over.Code(), "native_invoke_failed");
    EXPECT_EQ(side.Requests().size(), 1u);
    EXPECT_EQ(side.Channel().PendingCount(), 1u);
}

TEST(NativeRequestChannelSend, FailuresToWriteOrSendEndTheRequestAtOnce) {
    ScriptedNativeSide side;
    Json unwritable = Json::object();
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 cannot continue it, so the payload
    // cannot be written.
    unwritable["text"] = std::string("\xC3\x28");  // not UTF-8
    const NativeOutcome badPayload = Send(side, "sdk.init", unwritable);
    EXPECT_EQ(badPayload.Calls(), 1);
    EXPECT_EQ(badPayload.Code(), "native_invoke_failed");

    // Now the envelope can be written but sending it fails. The caller sees the same code as for a
    // payload that cannot be written.
    side.SetAvailable(false);
    const NativeOutcome noActivity = SendTo(side, PaymentCn, "payment.request");
    EXPECT_EQ(noActivity.Calls(), 1);
    EXPECT_EQ(noActivity.Code(), "native_invoke_failed");
    // Both failures must take their entry out again, or each would use up one of the 32 places
    // until its time limit.
    EXPECT_EQ(side.Channel().PendingCount(), 0u);
    EXPECT_TRUE(side.Requests().empty());
}

TEST(NativeRequestChannelSend, ASendThatEndsItsOwnRequestStillGivesOneCallback) {
    // The native side answers through engine messages, so this never happens
    // in the shell; the channel must still not call back twice.
    for (const bool answer : {true, false}) {
        // The send function is handed to the constructor, before the channel exists, so it reaches
        // the channel through this pointer. The pointer is set before the first Invoke, which is
        // when the function first runs.
        NativeClientRequestBook* self = nullptr;
        NativeClientRequestBook channel(
            [&](const std::string& text) {
                if (answer) {
                    const Json envelope = Parse(text);
                    self->Receive(ScriptedNativeSide::ErrorEnvelope(envelope["requestId"].get<std::string>(), AccountCn,
                                                                    "payment_cancelled"));
                } else {
                    self->Clear();
                }
                // The throw comes after the request has already ended. The handling of a failed
                // send must find the entry gone and stay silent, or the caller would also get
                // native_invoke_failed.
                throw std::runtime_error("gone");
            },
            [] { return 0.0; }, nullptr);
        self = &channel;
        NativeOutcome outcome;
        channel.Invoke("sdk.init", Json::object(), outcome.Success(), outcome.Failure());
        EXPECT_EQ(outcome.Calls(), 1);
        EXPECT_EQ(outcome.Code(), answer ? "payment_cancelled" : "native_request_canceled");
        EXPECT_EQ(channel.PendingCount(), 0u);
    }
}

// --- Time limits.

struct LimitCase {
    const char* name;
    const char* provider;
    const char* method;
    Json payload;
    // The limit is in seconds, and no value means that the request waits without a limit.
    std::optional<double> limit;
};

class NativeRequestChannelTimeLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(NativeRequestChannelTimeLimits, ExpireOnTheTickAtTheDeadline) {
    const LimitCase& c = GetParam();
    ScriptedNativeSide side;
    // Starting at 1000 shows that a deadline counts from the moment of sending and not from zero.
    side.Advance(1000);
    const NativeOutcome outcome = SendTo(side, c.provider, c.method, c.payload);
    ASSERT_EQ(side.Requests().size(), 1u);
    if (!c.limit) {
        // Even a billion seconds must not end a request without a limit. Clear still ends it.
        side.Advance(1e9);
        side.Channel().Tick();
        EXPECT_FALSE(outcome.Done());
        side.Channel().Clear();
        EXPECT_EQ(outcome.Code(), "native_request_canceled");
        return;
    }
    // For a limit of 90 the ticks fall at elapsed 1089.5 and 1090. The first must do nothing, the
    // second must end the request, so the deadline itself counts as expired. Halves are exact in
    // binary, so the two steps add up without rounding.
    side.Advance(*c.limit - 0.5);
    side.Channel().Tick();
    EXPECT_FALSE(outcome.Done());
    side.Advance(0.5);
    side.Channel().Tick();
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_EQ(outcome.Code(), "native_request_timeout");
    EXPECT_EQ(side.Channel().PendingCount(), 0u);
}

// The four methods that present something to the user have no limit, while the similar name
// account.present gets the usual 30 seconds. An account.request gets 90 seconds if its operation
// is exactly the text refresh. Another case, a trailing space, a value that is not text, a payload
// that is not an object or a different method falls back to 30. The payment methods have limits of
// their own.
INSTANTIATE_TEST_SUITE_P(
    Table, NativeRequestChannelTimeLimits,
    testing::Values(
        LimitCase{"consent_present", AccountCn, "consent.present", Json::object(), std::nullopt},
        LimitCase{"present_login", AccountCn, "account.present_login", Json::object(), std::nullopt},
        LimitCase{"present_consent", AccountCn, "account.present_consent", Json::object(), std::nullopt},
        LimitCase{"present_compliance", AccountCn, "account.present_compliance", Json::object(), std::nullopt},
        LimitCase{"sdk_init", AccountCn, "sdk.init", Json::object(), 30},
        LimitCase{"unknown_account_method", AccountCn, "account.present", Json::object(), 30},
        LimitCase{"refresh", AccountCn, "account.request", AccountRequest("refresh"), 90},
        LimitCase{"refresh_capitalised", AccountCn, "account.request", AccountRequest("Refresh"), 30},
        LimitCase{"refresh_padded", AccountCn, "account.request", AccountRequest("refresh "), 30},
        LimitCase{"refresh_not_text", AccountCn, "account.request", AccountRequest(Json::array({"refresh"})), 30},
        LimitCase{"refresh_payload_not_object", AccountCn, "account.request", Json("refresh"), 30},
        LimitCase{"refresh_other_method", AccountCn, "sdk.init", AccountRequest("refresh"), 30},
        LimitCase{"consent_status", AccountCn, "account.request", AccountRequest("consent_status"), 30},
        LimitCase{"choose_wallet", PaymentCn, "payment.choose_wallet", Json::object(), 75},
        LimitCase{"checkout", PaymentCn, "payment.checkout_and_launch", Json::object(), 600},
        LimitCase{"payment_request", PaymentCn, "payment.request", Json::object(), 60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeRequestChannelTimeLimits, RecoverPendingOnGlobalHasSixtySeconds) {
    // This method is refused for cn, so it needs a channel for the global market and cannot join
    // the table above.
    ScriptedNativeSide side("global");
    const NativeOutcome outcome = SendTo(side, "native_payment_global", "payment.recover_pending");
    side.Advance(59.5);
    side.Channel().Tick();
    EXPECT_FALSE(outcome.Done());
    side.Advance(0.5);
    side.Channel().Tick();
    EXPECT_EQ(outcome.Code(), "native_request_timeout");
}

TEST(NativeRequestChannelTimeLimits, TickEndsOverdueRequestsInSendOrderAndLeavesTheRest) {
    ScriptedNativeSide side;
    std::vector<std::string> order;
    // The returned handler copies the name, because the parameter is gone by the time a request
    // expires. It refers to the order list, which outlives the ticks.
    auto record = [&](std::string name) { return [&order, name](const std::string&) { order.push_back(name); }; };
    side.Channel().Invoke("first", Json::object(), IgnoreResult, record("first"));
    side.Channel().Invoke("account.present_login", Json::object(), IgnoreResult, record("login"));
    side.Advance(10);
    side.Channel().Invoke("second", Json::object(), IgnoreResult, record("second"));
    side.Channel().InvokeProvider(PaymentCn, "payment.request", Json::object(), IgnoreResult, record("payment"));
    // The elapsed time is now 40. The deadlines are 30 for first, 40 for second and 70 for
    // payment, and login has none. One tick ends the two that are due, in the order they were
    // sent.
    side.Advance(30);
    side.Channel().Tick();
    EXPECT_THAT(order, ElementsAre("first", "second"));
    side.Advance(30);
    side.Channel().Tick();
    EXPECT_THAT(order, ElementsAre("first", "second", "payment"));
    // The request still open is the login, which has no limit.
    EXPECT_EQ(side.Channel().PendingCount(), 1u);
}

// --- Suspension and the logical clock.

TEST(NativeRequestChannelSuspension, FreezesTheLogicalClock) {
    ScriptedNativeSide side;
    NativeClientRequestBook& channel = side.Channel();
    // Both requests have the same key, and an answer goes to the oldest, so this one is answered
    // and the next one is left to expire.
    const NativeOutcome answered = Send(side, "sdk.init");  // deadline 30
    const NativeOutcome expiring = Send(side, "sdk.init");  // deadline 30
    side.Advance(10);
    channel.SetSuspended(true);
    side.Advance(50);
    channel.SetSuspended(true);  // no change: the pause still began at 10
    side.Advance(40);            // elapsed 100, logical 10
    channel.Tick();
    EXPECT_FALSE(expiring.Done());
    // Answers are still accepted while suspended. By elapsed time this one comes 70 seconds after
    // the deadline, but logical time stands at 10, so it counts as in time.
    ASSERT_TRUE(side.Succeed("sdk.init", Json::object()));
    EXPECT_TRUE(answered.Succeeded()) << "judged against the frozen time";

    channel.SetSuspended(false);  // 90 s paused: the deadline moves to elapsed 120
    side.Advance(19.5);
    channel.Tick();
    EXPECT_FALSE(expiring.Done());
    side.Advance(0.5);
    channel.Tick();
    EXPECT_EQ(expiring.Code(), "native_request_timeout");

    // A second pause and resume add up; resuming twice changes nothing.
    const NativeOutcome later = Send(side, "sdk.init");  // logical 30, deadline 60
    channel.SetSuspended(true);
    side.Advance(5);
    // Elapsed time is 125 and the pauses add up to 90 + 5 = 95 seconds, so logical time is still
    // 30. The second resume has no pause to close and must not add any time.
    channel.SetSuspended(false);
    channel.SetSuspended(false);
    // This gives elapsed 154.5 and logical 59.5, just before the deadline of 60. The last half
    // second reaches it.
    side.Advance(29.5);
    channel.Tick();
    EXPECT_FALSE(later.Done());
    side.Advance(0.5);
    channel.Tick();
    EXPECT_EQ(later.Code(), "native_request_timeout");
}

TEST(NativeRequestChannelSuspension, TickExpiresNothingUntilResumed) {
    ScriptedNativeSide side;
    const NativeOutcome overdue = Send(side, "sdk.init");
    side.Advance(30);
    // The pause starts when logical time is already at the deadline. The tick must still end
    // nothing, so suspension holds back overdue requests too and does more than stop the clock.
    side.Channel().SetSuspended(true);
    side.Channel().Tick();
    EXPECT_FALSE(overdue.Done());
    side.Channel().SetSuspended(false);
    // No time passes between the two ticks, so resuming alone is what lets the request expire.
    side.Channel().Tick();
    EXPECT_EQ(overdue.Code(), "native_request_timeout");
}

// --- Cancelling.

TEST(NativeRequestChannelClear, CancelsEverythingAndResetsTheClock) {
    ScriptedNativeSide side;
    NativeClientRequestBook& channel = side.Channel();
    std::vector<std::string> order;
    std::vector<NativeOutcome> resent;
    channel.Invoke("consent.present", Json::object(), IgnoreResult, [&](const std::string& code) {
        order.push_back("consent:" + code);
        // An exception from one handler must not keep the later requests from being cancelled. The
        // two entries that follow in the order list prove it.
        throw std::runtime_error("handler failed");
    });
    channel.InvokeProvider(PaymentCn, "payment.checkout_and_launch", Json::object(), IgnoreResult,
                           [&](const std::string& code) {
                               order.push_back("checkout:" + code);
                               // This request is sent in the middle of cancelling. It must not be
                               // cancelled along with the others, and the handler after this one
                               // must still be called.
                               resent.push_back(Send(side, "sdk.init"));
                           });
    channel.Invoke("sdk.init", Json::object(), IgnoreResult,
                   [&](const std::string& code) { order.push_back("init:" + code); });
    // After these steps elapsed time is 110 and logical time 10, with the channel still suspended
    // when it is cleared.
    side.Advance(10);
    channel.SetSuspended(true);
    side.Advance(100);

    channel.Clear();
    // Cancelling follows the order of sending over both providers, and includes the consent
    // request that has no time limit.
    EXPECT_THAT(order, ElementsAre("consent:native_request_canceled", "checkout:native_request_canceled",
                                   "init:native_request_canceled"));
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_FALSE(resent[0].Done()) << "a request sent while cancelling is kept";
    EXPECT_EQ(channel.PendingCount(), 1u);

    // The clock runs again, without the paused time: the new request's
    // deadline is 30 s after elapsed 110.
    side.Advance(29.5);
    channel.Tick();
    EXPECT_FALSE(resent[0].Done());
    side.Advance(0.5);
    // Elapsed time is now 140. If the suspension had outlived Clear, this tick would end nothing.
    channel.Tick();
    EXPECT_EQ(resent[0].Code(), "native_request_timeout");

    // The book is empty by now, so clearing it again calls no handler and the list keeps its three
    // entries.
    channel.Clear();
    EXPECT_EQ(order.size(), 3u);
}

}  // namespace
}  // namespace Tessaforge
