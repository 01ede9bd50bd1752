#include "native_bridge/components/VantorSDKBridge.h"

#include "native_bridge/components/BridgeObject.h"
#include "platform/engine/Diagnostics.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "platform/json/Ascii.h"

namespace Quilar::Harrowmoss::Static {

namespace {

using ::Platform::Engine::GameObject;
using ::Platform::Engine::Log;
using ::Platform::Engine::Ref;

std::string TextOf(std::optional<std::string_view> text) { return text ? std::string(*text) : std::string(); }

std::string Or(const VantorSDKBridge::Text& text, const char* fallback) { return text ? *text : std::string(fallback); }

}  // namespace

VantorSDKBridge::VantorSDKBridge() {
    auto on = [this](const char* name, void (VantorSDKBridge::*callback)(std::optional<std::string_view>)) {
        HandleMessage(name, [this, callback](const std::string& text) { (this->*callback)(text); });
    };
    on("OnPrivacyAgree", &VantorSDKBridge::OnPrivacyAgree);
    on("OnInitSuccess", &VantorSDKBridge::OnInitSuccess);
    on("OnInitFail", &VantorSDKBridge::OnInitFail);
    on("OnLoginSuccess", &VantorSDKBridge::OnLoginSuccess);
    on("OnLoginFail", &VantorSDKBridge::OnLoginFail);
    on("OnLogoutSuccess", &VantorSDKBridge::OnLogoutSuccess);
    on("OnLogoutFail", &VantorSDKBridge::OnLogoutFail);
    on("OnPaySuccess", &VantorSDKBridge::OnPaySuccess);
    on("OnPayFail", &VantorSDKBridge::OnPayFail);
    on("OnRealNameAuth", &VantorSDKBridge::OnRealNameAuth);
    on("OnUploadRoleSuccess", &VantorSDKBridge::OnUploadRoleSuccess);
    on("OnUploadRoleFail", &VantorSDKBridge::OnUploadRoleFail);
    on("OnExitGame", &VantorSDKBridge::OnExitGame);
}

// --- Registration.

Ref<VantorSDKBridge> VantorSDKBridge::Instance() { return _instance; }

Ref<VantorSDKBridge> VantorSDKBridge::GetOrCreate() {
    if (_instance) return _instance;
    return Detail::ComponentOnObject<VantorSDKBridge>(BridgeObjectName);
}

void VantorSDKBridge::Awake() {
    if (_instance && _instance.Get() != this) {
        GameObject::Destroy(gameObject());
        return;
    }
    _instance = SelfRef<VantorSDKBridge>();
    Owner().SetName(BridgeObjectName);
    GameObject::DontDestroyOnLoad(gameObject());
}

// --- Calls into the activity.

template <class T>
VantorSDKBridge::Completion<T> VantorSDKBridge::NewCompletion() {
    return Completion<T>(::Platform::Tasks::Continuations::Asynchronous);
}

template <class T>
void VantorSDKBridge::Complete(std::optional<Completion<T>>& field, T result) {
    if (!field) return;
    Completion<T> completion = std::move(*field);
    field.reset();
    completion.TrySetResult(std::move(result));
}

template <class T, class... A>
VantorSDKBridge::Task<T> VantorSDKBridge::Awaited(std::optional<Completion<T>>& field, T unavailable,
                                                  const char* method, A&&... args) {
    if (field) return field->GetTask();
    field = NewCompletion<T>();
    auto task = field->GetTask();
    if (!CallActivity(method, std::forward<A>(args)...)) Complete(field, std::move(unavailable));
    return task;
}

template <class... A>
bool VantorSDKBridge::CallActivity(const char* method, A&&... args) {
    try {
        auto current = Detail::ReadCurrentActivity();
        if (current.IsNull()) {
            Log::Error(std::string("[VantorSDK] The engine's current activity is unavailable; ") + method +
                       " was not called");
            return false;
        }
        current.Call<void>(method, std::forward<A>(args)...);
        current.Dispose();
        return true;
    } catch (...) {
        LogCallFailure(method, std::current_exception());
        return false;
    }
}

void VantorSDKBridge::LogCallFailure(const char* method, std::exception_ptr failure) {
    Log::Error(std::string("[VantorSDK] ") + method + " failed: " + ::Platform::Engine::Describe(failure).FullText());
}

// --- Operations.

VantorSDKBridge::Task<bool> VantorSDKBridge::ShowPrivacyDialogAsync() {
    return Awaited(_privacyCompletion, false, "sdkShowPrivacyDialog");
}

bool VantorSDKBridge::ShowProtocolDocuments() { return CallActivity("sdkShowProtocolDocuments"); }

VantorSDKBridge::Task<bool> VantorSDKBridge::InitSdkAsync() { return Awaited(_initCompletion, false, "sdkInit"); }

VantorSDKBridge::Task<VantorSDKBridge::LoginOutcome> VantorSDKBridge::LoginAsync() {
    return Awaited(_loginCompletion, LoginOutcome(), "sdkLogin");
}

VantorSDKBridge::Task<bool> VantorSDKBridge::LogoutAsync() { return Awaited(_logoutCompletion, false, "sdkLogout"); }

VantorSDKBridge::Task<VantorPayResult> VantorSDKBridge::PayAsync(Text cpOrderId, Text productId, Text productName,
                                                                 float amount, Text serverName, Text serverId,
                                                                 Text roleName, Text roleId, Text roleLevel,
                                                                 Text extendInfo) {
    return Awaited(_payCompletion, PayResult(false, "native bridge unavailable"), "sdkPay", Or(cpOrderId, ""),
                   Or(productId, ""), Or(productName, ""), amount, Or(serverName, ""), Or(serverId, ""),
                   Or(roleName, ""), Or(roleId, ""), Or(roleLevel, "0"), Or(extendInfo, ""));
}

VantorSDKBridge::Task<bool> VantorSDKBridge::UploadRoleAsync(Text serverId, Text serverName, Text roleName, Text roleId,
                                                             Text roleLevel, Text roleCombat) {
    return Awaited(_uploadRoleCompletion, false, "sdkUploadRole", Or(serverId, ""), Or(serverName, ""),
                   Or(roleName, ""), Or(roleId, ""), Or(roleLevel, "0"), Or(roleCombat, "0"));
}

bool VantorSDKBridge::IsLogin() {
    try {
        auto current = Detail::ReadCurrentActivity();
        if (current.IsNull()) return false;
        const bool signedIn = current.Call<bool>("sdkIsLogin");
        current.Dispose();
        return signedIn;
    } catch (...) {
        Log::Error("[VantorSDK] isLogin failed: " + ::Platform::Engine::Describe(std::current_exception()).FullText());
        return false;
    }
}

void VantorSDKBridge::ExitGame() { CallActivity("sdkExit"); }

// --- Callbacks.

void VantorSDKBridge::OnPrivacyAgree(std::optional<std::string_view>) {
    Log::Info("[VantorSDK] Privacy agreed");
    Complete(_privacyCompletion, true);
}

void VantorSDKBridge::OnInitSuccess(std::optional<std::string_view>) {
    Log::Info("[VantorSDK] Init success");
    Complete(_initCompletion, true);
}

void VantorSDKBridge::OnInitFail(std::optional<std::string_view> text) {
    Log::Error("[VantorSDK] Init failed: " + TextOf(text));
    // The SDK that failed to start cannot have shown its consent either.
    Complete(_privacyCompletion, false);
    Complete(_initCompletion, false);
}

void VantorSDKBridge::OnLoginSuccess(std::optional<std::string_view> text) {
    Complete(_loginCompletion, ParseLogin(text));
}

void VantorSDKBridge::OnLoginFail(std::optional<std::string_view> text) {
    Log::Error("[VantorSDK] Login failed: " + TextOf(text));
    Complete(_loginCompletion, LoginOutcome());
}

void VantorSDKBridge::OnLogoutSuccess(std::optional<std::string_view>) { Complete(_logoutCompletion, true); }

void VantorSDKBridge::OnLogoutFail(std::optional<std::string_view> text) {
    Log::Error("[VantorSDK] Logout failed: " + TextOf(text));
    Complete(_logoutCompletion, false);
}

void VantorSDKBridge::OnPaySuccess(std::optional<std::string_view> text) {
    Complete(_payCompletion, PayResult(true, TextOf(text)));
}

void VantorSDKBridge::OnPayFail(std::optional<std::string_view> text) {
    Log::Error("[VantorSDK] Pay failed: " + TextOf(text));
    Complete(_payCompletion, PayResult(false, TextOf(text)));
}

void VantorSDKBridge::OnRealNameAuth(std::optional<std::string_view> text) {
    Log::Info("[VantorSDK] Real-name callback: " + TextOf(text));
}

void VantorSDKBridge::OnUploadRoleSuccess(std::optional<std::string_view>) { Complete(_uploadRoleCompletion, true); }

void VantorSDKBridge::OnUploadRoleFail(std::optional<std::string_view> text) {
    Log::Error("[VantorSDK] Upload role failed: " + TextOf(text));
    Complete(_uploadRoleCompletion, false);
}

void VantorSDKBridge::OnExitGame(std::optional<std::string_view>) { ::Platform::Engine::Application::Quit(); }

VantorPayResult VantorSDKBridge::PayResult(bool success, std::string message) {
    VantorPayResult result;
    result.success_ = success;
    result.message_ = std::move(message);
    return result;
}

VantorSDKBridge::LoginOutcome VantorSDKBridge::ParseLogin(std::optional<std::string_view> text) {
    const std::string raw = TextOf(text);
    std::vector<std::string_view> fields;
    std::string_view rest = raw;
    while (true) {
        const auto bar = rest.find('|');
        fields.push_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    if (fields.size() < 2) {
        Log::Error("[VantorSDK] Invalid login callback: " + raw);
        return std::nullopt;
    }
    VantorLoginResult result;
    result.userId_ = fields[0];
    result.token_ = fields[1];
    if (fields.size() > 2) result.ageStatus_ = ::Platform::Json::ParseInt32(fields[2]).value_or(0);
    if (fields.size() > 3) result.birthday_ = fields[3];
    if (fields.size() > 4) result.extraParam_ = fields[4];
    return result;
}

}  // namespace Quilar::Harrowmoss::Static
