#pragma once
// The native account SDK of the app's activity, as the desktop phone plays it: the
// account, game-login, role-report, payment and TapTap compliance services that the
// shell's request channel reaches through unifiedSdkInvoke, in one process, with a small
// store of its own in the data folder (AccountStore.h).
//
// Every request is answered as an engine message (OnUnifiedSdkResult), as on the phone,
// in the forms the bridge checks, or not at all: the settings say for each request kind
// whether it is answered, fails with a given code, or is held (a screen the user leaves
// open). A request kind is the operation of "account.request", "payment.request" and
// "payment.checkout_and_launch" ("consent_status", "refresh", "merchant_checkout", ...)
// and the method of every other request ("consent.present", "account.present_login",
// "payment.choose_wallet", ...); RequestKinds() lists them.
//
// What the SDK plays:
//  - a phone with one account signed in (created in the store on first use) that answers
//    the privacy dialog, the login, consent and compliance screens as the settings say;
//  - account sessions with random tokens of the build's prefixes; the store keeps only
//    their hashes. A refresh moves the session to its next generation and spends the
//    refresh token; logout ends the session. Every account and payment operation checks
//    the access token it carries against the open sessions.
//  - the game-login road: context, role and policy grants signed with the store's key
//    (HMAC-SHA256; grants that come back are checked against it), role creation through
//    eligibility and permit, and login tickets. Each ticket issued is entered in the
//    ticket registry (TicketRegistry.h), from which the development login gateway admits
//    it; the registry holds digests only.
//  - role reports, checked against the player's role on the server;
//  - the payment service: wallet choice, grants, checkout authorization and a wallet that
//    reports the outcome the settings name. There is no game server on the desktop to
//    prepare orders, so an order is prepared when its checkout begins, for the amount the
//    settings give every order (`orderAmountMinor`); the cashier display only shows it.
//    An order is checked out once: a second checkout of it is refused at its first step
//    with "payment_fields_invalid". Orders live as long as the SDK.
//  - TapTap compliance for an account whose provider is "taptap": at sign-in a check that
//    allows play (OnNativeTapLifecycle code 0, then 500), after a refresh the same for
//    the new generation (at once, or as late as the settings say), and then the play-time
//    updates of the settings' schedule.
//  - a phone that signs its player out by itself (`logoutAfterSeconds` after a sign-in):
//    the session is closed and OnLogoutSuccess sent unasked.
//
// What the activity says of the SDK follows the settings too: whether it is in account
// mode, whether it creates roles natively (without, the bridge takes the separate road of
// context, role, policy and authorization, on which a CN account is known by its number:
// the original account of a role grant is then numeric, and the combined preparation and
// role creation are refused with "account_http_404"), and the game target's server and
// market, which every document of the SDK then carries.
//
// Threading: the activity's methods call in on any thread; one lock guards the SDK.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/AccountStore.h"
#include "platform/device/NativeSdks.h"
#include "platform/json/Json.h"

namespace Platform::Device {

// What the SDK must know of the build of the shell it serves: the token prefixes of its
// account service and the game it is. The device knows nothing of the shell; whoever
// starts the phone for the shell hands these over.
struct DesktopAccountBuild {
    std::string accessTokenPrefix;
    std::string refreshTokenPrefix;
    std::size_t tokenBodyLength = 43;
    std::string applicationId;
    std::string distributionId;
    // The app's version text; the account target carries it.
    std::string clientVersion;
};

enum class RequestHandling { Answer, Fail, Hold };

struct RequestBehaviour {
    RequestHandling handling = RequestHandling::Answer;
    // The error code of Fail.
    std::string code;
};

// One play-time update of the TapTap schedule: the lifecycle code sent that many seconds
// after the sign-in (500: play goes on; 1000, 1001: ended; any other: play restricted).
struct TapUpdate {
    double afterSeconds = 0;
    std::int32_t code = 500;
};

// How the SDK behaves: the device settings file's part (DeviceSettingsFile.h).
struct DesktopAccountSettings {
    // Per request kind; kinds not named are answered.
    std::map<std::string, RequestBehaviour, std::less<>> requests;

    // The signed-in account.
    std::string accountName = "desktop-player";
    std::string provider = "taptap";  // or "password"
    bool privacyConsent = true;       // the privacy dialog of the SDK's start
    bool loginTermsConsent = true;    // the login terms among the consent documents
    bool realNameVerified = true;     // the compliance status
    std::int64_t accessTokenSeconds = 3600;
    std::int64_t refreshTokenSeconds = 30 * 86400;
    // The name of a role the SDK creates.
    std::string roleName = "Wanderer";

    std::vector<TapUpdate> tapSchedule{{60, 500}};

    // How long after a refresh the check allows play for the session's new generation;
    // until then the bridge holds play back (60 s or more: its check times out first).
    double tapReallowAfterRefreshSeconds = 0;

    // The wallet the player picks, and the code it reports after a checkout.
    std::string walletProvider = "alipay";
    std::string walletProviderCode = "9000";

    // The activity: account mode, native role creation, the cashier display, and the
    // seconds after each sign-in at which the phone signs the player out (none: never).
    bool accountMode = true;
    bool roleCreation = true;
    bool cashierDisplay = true;
    std::optional<double> logoutAfterSeconds;

    // The game target.
    std::string serverId = "01jz8q4m7r2t5v9w3x6y0b4c8f";
    std::int32_t serverNumber = 1;
    std::string market = "cn";  // or "global"
    // What the game's server prepares every order for, in minor units.
    std::int64_t orderAmountMinor = 600;
    std::string gatewayOrigin = "https://127.0.0.1:8443";
    std::string accountBaseUrl = "https://account.tolvex.example/";
    // Where the issued login tickets are entered; empty: beside the store.
    std::filesystem::path ticketRegistry;
};

// The SDK's link to the world: the engine's unless a test gives its own.
struct DesktopAccountHost {
    // Sends an engine message to the bridge object.
    std::function<void(const std::string& method, const std::string& argument)> send;
    // Runs `work` on the main thread that many seconds from now.
    std::function<void(double seconds, std::function<void()> work)> after;
    // UTC Unix milliseconds.
    std::function<std::int64_t()> utcNowMilliseconds;

    static DesktopAccountHost Engine();
};

class DesktopAccountSdk : public std::enable_shared_from_this<DesktopAccountSdk> {
public:
    // The store file inside `folder` ("store.json").
    static constexpr const char* StoreFileName = "store.json";
    static constexpr const char* TicketRegistryFileName = "issued-tickets.json";

    // Opens the store of `folder` (created when missing). Throws AccountStoreError for a
    // store that cannot be used.
    static std::shared_ptr<DesktopAccountSdk> Open(DesktopAccountBuild build, DesktopAccountSettings settings,
                                                   std::filesystem::path folder,
                                                   DesktopAccountHost host = DesktopAccountHost::Engine());

    // Every request kind the SDK knows, for the settings to name.
    static const std::vector<std::string>& RequestKinds();

    // How the activity's account-SDK methods answer for this SDK: account mode, the two
    // targets, role creation, the requests and the latest TapTap lifecycle message.
    NativeAccountSettings ActivitySettings();

    // One request: the answer to send back, none to hold it.
    NativeAccountAnswer Answer(const NativeAccountRequest& request);
    // The latest TapTap lifecycle message, "{}" while there is none.
    std::string LatestTapLifecycle() const;

    // The two targets as the activity hands them out (JSON texts).
    std::string AccountTarget() const;
    std::string GameTarget() const;

    const std::filesystem::path& TicketRegistryFile() const { return ticketRegistry_; }

    // Why a request is refused: the error code it fails with.
    struct Refusal {
        std::string code;
    };
    [[noreturn]] static void Refuse(std::string code);

private:
    DesktopAccountSdk(DesktopAccountBuild build, DesktopAccountSettings settings, AccountStore store,
                      std::filesystem::path ticketRegistry, DesktopAccountHost host);

    using Json = Platform::Json::Value;

    Json Handle(const std::string& kind, const NativeAccountRequest& request);
    std::int64_t Now() const;
    void Save();

    // --- Accounts and sessions (DesktopAccountSdk.cpp).
    Json PresentLogin(const Json& accountTarget);
    Json Refresh(const Json& body);
    Json Logout(StoredSession& session);
    // The open session whose access token this is; refuses with "account_http_401".
    StoredSession& SessionFor(const Json& accessToken);
    const StoredAccount& AccountOf(const StoredSession& session) const;
    // A session document with fresh tokens for `session` (whose hashes it updates).
    Json IssueTokens(StoredSession& session);
    Json ConsentStatus() const;
    Json Compliance() const;

    // --- TapTap compliance (DesktopAccountSdk.cpp).
    void BeginTapCheck(const StoredSession& session);
    void ConfirmTapGeneration(const StoredSession& session);
    void SendTap(const StoredSession& session, std::int32_t code);
    void RunTapUpdate(std::uint64_t epoch, const std::string& sessionId, std::int32_t code);
    // The new generation's 500 of a check that carries over a refresh.
    void ReallowTapGeneration(std::uint64_t epoch, const std::string& sessionId, std::int64_t generation);
    // Ends the tap check of the session `id`: no more updates for it.
    void EndTapCheck(const std::string& id);

    // --- The phone's own logout (DesktopAccountSdk.cpp).
    void ScheduleLogout(const StoredSession& session);
    void LogOutUnasked(const std::string& sessionId);

    // --- The game-login road (DesktopGameService.cpp).
    Json GameContext(const StoredSession& session) const;
    // A signed grant around the payload text.
    Json SignedGrant(std::string_view keyId, std::string payload) const;
    // The payload of a grant this SDK signed with `keyId` for `session`; refuses with
    // "account_http_403" otherwise.
    Json CheckedGrant(const Json& grant, std::string_view keyId, const StoredSession& session) const;
    Json RoleProof(const StoredSession& session, const StoredRole& role) const;
    Json PolicyProof(const StoredSession& session) const;
    Json Ticket(const StoredSession& session, const StoredRole& role, const std::string& accessToken);
    Json Prepare(const StoredSession& session, const std::string& accessToken);
    Json Authorize(const StoredSession& session, const Json& body, const std::string& accessToken);
    Json Eligibility(const StoredSession& session, const Json& body) const;
    Json CreateRole(const StoredSession& session, const Json& body);
    Json RoleReceipt(const StoredSession& session, const Json& body) const;
    const StoredRole* RoleOf(const StoredSession& session) const;
    std::string OriginalAccount(const StoredSession& session) const;
    void CheckServer(const Json& body) const;

    // --- Payments (DesktopPaymentService.cpp).
    Json ChooseWallet(const Json& payload);
    Json AuthorizationGrants(const StoredSession& session, const std::string& order);
    Json AuthorizeCheckout(const StoredSession& session, const std::string& order, const Json& body);
    Json MerchantCheckout(const StoredSession& session, const std::string& order, const Json& body);

    mutable std::mutex mutex_;
    const DesktopAccountBuild build_;
    const DesktopAccountSettings settings_;
    AccountStore store_;
    std::filesystem::path ticketRegistry_;
    DesktopAccountHost host_;

    struct Tap {
        std::uint64_t epoch = 0;  // advances with every sign-in and logout: older updates lapse
        std::string sessionId;    // the session the check belongs to
        std::string binding;
        std::int64_t sequence = 0;
        std::string latest = "{}";
    } tap_;

    struct Order {
        std::int64_t amountMinor = 0;
        std::string playerAccountId;
        // The session the order's grants were last issued to.
        std::string sessionId;
        std::string authorizationId;
        bool checkedOut = false;
    };
    std::map<std::string, Order, std::less<>> orders_;
    std::string chosenWallet_;
};

}  // namespace Platform::Device
