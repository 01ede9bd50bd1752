// The game-login gateway exchange against a local HTTPS gateway, on the
// engine's real main loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/gateway/NativeTolvexGameTransport.h"
#include "native_bridge/protocol/CompactJson.h"
#include "platform/engine/Runtime.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/LocalGateway.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"
#include "tests/support/LocalServer.h"
#include "tests/support/MainLoop.h"

namespace Tessaforge {

// An exchange whose body buffer the test keeps, to see what is left in it.
class NativeTolvexGameTransportTestAccess {
public:
    // Hands the caller's own body and disposed flag to Run, so a test can inspect the buffer after
    // the exchange has ended and can stop the exchange by setting the flag.
    static Platform::Tasks::Task<void> Exchange(const NativeTolvexGameTarget& target, std::string access,
                                                Platform::Json::Value ticket, std::int64_t expiry,
                                                NativeTolvexGameTransport::Success success,
                                                NativeTolvexGameTransport::Failure failure,
                                                std::shared_ptr<std::string> body,
                                                std::shared_ptr<std::atomic<bool>> disposed) {
        // The caller always counts as still interested here, so the ending depends only on the
        // request, the answer and the flag.
        return NativeTolvexGameTransport::Run(
            target, std::move(access), std::move(ticket), expiry, [] { return true; }, std::move(success),
            std::move(failure), std::move(body), std::move(disposed));
    }
};

namespace Testing {
namespace {

using Transport = NativeTolvexGameTransport;
using testing::ElementsAre;
using testing::Pair;

// The one code expected for every rejection below, whether the connection, the answer or the
// caller's own check caused it. A test that needs to know the cause has to keep everything else
// valid.
constexpr const char* Rejected = "native_game_exchange_rejected";

// A disposed exchange ends well within this: its transfer is aborted, not left to run
// into the time-out (the transfer runs on libcurl's own clock, which the manual clock
// cannot move).
constexpr std::chrono::milliseconds BeforeTheTimeOut{
    static_cast<int>(NativeTolvexGameTransport::TimeoutSeconds * 1000 / 3)};

// Whole seconds of the system clock, rounded down. Two calls a moment apart can differ by one,
// which matters when two document factories are built separately.
std::int64_t UtcNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the exchange reported through its callbacks.
struct Report {
    int successes = 0;
    int failures = 0;
    std::string code;
    Json data;

    // Demands exactly one callback. One success followed by one failure gives "callbacks: 1
    // successes, 1 failures", which matches no expected outcome, so a double report cannot pass as
    // an admission.
    std::string Outcome() const {
        if (successes + failures != 1) {
            return "callbacks: " + std::to_string(successes) + " successes, " + std::to_string(failures) + " failures";
        }
        return successes == 1 ? "admitted" : code;
    }
};

// Start launches an exchange and returns its task without running a frame; Exchange also runs the
// frames until it ends and returns the report.
class GameTransportTest : public ::testing::Test {
protected:
    // The callbacks keep a reference to the report, so it must live until the task has ended.
    Platform::Tasks::Task<void> Start(
        Report& report, Transport::StillCurrent stillCurrent = [] { return true; }) {
        return Start(report, docs_.Target(), docs_.TicketExpiry(), std::move(stillCurrent));
    }
    // Only the target and the expiry can be changed. The access token and the login ticket still
    // come from the fixture, even when the request goes to another server.
    Platform::Tasks::Task<void> Start(
        Report& report, const NativeTolvexGameTarget& target, std::int64_t expiry,
        Transport::StillCurrent stillCurrent = [] { return true; }) {
        return Transport::Exchange(
            target, NativeDocumentFactory::AccessToken(), docs_.LoginTicket(), expiry, std::move(stillCurrent),
            [&report](const Json& data) {
                ++report.successes;
                report.data = data;
            },
            [&report](const std::string& code) {
                ++report.failures;
                report.code = code;
            });
    }

    // Exchanges once against the gateway's current answer.
    Report Exchange(Transport::StillCurrent stillCurrent = [] { return true; }) {
        Report report;
        const auto task = Start(report, std::move(stillCurrent));
        // EXPECT and not ASSERT, because googletest's fatal assertions return void and this
        // function returns a report.
        EXPECT_TRUE(TestSupport::RunFramesUntilDone(runtime_, task));
        EXPECT_TRUE(task.IsCompletedSuccessfully());
        return report;
    }

    void Answer(std::string body, std::string contentType = "application/json", long status = 200,
                bool chunked = false) {
        gateway_.SetAnswer(
            {.Status = status, .ContentType = std::move(contentType), .Body = std::move(body), .Chunked = chunked});
    }

    std::string Admission() const { return CompactJson::Write(docs_.AdmissionAnswer()); }

    // The declaration order matters: docs_ is built from the gateway's target, so gateway_ has to
    // come before it, and members are destroyed in the reverse order.
    Platform::Engine::Runtime runtime_;
    LocalGateway gateway_;
    NativeDocumentFactory docs_{gateway_.Target(), UtcNow()};
};

TEST_F(GameTransportTest, PostsTheTicketToTheGatewayAndHandsOverTheAdmission) {
    Answer(Admission());
    const Report report = Exchange();
    ASSERT_EQ(report.Outcome(), "admitted");
    // The success callback receives only the "data" member, not the whole answer. Both sides are
    // compared as compact text.
    EXPECT_EQ(CompactJson::Write(report.data), CompactJson::Write(docs_.AdmissionAnswer()["data"]));

    const auto requests = gateway_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, "/common/v1/UnifiedSdkLogin");
    EXPECT_EQ(requests[0].Body, CompactJson::Write(docs_.LoginTicket()));
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].Header("Accept"), "application/json");
    EXPECT_EQ(requests[0].Header("Cache-Control"), "no-store");
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + NativeDocumentFactory::AccessToken());
}

TEST_F(GameTransportTest, TheRequestHasItsHeadersInOrderNoRedirectsATimeOutAndABound) {
    // Only builds the request; nothing is sent, so no frame is needed.
    const auto request =
        Transport::BuildRequest(docs_.Target(), NativeDocumentFactory::AccessToken(), docs_.LoginTicket());
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, gateway_.Origin() + "/common/v1/UnifiedSdkLogin");
    // ElementsAre fixes the order and also fails on an additional header.
    EXPECT_THAT(request.headers, ElementsAre(Pair("Content-Type", "application/json"),
                                             Pair("Accept", "application/json"), Pair("Cache-Control", "no-store"),
                                             Pair("Authorization", "Bearer " + NativeDocumentFactory::AccessToken())));
    EXPECT_EQ(request.body, CompactJson::Write(docs_.LoginTicket()));
    EXPECT_EQ(request.maxRedirects, 0);
    EXPECT_EQ(request.timeoutSeconds, 15);
    // This bound is what the table's rows of 16384 and 16385 bytes probe from both sides.
    EXPECT_EQ(request.maxResponseBytes, 16'384u);
    EXPECT_EQ(request.receiveBufferBytes, 1'024u);

    // A gateway given with a trailing slash is still addressed at its origin.
    const NativeTolvexGameTarget slashed = NativeDocumentFactory::DefaultTarget("cn", gateway_.Origin() + "/");
    // Only the URL matters here, so the token and the empty ticket are fillers. Plain
    // concatenation would have given a double slash before "common".
    EXPECT_EQ(Transport::BuildRequest(slashed, "t", Json::object()).url,
              gateway_.Origin() + "/common/v1/UnifiedSdkLogin");
}

TEST_F(GameTransportTest, PutsTheHeadersOnTheWireInOrderAndNeedsAContentTypeBack) {
    struct Case {
        std::string headers;
        std::string outcome;
    };
    // The rows differ only in the Content-Type line of the reply, so the second outcome is due to
    // its absence alone.
    for (const Case& row : {Case{"Content-Type: application/json\r\n", "admitted"}, Case{"", Rejected}}) {
        SCOPED_TRACE(row.outcome);
        TestSupport::RawHttpServer raw("", gateway_.Certificate("raw"));
        // The answer is made for the raw server's own address. The table further down shows that a
        // hall on another port is refused, so the fixture's documents would not fit here.
        const NativeDocumentFactory docs(NativeDocumentFactory::DefaultTarget("cn", raw.Url()), UtcNow());
        const std::string admission = CompactJson::Write(docs.AdmissionAnswer());
        // The length is taken from the text itself, so the reply is complete and its framing
        // cannot cause the rejection.
        raw.SetReply("HTTP/1.1 200 OK\r\n" + row.headers + "Content-Length: " + std::to_string(admission.size()) +
                     "\r\nConnection: close\r\n\r\n" + admission);
        Report report;
        const auto task = Start(report, docs.Target(), docs.TicketExpiry());
        ASSERT_TRUE(TestSupport::RunFramesUntilDone(runtime_, task));
        EXPECT_EQ(report.Outcome(), row.outcome);

        const std::vector<std::string> requests = raw.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string& sent = requests[0];
        // rfind with position 0 can match only at the start, so this is a prefix check on the
        // request line.
        EXPECT_EQ(sent.rfind("POST /common/v1/UnifiedSdkLogin HTTP/1.1\r\n", 0), 0u) << sent;
        // The four headers are searched as one block: another header between them, or a changed
        // order, makes the search fail.
        EXPECT_NE(sent.find("\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                            "Cache-Control: no-store\r\nAuthorization: Bearer " +
                            NativeDocumentFactory::AccessToken() + "\r\n"),
                  std::string::npos)
            << sent;
        // Start sends the fixture's ticket: its clock may stand a second apart from docs'.
        EXPECT_TRUE(sent.ends_with("\r\n\r\n" + CompactJson::Write(docs_.LoginTicket()))) << sent;
    }
}

// The answer is a function because rows are created before any fixture exists, while a valid
// admission depends on the address of the gateway that the fixture starts.
struct AnswerCase {
    std::string name;
    std::function<LocalGateway::Answer(const NativeDocumentFactory&)> answer;
    std::string outcome;
};
void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class GatewayAnswers : public GameTransportTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(GatewayAnswers, AreReadOnlyWhenEveryConditionHolds) {
    gateway_.SetAnswer(GetParam().answer(docs_));
    EXPECT_EQ(Exchange().Outcome(), GetParam().outcome);
    // Nothing is ever followed or retried.
    EXPECT_EQ(gateway_.Requests().size(), 1u);
}

// The body stays a valid admission, so a rejection can come only from the content type.
LocalGateway::Answer Typed(const NativeDocumentFactory& docs, std::string type) {
    return {.ContentType = std::move(type), .Body = CompactJson::Write(docs.AdmissionAnswer())};
}
// A valid admission under another status (and a Location header).
LocalGateway::Answer WithStatus(const NativeDocumentFactory& docs, long status, std::string location = "") {
    return {.Status = status, .Body = CompactJson::Write(docs.AdmissionAnswer()), .Location = std::move(location)};
}
// A chunked answer announces no length in advance, so the bound has to be enforced on the bytes as
// they arrive; otherwise the announced length could already give it away.
LocalGateway::Answer Sized(const NativeDocumentFactory& docs, std::size_t bytes, bool chunked) {
    return {.Body = docs.AdmissionAnswerText(bytes), .Chunked = chunked};
}
// Edits a copy of a valid answer, so a row breaks just the rule it names.
LocalGateway::Answer Edited(const NativeDocumentFactory& docs, const std::function<void(Json&)>& edit) {
    Json answer = docs.AdmissionAnswer();
    edit(answer);
    return {.Body = CompactJson::Write(answer)};
}

// The size rows come in pairs around the bound: 16384 bytes pass and 16385 fail, with and without
// chunks. The type rows show that letter case, surrounding spaces and parameters are ignored,
// while the type itself must match in full, so "application/jsonp" fails.
INSTANTIATE_TEST_SUITE_P(
    Table, GatewayAnswers,
    testing::Values(
        AnswerCase{"exactly 16384 bytes", [](auto& docs) { return Sized(docs, 16'384, false); }, "admitted"},
        AnswerCase{"16385 bytes", [](auto& docs) { return Sized(docs, 16'385, false); }, Rejected},
        AnswerCase{"exactly 16384 bytes in chunks", [](auto& docs) { return Sized(docs, 16'384, true); }, "admitted"},
        AnswerCase{"16385 bytes in chunks", [](auto& docs) { return Sized(docs, 16'385, true); }, Rejected},
        AnswerCase{"an endless answer", [](auto& docs) { return Sized(docs, 1'000'000, true); }, Rejected},
        AnswerCase{"charset parameter", [](auto& docs) { return Typed(docs, "application/json; charset=utf-8"); },
                   "admitted"},
        AnswerCase{"type in capitals", [](auto& docs) { return Typed(docs, "Application/JSON"); }, "admitted"},
        AnswerCase{"spaces around the type", [](auto& docs) { return Typed(docs, " application/json ;q=1"); },
                   "admitted"},
        AnswerCase{"text/json", [](auto& docs) { return Typed(docs, "text/json"); }, Rejected},
        AnswerCase{"application/jsonp", [](auto& docs) { return Typed(docs, "application/jsonp"); }, Rejected},
        AnswerCase{"an empty content type", [](auto& docs) { return Typed(docs, ""); }, Rejected},
        AnswerCase{"status 201", [](auto& docs) { return WithStatus(docs, 201); }, Rejected},
        AnswerCase{"status 500", [](auto& docs) { return WithStatus(docs, 500); }, Rejected},
        AnswerCase{"a redirect",
                   [](auto& docs) {
                       // The redirect leads back to this same gateway. Following it would add a
                       // second request, which the count of one in the test body would catch.
                       return WithStatus(docs, 302, docs.Target().GatewayOrigin() + "/common/v1/UnifiedSdkLogin");
                   },
                   Rejected},
        AnswerCase{"not UTF-8",
                   [](auto& docs) {
                       std::string body = CompactJson::Write(docs.AdmissionAnswer());
                       // Six bytes replace six, so the length is unchanged. The byte FF occurs
                       // nowhere in valid UTF-8, yet it sits inside a JSON string where the
                       // structure remains intact.
                       body.replace(body.find("Hall 1"), 6, "Hall \xFF");
                       return LocalGateway::Answer{.Body = body};
                   },
                   Rejected},
        AnswerCase{"not JSON", [](auto&) { return LocalGateway::Answer{.Body = "{\"code\":0,"}; }, Rejected},
        AnswerCase{
            "an admission rule broken",
            [](auto& docs) { return Edited(docs, [](Json& a) { a["data"]["tolvex_admission"]["role_id"] = "007"; }); },
            Rejected},
        AnswerCase{"a hall on another port",
                   [](auto& docs) {
                       // The scheme and the host stay plausible; the port is not the one the
                       // gateway listens on, and that is enough for a refusal.
                       return Edited(docs,
                                     [](Json& a) { a["data"]["slice"][0]["hallip"] = "wss://127.0.0.1:1/hall/1/ws"; });
                   },
                   Rejected}),
    [](const testing::TestParamInfo<AnswerCase>& info) {
        // The row names contain spaces and slashes, which googletest does not accept in test
        // names, so they have to be converted.
        return EditTestName({info.param.name, nullptr}, info.index);
    });

TEST_F(GameTransportTest, AnAdmissionThatOutlivesTheTicketIsRejected) {
    Answer(Admission());
    Report report;
    // The admission is valid for 60 seconds; this ticket for 30.
    const auto task = Start(report, docs_.Target(), docs_.Now() + 30);
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(runtime_, task));
    // The same answer is admitted with the fixture's usual expiry. Here its 60 seconds run past
    // the ticket's 30, and that alone rejects it.
    EXPECT_EQ(report.Outcome(), Rejected);
}

TEST_F(GameTransportTest, ACallerNoLongerInterestedGetsTheFailure) {
    Answer(Admission());
    int asked = 0;
    // The answer is valid, so the refusal comes from the predicate. The failure callback still
    // runs: losing interest is reported, unlike disposal.
    EXPECT_EQ(Exchange([&] {
                  ++asked;
                  return false;
              }).Outcome(),
              Rejected);
    EXPECT_EQ(asked, 1);
    // An exception from the predicate counts as a no. It does not fault the task, which Exchange
    // expects to complete successfully.
    EXPECT_EQ(Exchange([]() -> bool { throw std::runtime_error("gone"); }).Outcome(), Rejected);
    // Asked only once the answer passed the checks before it.
    Answer(Admission(), "text/json");
    // This predicate would answer yes and raise the count to 2. That the count stays at 1 shows it
    // was not consulted.
    EXPECT_EQ(Exchange([&] { return ++asked > 0; }).Outcome(), Rejected);
    EXPECT_EQ(asked, 1);
}

TEST_F(GameTransportTest, AGatewayThatCannotBeReachedIsRejected) {
    Report refused;
    // Nothing listens on this port, so the connection fails and there is no answer to judge.
    const auto unreachable =
        NativeDocumentFactory::DefaultTarget("cn", "https://127.0.0.1:" + std::to_string(TestSupport::UnusedPort()));
    const auto task = Start(refused, unreachable, docs_.TicketExpiry());
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(runtime_, task));
    EXPECT_EQ(refused.Outcome(), Rejected);
}

// Does without the fixture, whose gateway is a trusted one, and starts its own runtime and
// gateway.
TEST(GameTransportTrust, AGatewayWhoseCertificateIsNotTrustedIsRejected) {
    Platform::Engine::Runtime runtime;
    LocalGateway untrusted(LocalGateway::Trust::Untrusted);
    const NativeDocumentFactory docs(untrusted.Target(), UtcNow());
    // The answer would be admitted if it were ever read, so only the certificate can cause the
    // rejection.
    untrusted.SetAnswer({.Body = CompactJson::Write(docs.AdmissionAnswer())});
    std::string code;
    const auto task = NativeTolvexGameTransport::Exchange(
        docs.Target(), NativeDocumentFactory::AccessToken(), docs.LoginTicket(), docs.TicketExpiry(),
        [] { return true; }, [](const Json&) { ADD_FAILURE() << "admitted by an untrusted gateway"; },
        [&](const std::string& c) { code = c; });
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(runtime, task));
    EXPECT_EQ(code, Rejected);
    // The handshake failed before any request was read.
    EXPECT_TRUE(untrusted.Requests().empty());
}

TEST_F(GameTransportTest, AGatewayWhoseTrustedCertificateNamesAnotherHostIsRejectedBeforeAnyHttp) {
    // The certificate comes from the fixture's gateway, so its issuer is accepted; only the host
    // name in it does not match the address being called.
    TestSupport::RawHttpServer elsewhere("", gateway_.Certificate("elsewhere", "DNS:gateway.elsewhere.example"));
    const NativeDocumentFactory docs(NativeDocumentFactory::DefaultTarget("cn", elsewhere.Url()), UtcNow());
    // Without a length, the closing of the connection marks the end of the body. The reply is
    // otherwise a good admission, so a client that skipped the name check would be admitted.
    elsewhere.SetReply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
                       CompactJson::Write(docs.AdmissionAnswer()));
    Report report;
    const auto task = Start(report, docs.Target(), docs.TicketExpiry());
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(runtime_, task));
    EXPECT_EQ(report.Outcome(), Rejected);
    // The handshake ended before the client sent a byte of its request.
    for (const std::string& received : elsewhere.Requests()) EXPECT_EQ(received, "");
}

// Success and failure exclude each other even when the success callback throws: the admission has
// already been reported, so the error goes to the task instead.
TEST_F(GameTransportTest, AFailureOfTheSuccessCallbackFailsTheTaskAndNeverCallsFailure) {
    Answer(Admission());
    int failures = 0;
    const auto task = Transport::Exchange(
        docs_.Target(), NativeDocumentFactory::AccessToken(), docs_.LoginTicket(), docs_.TicketExpiry(),
        [] { return true; }, [](const Json&) { throw std::runtime_error("game code failed"); },
        [&](const std::string&) { ++failures; });
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(runtime_, task));
    ASSERT_TRUE(task.IsFaulted());
    // Reading the result rethrows the callback's own exception.
    EXPECT_THROW(task.Result(), std::runtime_error);
    EXPECT_EQ(failures, 0);
}

TEST_F(GameTransportTest, WhatCannotBeSentIsRejectedAfterOneTurnWithoutARequest) {
    Json unwritable = docs_.LoginTicket();
    // A byte that is not UTF-8 makes the ticket impossible to write as JSON, so there is no body
    // to send.
    unwritable["userId"] = "\xFF";
    const std::string token = NativeDocumentFactory::AccessToken();
    struct Case {
        const char* name;
        std::string access;
        Json ticket;
    };
    // A CR or LF in the token would end the Authorization header and let the rest pass as another
    // header. The NUL is appended as a one-character string, because a plain literal would stop at
    // it and add nothing.
    for (const Case& row : {Case{"a ticket that cannot be written", token, unwritable},
                            Case{"an access with CR", token + "\rX-Injected: 1", docs_.LoginTicket()},
                            Case{"an access with LF", token + "\nX-Injected: 1", docs_.LoginTicket()},
                            Case{"an access with NUL", token + std::string(1, '\0'), docs_.LoginTicket()},
                            Case{"an access with an escape", token + "\x1b[2J", docs_.LoginTicket()}}) {
        SCOPED_TRACE(row.name);
        int failures = 0;
        std::string code;
        const auto task = Transport::Exchange(
            docs_.Target(), row.access, row.ticket, docs_.TicketExpiry(), [] { return true; },
            [](const Json&) { ADD_FAILURE() << "admitted"; },
            [&](const std::string& c) {
                ++failures;
                code = c;
            });
        // Like a sent exchange, it ends only after one wait, on the main loop.
        EXPECT_FALSE(task.IsCompleted());
        EXPECT_EQ(failures, 0);
        // A single frame is enough to end it. A caller therefore gets its failure callback after
        // Exchange has returned, not from inside the call.
        runtime_.RunFrame();
        EXPECT_TRUE(task.IsCompletedSuccessfully());
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(code, Rejected);
    }
    // Checked once, after all the rows: none of them reached the gateway.
    EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(GameTransportTest, TheBodyIsAllZerosBeforeTheCallbacksAndAfterEveryEnding) {
    const std::string sent = CompactJson::Write(docs_.LoginTicket());
    // Also true for an empty string, which is why the size is checked separately below.
    const auto zeros = [](const std::string& body) {
        return std::all_of(body.begin(), body.end(), [](char c) { return c == '\0'; });
    };
    // Each callback looks at the body as it is called: the request is done by then.
    std::vector<std::string> calls;
    // The callbacks hold the body as well and record its state at the moment they run. Unless a
    // flag is passed in, each exchange gets a fresh one that nobody sets.
    const auto exchange =
        [&](const NativeTolvexGameTarget& target, const std::string& access, const std::shared_ptr<std::string>& body,
            std::shared_ptr<std::atomic<bool>> disposed = std::make_shared<std::atomic<bool>>(false)) {
            return NativeTolvexGameTransportTestAccess::Exchange(
                target, access, docs_.LoginTicket(), docs_.TicketExpiry(),
                [&calls, body, zeros](const Json&) { calls.push_back(zeros(*body) ? "admitted, zeros" : "admitted"); },
                [&calls, body, zeros](const std::string&) {
                    calls.push_back(zeros(*body) ? "rejected, zeros" : "rejected");
                },
                body, std::move(disposed));
        };
    const std::string token = NativeDocumentFactory::AccessToken();
    const auto unreachable =
        NativeDocumentFactory::DefaultTarget("cn", "https://127.0.0.1:" + std::to_string(TestSupport::UnusedPort()));

    struct Case {
        const char* name;
        std::function<void()> arrange;
        NativeTolvexGameTarget target;
        std::string access;
        bool built;  // whether a body was made at all
        const char* call;
    };
    // Covers the endings that report through a callback. The refused access token is turned down
    // before a body is made, so its buffer stays empty; the other three leave a buffer as long as
    // the ticket text.
    for (const Case& row :
         {Case{"completed", [&] { Answer(Admission()); }, docs_.Target(), token, true, "admitted, zeros"},
          Case{"rejected answer", [&] { Answer(Admission(), "text/json"); }, docs_.Target(), token, true,
               "rejected, zeros"},
          Case{"failed transfer", [] {}, unreachable, token, true, "rejected, zeros"},
          Case{"refused access", [] {}, docs_.Target(), token + "\r\nX: 1", false, "rejected, zeros"}}) {
        SCOPED_TRACE(row.name);
        row.arrange();
        calls.clear();
        auto body = std::make_shared<std::string>();
        const auto task = exchange(row.target, row.access, body);
        ASSERT_TRUE(TestSupport::RunFramesUntilDone(runtime_, task));
        EXPECT_EQ(calls, std::vector<std::string>{row.call});
        // The length must survive: the bytes are overwritten in place. Merely clearing the string
        // would give size 0 and could leave the ticket's text in memory.
        EXPECT_EQ(body->size(), row.built ? sent.size() : 0u);
        EXPECT_TRUE(zeros(*body));
    }

    // Disposed while the request waits for its answer.
    Answer(Admission());
    // Held before the exchange starts, so the answer cannot arrive before the flag is set.
    gateway_.Hold();
    auto body = std::make_shared<std::string>();
    auto disposed = std::make_shared<std::atomic<bool>>(false);
    const auto task = exchange(docs_.Target(), token, body, disposed);
    ASSERT_TRUE(gateway_.WaitForRequest());
    // Proves that the buffer really carried the ticket, so the zeros found later come from wiping
    // and not from a buffer that was never filled.
    EXPECT_EQ(*body, sent);  // the very body on the wire
    calls.clear();
    disposed->store(true);
    // The gateway is still holding its answer, so only the flag can end the task this early.
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(runtime_, task, BeforeTheTimeOut));
    // Disposal is silent: neither callback runs, yet the body is wiped all the same.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(body->size(), sent.size());
    EXPECT_TRUE(zeros(*body));
    gateway_.Release();
}

// The error is thrown by the call itself and not stored in the task. The returned task is
// discarded, so a stored error would go unnoticed and EXPECT_THROW would fail.
TEST_F(GameTransportTest, MissingFunctionsAreRefusedAtOnce) {
    const auto exchange = [&](Transport::StillCurrent still, Transport::Success success, Transport::Failure failure) {
        (void)Transport::Exchange(docs_.Target(), "t", docs_.LoginTicket(), 0, std::move(still), std::move(success),
                                  std::move(failure));
    };
    const auto still = [] { return true; };
    const auto success = [](const Json&) {};
    const auto failure = [](const std::string&) {};
    // Each call leaves out just one of the three functions, so each check is exercised on its own.
    EXPECT_THROW(exchange(nullptr, success, failure), ArgumentNullError);
    EXPECT_THROW(exchange(still, nullptr, failure), ArgumentNullError);
    EXPECT_THROW(exchange(still, success, nullptr), ArgumentNullError);
    EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(GameTransportTest, AnExchangeNobodyKeepsRunsToItsEnd) {
    Answer(Admission());
    // Holding the answer makes sure that the task has been dropped before the exchange can finish.
    gateway_.Hold();
    auto report = std::make_shared<Report>();
    Start(*report);  // the routine is let go at once
    ASSERT_TRUE(gateway_.WaitForRequest());
    gateway_.Release();
    // There is no task left to ask, so the end is seen through the report alone.
    ASSERT_TRUE(TestSupport::RunFramesUntil(runtime_, [&] { return report->successes + report->failures > 0; }));
    EXPECT_EQ(report->Outcome(), "admitted");
}

TEST_F(GameTransportTest, DisposingTheExchangeBeforeTheAnswerAbortsItWithoutACallback) {
    Answer(Admission());
    gateway_.Hold();
    // Shared with both callbacks, so its use count later tells whether either of them is still
    // alive.
    auto calls = std::make_shared<int>(0);
    {
        const auto routine = Transport::Exchange(
            docs_.Target(), NativeDocumentFactory::AccessToken(), docs_.LoginTicket(), docs_.TicketExpiry(),
            [] { return true; }, [calls](const Json&) { ++*calls; }, [calls](const std::string&) { ++*calls; });
        ASSERT_TRUE(gateway_.WaitForRequest());
        routine.Dispose();
        // At once: left to itself, the held request would end only at the time-out.
        ASSERT_TRUE(TestSupport::RunFramesUntilDone(runtime_, routine, BeforeTheTimeOut));
        // A disposed exchange ends as a normal completion, neither faulted nor left pending.
        EXPECT_TRUE(routine.IsCompletedSuccessfully());
        routine.Dispose();  // afterwards: nothing
    }
    // Neither callback ran, and both went with the ended routine.
    EXPECT_EQ(*calls, 0);
    // Only the test's own copy is left. A higher count would mean that the ended routine still
    // kept a callback, together with whatever it captured.
    EXPECT_EQ(calls.use_count(), 1);
    // Has to come before the next exchange, which needs the gateway to answer again.
    gateway_.Release();

    // A later exchange runs as usual.
    Report later;
    const auto next = Start(later);
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(runtime_, next));
    EXPECT_EQ(later.Outcome(), "admitted");
    // More frames have run and the held answer has been let go by now, and still the disposed
    // exchange has not called back.
    EXPECT_EQ(*calls, 0);
}

}  // namespace
}  // namespace Testing
}  // namespace Tessaforge
