// The scripted native side is what the login, payment and bridge tests stand
// on; these cases pin down the behaviour they rely on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_bridge/channel/NativeClientRequestBook.h"
#include "tests/native_bridge/support/ScriptedNativeSide.h"

namespace Tessaforge {
namespace {

using Json = Platform::Json::Value;
using Platform::Json::Parse;
using testing::ElementsAre;
using Testing::NativeAnswer;
using Testing::NativeOutcome;
using Testing::ScriptedNativeSide;

// An account request is scripted and listed under the operation named here, not under its method:
// the first test queues "consent_status" and finds that key, while Method still reads
// "account.request".
Json Operation(const std::string& name) {
    Json payload = Json::object();
    payload["operation"] = name;
    payload["body"] = Json::object();
    return payload;
}

TEST(ScriptedNativeSide, DeliversQueuedAnswersThroughAChainOfRequests) {
    ScriptedNativeSide side;
    const NativeAccountInvoke invoke = side.AccountInvoke();
    std::vector<std::string> steps;
    // Each answer makes the caller send its next request, as a login does.
    invoke(
        "consent.present", Json::object(),
        [&](const Json&) {
            steps.push_back("consent");
            invoke(
                "account.request", Operation("consent_status"),
                [&](const Json& reply) {
                    steps.push_back("status " + std::to_string(reply["status"].get<int>()));
                    invoke(
                        "account.request", Operation("refresh"), [&](const Json&) { steps.push_back("refreshed"); },
                        [&](const std::string& code) { steps.push_back("refresh " + code); });
                },
                [](const std::string&) {});
        },
        [](const std::string&) {});

    // Only consent.present is open at this point; the other two requests are sent from inside the
    // callbacks while DeliverAll runs. It therefore has to look again after each answer, and it
    // matches by key: these answers are queued in the reverse of the order in which they are
    // needed.
    side.QueueError("refresh", "account_http_503");
    side.QueueReply("consent_status", Parse(R"({"documents":[]})"), 201);
    side.QueueResult("consent.present", Json::object());
    side.QueueResult("sdk.init", Json::object());  // never asked for: stays queued
    EXPECT_EQ(side.DeliverAll(), 3u);
    EXPECT_THAT(steps, ElementsAre("consent", "status 201", "refresh account_http_503"));
    EXPECT_THAT(side.Keys(), ElementsAre("consent.present", "consent_status", "refresh"));
    EXPECT_EQ(side.Requests()[1].Method, "account.request");
    EXPECT_EQ(side.Requests()[1].Operation, "consent_status");
    EXPECT_EQ(side.QueuedCount(), 1u);
    EXPECT_TRUE(side.OpenKeys().empty());
}

TEST(ScriptedNativeSide, StandingAnswersServeWhatTheQueueDoesNot) {
    ScriptedNativeSide side;
    // A standing answer is not used up, and a queued one goes first even when it was added later.
    // Of the three requests below, the first takes the queued result and the other two the
    // standing error.
    side.Always("sdk.init", NativeAnswer::Error("account_network_unavailable"));
    side.QueueResult("sdk.init", Json::object());
    NativeOutcome first, second, third;
    for (NativeOutcome* outcome : {&first, &second, &third}) {
        side.Channel().Invoke("sdk.init", Json::object(), outcome->Success(), outcome->Failure());
    }
    EXPECT_EQ(side.DeliverAll(), 3u);
    EXPECT_TRUE(first.Succeeded());
    EXPECT_EQ(second.Code(), "account_network_unavailable");
    EXPECT_EQ(third.Code(), "account_network_unavailable");
    // With the queue empty and the standing answer gone, the fourth request finds nothing to serve
    // it, hence the count of 0.
    side.StopAlways("sdk.init");
    side.Channel().Invoke("sdk.init", Json::object(), first.Success(), first.Failure());
    EXPECT_EQ(side.DeliverAll(), 0u);
}

TEST(ScriptedNativeSide, SkipsRequestsTheChannelNoLongerWaitsFor) {
    ScriptedNativeSide side;
    NativeOutcome expired, canceled, fresh;
    side.Channel().Invoke("sdk.init", Json::object(), expired.Success(), expired.Failure());
    side.Advance(30);
    side.Channel().Tick();
    side.Channel().Invoke("consent.present", Json::object(), canceled.Success(), canceled.Failure());
    side.Channel().Clear();
    // This request has the same key as the expired one. Were the expired request still served, it
    // would take the single queued result and this one would get nothing.
    side.Channel().Invoke("sdk.init", Json::object(), fresh.Success(), fresh.Failure());
    EXPECT_THAT(side.OpenKeys(), ElementsAre("sdk.init"));
    side.QueueResult("sdk.init", Json::object());
    EXPECT_EQ(side.DeliverAll(), 1u);
    EXPECT_EQ(expired.Code(), "native_request_timeout");
    EXPECT_EQ(canceled.Code(), "native_request_canceled");
    EXPECT_TRUE(fresh.Succeeded());
    EXPECT_EQ(fresh.Calls(), 1);
}

TEST(ScriptedNativeSide, StandsBehindAnotherChannel) {
    // Side and book need each other, so the side's callback reaches the book through a pointer
    // that is filled in once both exist. Nothing may be delivered before that assignment, as the
    // pointer is still null.
    NativeClientRequestBook* channel = nullptr;
    ScriptedNativeSide side([&](const std::string& text) { channel->Receive(text); });
    NativeClientRequestBook book([&](const std::string& text) { side.Capture(text); }, [] { return 0.0; }, nullptr,
                                 "global");
    channel = &book;
    NativeOutcome outcome;
    book.InvokeProvider("native_payment_global", "payment.recover_pending", Json::object(), outcome.Success(),
                        outcome.Failure());
    ASSERT_TRUE(side.Fail("payment.recover_pending", "payment_request_busy"));
    EXPECT_EQ(outcome.Code(), "payment_request_busy");
    // A side built on a callback has no channel of its own to hand out.
    EXPECT_THROW(side.Channel(), std::logic_error);

    side.SetAvailable(false);
    // An unavailable side makes the request fail within Invoke itself, without any delivery, and
    // does not record it: the list still holds just the payment request.
    book.Invoke("sdk.init", Json::object(), outcome.Success(), outcome.Failure());
    EXPECT_EQ(outcome.Code(), "native_invoke_failed");
    EXPECT_EQ(side.Requests().size(), 1u);
}

}  // namespace
}  // namespace Tessaforge
