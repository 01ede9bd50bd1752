#pragma once

// The bridge's payment client for the mainland-China market.
//
// Goods are paid through outside wallets (Alipay, WeChat Pay; "onestore" in
// the global market) that the app's Android side launches. The client never
// decides that a payment succeeded: the only wallet outcome it accepts says
// that it comes from the client, is unverified and requires reconciliation
// by the game's servers, which alone deliver the goods.
//
// Two kinds of operation, and at most one of them runs per client at a
// time (a second one fails with "payment_launch_busy" and leaves the
// running one alone):
//  - the wallet choice: the native chooser asked to offer its own wallets,
//    or the wallets of a runtime payment manifest, filtered for the market,
//    the currency and the amount, and sorted;
//  - the checkout: a server-prepared order taken through three payment
//    service operations (authorization grants, authorization, merchant
//    checkout with the wallet launch), every answer checked against the
//    order, the amount, the signed-in account and the game target.
//
// Every operation re-reads the account session from the session provider
// before and after each native request: the chooser only needs the same
// player when it returns; a checkout needs exactly the session it started
// with (same session document, same access token) to the end.
//
// Failures are InvalidOperationError carrying a code ("payment_..." codes,
// "native_game_response_invalid" for a text member that is missing or not a
// text, the request channel's codes and the session provider's codes passed
// on unchanged). A few malformed documents end an operation with the JSON
// value tree's own failure instead, which carries no code: an integer member
// that is absent, a reply without "status", "body" or "data", a country or
// currency that is not a text (nlohmann::json::exception), and a grant
// payload that is not JSON (Platform::Json::ParseError).
//
// Patterns of this client match the whole text, which may end in one line
// feed after a matching body (so an identifier followed by "\n" is one).
//
// Awaitables complete inline: a continuation may run inside the native
// message that delivered the answer. Operations in flight keep what they
// use alive, so the client may be destroyed while one waits; the request
// channel must outlive every request sent through it. An operation runs to
// its end whether or not its task is kept: the client stays busy until the
// native side has answered its last request. Only the channel ends it
// early: Clear() fails the request it waits on.
//
// Main thread only: no locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "native_bridge/channel/NativeClientRequestBook.h"
#include "native_bridge/protocol/InvalidOperationError.h"
#include "native_bridge/protocol/NativeTolvexGameTarget.h"
#include "platform/json/Json.h"
#include "platform/task/Task.h"

namespace Tessaforge {

class NativeCnPayment final {
public:
    using Json = Platform::Json::Value;
    template <class T>
    using Task = Platform::Tasks::Task<T>;
    // Returns the current account session as a JSON object, or throws (for
    // example InvalidOperationError("native_payment_game_session_required")).
    using SessionProvider = std::function<Json()>;
    // The current UTC time in Unix seconds.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::string_view IdPattern = "^[0-7][0-9a-hjkmnp-tv-z]{25}$";
    // Amounts are minor units of the currency (fen for CNY), 1 to this.
    static constexpr std::int64_t MaxAmountMinor = 10'000'000'000;
    static constexpr std::size_t MaxManifestBytes = 65'536;
    static constexpr std::size_t MaxManifestRoutes = 64;
    static constexpr std::size_t MaxDisplayNameCodePoints = 40;
    static constexpr std::size_t MaxDisplayRemarkCodePoints = 120;
    // Longest payment service reply read, in bytes of its compact text.
    static constexpr std::size_t MaxReplyBytes = 24'576;
    static constexpr std::size_t MaxGrantPayloadBytes = 8'192;

    // The provider and method the player chose among the offered pairs.
    class PaymentChoice final {
    public:
        const std::string& ProviderKey() const noexcept { return providerKey_; }
        const std::string& MethodKey() const noexcept { return methodKey_; }

    private:
        friend class NativeCnPayment;
        PaymentChoice(std::string provider, std::string method)
            : providerKey_(std::move(provider)), methodKey_(std::move(method)) {}

        std::string providerKey_;
        std::string methodKey_;
    };

    // A client for market "cn" in environment "production". Throws
    // ArgumentNullError naming the first missing argument ("requests",
    // "target", "session", "now"), and InvalidOperationError
    // "payment_market_invalid" when the target's market is not "cn".
    NativeCnPayment(NativeClientRequestBook* requests, const NativeTolvexGameTarget* target, SessionProvider session,
                    Clock now);
    // A client for the target's market and `environment`, which must be
    // "production" or "sandbox", and "production" in market "cn"; else
    // InvalidOperationError "payment_environment_invalid". The channel is
    // kept by reference and the target copied.
    NativeCnPayment(NativeClientRequestBook* requests, const NativeTolvexGameTarget* target, SessionProvider session,
                    Clock now, std::string_view environment);

    NativeCnPayment(const NativeCnPayment&) = delete;
    NativeCnPayment& operator=(const NativeCnPayment&) = delete;

    const std::string& Market() const noexcept;
    const std::string& Environment() const noexcept;
    // Whether a wallet choice or a checkout of this client is running.
    bool Busy() const noexcept;

    // The provider key the player chose in the native chooser, which offers
    // its own wallets: "alipay" or "wechat-pay".
    Task<std::string> ChooseWalletAsync();
    // The provider key the player chose among the wallets of the manifest
    // (one per provider). The manifest is read before this returns: its
    // failures are thrown by the call itself; the rest come through the task.
    Task<std::string> ChooseWalletAsync(const std::string& runtimeManifestJson, std::int64_t amountMinor);
    // The provider and method the player chose among the manifest's
    // provider-and-method pairs. Every failure comes through the task.
    Task<PaymentChoice> ChoosePaymentAsync(std::string runtimeManifestJson, std::int64_t amountMinor);

    // Checks out a server-prepared order and launches the wallet; the wallet
    // outcome as it came (a client-side report, never a completed payment).
    // Without a provider: "alipay"; without a method, the wallet picks one.
    // Every failure comes through the task.
    Task<Json> CheckoutAndLaunchAsync(std::string serverPreparedOrder, std::int64_t serverPreparedAmountMinor);
    Task<Json> CheckoutAndLaunchAsync(std::string serverPreparedOrder, std::int64_t serverPreparedAmountMinor,
                                      std::string expectedProvider);
    Task<Json> CheckoutAndLaunchAsync(std::string serverPreparedOrder, std::int64_t serverPreparedAmountMinor,
                                      std::string expectedProvider, std::optional<std::string> expectedMethod);

private:
    // One payment route of a manifest that survived the filters.
    struct WalletPresentation {
        std::string Id;
        std::string Provider;
        std::string Method;
        std::string Name;
        std::string Remark;
        bool Recommended = false;
        std::int64_t Priority = 0;
        std::int64_t Weight = 0;
    };

    // The client's fields. Operations in flight share them with the client,
    // so that destroying the client never pulls them from under a resumed
    // operation.
    struct State {
        NativeClientRequestBook* requests;
        NativeTolvexGameTarget target;
        SessionProvider session;
        Clock now;
        std::string environment;
        bool busy = false;

        bool Future(std::string_view value) const;
        Json Snapshot() const;
        void Current(const Json& prior) const;
        void SamePlayer(const Json& prior) const;
        Json WalletPayload(const std::string& runtimeManifestJson, std::int64_t amountMinor,
                           std::set<std::string>& allowed, bool includeMethod) const;
        void Context(const Json& value, const Json& account, const std::string& order,
                     std::int64_t expectedAmount) const;
        void Grant(const Json& grant, const Json& context, bool role) const;
        // Sends one request on the market's payment provider; the result, or
        // the channel's code as InvalidOperationError.
        Task<Json> Invoke(const std::string& provider, const std::string& method, Json payload) const;
    };

    // Sets `busy` for one operation and clears it however the operation ends:
    // completed, failed, or freed unresumed when the channel that held its
    // request went away.
    class BusyScope {
    public:
        explicit BusyScope(std::shared_ptr<State> state) : state_(std::move(state)) { state_->busy = true; }
        ~BusyScope() { state_->busy = false; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        std::shared_ptr<State> state_;
    };

    static InvalidOperationError Invalid(const std::string& code);
    static Json Obj();
    static std::string Text(const Json& data, std::string_view field);
    static bool Flag(const Json& data, std::string_view field, bool expected);
    static std::int64_t Number(const Json& data, std::string_view field);
    static std::optional<std::int64_t> OptionalNumber(const Json& data, std::string_view field);
    static std::string OptionalText(const Json& data, std::string_view field, std::size_t maximum,
                                    std::string_view fallback);
    static bool Id(std::string_view value);
    static std::string Serialize(const Json& value);
    static Json Clone(const Json& value);
    // Ordinal comparison of two texts by their UTF-16 code units.
    static bool OrdinalLess(const std::string& left, const std::string& right);

    static Task<std::string> ChooseWalletAsync(std::shared_ptr<State> self, Json payload,
                                               std::set<std::string> allowed);
    static Task<PaymentChoice> ChoosePaymentAsync(std::shared_ptr<State> self, std::string runtimeManifestJson,
                                                  std::int64_t amountMinor);
    static Task<Json> CheckoutAndLaunchAsync(std::shared_ptr<State> self, std::string order, std::int64_t amount,
                                             std::string provider, std::optional<std::string> method);
    static Task<Json> Request(std::shared_ptr<State> self, Json account, std::string order, std::string operation,
                              Json body, std::optional<std::string> command, bool launch);

    std::shared_ptr<State> state_;
};

}  // namespace Tessaforge
