// The desktop account SDK's requests, accounts, sessions and TapTap compliance messages.
// The game-login road is in DesktopGameService.cpp, the payment service in
// DesktopPaymentService.cpp.
#include "platform/device/DesktopAccountSdk.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/device/Activity.h"
#include "platform/device/DesktopSdkSupport.h"
#include "platform/device/TicketRegistry.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"

namespace Platform::Device {

namespace {

using Json = Platform::Json::Value;
using Engine::Log;

constexpr const char* kAccountProvider = "native_account_cn";
constexpr const char* kPaymentProvider = "native_payment_cn";
// Open sessions one phone keeps at most; the oldest go first.
constexpr std::size_t kMaxSessions = 32;

// Documents of the consent status: the SDK's own privacy policy and login terms.
struct ConsentDocument {
    const char* kind;
    const char* id;
    const char* path;
    const char* version;
    std::int64_t revision;
};
constexpr ConsentDocument kPrivacy{"privacy", "0d3s6k9p2r5t8v1w4x7z0b3c6e", "legal/privacy-v3.html", "2030.1-v3", 3};
constexpr ConsentDocument kLoginTerms{"login_terms", "0d3s6k9p2r5t8v1w4x7z0b3c6f", "legal/terms-v5.html", "2030.1-v5",
                                      5};

Json Reply(Json data, std::int64_t status = 200) {
    Json body = Json::object();
    body["ok"] = true;
    body["data"] = std::move(data);
    Json reply = Json::object();
    reply["status"] = status;
    reply["body"] = std::move(body);
    return reply;
}

const std::string& TextOf(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) {
        DesktopAccountSdk::Refuse("account_http_400");
    }
    return object.at(key).get_ref<const std::string&>();
}

// The request kind: the operation of the three methods that carry one, else the method.
std::string KindOf(const NativeAccountRequest& request) {
    if (request.method == "account.request" || request.method == "payment.request" ||
        request.method == "payment.checkout_and_launch") {
        if (request.payload.is_object() && request.payload.contains("operation") &&
            request.payload.at("operation").is_string()) {
            return request.payload.at("operation").get<std::string>();
        }
    }
    return request.method;
}

}  // namespace

void DesktopAccountSdk::Refuse(std::string code) { throw Refusal{std::move(code)}; }

// --- The engine's host.

DesktopAccountHost DesktopAccountHost::Engine() {
    DesktopAccountHost host;
    host.send = [](const std::string& method, const std::string& argument) {
        Activity::SendEngineMessage(SdkBridgeObjectName, method, argument);
    };
    host.after = AfterSeconds;
    host.utcNowMilliseconds = [] {
        if (auto* runtime = Engine::Runtime::TryCurrent()) return runtime->clock().UtcNowMilliseconds();
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    return host;
}

// --- Life.

std::shared_ptr<DesktopAccountSdk> DesktopAccountSdk::Open(DesktopAccountBuild build, DesktopAccountSettings settings,
                                                           std::filesystem::path folder, DesktopAccountHost host) {
    auto store = AccountStore::Open(folder / StoreFileName);
    auto registry = settings.ticketRegistry.empty() ? folder / TicketRegistryFileName : settings.ticketRegistry;
    return std::shared_ptr<DesktopAccountSdk>(new DesktopAccountSdk(
        std::move(build), std::move(settings), std::move(store), std::move(registry), std::move(host)));
}

DesktopAccountSdk::DesktopAccountSdk(DesktopAccountBuild build, DesktopAccountSettings settings, AccountStore store,
                                     std::filesystem::path ticketRegistry, DesktopAccountHost host)
    : build_(std::move(build)),
      settings_(std::move(settings)),
      store_(std::move(store)),
      ticketRegistry_(std::move(ticketRegistry)),
      host_(std::move(host)) {}

const std::vector<std::string>& DesktopAccountSdk::RequestKinds() {
    static const std::vector<std::string> kinds{
        "consent.present",
        "sdk.init",
        "account.present_login",
        "account.present_consent",
        "account.present_compliance",
        "consent_status",
        "cn_compliance_status",
        "game_context",
        "game_role",
        "game_policy",
        "game_authorize",
        "game_prepare",
        "game_creation_eligibility",
        "game_creation_authorize",
        "refresh",
        "logout",
        "game_role_report",
        "payment.choose_wallet",
        "authorization_grants",
        "authorize",
        "merchant_checkout",
    };
    return kinds;
}

NativeAccountSettings DesktopAccountSdk::ActivitySettings() {
    NativeAccountSettings settings;
    settings.accountMode = settings_.accountMode;
    settings.accountTarget = AccountTarget();
    settings.gameTarget = GameTarget();
    settings.supportsCnRoleCreation = settings_.roleCreation;
    settings.cashierDisplay = settings_.cashierDisplay;
    // The activity holds the SDK for as long as it answers for it.
    auto self = shared_from_this();
    settings.service = [self](const NativeAccountRequest& request) { return self->Answer(request); };
    settings.tapLifecycleSource = [self] { return self->LatestTapLifecycle(); };
    return settings;
}

std::string DesktopAccountSdk::AccountTarget() const {
    Json target = Json::object();
    target["applicationId"] = build_.applicationId;
    target["distributionId"] = build_.distributionId;
    target["clientVersion"] = build_.clientVersion;
    target["baseUrl"] = settings_.accountBaseUrl;
    return target.dump();
}

std::string DesktopAccountSdk::GameTarget() const {
    Json target = Json::object();
    target["serverNumber"] = settings_.serverNumber;
    target["applicationId"] = build_.applicationId;
    target["distributionId"] = build_.distributionId;
    target["serverId"] = settings_.serverId;
    target["gatewayOrigin"] = settings_.gatewayOrigin;
    target["market"] = settings_.market;
    return target.dump();
}

std::string DesktopAccountSdk::LatestTapLifecycle() const {
    std::lock_guard lock(mutex_);
    return tap_.latest;
}

std::int64_t DesktopAccountSdk::Now() const {
    const std::int64_t milliseconds = host_.utcNowMilliseconds();
    return milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
}

void DesktopAccountSdk::Save() {
    store_.DropExpiredSessions(Now());
    if (store_.sessions.size() > kMaxSessions) {
        store_.sessions.erase(
            store_.sessions.begin(),
            store_.sessions.begin() + static_cast<std::ptrdiff_t>(store_.sessions.size() - kMaxSessions));
    }
    store_.Save();
}

// --- Requests.

NativeAccountAnswer DesktopAccountSdk::Answer(const NativeAccountRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string kind = KindOf(request);
    if (auto it = settings_.requests.find(kind); it != settings_.requests.end()) {
        if (it->second.handling == RequestHandling::Hold) return NativeAccountAnswer::None();
        if (it->second.handling == RequestHandling::Fail) return NativeAccountAnswer::Error(it->second.code);
    }
    try {
        return NativeAccountAnswer::Result(Handle(kind, request));
    } catch (const Refusal& refusal) {
        return NativeAccountAnswer::Error(refusal.code);
    } catch (const AccountStoreError& e) {
        Log::Warning(e.what());
        return NativeAccountAnswer::Error("account_http_503");
    } catch (const TicketRegistryError& e) {
        Log::Warning(std::string("The desktop account service cannot issue a login ticket: ") + e.what());
        return NativeAccountAnswer::Error("account_http_503");
    } catch (const Json::exception&) {
        // A request whose members are not of the kinds the service reads.
        return NativeAccountAnswer::Error("account_http_400");
    } catch (const std::exception& e) {
        // The service itself failed (no randomness, say): the request fails, the SDK stays.
        Log::Warning(std::string("The desktop account service failed a request: ") + e.what());
        return NativeAccountAnswer::Error("account_http_500");
    }
}

DesktopAccountSdk::Json DesktopAccountSdk::Handle(const std::string& kind, const NativeAccountRequest& request) {
    const Json& payload = request.payload;
    const bool payment = request.method.starts_with("payment.");
    if (request.providerKey != (payment ? kPaymentProvider : kAccountProvider)) Refuse("native_provider_invalid");

    if (request.method == "consent.present") {
        return Json{{"status", settings_.privacyConsent ? "accepted" : "declined"}};
    }
    if (request.method == "sdk.init") return Json{{"status", "ready"}, {"gameplay_authorized", false}};
    if (request.method == "account.present_login") return PresentLogin(payload);
    // A phone without native role creation knows neither the combined preparation nor
    // the creation steps.
    if (!settings_.roleCreation &&
        (kind == "game_prepare" || kind == "game_creation_eligibility" || kind == "game_creation_authorize")) {
        Refuse("account_http_404");
    }
    if (request.method == "account.present_consent") {
        SessionFor(payload.at("accessToken"));
        return ConsentStatus();
    }
    if (request.method == "account.present_compliance") {
        SessionFor(payload.at("accessToken"));
        return Compliance();
    }

    if (request.method == "account.request") {
        const Json& body = payload.at("body");
        if (!body.is_object()) Refuse("account_http_400");
        if (kind == "refresh") return Reply(Refresh(body));
        const std::string& access = TextOf(payload, "accessToken");
        StoredSession& session = SessionFor(payload.at("accessToken"));
        if (kind == "consent_status") return Reply(ConsentStatus());
        if (kind == "cn_compliance_status") return Reply(Compliance());
        if (kind == "game_context") {
            CheckServer(body);
            return Reply(GameContext(session));
        }
        if (kind == "game_role") {
            CheckServer(body);
            const StoredRole* role = RoleOf(session);
            if (!role) Refuse("account_http_404");
            Log::Info("The desktop account service found role " + role->roleId + " on server " + role->serverId);
            return Reply(RoleProof(session, *role));
        }
        if (kind == "game_policy") {
            CheckServer(body);
            return Reply(PolicyProof(session));
        }
        if (kind == "game_authorize") return Reply(Authorize(session, body, access));
        if (kind == "game_prepare") {
            CheckServer(body);
            return Reply(Prepare(session, access));
        }
        if (kind == "game_creation_eligibility") return Reply(Eligibility(session, body));
        if (kind == "game_creation_authorize") return Reply(CreateRole(session, body));
        if (kind == "game_role_report") return Reply(RoleReceipt(session, body), 201);
        if (kind == "logout") return Reply(Logout(session));
        Refuse("account_http_404");
    }

    if (request.method == "payment.choose_wallet") return ChooseWallet(payload);
    if (request.method == "payment.request" || request.method == "payment.checkout_and_launch") {
        const StoredSession& session = SessionFor(payload.at("accessToken"));
        const std::string& order = TextOf(payload, "orderId");
        const Json& body = payload.at("body");
        const bool launch = request.method == "payment.checkout_and_launch";
        if (!launch && kind == "authorization_grants") return Reply(AuthorizationGrants(session, order));
        if (!launch && kind == "authorize") return Reply(AuthorizeCheckout(session, order, body));
        if (launch && kind == "merchant_checkout") return Reply(MerchantCheckout(session, order, body));
        Refuse("payment_operation_unsupported");
    }
    Refuse("account_http_404");
}

// --- Accounts and sessions.

DesktopAccountSdk::Json DesktopAccountSdk::PresentLogin(const Json& accountTarget) {
    // The login screen belongs to this very game.
    if (TextOf(accountTarget, "applicationId") != build_.applicationId ||
        TextOf(accountTarget, "distributionId") != build_.distributionId) {
        Refuse("account_http_400");
    }
    const std::int64_t now = Now();
    StoredAccount* account = store_.FindAccount(settings_.accountName);
    if (!account) {
        store_.accounts.push_back({settings_.accountName, Detail::NewIdentifier(), Detail::NewIdentifier(), now});
        account = &store_.accounts.back();
        Log::Info("The desktop account service created the account " + settings_.accountName);
    }
    StoredSession session;
    session.id = Detail::NewIdentifier();
    session.playerAccountId = account->playerAccountId;
    session.generation = 1;
    session.provider = settings_.provider;
    Json document = IssueTokens(session);
    store_.sessions.push_back(session);
    Save();
    if (session.provider == "taptap") BeginTapCheck(session);
    ScheduleLogout(session);
    return document;
}

DesktopAccountSdk::Json DesktopAccountSdk::IssueTokens(StoredSession& session) {
    const std::int64_t now = Now();
    const std::string access = Detail::NewToken(build_.accessTokenPrefix, build_.tokenBodyLength);
    const std::string refresh = Detail::NewToken(build_.refreshTokenPrefix, build_.tokenBodyLength);
    session.accessSha256 = Detail::Sha256Hex(access);
    session.accessExpiresAt = now + settings_.accessTokenSeconds;
    session.refreshSha256 = Detail::Sha256Hex(refresh);
    session.refreshExpiresAt = now + settings_.refreshTokenSeconds;

    Json nested = Json::object();
    nested["id"] = session.id;
    nested["application_id"] = build_.applicationId;
    nested["distribution_id"] = build_.distributionId;
    nested["market"] = settings_.market;
    nested["status"] = "open";
    nested["player_account_id"] = session.playerAccountId;
    nested["generation"] = session.generation;
    nested["authentication_provider"] = session.provider;

    Json document = Json::object();
    document["scope"] = "account:session";
    document["token_type"] = "Bearer";
    document["gameplay_authorized"] = false;
    document["access_token"] = access;
    document["access_expires_at"] = Detail::Rfc3339(session.accessExpiresAt);
    document["refresh_token"] = refresh;
    document["refresh_expires_at"] = Detail::Rfc3339(session.refreshExpiresAt);
    document["session"] = std::move(nested);
    return document;
}

DesktopAccountSdk::Json DesktopAccountSdk::Refresh(const Json& body) {
    const std::string hash = Detail::Sha256Hex(TextOf(body, "refresh_token"));
    const std::int64_t now = Now();
    auto it = std::find_if(store_.sessions.begin(), store_.sessions.end(), [&](const StoredSession& session) {
        return Detail::SameSecret(session.refreshSha256, hash) && session.refreshExpiresAt > now;
    });
    // A spent refresh token matches no session any more.
    if (it == store_.sessions.end()) Refuse("account_http_401");
    StoredSession& session = *it;
    session.generation += 1;
    Json document = IssueTokens(session);
    const StoredSession refreshed = session;
    Save();
    if (refreshed.provider == "taptap") ConfirmTapGeneration(refreshed);
    return document;
}

DesktopAccountSdk::Json DesktopAccountSdk::Logout(StoredSession& session) {
    const std::string id = session.id;
    std::erase_if(store_.sessions, [&](const StoredSession& stored) { return stored.id == id; });
    Save();
    EndTapCheck(id);
    return Json{{"session_id", id}, {"status", "closed"}};
}

void DesktopAccountSdk::ScheduleLogout(const StoredSession& session) {
    if (!settings_.logoutAfterSeconds) return;
    std::weak_ptr<DesktopAccountSdk> weak = weak_from_this();
    host_.after(*settings_.logoutAfterSeconds, [weak, id = session.id] {
        if (auto self = weak.lock()) self->LogOutUnasked(id);
    });
}

void DesktopAccountSdk::LogOutUnasked(const std::string& sessionId) {
    {
        std::lock_guard lock(mutex_);
        // Logged out already: the game did it first.
        StoredSession* session = store_.FindSession(sessionId);
        if (!session) return;
        try {
            Logout(*session);
        } catch (const AccountStoreError& e) {
            // The phone's player is signed out whether or not the store could say so.
            Log::Warning(e.what());
        }
    }
    Log::Info("The desktop account SDK signed its player out");
    host_.send("OnLogoutSuccess", "");
}

StoredSession& DesktopAccountSdk::SessionFor(const Json& accessToken) {
    if (!accessToken.is_string()) Refuse("account_http_401");
    const std::string hash = Detail::Sha256Hex(accessToken.get_ref<const std::string&>());
    const std::int64_t now = Now();
    for (auto& session : store_.sessions) {
        if (Detail::SameSecret(session.accessSha256, hash) && session.accessExpiresAt > now) return session;
    }
    Refuse("account_http_401");
}

const StoredAccount& DesktopAccountSdk::AccountOf(const StoredSession& session) const {
    auto it = std::find_if(store_.accounts.begin(), store_.accounts.end(), [&](const StoredAccount& account) {
        return account.playerAccountId == session.playerAccountId;
    });
    if (it == store_.accounts.end()) Refuse("account_http_401");
    return *it;
}

DesktopAccountSdk::Json DesktopAccountSdk::ConsentStatus() const {
    Json documents = Json::array();
    for (const auto& [document, accepted] :
         {std::pair{kPrivacy, settings_.privacyConsent}, std::pair{kLoginTerms, settings_.loginTermsConsent}}) {
        Json entry = Json::object();
        entry["kind"] = document.kind;
        entry["document_id"] = document.id;
        entry["url"] = settings_.accountBaseUrl + document.path;
        entry["version"] = document.version;
        entry["sha256"] = Detail::Sha256Hex(std::string(document.kind) + " " + document.version);
        entry["revision"] = document.revision;
        entry["accepted"] = accepted;
        documents.push_back(std::move(entry));
    }
    Json status = Json::object();
    status["scope"] = "account:consent";
    status["gameplay_authorized"] = false;
    status["documents"] = std::move(documents);
    return status;
}

DesktopAccountSdk::Json DesktopAccountSdk::Compliance() const {
    const bool verified = settings_.realNameVerified;
    Json status = Json::object();
    status["scope"] = "account:compliance";
    status["gameplay_authorized"] = false;
    status["game_authentication_state"] = verified ? "verified" : "not_required";
    status["account_identity_verified"] = verified;
    status["real_name_verified"] = verified;
    status["requires_real_name_input"] = false;
    status["requires_game_bootstrap"] = false;
    return status;
}

// --- TapTap compliance.

void DesktopAccountSdk::BeginTapCheck(const StoredSession& session) {
    const std::uint64_t epoch = ++tap_.epoch;
    tap_.sessionId = session.id;
    tap_.binding = Detail::NewGuid();
    // The check runs on the phone while the login goes on, and allows play at once.
    SendTap(session, 0);
    SendTap(session, 500);
    std::weak_ptr<DesktopAccountSdk> weak = weak_from_this();
    for (const auto& update : settings_.tapSchedule) {
        host_.after(update.afterSeconds, [weak, epoch, id = session.id, code = update.code] {
            if (auto self = weak.lock()) self->RunTapUpdate(epoch, id, code);
        });
    }
}

void DesktopAccountSdk::ConfirmTapGeneration(const StoredSession& session) {
    if (tap_.sessionId != session.id || tap_.binding.empty()) {
        BeginTapCheck(session);
        return;
    }
    // The same player, one generation on: the check carries over, once TapTap has seen
    // the new generation.
    if (settings_.tapReallowAfterRefreshSeconds <= 0) {
        SendTap(session, 500);
        return;
    }
    std::weak_ptr<DesktopAccountSdk> weak = weak_from_this();
    host_.after(settings_.tapReallowAfterRefreshSeconds,
                [weak, epoch = tap_.epoch, id = session.id, generation = session.generation] {
                    if (auto self = weak.lock()) self->ReallowTapGeneration(epoch, id, generation);
                });
}

void DesktopAccountSdk::ReallowTapGeneration(std::uint64_t epoch, const std::string& sessionId,
                                             std::int64_t generation) {
    std::lock_guard lock(mutex_);
    const StoredSession* session = store_.FindSession(sessionId);
    // Another sign-in, a logout or a later refresh since: that one has its own check.
    if (epoch != tap_.epoch || !session || session->generation != generation) return;
    Log::Info("The desktop TapTap compliance check allows generation " + std::to_string(generation));
    SendTap(*session, 500);
}

void DesktopAccountSdk::EndTapCheck(const std::string& id) {
    if (tap_.sessionId != id) return;
    // The account is gone: no more compliance updates for it.
    ++tap_.epoch;
    tap_.sessionId.clear();
    tap_.binding.clear();
    tap_.latest = "{}";
}

void DesktopAccountSdk::SendTap(const StoredSession& session, std::int32_t code) {
    Json message = Json::object();
    message["schema"] = "cn-taptap-lifecycle-v1";
    message["provider"] = "taptap";
    message["serverVerified"] = false;
    message["localAllowed"] = code == 500;
    message["binding"] = tap_.binding;
    message["sequence"] = ++tap_.sequence;
    message["code"] = code;
    message["sessionHash"] = Detail::Sha256Hex(session.id);
    message["sessionGeneration"] = session.generation;
    tap_.latest = message.dump();
    host_.send("OnNativeTapLifecycle", tap_.latest);
}

void DesktopAccountSdk::RunTapUpdate(std::uint64_t epoch, const std::string& sessionId, std::int32_t code) {
    std::lock_guard lock(mutex_);
    if (epoch != tap_.epoch) return;
    const StoredSession* session = store_.FindSession(sessionId);
    if (!session) return;
    if (code != 500) Log::Info("The desktop TapTap compliance check reports code " + std::to_string(code));
    SendTap(*session, code);
}

}  // namespace Platform::Device
