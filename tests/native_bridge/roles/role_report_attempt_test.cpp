// Sending role reports: the request, the receipt check, the native error
// codes, the context guard around the send, one send in flight per attempt,
// and continuations that never run inside the native callback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/roles/RoleReportTesting.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/support/LiveCount.h"

namespace Tessaforge::Testing {
namespace {

using testing::ElementsAre;
using ContextChange = RoleReportTest::ContextChange;

// Names the pending request to answer or fail on the scripted side. It is the same text the
// request carries as its "operation" member.
constexpr const char* Key = "game_role_report";
// Outcomes are compared as one text: the error code, a slash and the status number, so a wrong
// status fails a test just as a wrong code does. A successful result reads "receipt".
constexpr const char* ResponseInvalid = "role_report_response_invalid/502";
constexpr const char* ContextChanged = "role_report_context_changed/409";
// Status 0 marks a failure that carries no HTTP status.
constexpr const char* TransportUnavailable = "role_report_transport_unavailable/0";

// Records what is sent instead of sending it; the test answers through the
// recorded callbacks. Safe to call from several threads.
class RecordingInvoke {
public:
    // Owns everything one send handed over. The two callbacks are the only way to complete that
    // send, so keeping or destroying a Call decides what becomes of the result.
    struct Call {
        std::string method;
        Json payload;
        NativeSuccess success;
        NativeFailure failure;
    };

    NativeAccountInvoke Invoke() {
        // The lambda captures the shared state and not the recorder itself, so every copy a
        // reporter keeps writes to the same list that the test reads, and a copy may outlive the
        // recorder.
        return [state = state_](std::string method, Json payload, NativeSuccess success, NativeFailure failure) {
            std::lock_guard lock(state->mutex);
            state->calls.push_back({std::move(method), std::move(payload), std::move(success), std::move(failure)});
        };
    }
    std::size_t Count() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls.size();
    }
    // The last call, which no longer counts as recorded: like a channel, the
    // recorder lets go of the callbacks once they are answered.
    Call Take() {
        // There must be a recorded call, because back() and pop_back() on an empty vector are
        // undefined.
        std::lock_guard lock(state_->mutex);
        // The call is moved out before its slot is removed, so the returned object holds the
        // callbacks and the list keeps none. They are destroyed by the caller after the lock is
        // released, so code that runs on their destruction can use the recorder without
        // deadlocking.
        Call call = std::move(state_->calls.back());
        state_->calls.pop_back();
        return call;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<Call> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Awaits the report's result the way the bridge does, noting when it resumed.
Platform::Tasks::Task<void> AwaitReport(ReceiptTask task, std::string* seen) {
    // The text is written only once the coroutine resumes, so an empty text means it is still
    // waiting. The pointer must stay valid until then, which is why tests declare the string
    // before the coroutine. Other exception types are not caught here.
    try {
        const Receipt receipt = co_await task;
        *seen = "receipt " + receipt.ReportId();
    } catch (const NativeTolvexRoleReportException& error) {
        *seen = Describe(error);
    }
}

TEST_F(RoleReportTest, SendsOneAccountRequestAndCompletesWithTheVerifiedReceipt) {
    auto attempt = Prepared();
    // The request goes out within this call, so it can be inspected below without running a frame.
    const ReceiptTask task = attempt->SendAsync();
    std::string seen;
    const auto waiting = AwaitReport(task, &seen);

    const NativeRequest& request = side_.Last();
    EXPECT_EQ(request.Method, "account.request");
    EXPECT_EQ(request.ProviderKey, "native_account_cn");
    std::vector<std::string> keys;
    for (const auto& [name, value] : request.Payload.items()) keys.push_back(name);
    // This order is not alphabetical, so the check also relies on Json keeping members in the
    // order they were inserted.
    EXPECT_THAT(keys, ElementsAre("operation", "body", "accessToken"));
    EXPECT_EQ(request.Payload["operation"], "game_role_report");
    EXPECT_EQ(request.Payload["accessToken"], NativeDocumentFactory::AccessToken());
    EXPECT_EQ(request.Payload["body"]["event_id"], attempt->EventId());

    // Status 201 counts as success just as 200 does; the receipt table below covers both and their
    // neighbours.
    ASSERT_TRUE(side_.Answer(Key, NativeAnswer::RoleReportReceipt(201)));
    // The result is set as soon as the answer arrives. Only the continuation waits for the next
    // frame, so the task is complete here while the awaiting code has not moved.
    ASSERT_EQ(Outcome(task), "receipt");
    // The awaiting code resumes on the main loop, not inside the native callback.
    EXPECT_EQ(seen, "");
    runtime_.RunFrame();
    EXPECT_EQ(seen, "receipt " + NativeDocumentFactory::ReportId);
    const Receipt& receipt = task.Result();
    EXPECT_EQ(receipt.EventId(), NativeDocumentFactory::EventId);
    EXPECT_EQ(receipt.ServerId(), NativeTestIds::Server);
    EXPECT_EQ(receipt.SessionGeneration(), 1);
}

TEST_F(RoleReportTest, FailuresAlsoResumeTheAwaitingCodeOnTheMainLoop) {
    // The attempt is a temporary that the caller drops at the end of this statement. The send
    // still completes, so a caller needs to keep only the task.
    const ReceiptTask task = Prepared()->SendAsync();
    std::string seen;
    const auto waiting = AwaitReport(task, &seen);
    ASSERT_TRUE(side_.Fail(Key, "account_http_429"));
    EXPECT_EQ(Outcome(task), "role_report_http_429/429");
    EXPECT_EQ(seen, "");
    runtime_.RunFrame();
    EXPECT_EQ(seen, "role_report_http_429/429");
}

class RoleReportReceipts : public RoleReportTest, public testing::WithParamInterface<EditCase> {};

TEST_P(RoleReportReceipts, AreCheckedMemberByMember) {
    const ReceiptTask task = Prepared()->SendAsync();
    // The reply is built from the body that was really sent, so its ids and generation match the
    // request and the single edit of each case is the only thing that can cause a refusal.
    const Json valid =
        NativeDocumentFactory::Reply(NativeDocumentFactory::RoleReportReceipt(side_.Last().Payload["body"]));
    // The edited reply is delivered as a success even when its status is 202 or a text, so it is
    // the receipt check that turns it into an error.
    ASSERT_TRUE(side_.Succeed(Key, GetParam().Edit.On(valid)));
    EXPECT_EQ(Outcome(task), GetParam().Code);
}

// Every malformed or mismatched receipt ends in the same code, whichever member is wrong.
EditCase Refused(JsonEdit edit) { return {std::move(edit), ResponseInvalid}; }

// Types are strict: 200.0 and "200" are not the status 200, and 1 is not true. Unknown members are
// refused at the reply, body and data levels. Renaming "accepted" keeps the number of members the
// same, so counting them would not be enough. The replaced event id is well formed and fails only
// because it is not the one sent; likewise generation 2 fails because the request carried 1.
INSTANTIATE_TEST_SUITE_P(
    Table, RoleReportReceipts,
    testing::Values(
        EditCase{Unchanged(), "receipt"}, EditCase{Set("/status", 201), "receipt"}, Refused(Set("/status", 202)),
        Refused(Set("/status", 204)), Refused(Set("/status", "200")), Refused(Set("/status", 200.0)),
        Refused(Remove("/status")), Refused(Set("/trace", 1)), Refused(Set("/body/trace", 1)),
        Refused(Set("/body/ok", false)), Refused(Set("/body/ok", "true")), Refused(Set("/body/data", Json::array())),
        Refused(Set("/body/data/trace", 1)), Refused(Remove("/body/data/fulfillment_authorized")),
        Refused(Rename("/body/data/accepted", "accepted_at")), Refused(Set("/body/data/scope", "game:role:proof")),
        Refused(Set("/body/data/schema_version", 2)), Refused(Set("/body/data/schema_version", "1")),
        Refused(Set("/body/data/report_id", "report-1")),
        Refused(Set("/body/data/event_id", "00000000-0000-4000-8000-000000000000")),
        Refused(Set("/body/data/server_id", NativeTestIds::Make(5))), Refused(Set("/body/data/session_generation", 2)),
        Refused(Set("/body/data/accepted", false)), Refused(Set("/body/data/accepted", 1)),
        Refused(Set("/body/data/ownership_checked", false)), Refused(Set("/body/data/telemetry_authoritative", true)),
        Refused(Set("/body/data/gameplay_authorized", true)), Refused(Set("/body/data/payment_authorized", true)),
        Refused(Set("/body/data/fulfillment_authorized", true)),
        Refused(Set("/body/data/payment_authorized", nullptr))),
    EditCaseName());

// The code is what the native side passes to the failure callback; the outcome is the code and
// status that the report's caller gets.
struct ErrorCase {
    std::string code;
    std::string outcome;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type for failures to print readable rows.
void PrintTo(const ErrorCase& row, std::ostream* out) { *out << row.code << " -> " << row.outcome; }

class NativeErrors : public RoleReportTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(NativeErrors, MapToRoleReportCodes) {
    // The recorder passes each code to the report unchanged. Through the channel some of these
    // codes would arrive already narrowed, and their rows could not be tested.
    RecordingInvoke invoke;
    const ReceiptTask task = Reporter(invoke.Invoke()).Prepare(Input())->SendAsync();
    ASSERT_EQ(invoke.Count(), 1u);
    invoke.Take().failure(GetParam().code);
    EXPECT_EQ(Outcome(task), GetParam().outcome);
}

// An HTTP code maps only when the prefix is followed by exactly three digits from 400 to 599:
// "account_http_429" becomes status 429, while 399 and 600 lie just outside. Two digits, four
// digits, a letter or a trailing line feed all fail the match. Whatever is not recognised, the
// empty code included, falls back to the transport failure.
INSTANTIATE_TEST_SUITE_P(Table, NativeErrors,
                         testing::Values(ErrorCase{"account_http_429", "role_report_http_429/429"},
                                         ErrorCase{"account_http_503", "role_report_http_503/503"},
                                         ErrorCase{"account_http_400", "role_report_http_400/400"},
                                         ErrorCase{"account_http_401", "role_report_http_401/401"},
                                         ErrorCase{"account_http_599", "role_report_http_599/599"},
                                         ErrorCase{"account_http_399", TransportUnavailable},
                                         ErrorCase{"account_http_600", TransportUnavailable},
                                         ErrorCase{"account_http_42", TransportUnavailable},
                                         ErrorCase{"account_http_4291", TransportUnavailable},
                                         ErrorCase{"account_http_4x9", TransportUnavailable},
                                         ErrorCase{"account_http_429\n", TransportUnavailable},
                                         ErrorCase{"game_role_report_fields_invalid", "role_report_fields_invalid/422"},
                                         ErrorCase{"game_role_report_response_invalid", ResponseInvalid},
                                         ErrorCase{"account_response_invalid", ResponseInvalid},
                                         ErrorCase{"native_request_timeout", TransportUnavailable},
                                         ErrorCase{"native_request_failed", TransportUnavailable},
                                         ErrorCase{"", TransportUnavailable}),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores. Two rows here differ only by a line feed and one code
                             // is empty, so the row index goes in along with the code.
                             return EditTestName({info.param.code, nullptr}, info.index);
                         });

// One attempt goes through every ending in turn, which also shows that each failure clears the
// send in flight: the next SendAsync starts a new request.
TEST_F(RoleReportTest, ChannelEndingsAreTransportFailures) {
    auto attempt = Prepared();
    ReceiptTask task = attempt->SendAsync();
    // Nobody answers this request; it ends only because time passes and the channel ticks.
    side_.Advance(30);
    side_.Channel().Tick();
    EXPECT_EQ(Outcome(task), TransportUnavailable);

    task = attempt->SendAsync();
    // Clearing the channel must complete the pending result with a failure, not leave its waiter
    // hanging.
    side_.Channel().Clear();
    EXPECT_EQ(Outcome(task), TransportUnavailable);

    // The channel narrows codes it does not pass on before the report sees them.
    task = attempt->SendAsync();
    // Given straight to the report, this same code maps to status 422, as the table above shows.
    ASSERT_TRUE(side_.Fail(Key, "game_role_report_fields_invalid"));
    EXPECT_EQ(Outcome(task), TransportUnavailable);

    side_.SetAvailable(false);
    // An unavailable native side is reported through the task. SendAsync itself does not throw, so
    // callers have one place to handle failures.
    task = attempt->SendAsync();
    EXPECT_EQ(Outcome(task), TransportUnavailable);
    side_.SetAvailable(true);
    task = attempt->SendAsync();
    ASSERT_TRUE(side_.Answer(Key, NativeAnswer::RoleReportReceipt()));
    EXPECT_EQ(Outcome(task), "receipt");
}

TEST_F(RoleReportTest, FailuresThrownBySendingFailTheResult) {
    // The invoke function throws before any callback exists to be answered. A role report
    // exception keeps its own code and status; the runtime_error below is turned into the
    // transport failure.
    const NativeAccountInvoke refusing = [](std::string, Json, NativeSuccess, NativeFailure) {
        throw NativeTolvexRoleReportException("role_report_http_503", 503);
    };
    EXPECT_EQ(Outcome(Reporter(refusing).Prepare(Input())->SendAsync()), "role_report_http_503/503");
    const NativeAccountInvoke broken = [](std::string, Json, NativeSuccess, NativeFailure) {
        throw std::runtime_error("no activity");
    };
    // The attempt is held in a variable because it must send twice.
    auto attempt = Reporter(broken).Prepare(Input());
    EXPECT_EQ(Outcome(attempt->SendAsync()), TransportUnavailable);
    // Nothing stays in flight after a failed send.
    EXPECT_EQ(Outcome(attempt->SendAsync()), TransportUnavailable);
}

TEST_F(RoleReportTest, CallsWhileASendIsInFlightShareItAndLaterCallsSendAgain) {
    auto attempt = Prepared();
    const ReceiptTask first = attempt->SendAsync();
    const ReceiptTask second = attempt->SendAsync();
    // Both calls return the same task, not two tasks with equal results, and only one request
    // reaches the native side.
    EXPECT_TRUE(first.SameAs(second));
    EXPECT_EQ(side_.Requests().size(), 1u);
    ASSERT_TRUE(side_.Answer(Key, NativeAnswer::RoleReportReceipt()));
    EXPECT_EQ(Outcome(second), "receipt");

    const ReceiptTask third = attempt->SendAsync();
    // The answer alone ends the sharing; no frame has run between it and this third call.
    EXPECT_FALSE(third.SameAs(first));
    ASSERT_EQ(side_.Requests().size(), 2u);
    // A repeated send carries exactly the same text, event id included, so the body is fixed at
    // preparation and not rebuilt for each send.
    EXPECT_EQ(CompactJson::Write(side_.Requests()[1].Payload), CompactJson::Write(side_.Requests()[0].Payload));
    ASSERT_TRUE(side_.Answer(Key, NativeAnswer::RoleReportReceipt()));
    EXPECT_EQ(third.Result().EventId(), first.Result().EventId());
}

// Holds the attempt while it awaits its send, as the bridge does, with a local that
// counts the frame alive.
Platform::Tasks::Task<void> AwaitHolding(std::shared_ptr<NativeTolvexRoleReportAttempt> attempt, int* live) {
    // This local lives in the coroutine frame, so the count drops only when the frame itself is
    // destroyed, whether or not the coroutine ever resumed.
    const TestSupport::LiveCount alive(live);
    (void)co_await attempt->SendAsync();
}

TEST_F(RoleReportTest, ASendTheChannelLetsGoUnansweredFreesWhoeverHoldsTheAttempt) {
    RecordingInvoke invoke;
    int live = 0;
    std::weak_ptr<NativeTolvexRoleReportAttempt> kept;
    {
        auto attempt = Reporter(invoke.Invoke()).Prepare(Input());
        kept = attempt;
        // Moving the attempt into the coroutine leaves the frame as its only owner in this test.
        // The weak pointer watches it without keeping it alive.
        Platform::Tasks::Scheduler::Forget(AwaitHolding(std::move(attempt), &live));
    }
    ASSERT_EQ(invoke.Count(), 1u);
    // The coroutine is suspended on the unanswered send, so its frame still exists.
    EXPECT_EQ(live, 1);
    (void)invoke.Take();  // the channel's callbacks go without an answer
    // Destroying the callbacks must release the waiting frame, and the frame releases the attempt.
    // If the attempt in turn owned its waiter, the two would keep each other alive and both checks
    // would fail.
    EXPECT_EQ(live, 0);
    EXPECT_TRUE(kept.expired());
}

TEST_F(RoleReportTest, ConcurrentCallsShareOneRequest) {
    RecordingInvoke invoke;
    // The functions given to this reporter return a captured copy or a constant, so eight threads
    // can call them at once without touching changing fixture state.
    const Json session = session_;
    const NativeTolvexRoleReporter reporter(
        docs_.Target(), invoke.Invoke(), [session] { return session; }, [] { return std::int64_t{0}; },
        [] { return NativeDocumentFactory::DefaultNow; });
    auto attempt = reporter.Prepare(Input());

    constexpr int Threads = 8;
    // Sized up front so that each thread writes only its own element and the vector never
    // reallocates while they run.
    std::vector<ReceiptTask> tasks(Threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        // The index is captured by value because the loop changes it while earlier threads are
        // running.
        threads.emplace_back([&, i] {
            ++ready;
            // Threads spin here until all eight have started, so that their SendAsync calls
            // overlap as much as possible.
            while (ready.load() < Threads) {
            }
            tasks[i] = attempt->SendAsync();
        });
    }
    // Joining first makes the tasks written by the threads visible to this one.
    for (auto& thread : threads) thread.join();
    // Nothing has been answered yet, so even a thread that arrives late finds the first send still
    // in flight. The count is exactly one however the threads interleave.
    EXPECT_EQ(invoke.Count(), 1u);
    for (const auto& task : tasks) EXPECT_TRUE(task.SameAs(tasks[0]));
    const RecordingInvoke::Call call = invoke.Take();
    call.success(NativeDocumentFactory::Reply(NativeDocumentFactory::RoleReportReceipt(call.payload["body"])));
    EXPECT_EQ(Outcome(tasks[0]), "receipt");
}

class ContextGuardAroundTheSend : public RoleReportTest, public testing::WithParamInterface<ContextChange> {};

TEST_P(ContextGuardAroundTheSend, RefusesAStaleReportBeforeSendingAndWhenTheAnswerArrives) {
    // Three attempts are prepared in the same valid context: one is sent only after the change,
    // the other two are in flight when it happens.
    auto before = Prepared();
    auto accepted = Prepared();
    auto refused = Prepared();
    const ReceiptTask acceptedTask = accepted->SendAsync();
    const ReceiptTask refusedTask = refused->SendAsync();
    ASSERT_EQ(side_.Requests().size(), 2u);

    GetParam().apply(*this);
    // The stale attempt is refused locally, as the unchanged request count below shows.
    EXPECT_EQ(Outcome(before->SendAsync()), ContextChanged);
    EXPECT_EQ(side_.Requests().size(), 2u);

    // The service accepted it, but the session it was made for is gone.
    ASSERT_TRUE(side_.Answer(Key, NativeAnswer::RoleReportReceipt()));
    EXPECT_EQ(Outcome(acceptedTask), ContextChanged);
    // Requests under one key are answered oldest first, so this one belongs to the second send.
    // Without the guard the code would map to status 503; the changed context takes precedence
    // over the error.
    ASSERT_TRUE(side_.Fail(Key, "account_http_503"));
    EXPECT_EQ(Outcome(refusedTask), ContextChanged);
}

// The guard test for preparation draws on the same list, so a change added there is checked both
// while preparing and around the send.
INSTANTIATE_TEST_SUITE_P(Table, ContextGuardAroundTheSend, testing::ValuesIn(RoleReportTest::ContextChanges()),
                         [](const testing::TestParamInfo<ContextChange>& info) {
                             return EditTestName({info.param.name, nullptr}, info.index);
                         });

}  // namespace
}  // namespace Tessaforge::Testing
