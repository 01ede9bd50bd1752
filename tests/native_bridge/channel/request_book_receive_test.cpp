// The request channel receiving: matching an answer to its request, the envelopes and
// error codes it refuses or narrows, and answers that come twice or late.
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

// --- Receiving.

TEST(NativeRequestChannelReceive, HandsTheResultOverAfterTheEntryIsGone) {
    ScriptedNativeSide side;
    // The answer carries nested objects, an array, a fraction and a null, so the comparison in the
    // callback covers a result of mixed depth and not just a flat one.
    Json result = Json::object();
    result["status"] = 200;
    result["body"] = Parse(R"({"ok":true,"data":{"z":1,"a":[1.5,"t",null]}})");
    bool checked = false;
    side.Channel().Invoke(
        "account.request", AccountRequest("consent_status"),
        [&](const Json& value) {
            // Both sides are compared as written text, so the order of members and the form of
            // numbers count as well as the values.
            EXPECT_EQ(CompactJson::Write(value), CompactJson::Write(result));
            // The entry has to be out of the book before the callback runs. Otherwise the callback
            // would still see its own finished request as pending, and a request sent from inside
            // it would find one place fewer.
            EXPECT_EQ(side.Channel().PendingCount(), 0u);
            // A callback may send again at once.
            Send(side, "sdk.init");
            checked = true;
        },
        Ignore);
    // An account.request is looked up by the operation in its payload, here consent_status, while
    // other requests are looked up by their method name.
    ASSERT_TRUE(side.Succeed("consent_status", result));
    // Without this flag the test would pass even if the callback never ran, because the
    // expectations inside it would simply be skipped.
    EXPECT_TRUE(checked);
    EXPECT_THAT(side.OpenKeys(), ElementsAre("sdk.init"));
}

TEST(NativeRequestChannelReceive, TracesTheMatchedRequestButNothingItCarries) {
    ScriptedNativeSide side;
    Send(side, "account.request", AccountRequest("refresh"));
    // Last() gives the newest request, so the first id has to be read before the second request is
    // sent.
    const std::string first = side.Last().RequestId;
    SendTo(side, PaymentCn, "payment.request");
    const std::string second = side.Last().RequestId;
    // This id belongs to no open request, so the answer must leave no line in the trace checked
    // below.
    side.DeliverRaw(ScriptedNativeSide::ErrorEnvelope("unity_00000000000000000000000000000000", AccountCn, "x"));
    ASSERT_TRUE(side.Succeed("refresh", Parse(R"({"secret":"result-secret"})")));
    ASSERT_TRUE(side.Fail("payment.request", "error-secret"));
    // The exact list proves three things: the unknown id left no trace, a success and an error are
    // both traced with the word result, and neither secret text appears.
    EXPECT_THAT(side.TraceLines(),
                ElementsAre("[NativeBridge] result request=" + first + " provider=native_account_cn",
                            "[NativeBridge] result request=" + second + " provider=native_payment_cn"));
}

TEST(NativeRequestChannelReceive, WorksWithoutATraceAndDespiteAFailingOne) {
    // The first pass leaves the trace function empty, the second installs one that throws. In
    // both, the answer must still reach the success callback.
    for (const bool throwing : {false, true}) {
        std::string sent;
        NativeClientRequestBook::TraceFunction trace;
        if (throwing) trace = [](const std::string&) { throw std::runtime_error("log full"); };
        // The book is built directly so that the test can choose the trace function. The send
        // function keeps the envelope text, from which the random request id is read back below.
        NativeClientRequestBook channel([&](const std::string& text) { sent = text; }, [] { return 0.0; }, trace);
        NativeOutcome outcome;
        channel.Invoke("sdk.init", Json::object(), outcome.Success(), outcome.Failure());
        const std::string id = Parse(sent)["requestId"].get<std::string>();
        channel.Receive(ScriptedNativeSide::ResultEnvelope(id, AccountCn, Json::object()));
        EXPECT_TRUE(outcome.Succeeded());
    }
}

// A result envelope for `id` padded to exactly `bytes` bytes.
std::string ResultOfSize(const std::string& id, std::size_t bytes) {
    // The envelope is measured once with an empty pad, then the pad is filled up to the wanted
    // size. With a frame of 120 bytes, a size of 65,536 gives 65,416 letters. An x needs no
    // escape, so each adds exactly one byte. The wanted size must not be below the frame, because
    // the unsigned subtraction would wrap.
    Json result = Json::object();
    result["pad"] = "";
    const std::size_t frame = ScriptedNativeSide::ResultEnvelope(id, AccountCn, result).size();
    result["pad"] = std::string(bytes - frame, 'x');
    return ScriptedNativeSide::ResultEnvelope(id, AccountCn, result);
}

TEST(NativeRequestChannelReceive, InputBoundIsInclusive) {
    ScriptedNativeSide side;
    const NativeOutcome outcome = Send(side, "sdk.init");
    // The oversized text goes first because it must leave the request open. The same request can
    // then take the answer that is one byte shorter.
    const std::string over = ResultOfSize(side.Last().RequestId, 65'537);
    ASSERT_EQ(over.size(), 65'537u);
    side.DeliverRaw(over);
    EXPECT_FALSE(outcome.Done());
    // A matched answer leaves a trace line even when its envelope is refused, so an empty trace
    // shows that the size is checked before the request is looked up.
    EXPECT_TRUE(side.TraceLines().empty()) << "never parsed";
    EXPECT_EQ(side.Channel().PendingCount(), 1u);

    const std::string atLimit = ResultOfSize(side.Last().RequestId, 65'536);
    ASSERT_EQ(atLimit.size(), 65'536u);
    side.DeliverRaw(atLimit);
    EXPECT_TRUE(outcome.Succeeded());
}

TEST(NativeRequestChannelReceive, IgnoresWhatItCannotMatch) {
    ScriptedNativeSide side;
    const NativeOutcome outcome = Send(side, "sdk.init");
    const std::string id = side.Last().RequestId;
    const std::string valid = ScriptedNativeSide::ResultEnvelope(id, AccountCn, Json::object());
    // Each text either cannot be read as one JSON object or lacks a text requestId equal to the
    // open one. The cases include a missing closing brace, trailing text, an enclosing array, and
    // ids that differ by one space or by the case of the prefix. The last holds the right id but a
    // byte that is not valid UTF-8, which spoils the whole text.
    const std::vector<std::string> unmatched = {
        "",
        "not json",
        valid.substr(0, valid.size() - 1),
        valid + " x",
        "[" + valid + "]",
        R"({"providerKey":"native_account_cn","ok":true,"result":{}})",
        R"({"requestId":7,"providerKey":"native_account_cn","ok":true,"result":{}})",
        R"({"requestId":null,"providerKey":"native_account_cn","ok":true,"result":{}})",
        ScriptedNativeSide::ResultEnvelope(id + " ", AccountCn, Json::object()),
        ScriptedNativeSide::ResultEnvelope("UNITY_" + id.substr(6), AccountCn, Json::object()),
        // A repeated member name is refused by the reader as a whole.
        R"({"requestId":")" + id + R"(","requestId":")" + id + R"(","ok":true,"result":{}})",
        "{\"requestId\":\"" + id + "\",\"providerKey\":\"native_account_cn\",\"ok\":true,\"result\":{\"a\":\"\xFF\"}}",
    };
    side.Channel().Receive(std::nullopt);
    for (const std::string& text : unmatched) side.DeliverRaw(text);
    // An unmatched text must not end the request, unlike a matched envelope of the wrong shape.
    // The valid answer sent afterwards therefore still succeeds.
    EXPECT_FALSE(outcome.Done());
    EXPECT_TRUE(side.TraceLines().empty());
    side.DeliverRaw(valid);
    EXPECT_TRUE(outcome.Succeeded());
}

std::string Envelope(const std::string& id, const std::string& rest) {
    // The second argument is raw JSON that starts with its own comma, or is empty. For example,
    // the id unity_1 with ,"ok":true gives {"requestId":"unity_1","ok":true}.
    return R"({"requestId":")" + id + "\"" + rest + "}";
}

struct EnvelopeCase {
    const char* name;
    const char* members;  // what follows "requestId"
};

class NativeRequestChannelMalformedEnvelopes : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(NativeRequestChannelMalformedEnvelopes, EndTheRequestAsInvalid) {
    ScriptedNativeSide side;
    const NativeOutcome outcome = Send(side, "sdk.init");
    // The id is the right one, so the request is found first and the faulty shape then ends it as
    // a failure. Leaving it open would make the caller wait for the time limit.
    side.DeliverRaw(Envelope(side.Last().RequestId, GetParam().members));
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_EQ(outcome.Code(), "native_response_invalid");
    EXPECT_EQ(side.Channel().PendingCount(), 0u);
}

// A well-formed envelope has exactly four members: requestId, providerKey, ok, and either result
// or error to suit ok. The rows provider_missing and ok_missing rename a member, so the count
// stays at four and a count check alone would not catch them. The row names become test names and
// must be made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, NativeRequestChannelMalformedEnvelopes,
    testing::Values(EnvelopeCase{"fifth_member", R"(,"providerKey":"native_account_cn","ok":true,"result":{},"x":1)"},
                    EnvelopeCase{"result_and_error",
                                 R"(,"providerKey":"native_account_cn","ok":true,"result":{},"error":"e")"},
                    EnvelopeCase{"three_members", R"(,"providerKey":"native_account_cn","ok":true)"},
                    EnvelopeCase{"other_provider", R"(,"providerKey":"native_payment_cn","ok":true,"result":{})"},
                    EnvelopeCase{"provider_not_text", R"(,"providerKey":1,"ok":true,"result":{})"},
                    EnvelopeCase{"provider_missing", R"(,"provider":"native_account_cn","ok":true,"result":{})"},
                    EnvelopeCase{"ok_as_text", R"(,"providerKey":"native_account_cn","ok":"true","result":{})"},
                    EnvelopeCase{"ok_as_number", R"(,"providerKey":"native_account_cn","ok":1,"result":{})"},
                    EnvelopeCase{"ok_null", R"(,"providerKey":"native_account_cn","ok":null,"result":{})"},
                    EnvelopeCase{"ok_missing", R"(,"providerKey":"native_account_cn","okay":true,"result":{})"},
                    EnvelopeCase{"result_array", R"(,"providerKey":"native_account_cn","ok":true,"result":[])"},
                    EnvelopeCase{"result_null", R"(,"providerKey":"native_account_cn","ok":true,"result":null)"},
                    EnvelopeCase{"result_as_error", R"(,"providerKey":"native_account_cn","ok":true,"error":"e")"},
                    EnvelopeCase{"error_not_text", R"(,"providerKey":"native_account_cn","ok":false,"error":401)"},
                    EnvelopeCase{"error_as_result", R"(,"providerKey":"native_account_cn","ok":false,"result":{})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NarrowingCase {
    std::string native;
    std::string delivered;
};

class NativeRequestChannelErrorCodes : public testing::TestWithParam<NarrowingCase> {};

TEST_P(NativeRequestChannelErrorCodes, AreNarrowedToTheKnownVocabulary) {
    ScriptedNativeSide side;
    const NativeOutcome outcome = Send(side, "sdk.init");
    ASSERT_TRUE(side.Fail("sdk.init", GetParam().native));
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_EQ(outcome.Code(), GetParam().delivered);
}

std::vector<NarrowingCase> NarrowingCases() {
    std::vector<NarrowingCase> cases;
    // These codes reach the caller unchanged. The last three sample the range of three-digit codes
    // starting with 5, while 401, 403 and 429 are accepted singly.
    for (const char* code : {"account_network_unavailable", "account_refresh_not_sent", "account_http_401",
                             "account_http_403", "account_http_429", "payment_cancelled", "payment_choice_failed",
                             "payment_config_invalid", "payment_fields_invalid", "payment_launch_busy",
                             "payment_launcher_unavailable", "payment_operation_unsupported", "payment_provider_closed",
                             "payment_provider_invalid", "payment_provider_outcome_unknown", "payment_request_busy",
                             "account_http_500", "account_http_503", "account_http_599"}) {
        cases.push_back({code, code});
    }
    // These are near misses: one digit too many or too few, a trailing newline or space, upper
    // case, or an HTTP status outside the accepted ones. The code native_request_timeout is
    // reported by the channel itself, so the native side cannot pass it on as its own.
    for (const char* code :
         {"account_http_404", "account_http_5xx", "account_http_503\n", "account_http_5031", "account_http_50",
          "ACCOUNT_HTTP_503", "account_http_400", "payment_cancelled ", "native_request_timeout", "", "unknown"}) {
        cases.push_back({code, "native_request_failed"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, NativeRequestChannelErrorCodes, testing::ValuesIn(NarrowingCases()),
                         [](const auto& info) {
                             // The index keeps each name unique and not empty. The empty code is
                             // case 28 and is named 28_, and the 503 code with a newline becomes
                             // 21_account_http_503_.
                             std::string name = std::to_string(info.index) + "_";
                             // The cast is needed because std::isalnum has undefined behaviour for
                             // a negative char value.
                             for (const char c : info.param.native)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(NativeRequestChannelReceive, ASecondAnswerIsIgnored) {
    ScriptedNativeSide side;
    const NativeOutcome outcome = Send(side, "sdk.init");
    // The request is copied so that it can be answered again after it has been closed.
    const NativeRequest request = side.Last();
    side.AnswerRequest(request, NativeAnswer::Result(Json::object()));
    side.AnswerRequest(request, NativeAnswer::Error("payment_cancelled"));
    // This envelope lacks three members and would count as invalid for an open request. With the
    // entry gone it is dropped without a callback.
    side.AnswerRequest(request, NativeAnswer::Raw([](const NativeRequest& r) { return Envelope(r.RequestId, ""); }));
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_TRUE(outcome.Succeeded());
    EXPECT_EQ(side.TraceLines().size(), 1u);
}

TEST(NativeRequestChannelReceive, LateAnswersNeverSucceed) {
    ScriptedNativeSide side;
    // At the deadline, before a tick: judged and refused.
    const NativeOutcome beforeTick = Send(side, "sdk.init");
    // The limit of sdk.init is 30 seconds, and reaching it exactly already counts as late.
    side.Advance(30);
    // The request is still open and gets matched, so the late result ends it as an invalid
    // response and not as a time-out.
    ASSERT_TRUE(side.Succeed("sdk.init", Json::object()));
    EXPECT_EQ(beforeTick.Code(), "native_response_invalid");

    // After the tick has ended it: ignored, the caller sees the time-out only.
    const NativeOutcome afterTick = Send(side, "sdk.init");
    const NativeRequest request = side.Last();
    // The second request was sent at elapsed 30, so its deadline is elapsed 60, which this step
    // reaches.
    side.Advance(30);
    side.Channel().Tick();
    side.AnswerRequest(request, NativeAnswer::Result(Json::object()));
    EXPECT_EQ(afterTick.Calls(), 1);
    EXPECT_EQ(afterTick.Code(), "native_request_timeout");
}

}  // namespace
}  // namespace Tessaforge
