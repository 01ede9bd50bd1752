#include "tools/login_gateway/LoginGateway.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>

#include "native_bridge/protocol/NativeTolvexBuildSettings.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "platform/device/DesktopSdkSupport.h"
#include "platform/device/TicketRegistry.h"
#include "platform/json/Json.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestCa.h"
#include "tools/login_gateway/GatewayRoutes.h"
#include "tools/login_gateway/GatewayTls.h"

namespace {

using namespace Tools::LoginGateway;
namespace Device = Platform::Device;
using Json = Platform::Json::Value;
using Protocol = Tessaforge::NativeTolvexGameProtocol;

// Under an OpenSSL configuration that allows TLS 1.0, as a permissive machine's would,
// what refuses an old protocol version is the gateway's own setting.
const bool kPermissiveOpenSsl = TestSupport::RunTestsUnderPermissiveOpenSsl();

constexpr const char* kApplication = "01jz8q4m7r2t5v9w3x6y0b4c8d";
constexpr const char* kDistribution = "01jz8q4m7r2t5v9w3x6y0b4c8e";
constexpr const char* kServer = "01jz8q4m7r2t5v9w3x6y0b4c8f";
constexpr const char* kUser = "tolvex_c_02jr4w9m3n5p7q0s2t4v6x8y0d";
constexpr const char* kAccess = "tlxat_0123456789012345678901234567890123456789abc";

// A gateway on https://127.0.0.1:8443 and a registry in which the account SDK entered one
// ticket, issued a second after the gateway started.
struct GatewayRig {
    GatewayRig() {
        issued.ticketSha256 = Device::TicketDigest(kServer, kUser, loginTime, sign);
        issued.accessSha256 = Device::Detail::Sha256Hex(kAccess);
        issued.applicationId = kApplication;
        issued.distributionId = kDistribution;
        issued.serverId = kServer;
        issued.serverNumber = 1;
        issued.userId = kUser;
        issued.roleId = "482913";
        issued.issuedAtMilliseconds = nowMs + 1000;
        issued.expiresAt = loginTime + 121;
        nowMs += 2000;
        Device::AddIssuedTicket(registry, issued, nowMs / 1000);
    }

    std::string Ticket(std::string_view loginSign) const {
        return Json{{"server_id", kServer}, {"userId", kUser}, {"login_time", loginTime}, {"login_sign", loginSign}}
            .dump();
    }
    GatewayAnswer Exchange(const std::string& body, const std::string& bearer = std::string("Bearer ") + kAccess,
                           const std::string& type = "application/json") {
        return gateway.Exchange(bearer, type, body);
    }

    TestSupport::TempDir dir;
    std::filesystem::path registry = dir.path() / "issued-tickets.json";
    std::int64_t nowMs = 1'800'000'000'000;
    std::int64_t loginTime = nowMs / 1000;
    std::string sign = "0123456789ABCDEF0123456789ABCD";
    LoginGateway gateway{{.registry = registry,
                          .host = "127.0.0.1",
                          .port = 8443,
                          .userTokenPrefix = std::string(Tessaforge::NativeTolvexBuildSettings::GatewayUserTokenPrefix),
                          .utcNowMilliseconds = [this] { return nowMs; }}};
    Device::IssuedTicket issued;
};

TEST(LoginGateway, AdmitsAnIssuedTicketOnceInTheFormTheBridgeReads) {
    GatewayRig rig;
    const auto admitted =
        rig.Exchange(rig.Ticket(rig.sign), std::string("Bearer ") + kAccess, "Application/JSON; charset=utf-8");
    ASSERT_EQ(admitted.status, 200) << admitted.body;
    const Tessaforge::NativeTolvexGameTarget target(kApplication, kDistribution, kServer, 1, "https://127.0.0.1:8443");
    const Json data = Protocol::Admission(admitted.body, target, rig.issued.expiresAt, rig.nowMs / 1000);
    EXPECT_EQ(data["tolvex_admission"]["role_id"], "482913");
    EXPECT_EQ(data["slice"][0]["hallip"], "wss://127.0.0.1:8443/hall/1/ws");
    EXPECT_EQ(admitted.note.find(kAccess), std::string::npos);

    EXPECT_EQ(rig.Exchange(rig.Ticket(rig.sign)).status, 409) << "a ticket is admitted once";
}

TEST(LoginGateway, RefusesWhatTheAccountSdkDidNotIssueForThatSession) {
    const std::vector<std::tuple<const char*, std::function<GatewayAnswer(GatewayRig&)>, int, const char*>> cases{
        {"no bearer", [](GatewayRig& r) { return r.Exchange(r.Ticket(r.sign), ""); }, 401, "bearer_required"},
        {"another session's bearer",
         [](GatewayRig& r) { return r.Exchange(r.Ticket(r.sign), "Bearer tlxat_someone-else"); }, 403,
         "ticket_session_mismatch"},
        {"not JSON",
         [](GatewayRig& r) { return r.Exchange(r.Ticket(r.sign), std::string("Bearer ") + kAccess, "text/json"); }, 415,
         "json_required"},
        {"a sign never issued", [](GatewayRig& r) { return r.Exchange(r.Ticket("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")); },
         403, "ticket_unknown"},
        {"a fifth member",
         [](GatewayRig& r) {
             Json ticket = Json::parse(r.Ticket(r.sign));
             ticket["role_id"] = "1";
             return r.Exchange(ticket.dump());
         },
         400, "ticket_malformed"},
        {"an expired ticket",
         [](GatewayRig& r) {
             r.nowMs += 121'000;
             return r.Exchange(r.Ticket(r.sign));
         },
         403, "ticket_expired"},
        {"issued before the gateway started",
         [](GatewayRig& r) {
             LoginGateway later({.registry = r.registry, .port = 8443, .utcNowMilliseconds = [&r] { return r.nowMs; }});
             return later.Exchange(std::string("Bearer ") + kAccess, "application/json", r.Ticket(r.sign));
         },
         403, "ticket_unknown"},
    };
    for (const auto& [what, exchange, status, message] : cases) {
        SCOPED_TRACE(what);
        GatewayRig rig;
        const auto answer = exchange(rig);
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(Json::parse(answer.body), (Json{{"code", status}, {"message", message}}));
        // A refused ticket is still there for its rightful owner.
        if (std::string_view(message) != "ticket_expired") {
            EXPECT_EQ(rig.Exchange(rig.Ticket(rig.sign)).status, 200);
        }
    }
}

// Over HTTPS, as a client meets it: every refusal arrives with the status and the message
// it was given, whether the gateway refused or the HTTP library did before any route ran.
TEST(LoginGateway, EveryRefusalReachesTheClientWithItsOwnCodeAndMessage) {
    GatewayRig rig;
    TestSupport::TestCa ca(rig.dir.path());
    TestSupport::LocalHttpServer https(ca.IssueServerCertificate());
    std::mutex mutex;
    std::vector<std::string> notes;
    MountGateway(https.server(), rig.gateway, [&](const GatewayAnswer& answer) {
        std::lock_guard lock(mutex);
        notes.push_back(std::to_string(answer.status) + " " + answer.note);
    });
    https.Start();
    httplib::SSLClient client("127.0.0.1", https.Port());
    client.set_ca_cert_path(ca.CertificateFile().c_str());

    const std::string bearer = std::string("Bearer ") + kAccess;
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
        const char* message;  // nullptr: admitted
    };
    auto post = [&](httplib::Headers headers, const std::string& body, const char* type = "application/json") {
        return [&client, headers, body, type] { return client.Post(LoginGateway::Path, headers, body, type); };
    };
    const httplib::Headers authorized{{"Authorization", bearer}};
    // In this order: the ticket is admitted once, and the registry is spoilt last.
    const std::vector<Case> cases{
        {"no bearer", post({}, rig.Ticket(rig.sign)), 401, "bearer_required"},
        {"not JSON", post(authorized, rig.Ticket(rig.sign), "text/plain"), 415, "json_required"},
        {"no ticket", post(authorized, R"({"server_id":"x"})"), 400, "ticket_malformed"},
        {"a sign never issued", post(authorized, rig.Ticket("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")), 403, "ticket_unknown"},
        {"too large for the library", post(authorized, std::string(LoginGateway::MaxBodyBytes + 1, ' ')), 413,
         "body_too_large"},
        {"another path", [&] { return client.Get("/common/v1/Other"); }, 404, "not_found"},
        {"the ticket", post(authorized, rig.Ticket(rig.sign)), 200, nullptr},
        {"the ticket again", post(authorized, rig.Ticket(rig.sign)), 409, "ticket_consumed"},
        {"a registry that cannot be read",
         [&] {
             std::ofstream(rig.registry, std::ios::trunc) << "{not json";
             return client.Post(LoginGateway::Path, authorized, rig.Ticket(rig.sign), "application/json");
         },
         503, "registry_unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = c.send();
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        const Json body = Json::parse(result->body);
        if (c.message) {
            EXPECT_EQ(body, (Json{{"code", c.status}, {"message", c.message}}));
        } else {
            EXPECT_EQ(body["data"]["tolvex_admission"]["role_id"], "482913");
        }
    }
    https.Stop();
    // The gateway's log hears of its own answers, the library's refusals it never saw.
    EXPECT_EQ(notes,
              (std::vector<std::string>{"401 bearer_required", "415 json_required", "400 ticket_malformed",
                                        "403 ticket_unknown", "200 admitted role 482913 of " + std::string(kUser),
                                        "409 ticket_consumed", "503 registry_unavailable"}));
}

TEST(LoginGateway, SpeaksTls12OrNewerOnly) {
    TestSupport::TempDir dir;
    TestSupport::TestCa ca(dir.path());
    const auto certificate = ca.IssueServerCertificate();
    auto serve = [&](TestSupport::LocalHttpServer& server) {
        server.server().Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{}", "application/json");
        });
        server.Start();
    };
    TestSupport::LocalHttpServer gateway(certificate);
    ASSERT_TRUE(ApplyServerTls(static_cast<httplib::SSLServer&>(gateway.server()).ssl_context()));
    serve(gateway);
    // The same server without the gateway's setting speaks TLS 1.1 here.
    TestSupport::LocalHttpServer unset(certificate);
    serve(unset);
    ASSERT_EQ(TestSupport::NegotiatedTlsVersion(unset.Port(), {TLS1_1_VERSION, TLS1_1_VERSION}), TLS1_1_VERSION);

    struct Case {
        const char* client;
        TestSupport::TlsVersions versions;
        std::optional<int> negotiated;
    };
    for (const auto& c : std::vector<Case>{{"TLS 1.0 only", {TLS1_VERSION, TLS1_VERSION}, std::nullopt},
                                           {"TLS 1.1 only", {TLS1_1_VERSION, TLS1_1_VERSION}, std::nullopt},
                                           {"TLS 1.0 to 1.1", {TLS1_VERSION, TLS1_1_VERSION}, std::nullopt},
                                           {"TLS 1.0 to 1.2", {TLS1_VERSION, TLS1_2_VERSION}, TLS1_2_VERSION},
                                           {"any version", {}, TLS1_3_VERSION}}) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(TestSupport::NegotiatedTlsVersion(gateway.Port(), c.versions), c.negotiated);
    }
}

}  // namespace
