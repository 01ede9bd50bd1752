// Outside input against role reports: the first byte chooses what the rest
// is.
//   0: a role name and a server name (split at the first 0xFF byte) from the
//      game code, prepared into a report;
//   1: the receipt reply the native side answers a report with (JSON text);
//   2: the error code the native side ends a report with.
//
// Findings: a crash or sanitizer report, a refusal that is not the one code
// of its step, a body over its bound, a receipt that does not name the
// report, a result that is left pending or has an unknown code.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native_bridge/protocol/NativeTolvexBuildSettings.h"
#include "native_bridge/roles/NativeTolvexRoleReporter.h"

namespace {

using namespace Tessaforge;
using Json = Platform::Json::Value;

constexpr std::int64_t Now = 1'900'000'000;
constexpr std::string_view EventId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

const NativeTolvexGameTarget& Target() {
    static const NativeTolvexGameTarget target("01hq3v8k2m4n6p9r1s3t5w7x9a", "01hq3v8k2m4n6p9r1s3t5w7x9b",
                                               "01hq3v8k2m4n6p9r1s3t5w7x9c", 1, "https://gateway.tolvex.test");
    return target;
}

Json Session() {
    Json session = Json::object();
    session["id"] = "02jr4w9m3n5p7q0s2t4v6x8y0d";
    session["application_id"] = Target().ApplicationId();
    session["distribution_id"] = Target().DistributionId();
    session["market"] = "cn";
    session["status"] = "open";
    session["player_account_id"] = "03ks5x0n4p6q8r1t3v5w7y9z1e";
    session["generation"] = 3;
    Json account = Json::object();
    account["scope"] = "account:session";
    account["token_type"] = "Bearer";
    account["gameplay_authorized"] = false;
    account["access_token"] = std::string(NativeTolvexBuildSettings::AccessTokenPrefix) + std::string(43, 'A');
    account["access_expires_at"] = "2999-01-01T00:00:00Z";
    account["session"] = std::move(session);
    return account;
}

struct Sent {
    NativeSuccess success;
    NativeFailure failure;
};

NativeTolvexRoleReporter Reporter(const std::shared_ptr<Sent>& sent) {
    return NativeTolvexRoleReporter(
        Target(),
        [sent](std::string, Json, NativeSuccess success, NativeFailure failure) {
            sent->success = std::move(success);
            sent->failure = std::move(failure);
        },
        [] { return Session(); }, [] { return std::int64_t{0}; }, [] { return Now; });
}

// "" for a receipt, else the failure's code and status.
std::string Outcome(const Platform::Tasks::Task<NativeTolvexRoleReportReceipt>& task) {
    Check(task.IsCompleted(), "a report left pending after its answer");
    try {
        const NativeTolvexRoleReportReceipt& receipt = task.Result();
        Check(receipt.EventId() == EventId && receipt.ServerId() == Target().ServerId() &&
                  receipt.SessionGeneration() == 3,
              "a receipt for another report");
        return "";
    } catch (const NativeTolvexRoleReportException& error) {
        return std::string(error.Code()) + "/" + std::to_string(error.Status());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto sent = std::make_shared<Sent>();
    const NativeTolvexRoleReporter reporter = Reporter(sent);

    switch (data[0] % 3) {
        case 0: {
            const std::size_t split = input.find('\xFF');
            const std::string roleName(input.substr(0, split));
            const std::optional<std::string> serverName =
                split == std::string_view::npos ? std::nullopt : std::optional<std::string>(input.substr(split + 1));
            try {
                auto attempt = reporter.Prepare(NativeTolvexRoleReportInput(std::string(EventId), "login", "1",
                                                                            roleName, std::nullopt, serverName));
                const auto task = attempt->SendAsync();
                Check(!task.IsCompleted() && sent->success != nullptr, "a prepared report was not sent");
            } catch (const NativeTolvexRoleReportException& error) {
                Check(error.Code() == "role_report_fields_invalid" && error.Status() == 0,
                      "a label refused with another code");
            }
            break;
        }
        case 1: {
            Json reply;
            try {
                reply = Platform::Json::Parse(input);
            } catch (const Platform::Json::ParseError&) {
                return 0;
            }
            auto attempt = reporter.Prepare(NativeTolvexRoleReportInput(std::string(EventId), "login", "1",
                                                                        std::nullopt, std::nullopt, std::nullopt));
            const auto task = attempt->SendAsync();
            sent->success(reply);
            const std::string outcome = Outcome(task);
            Check(outcome.empty() || outcome == "role_report_response_invalid/502",
                  "a receipt refused with another code");
            break;
        }
        default: {
            auto attempt = reporter.Prepare(NativeTolvexRoleReportInput(std::string(EventId), "login", "1",
                                                                        std::nullopt, std::nullopt, std::nullopt));
            const auto task = attempt->SendAsync();
            sent->failure(std::string(input));
            const std::string outcome = Outcome(task);
            const bool http = outcome.rfind("role_report_http_", 0) == 0 && outcome.size() == 24 &&
                              outcome.substr(17, 3) == outcome.substr(21, 3);
            Check(http || outcome == "role_report_fields_invalid/422" ||
                      outcome == "role_report_response_invalid/502" || outcome == "role_report_transport_unavailable/0",
                  "an unknown outcome of a native error");
            break;
        }
    }
    // The callbacks hold the attempt; let go of them as the channel would.
    sent->success = nullptr;
    sent->failure = nullptr;
    return 0;
}
