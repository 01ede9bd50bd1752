// Initialisation (privacy consent, SDK) and the account login up to the
// hand-over to the game authorisation.

#include <utility>

#include "native_bridge/login/NativeLoginChecks.h"
#include "native_bridge/login/NativeTolvexTcpLogin.h"
#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "native_bridge/protocol/NativeUri.h"

namespace Tessaforge {
namespace {

using Protocol = NativeTolvexGameProtocol;
using NativeLoginChecks::Holds;

}  // namespace

// --- Initialize.

void NativeTolvexTcpLogin::Initialize(Success success, Failure failure) {
    if (busy_) {
        if (failure) failure("native_login_busy");
        return;
    }
    initialized_ = false;
    const std::int32_t run = StartRun(std::move(failure), 0);
    Send("consent.present", Obj(),
         OnReply(run, 0, [this, run, success](const Json& result) { ConsentPresented(run, result, success); }),
         OnFailure(run, 0));
}

void NativeTolvexTcpLogin::ConsentPresented(std::int32_t run, const Json& result, const Success& success) {
    phase_ = 1;
    if (!Holds([&] { return Protocol::Text(result, "status") == "accepted"; })) {
        Fail("native_privacy_required");
        return;
    }
    Send("sdk.init", Obj(),
         OnReply(run, 1, [this, run, success](const Json& reply) { SdkInitialized(run, reply, success); }),
         OnFailure(run, 1));
}

void NativeTolvexTcpLogin::SdkInitialized(std::int32_t, const Json& result, const Success& success) {
    const bool ready = Holds([&] {
        if (Protocol::Text(result, "status") != "ready") return false;
        Flag(result, "gameplay_authorized", false);
        return true;
    });
    if (!ready) {
        Fail("native_init_invalid");
        return;
    }
    failed_ = nullptr;
    busy_ = false;
    initialized_ = true;
    if (success) success();
}

// --- Login.

bool NativeTolvexTcpLogin::AccountTargetValid(const Json& accountTarget) const {
    return Holds([&] {
        if (!accountTarget.is_object() || accountTarget.size() != 4) return false;
        if (Protocol::Text(accountTarget, "applicationId") != target_.ApplicationId()) return false;
        if (Protocol::Text(accountTarget, "distributionId") != target_.DistributionId()) return false;
        if (Protocol::Text(accountTarget, "clientVersion").empty()) return false;
        const auto uri = NativeUri::Parse(Protocol::Text(accountTarget, "baseUrl"));
        return uri && uri->Scheme == "https" && !uri->Host.empty() && !uri->HasUserInfo && uri->Path == "/" &&
               (!uri->Query || uri->Query->empty()) && (!uri->Fragment || uri->Fragment->empty());
    });
}

void NativeTolvexTcpLogin::Login(const Json& accountTarget, Ready ready, Failure failure) {
    if (busy_) {
        if (failure) failure("native_login_busy");
        return;
    }
    if (!initialized_) {
        if (failure) failure("native_init_required");
        return;
    }
    // The login keeps its own copy of the target for the screens that follow;
    // one that cannot be written cannot be sent either.
    Json kept;
    if (!AccountTargetValid(accountTarget) || !Holds([&] {
            kept = CompactJson::Copy(accountTarget);
            return true;
        })) {
        if (failure) failure("native_account_target_invalid");
        return;
    }

    acceptedRole_.reset();
    acceptedAccount_.reset();
    renewing_ = false;
    const bool resume = recoverableSession_ && session_;
    recoverableSession_ = false;
    // A session that is not being resumed is stale: log it out before
    // another account may sign in.
    if (!resume) AbandonSession();

    ClearEntry();
    const std::int32_t run = StartRun(std::move(failure), 0);
    if (resume) {
        SessionStep(run, CompactJson::Copy(*session_), kept, ready);
        return;
    }
    Send("account.present_login", kept,
         OnReply(run, 0, [this, run, kept, ready](const Json& result) { SessionStep(run, result, kept, ready); }),
         OnFailure(run, 0));
}

void NativeTolvexTcpLogin::SessionStep(std::int32_t run, const Json& result, const Json& accountTarget,
                                       const Ready& ready) {
    phase_ = 1;
    std::string access;
    Json stored;
    if (!Holds([&] {
            access = Protocol::Access(result, target_, now_());
            stored = CompactJson::Copy(result);
            return true;
        })) {
        Fail("native_account_session_invalid");
        return;
    }
    // The consent status that may come with the login describes this login
    // only; it is not part of the session that is kept and reused.
    std::optional<Json> loginConsent;
    if (const auto found = stored.find("login_consent"); found != stored.end()) {
        loginConsent = std::move(*found);
        stored.erase("login_consent");
    }
    session_ = std::move(stored);
    ObserveAccountSession();
    // A handler may have ended the run (and even started another).
    if (!Current(run, 1)) return;

    if (combineCnLogin_ && directGame_) {
        AccountAuthenticated.Raise();
        if (!Current(run, 1)) return;
    }

    Json screen = accountTarget;
    screen["accessToken"] = access;

    if (loginConsent) {
        if (!Holds([&] { return Protocol::AcceptedConsents(*loginConsent); })) {
            Fail("native_consent_invalid");
            return;
        }
        phase_ = 2;
        ConsentStep(run, *loginConsent, access, screen, ready);
        return;
    }
    Request("consent_status", Obj(), access,
            OnReply(run, 1,
                    [this, run, access, screen, ready](const Json& reply) {
                        ConsentStatusStep(run, reply, access, screen, ready);
                    }),
            OnFailure(run, 1));
}

void NativeTolvexTcpLogin::ConsentStatusStep(std::int32_t run, const Json& reply, const std::string& access,
                                             const Json& screen, const Ready& ready) {
    phase_ = 2;
    const Json* data = nullptr;
    bool accepted = false;
    if (!Holds([&] {
            data = &Protocol::ResponseData(reply);
            accepted = Protocol::AcceptedConsents(*data);
            return true;
        })) {
        Fail("native_consent_invalid");
        return;
    }
    if (accepted) {
        ConsentStep(run, *data, access, screen, ready);
        return;
    }
    if (!allowPostLoginConsentUi_) {
        Fail("native_consent_document_changed");
        return;
    }
    Send("account.present_consent", screen,
         OnReply(run, 2,
                 [this, run, access, screen, ready](const Json& document) {
                     ConsentStep(run, document, access, screen, ready);
                 }),
         OnFailure(run, 2));
}

void NativeTolvexTcpLogin::ConsentStep(std::int32_t run, const Json& document, const std::string& access,
                                       const Json& screen, const Ready& ready) {
    phase_ = 3;
    if (!Holds([&] { return Protocol::AcceptedConsents(document); })) {
        Fail("native_player_consent_required");
        return;
    }
    if (target_.Market() == "global") {
        phase_ = 4;
        Authorize(run, access, ready);
        return;
    }
    Send(
        "account.present_compliance", screen,
        OnReply(run, 3, [this, run, access, ready](const Json& result) { ComplianceStep(run, result, access, ready); }),
        OnFailure(run, 3));
}

void NativeTolvexTcpLogin::ComplianceStep(std::int32_t run, const Json& result, const std::string& access,
                                          const Ready& ready) {
    phase_ = 4;
    if (!Holds([&] { return Protocol::VerifiedCompliance(result); })) {
        Fail("native_compliance_invalid");
        return;
    }
    Authorize(run, access, ready);
}

}  // namespace Tessaforge
