#pragma once

// What the role-report tests share: a reporter over a scripted native side,
// an account session the test can change under it, the engine's main loop
// (results complete with asynchronous continuations) and outcomes as text.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_bridge/roles/NativeTolvexRoleReporter.h"
#include "platform/engine/Runtime.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"
#include "tests/native_bridge/support/ScriptedNativeSide.h"

namespace Tessaforge::Testing {

using Receipt = NativeTolvexRoleReportReceipt;
using ReceiptTask = Platform::Tasks::Task<NativeTolvexRoleReportReceipt>;

// "code/status" of a role-report error, "" for none.
inline std::string Describe(const NativeTolvexRoleReportException& error) {
    return std::string(error.Code()) + "/" + std::to_string(error.Status());
}

// How a call that may refuse ended: "" when it returned, else "code/status".
template <typename Call>
std::string Refusal(Call&& call) {
    try {
        std::forward<Call>(call)();
        return "";
    } catch (const NativeTolvexRoleReportException& error) {
        return Describe(error);
    } catch (const std::exception& error) {
        return std::string("unexpected: ") + error.what();
    }
}

// "pending", "receipt" or "code/status".
inline std::string Outcome(const ReceiptTask& task) {
    if (!task.IsCompleted()) return "pending";
    try {
        task.Result();
        return "receipt";
    } catch (const NativeTolvexRoleReportException& error) {
        return Describe(error);
    } catch (const std::exception& error) {
        return std::string("unexpected: ") + error.what();
    }
}

class RoleReportTest : public ::testing::Test {
protected:
    RoleReportTest()
        : runtime_(Platform::Engine::RuntimeOptions{.clock = std::make_shared<Platform::Engine::ManualClock>()}),
          session_(docs_.Session()) {}

public:
    // Something that changes what a prepared report is bound to.
    struct ContextChange {
        std::string name;
        std::function<void(RoleReportTest&)> apply;
        friend void PrintTo(const ContextChange& row, std::ostream* out) { *out << row.name; }
    };
    static std::vector<ContextChange> ContextChanges() {
        return {
            {"refreshed", [](RoleReportTest& test) { test.RefreshSession(); }},
            {"new access token",
             [](RoleReportTest& test) { test.session_["access_token"] = NativeDocumentFactory::AccessToken("other"); }},
            {"other session", [](RoleReportTest& test) { test.session_["session"]["id"] = NativeTestIds::Make(9); }},
            {"other player",
             [](RoleReportTest& test) { test.session_["session"]["player_account_id"] = NativeTestIds::Make(8); }},
            {"host generation", [](RoleReportTest& test) { ++test.hostGeneration_; }},
            {"session gone", [](RoleReportTest& test) { test.sessionFails_ = true; }},
            {"session expired",
             [](RoleReportTest& test) { test.docs_.SetNow(NativeDocumentFactory::DefaultNow + 3600); }},
        };
    }

    static NativeTolvexRoleReportInput Input(std::string eventId = std::string(NativeDocumentFactory::EventId),
                                             std::string type = "level_up", std::string roleId = "100001",
                                             std::optional<std::string> roleName = std::string("R\xC3\xA9gis"),
                                             std::optional<std::int32_t> level = 12,
                                             std::optional<std::string> serverName = std::string("S1")) {
        return NativeTolvexRoleReportInput(std::move(eventId), std::move(type), std::move(roleId), std::move(roleName),
                                           level, std::move(serverName));
    }

protected:
    // Sends through the scripted native side unless given another invoke.
    NativeTolvexRoleReporter Reporter(NativeAccountInvoke invoke = nullptr) {
        return NativeTolvexRoleReporter(
            docs_.Target(), invoke ? std::move(invoke) : side_.AccountInvoke(),
            [this] {
                ++sessionReads_;
                if (sessionFails_) throw std::runtime_error("no account session");
                return session_;
            },
            [this] { return hostGeneration_; }, [this] { return docs_.Now(); });
    }

    std::shared_ptr<NativeTolvexRoleReportAttempt> Prepared() { return Reporter().Prepare(Input()); }

    // The account session after a refresh: one generation on, a new token.
    void RefreshSession() { session_ = docs_.Session(2, "refreshed"); }

    Platform::Engine::Runtime runtime_;
    NativeDocumentFactory docs_;
    ScriptedNativeSide side_;
    Json session_;
    bool sessionFails_ = false;
    int sessionReads_ = 0;
    std::int64_t hostGeneration_ = 0;
};

}  // namespace Tessaforge::Testing
