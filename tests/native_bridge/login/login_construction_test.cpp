#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/login/NativeTolvexTcpLogin.h"
#include "native_bridge/protocol/InvalidOperationError.h"
#include "tests/native_bridge/support/NativeLoginHarness.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using Login = NativeTolvexTcpLogin;

// What building a login threw: "" when nothing.
std::string BuildError(const std::function<void()>& build) {
    try {
        build();
        return "";
    } catch (const ArgumentError& error) {
        return error.what();
    }
}

struct Parts {
    std::optional<NativeTolvexGameTarget> Target = NativeDocumentFactory::DefaultTarget("cn");
    NativeAccountInvoke Invoke = [](std::string, Json, NativeSuccess, NativeFailure) {};
    Login::NowFunction Now = [] { return std::int64_t{0}; };
    Login::ElapsedFunction Elapsed = [] { return 0.0; };
};

TEST(LoginConstruction, RefusesMissingPartsAndMarketMismatches) {
    const auto global = NativeDocumentFactory::DefaultTarget("global");
    struct Row {
        const char* Name;
        std::function<void()> Build;
        std::string Error;
    };
    const Row rows[] = {
        {"complete cn",
         [] {
             Parts p;
             Login(p.Target, p.Invoke, p.Now, p.Elapsed, true, true, false, true);
         },
         ""},
        {"no target",
         [] {
             Parts p;
             Login(std::nullopt, p.Invoke, p.Now, p.Elapsed, true, false);
         },
         "native_tcp_host_required"},
        {"no invoke",
         [] {
             Parts p;
             Login(p.Target, nullptr, p.Now, p.Elapsed, true, false);
         },
         "native_tcp_host_required"},
        {"no now",
         [] {
             Parts p;
             Login(p.Target, p.Invoke, nullptr, p.Elapsed, true, false);
         },
         "native_tcp_host_required"},
        {"no elapsed",
         [] {
             Parts p;
             Login(p.Target, p.Invoke, p.Now, nullptr, true, false);
         },
         "native_tcp_host_required"},
        // A missing part is reported before a market mismatch.
        {"no elapsed, cn creation on global",
         [&] {
             Parts p;
             Login(global, p.Invoke, p.Now, nullptr, true, true);
         },
         "native_tcp_host_required"},
        {"cn creation on global",
         [&] {
             Parts p;
             Login(global, p.Invoke, p.Now, p.Elapsed, true, true);
         },
         "cn_creation_forbidden_in_global"},
        {"combined road on global",
         [&] {
             Parts p;
             Login(global, p.Invoke, p.Now, p.Elapsed, true, false, true, true);
         },
         "cn_creation_forbidden_in_global"},
        {"plain global",
         [&] {
             Parts p;
             Login(global, p.Invoke, p.Now, p.Elapsed, false, false, false, false);
         },
         ""},
        {"new accounts on global",
         [&] {
             Parts p;
             Login::ForGlobalNewAccounts(global, p.Invoke, p.Now, p.Elapsed, true, true);
         },
         ""},
        {"new accounts on cn",
         [] {
             Parts p;
             Login::ForGlobalNewAccounts(p.Target, p.Invoke, p.Now, p.Elapsed, true, true);
         },
         "global_creation_requires_global_target"},
        {"new accounts without target",
         [] {
             Parts p;
             Login::ForGlobalNewAccounts(std::nullopt, p.Invoke, p.Now, p.Elapsed, true, true);
         },
         "native_tcp_host_required"},
    };
    for (const auto& row : rows) EXPECT_EQ(BuildError(row.Build), row.Error) << row.Name;
}

TEST(LoginConstruction, StartsIdleWithoutSessionOrEntry) {
    NativeLoginHarness h;
    EXPECT_FALSE(h.Login->Initialized());
    EXPECT_EQ(h.Login->Realm(), h.Documents.Target().ServerNumber());
    EXPECT_EQ(h.Login->OriginalAccount(), "");
    EXPECT_FALSE(h.Login->CanRetryDirectGameEntry());
    EXPECT_FALSE(h.Login->CurrentEntry());
    EXPECT_EQ(h.Login->AccountSessionRemainingSeconds(), 0);
    EXPECT_THROW(h.Login->AccountSessionSnapshot(), InvalidOperationError);
    EXPECT_TRUE(h.Side.Requests().empty());
}

TEST(LoginConstruction, RealmIsTheTargetsServerNumber) {
    Parts p;
    const Login login(NativeDocumentFactory::DefaultTarget("cn", NativeDocumentFactory::DefaultGateway, 32767),
                      p.Invoke, p.Now, p.Elapsed, true, false);
    EXPECT_EQ(login.Realm(), 32767);
}

// The combined road exists only together with CN role creation: asked for
// without it, the login behaves as one without the road (no early
// authentication notice, and a transient failure does not keep the session).
TEST(LoginConstruction, CombinedRoadNeedsCnCreation) {
    NativeLoginSettings settings = NativeLoginSettings::Bridge(false);
    NativeLoginHarness h(settings);
    auto outcome = h.LoginToConsentStatus();
    EXPECT_EQ(h.Authentications(), 0);
    h.Side.Fail("consent_status", "account_network_unavailable");
    EXPECT_EQ(outcome.Code(), "account_network_unavailable");
    EXPECT_EQ(h.Sent("logout"), 1u);
}

TEST(LoginEvents, HandlersCanBeRemovedAndAFailingHandlerIsSkipped) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    int later = 0;
    const auto removed = h.Login->AccountSessionChanged.Add([&] { ADD_FAILURE() << "removed handler ran"; });
    h.Login->AccountSessionChanged.Add([] { throw std::runtime_error("listener fault"); });
    h.Login->AccountSessionChanged.Add([&] { ++later; });
    h.Login->AccountSessionChanged.Remove(removed);
    EXPECT_EQ(h.Login->AccountSessionChanged.Add(nullptr), 0u);

    auto outcome = h.LoginToConsentStatus();
    EXPECT_EQ(later, 1);
    EXPECT_EQ(h.SessionChanges(), 1);
    EXPECT_FALSE(outcome.Done());
}

}  // namespace
}  // namespace Tessaforge
