#pragma once
// One checkout against the scripted native side, and the rows the checkout's tables are
// made of: a step, an edit of its reply or its data, and the code the checkout ends with.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "native_bridge/payment/NativeCnPayment.h"
#include "tests/native_bridge/payment/PaymentRig.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"

namespace Tessaforge::Testing {

using F = NativeDocumentFactory;

inline constexpr std::int64_t Now = F::DefaultNow;
inline constexpr const char* GrantInvalid = "payment_grant_invalid";
inline constexpr const char* ContextInvalid = "payment_context_invalid";
inline constexpr const char* AuthorizationInvalid = "payment_authorization_invalid";
inline constexpr const char* ResultInvalid = "payment_client_result_invalid";
inline constexpr const char* FieldsInvalid = "payment_fields_invalid";

// The three operations of a checkout, in order, and the keys the scripted
// native side files them under.
enum Step { Grants = 0, Authorize = 1, Checkout = 2 };
inline constexpr std::array<const char*, 3> StepKeys = {"authorization_grants", "authorize", "merchant_checkout"};

// One checkout against the scripted native side: the three replies are
// queued before it starts and delivered as the requests arrive.
struct CheckoutRun {
    explicit CheckoutRun(std::string market = "cn", std::string environment = "production")
        : rig(market, environment),
          replies{F::Reply(rig.factory.AuthorizationGrants(NativeTestIds::Order, 600, environment)),
                  F::Reply(rig.factory.CheckoutAuthorization(NativeTestIds::Order, environment)),
                  F::Reply(F::WalletOutcome())} {}

    Json& Data(Step step) { return replies[step]["body"]["data"]; }

    NativeCnPayment::Task<Json> Run() {
        for (int step = Grants; step <= Checkout; ++step) rig.side.QueueResult(StepKeys[step], replies[step]);
        auto task = rig.payment->CheckoutAndLaunchAsync(order, amount, provider, method);
        rig.side.DeliverAll();
        return task;
    }

    PaymentRig rig;
    std::array<Json, 3> replies;
    std::string order = NativeTestIds::Order;
    std::int64_t amount = 600;
    std::string provider = "alipay";
    std::optional<std::string> method;
};

struct StepCase {
    Step At;
    JsonEdit Edit;
    std::string Code;
};

inline void PrintTo(const StepCase& row, std::ostream* out) {
    *out << StepKeys[row.At] << ": " << row.Edit.Name << " -> " << (row.Code.empty() ? "passes" : row.Code);
}

inline std::string StepCaseName(const testing::TestParamInfo<StepCase>& info) {
    return std::string(StepKeys[info.param.At]) + "_" + EditTestName(info.param.Edit, info.index);
}

// Runs the checkout with one reply or one reply's data edited, and checks
// that it ends with the code right after that step's answer.
inline void ExpectStepOutcome(const StepCase& row, bool wholeReply) {
    CheckoutRun run;
    Json& document = wholeReply ? run.replies[row.At] : run.Data(row.At);
    document = row.Edit.On(document);
    auto task = run.Run();
    EXPECT_EQ(TaskCode(task), row.Code);
    EXPECT_EQ(run.rig.side.Requests().size(), row.Code.empty() ? 3u : static_cast<std::size_t>(row.At) + 1);
    EXPECT_FALSE(run.rig.payment->Busy());
}

}  // namespace Tessaforge::Testing
