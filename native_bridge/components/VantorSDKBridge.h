#pragma once
// The publisher SDK bridge: the engine component through which the shell and the game
// code drive the publisher's SDK that lives in the app's own Android activity.
//
// Every operation calls a method of the activity by name; the activity answers with
// engine messages addressed to the object "VanTorSDKBridge", one message per outcome.
// The bridge turns each call into an awaitable that the matching callback completes and
// keeps at most one call of each kind in flight: a second call of a kind in flight sends
// nothing and gets the first call's awaitable (its own arguments are dropped). Callbacks
// for a kind that is not in flight only log. There are no time limits: a kind whose
// callback never comes stays in flight.
//
// Every awaitable completes asynchronously (its continuations are posted to the main
// loop), so the awaiting code never resumes inside the callback or the call that
// completed it, and never fails: every outcome is a value. An activity call that cannot
// be made gives the kind's unavailable result at once (false, none, or an unsuccessful
// pay result "native bridge unavailable").
//
// The object is shared with the unified bridge; OnLogoutSuccess reaches both.
//
// The component keeps the only copy of each call's completion, so a destroyed component
// takes the calls in flight with it and whatever awaits them is freed without resuming
// (platform/task). Code that awaits a call holds the component through a Ref, never
// strongly: the two would keep each other alive.
//
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/task/Task.h"

namespace Quilar::Harrowmoss::Static {

class VantorSDKBridge;

// The publisher's login as its callback reported it.
class VantorLoginResult final {
public:
    // The first field of the login callback.
    const std::string& UserId() const { return userId_; }
    // The publisher's login token (second field).
    const std::string& Token() const { return token_; }
    // The third field as a number; 0 when absent or not a number.
    std::int32_t AgeStatus() const { return ageStatus_; }
    // The fourth field, or "".
    const std::string& Birthday() const { return birthday_; }
    // The fifth field, or "".
    const std::string& ExtraParam() const { return extraParam_; }

private:
    friend class VantorSDKBridge;
    std::string userId_;
    std::string token_;
    std::int32_t ageStatus_ = 0;
    std::string birthday_;
    std::string extraParam_;
};

// How a payment ended as the publisher's callback reported it.
class VantorPayResult final {
public:
    bool Success() const { return success_; }
    const std::string& Message() const { return message_; }

private:
    friend class VantorSDKBridge;
    bool success_ = false;
    std::string message_;
};

class VantorSDKBridge final : public ::Platform::Engine::Component {
public:
    template <class T>
    using Task = ::Platform::Tasks::Task<T>;
    using Text = std::optional<std::string>;
    using LoginOutcome = std::optional<VantorLoginResult>;

    // The engine object that carries the component; the activity addresses its
    // callbacks to it.
    static constexpr const char* BridgeObjectName = "VanTorSDKBridge";

    VantorSDKBridge();

    // The registered component, or none.
    static ::Platform::Engine::Ref<VantorSDKBridge> Instance();
    // The registered live component; otherwise the component of the object
    // "VanTorSDKBridge" (found or created), added when missing.
    static ::Platform::Engine::Ref<VantorSDKBridge> GetOrCreate();

    // --- Operations (the activity method each calls is named in brackets).

    // [sdkShowPrivacyDialog] True when the user agreed; false when the SDK reported an
    // initialisation failure or the activity could not be called.
    Task<bool> ShowPrivacyDialogAsync();
    // [sdkShowProtocolDocuments] Whether the call was made.
    bool ShowProtocolDocuments();
    // [sdkInit]
    Task<bool> InitSdkAsync();
    // [sdkLogin] The login, or none for a failure or a callback that cannot be read.
    Task<LoginOutcome> LoginAsync();
    // [sdkLogout]
    Task<bool> LogoutAsync();
    // [sdkPay] Ten values in this order; a text that is none is sent as "", roleLevel
    // none as "0".
    Task<VantorPayResult> PayAsync(Text cpOrderId, Text productId, Text productName, float amount, Text serverName,
                                   Text serverId, Text roleName, Text roleId, Text roleLevel, Text extendInfo);
    // [sdkUploadRole] Six texts in this order; roleLevel and roleCombat none are sent as
    // "0", the others as "".
    Task<bool> UploadRoleAsync(Text serverId, Text serverName, Text roleName, Text roleId, Text roleLevel,
                               Text roleCombat);
    // [sdkIsLogin] The SDK's answer; false when it cannot be asked.
    bool IsLogin();
    // [sdkExit]
    void ExitGame();

    // --- Callbacks (engine messages from the activity; the text may be none).

    void OnPrivacyAgree(std::optional<std::string_view> text);
    void OnInitSuccess(std::optional<std::string_view> text);
    // Fails a pending privacy dialog, then a pending SDK start.
    void OnInitFail(std::optional<std::string_view> text);
    // userId|token|ageStatus|birthday|extraParam; fewer than two fields give none.
    void OnLoginSuccess(std::optional<std::string_view> text);
    void OnLoginFail(std::optional<std::string_view> text);
    void OnLogoutSuccess(std::optional<std::string_view> text);
    void OnLogoutFail(std::optional<std::string_view> text);
    void OnPaySuccess(std::optional<std::string_view> text);
    void OnPayFail(std::optional<std::string_view> text);
    void OnRealNameAuth(std::optional<std::string_view> text);
    void OnUploadRoleSuccess(std::optional<std::string_view> text);
    void OnUploadRoleFail(std::optional<std::string_view> text);
    // Quits the app, whatever is in flight.
    void OnExitGame(std::optional<std::string_view> text);

    // Keeps one component per process, on the object "VanTorSDKBridge" kept across scene
    // loads; a second one takes its whole object with it.
    void Awake() override;

private:
    template <class T>
    using Completion = ::Platform::Tasks::Completion<T>;

    template <class T>
    static Completion<T> NewCompletion();
    // Takes the kind's completion out of its field and completes it; nothing when no
    // call of that kind is in flight.
    template <class T>
    static void Complete(std::optional<Completion<T>>& field, T result);
    // One awaited call: the awaitable of the call in flight, or a new call of `method`
    // whose failure to reach the activity completes it with `unavailable`.
    template <class T, class... A>
    Task<T> Awaited(std::optional<Completion<T>>& field, T unavailable, const char* method, A&&... args);
    // Calls the current activity's method; false (with an error line) when it could not.
    template <class... A>
    bool CallActivity(const char* method, A&&... args);
    void LogCallFailure(const char* method, std::exception_ptr failure);
    // The login callback read into its fields; none (with an error line) when it has
    // fewer than two.
    static LoginOutcome ParseLogin(std::optional<std::string_view> text);
    static VantorPayResult PayResult(bool success, std::string message);

    std::optional<Completion<bool>> _privacyCompletion;
    std::optional<Completion<bool>> _initCompletion;
    std::optional<Completion<LoginOutcome>> _loginCompletion;
    std::optional<Completion<bool>> _logoutCompletion;
    std::optional<Completion<VantorPayResult>> _payCompletion;
    std::optional<Completion<bool>> _uploadRoleCompletion;

    static inline ::Platform::Engine::Ref<VantorSDKBridge> _instance;
};

}  // namespace Quilar::Harrowmoss::Static
