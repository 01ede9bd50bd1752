#pragma once
// The SDKs that the app's own activity hosts, as the desktop phone plays them.
//
// On the phone the activity carries the native account SDK (account, payment and
// compliance, reached through one request-envelope method) and a publisher's SDK; the
// shell calls their methods by name and they answer with engine messages addressed to
// the engine object "VanTorSDKBridge". On the desktop both are settings of the device,
// installed as handlers of its activity (a test may replace any of them with its own):
//
// Native account SDK
//   isNativeTolvexAccountMode       -> the setting `accountMode`
//   nativeAccountTarget             -> the setting `accountTarget` (a JSON text)
//   nativeGameTarget                -> the setting `gameTarget` (a JSON text)
//   supportsCnNativeRoleCreation    -> the setting `supportsCnRoleCreation`
//   nativeTapLifecycle              -> the setting `tapLifecycle` ("{}": no message yet),
//                                      or what `tapLifecycleSource` gives
//   unifiedSdkInvoke(envelope)      -> the request is handed to the configured account
//                                      service (the shell's is the desktop account SDK,
//                                      DesktopAccountSdk.h), whose answer goes back as the
//                                      result envelope of message OnUnifiedSdkResult.
//                                      Without a service every request fails with
//                                      "account_network_unavailable". An envelope that
//                                      cannot be read is dropped with a warning, as the
//                                      native side drops it.
//   setNativeCashierDisplay(product, amountMinor), dismissNativeCashier
//                                   -> open and close the cashier display (Cashier()); with
//                                      the setting `cashierDisplay` off the display cannot
//                                      open and the call throws, as an activity without one.
//
// Publisher SDK: each call is answered as its setting says: Succeed, Fail (with the
// setting's text), or Hold (no answer, as a dialog the user leaves open; a test answers
// with an engine message).
//   sdkShowPrivacyDialog    OnPrivacyAgree            / OnInitFail(privacyFailure)
//   sdkInit                 OnInitSuccess             / OnInitFail(initFailure)
//   sdkLogin                OnLoginSuccess(loginCallback) and OnRealNameAuth(realNameCallback),
//                           signs in / OnLoginFail(loginFailure)
//   sdkLogout               OnLogoutSuccess, signs out / OnLogoutFail(logoutFailure)
//   sdkPay (ten values)     OnPaySuccess(cpOrderId)   / OnPayFail(payFailure)
//   sdkUploadRole (six)     OnUploadRoleSuccess       / OnUploadRoleFail(uploadRoleFailure)
//   sdkIsLogin              whether the publisher's player is signed in
//   sdkExit                 OnExitGame / nothing (the SDK has no failure callback for it)
//   sdkShowProtocolDocuments  an info line
// With `logoutAfterSeconds` set, the publisher signs its player out by itself that long
// after each sign-in and sends OnLogoutSuccess unasked, as a phone whose player logged
// out in the SDK's own account screen.
//
// Every answer is an engine message, delivered at the engine's next frame, never inside
// the call.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/Json.h"

namespace Platform::Device {

class Activity;

// The engine object the app's SDKs address their messages to.
inline constexpr const char* SdkBridgeObjectName = "VanTorSDKBridge";

// The cashier display the account SDK shows over the game while a payment is prepared.
struct CashierDisplay {
    std::string product;
    std::int64_t amountMinor = 0;
    bool operator==(const CashierDisplay&) const = default;
};

// One request of the shell's request channel as the account SDK received it.
struct NativeAccountRequest {
    std::string requestId;
    std::string providerKey;
    std::string method;
    Json::Value payload;
};

// What the account SDK answers one request with.
class NativeAccountAnswer {
public:
    // {"ok": true, "result": result}.
    static NativeAccountAnswer Result(Json::Value result);
    // {"ok": false, "error": code}.
    static NativeAccountAnswer Error(std::string code);
    // No answer (yet): a screen the user has not closed.
    static NativeAccountAnswer None();

    // The result envelope for `request`; none for None().
    std::optional<std::string> EnvelopeFor(const NativeAccountRequest& request) const;

private:
    enum class Kind { Result, Error, None };
    NativeAccountAnswer(Kind kind, Json::Value result, std::string error)
        : kind_(kind), result_(std::move(result)), error_(std::move(error)) {}
    Kind kind_;
    Json::Value result_;
    std::string error_;
};

// Answers the account SDK's requests (the account, payment and compliance services).
using NativeAccountService = std::function<NativeAccountAnswer(const NativeAccountRequest& request)>;

struct NativeAccountSettings {
    bool accountMode = false;
    std::string accountTarget = "{}";
    std::string gameTarget = "{}";
    bool supportsCnRoleCreation = false;
    std::string tapLifecycle = "{}";
    // Whether the activity has a cashier display to open.
    bool cashierDisplay = true;
    // None: every request fails with "account_network_unavailable".
    NativeAccountService service;
    // When set, nativeTapLifecycle answers with what it gives instead of `tapLifecycle`.
    std::function<std::string()> tapLifecycleSource;
};

enum class SdkAnswer { Succeed, Fail, Hold };

// "succeed", "fail", "hold".
std::optional<SdkAnswer> ParseSdkAnswer(std::string_view text);

struct PublisherSdkSettings {
    SdkAnswer privacy = SdkAnswer::Succeed;
    SdkAnswer init = SdkAnswer::Succeed;
    SdkAnswer login = SdkAnswer::Succeed;
    // The text of OnLoginSuccess: userId|token|ageStatus|birthday|extraParam.
    std::string loginCallback = "desktop-player|desktop-login|0||";
    // The text of OnRealNameAuth, sent after a successful login; empty: none is sent.
    std::string realNameCallback = "verified";
    SdkAnswer logout = SdkAnswer::Succeed;
    SdkAnswer pay = SdkAnswer::Succeed;
    SdkAnswer uploadRole = SdkAnswer::Succeed;
    // Succeed: sdkExit answers OnExitGame; anything else: no answer.
    SdkAnswer exit = SdkAnswer::Succeed;
    // The texts of the failure callbacks.
    std::string privacyFailure = "privacy consent declined";
    std::string initFailure = "publisher SDK start refused";
    std::string loginFailure = "login cancelled";
    std::string logoutFailure = "logout refused";
    std::string payFailure = "payment declined";
    std::string uploadRoleFailure = "role upload refused";
    // Seconds after each sign-in at which the publisher signs its player out unasked;
    // none: never.
    std::optional<double> logoutAfterSeconds;
};

// Runs `work` on the main thread when the engine's clock has gone on `seconds` from now;
// callable from any thread. Without a running engine nothing runs.
void AfterSeconds(double seconds, std::function<void()> work);

// The SDKs' state, shared by the device and its activity's handlers.
class NativeSdks {
public:
    NativeSdks(NativeAccountSettings account, PublisherSdkSettings publisher);

    // Installs the SDKs' methods on `activity`; the handlers hold `sdks` weakly.
    static void Install(const std::shared_ptr<NativeSdks>& sdks, Activity& activity);

    void SetAccount(NativeAccountSettings settings);
    NativeAccountSettings Account() const;
    void SetPublisher(PublisherSdkSettings settings);
    PublisherSdkSettings Publisher() const;

    // The open cashier display, or none.
    std::optional<CashierDisplay> Cashier() const;
    bool PublisherSignedIn() const;

private:
    void Invoke(const std::string& envelope) const;
    void Answer(SdkAnswer answer, const char* success, const std::string& successText, const char* failure,
                const std::string& failureText) const;
    // The publisher's sign-in and the logout its settings schedule for it.
    void PublisherSignIn(const std::weak_ptr<NativeSdks>& weak, const PublisherSdkSettings& settings);
    void PublisherSignOutUnasked(std::uint64_t signIn);

    mutable std::mutex mutex_;
    NativeAccountSettings account_;
    PublisherSdkSettings publisher_;
    std::optional<CashierDisplay> cashier_;
    bool publisherSignedIn_ = false;
    // Counts the publisher's sign-ins, so that a logout scheduled for one lapses with it.
    std::uint64_t publisherSignIns_ = 0;
};

}  // namespace Platform::Device
