#include "platform/device/NativeSdks.h"

#include <utility>
#include <vector>

#include "platform/device/Activity.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"

namespace Platform::Device {

namespace {

using Args = std::vector<Java::Value>;

// Java resolves a method by its parameter list: a call with another arity finds none.
void RequireArity(const Args& args, std::size_t count, const char* method) {
    if (args.size() != count) {
        throw Java::JavaException(
            "java.lang.NoSuchMethodError",
            std::string(method) + " takes " + std::to_string(count) + " arguments, not " + std::to_string(args.size()));
    }
}

float FloatArg(const Args& args, std::size_t index, const char* method) {
    const auto& value = Java::Arg(args, index, method);
    if (const auto* number = std::get_if<float>(&value)) return *number;
    throw Java::JavaException("java.lang.IllegalArgumentException",
                              std::string(method) + ": argument " + std::to_string(index) + " is not a float");
}

std::string Dump(const Json::Value& value) { return value.dump(-1, ' ', false, Json::Value::error_handler_t::replace); }

void Send(const char* method, const std::string& text) {
    Activity::SendEngineMessage(SdkBridgeObjectName, method, text);
}

}  // namespace

// --- Answers.

NativeAccountAnswer NativeAccountAnswer::Result(Json::Value result) { return {Kind::Result, std::move(result), {}}; }

NativeAccountAnswer NativeAccountAnswer::Error(std::string code) { return {Kind::Error, {}, std::move(code)}; }

NativeAccountAnswer NativeAccountAnswer::None() { return {Kind::None, {}, {}}; }

std::optional<std::string> NativeAccountAnswer::EnvelopeFor(const NativeAccountRequest& request) const {
    if (kind_ == Kind::None) return std::nullopt;
    Json::Value envelope = Json::Value::object();
    envelope["requestId"] = request.requestId;
    envelope["providerKey"] = request.providerKey;
    envelope["ok"] = kind_ == Kind::Result;
    if (kind_ == Kind::Result) {
        envelope["result"] = result_;
    } else {
        envelope["error"] = error_;
    }
    return Dump(envelope);
}

void AfterSeconds(double seconds, std::function<void()> work) {
    auto* runtime = Engine::Runtime::TryCurrent();
    if (!runtime) return;
    // Timers belong to the main thread; the call may come in on another.
    runtime->Post([runtime, seconds, work = std::move(work)]() mutable {
        runtime->AddTimer(runtime->TimeSinceStartup() + seconds, std::move(work));
    });
}

std::optional<SdkAnswer> ParseSdkAnswer(std::string_view text) {
    if (text == "succeed") return SdkAnswer::Succeed;
    if (text == "fail") return SdkAnswer::Fail;
    if (text == "hold") return SdkAnswer::Hold;
    return std::nullopt;
}

// --- State.

NativeSdks::NativeSdks(NativeAccountSettings account, PublisherSdkSettings publisher)
    : account_(std::move(account)), publisher_(std::move(publisher)) {}

void NativeSdks::SetAccount(NativeAccountSettings settings) {
    std::lock_guard lock(mutex_);
    account_ = std::move(settings);
}

NativeAccountSettings NativeSdks::Account() const {
    std::lock_guard lock(mutex_);
    return account_;
}

void NativeSdks::SetPublisher(PublisherSdkSettings settings) {
    std::lock_guard lock(mutex_);
    publisher_ = std::move(settings);
}

PublisherSdkSettings NativeSdks::Publisher() const {
    std::lock_guard lock(mutex_);
    return publisher_;
}

std::optional<CashierDisplay> NativeSdks::Cashier() const {
    std::lock_guard lock(mutex_);
    return cashier_;
}

bool NativeSdks::PublisherSignedIn() const {
    std::lock_guard lock(mutex_);
    return publisherSignedIn_;
}

void NativeSdks::Invoke(const std::string& envelope) const {
    NativeAccountRequest request;
    try {
        const auto parsed = Json::Parse(envelope);
        request.requestId = parsed.at("requestId").get<std::string>();
        request.providerKey = parsed.at("providerKey").get<std::string>();
        request.method = parsed.at("method").get<std::string>();
        request.payload = parsed.at("payload");
    } catch (const std::exception&) {
        Engine::Log::Warning("The app's account SDK dropped a request envelope it cannot read");
        return;
    }
    NativeAccountService service;
    {
        std::lock_guard lock(mutex_);
        service = account_.service;
    }
    // The service runs outside the lock: it may change the settings it was taken from.
    const auto answer = service ? service(request) : NativeAccountAnswer::Error("account_network_unavailable");
    if (auto text = answer.EnvelopeFor(request)) Send("OnUnifiedSdkResult", *text);
}

void NativeSdks::Answer(SdkAnswer answer, const char* success, const std::string& successText, const char* failure,
                        const std::string& failureText) const {
    switch (answer) {
        case SdkAnswer::Succeed: Send(success, successText); break;
        case SdkAnswer::Fail: Send(failure, failureText); break;
        case SdkAnswer::Hold: break;
    }
}

void NativeSdks::PublisherSignIn(const std::weak_ptr<NativeSdks>& weak, const PublisherSdkSettings& settings) {
    std::uint64_t signIn = 0;
    {
        std::lock_guard lock(mutex_);
        publisherSignedIn_ = true;
        signIn = ++publisherSignIns_;
    }
    if (!settings.logoutAfterSeconds) return;
    AfterSeconds(*settings.logoutAfterSeconds, [weak, signIn] {
        if (auto sdks = weak.lock()) sdks->PublisherSignOutUnasked(signIn);
    });
}

void NativeSdks::PublisherSignOutUnasked(std::uint64_t signIn) {
    {
        std::lock_guard lock(mutex_);
        // Signed out already, or signed in again since: this logout belonged to another.
        if (!publisherSignedIn_ || signIn != publisherSignIns_) return;
        publisherSignedIn_ = false;
    }
    Engine::Log::Info("The publisher SDK signed its player out");
    Send("OnLogoutSuccess", "");
}

// --- The activity's methods.

void NativeSdks::Install(const std::shared_ptr<NativeSdks>& sdks, Activity& activity) {
    std::weak_ptr<NativeSdks> weak = sdks;
    // Each method runs on the SDKs while they exist; a call after the device has gone
    // finds nothing to answer it, as on a phone whose app was closed.
    auto method = [&activity, weak](const char* name, std::function<Java::Value(NativeSdks&, const Args&)> body) {
        activity.SetHandler(name, [weak, name, body = std::move(body)](const Args& args) -> Java::Value {
            auto self = weak.lock();
            if (!self) Java::ThrowNoSuchMethod(Activity::DefaultClassName, name);
            return body(*self, args);
        });
    };

    // Native account SDK.
    method("isNativeTolvexAccountMode", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "isNativeTolvexAccountMode");
        return self.Account().accountMode;
    });
    method("nativeAccountTarget", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "nativeAccountTarget");
        return self.Account().accountTarget;
    });
    method("nativeGameTarget", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "nativeGameTarget");
        return self.Account().gameTarget;
    });
    method("supportsCnNativeRoleCreation", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "supportsCnNativeRoleCreation");
        return self.Account().supportsCnRoleCreation;
    });
    method("nativeTapLifecycle", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "nativeTapLifecycle");
        const auto settings = self.Account();
        return settings.tapLifecycleSource ? settings.tapLifecycleSource() : settings.tapLifecycle;
    });
    method("unifiedSdkInvoke", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 1, "unifiedSdkInvoke");
        self.Invoke(Java::TextArg(args, 0, "unifiedSdkInvoke"));
        return std::monostate{};
    });
    method("setNativeCashierDisplay", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 2, "setNativeCashierDisplay");
        CashierDisplay display{Java::TextArg(args, 0, "setNativeCashierDisplay"),
                               Java::IntegerArg(args, 1, "setNativeCashierDisplay")};
        if (!self.Account().cashierDisplay) {
            throw Java::JavaException("java.lang.IllegalStateException", "this activity has no cashier display");
        }
        Engine::Log::Info("The cashier display shows " + display.product + " for " +
                          std::to_string(display.amountMinor));
        std::lock_guard lock(self.mutex_);
        self.cashier_ = std::move(display);
        return std::monostate{};
    });
    method("dismissNativeCashier", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "dismissNativeCashier");
        bool wasOpen = false;
        {
            std::lock_guard lock(self.mutex_);
            wasOpen = self.cashier_.has_value();
            self.cashier_.reset();
        }
        if (wasOpen) Engine::Log::Info("The cashier display is closed");
        return std::monostate{};
    });

    // Publisher SDK.
    method("sdkShowPrivacyDialog", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "sdkShowPrivacyDialog");
        const auto settings = self.Publisher();
        self.Answer(settings.privacy, "OnPrivacyAgree", "", "OnInitFail", settings.privacyFailure);
        return std::monostate{};
    });
    method("sdkShowProtocolDocuments", [](NativeSdks&, const Args& args) -> Java::Value {
        RequireArity(args, 0, "sdkShowProtocolDocuments");
        Engine::Log::Info("The publisher SDK shows its protocol documents");
        return std::monostate{};
    });
    method("sdkInit", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "sdkInit");
        const auto settings = self.Publisher();
        self.Answer(settings.init, "OnInitSuccess", "", "OnInitFail", settings.initFailure);
        return std::monostate{};
    });
    method("sdkLogin", [weak](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "sdkLogin");
        const auto settings = self.Publisher();
        if (settings.login == SdkAnswer::Succeed) self.PublisherSignIn(weak, settings);
        self.Answer(settings.login, "OnLoginSuccess", settings.loginCallback, "OnLoginFail", settings.loginFailure);
        // The publisher reports the player's real-name state once they are signed in.
        if (settings.login == SdkAnswer::Succeed && !settings.realNameCallback.empty()) {
            Send("OnRealNameAuth", settings.realNameCallback);
        }
        return std::monostate{};
    });
    method("sdkLogout", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "sdkLogout");
        const auto settings = self.Publisher();
        if (settings.logout == SdkAnswer::Succeed) {
            std::lock_guard lock(self.mutex_);
            self.publisherSignedIn_ = false;
        }
        self.Answer(settings.logout, "OnLogoutSuccess", "", "OnLogoutFail", settings.logoutFailure);
        return std::monostate{};
    });
    method("sdkPay", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 10, "sdkPay");
        const std::string order = Java::TextArg(args, 0, "sdkPay");
        for (std::size_t i = 1; i < 10; ++i) {
            if (i != 3) Java::TextArg(args, i, "sdkPay");
        }
        FloatArg(args, 3, "sdkPay");
        const auto settings = self.Publisher();
        self.Answer(settings.pay, "OnPaySuccess", order, "OnPayFail", settings.payFailure);
        return std::monostate{};
    });
    method("sdkUploadRole", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 6, "sdkUploadRole");
        for (std::size_t i = 0; i < 6; ++i) Java::TextArg(args, i, "sdkUploadRole");
        const auto settings = self.Publisher();
        self.Answer(settings.uploadRole, "OnUploadRoleSuccess", "", "OnUploadRoleFail", settings.uploadRoleFailure);
        return std::monostate{};
    });
    method("sdkIsLogin", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "sdkIsLogin");
        return self.PublisherSignedIn();
    });
    method("sdkExit", [](NativeSdks& self, const Args& args) -> Java::Value {
        RequireArity(args, 0, "sdkExit");
        // The publisher's exit dialog: confirmed, or left open.
        if (self.Publisher().exit == SdkAnswer::Succeed) Send("OnExitGame", "");
        return std::monostate{};
    });
}

}  // namespace Platform::Device
