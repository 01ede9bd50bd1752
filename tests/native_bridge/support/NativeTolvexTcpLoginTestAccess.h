#pragma once

// The run state of a login, for tests that must put it at a step no public
// operation reaches yet, or read what only the run knows (its phase, its
// deadline). Everything else should be tested through the public surface.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "native_bridge/login/NativeTolvexTcpLogin.h"

namespace Tessaforge {

class NativeTolvexTcpLoginTestAccess {
public:
    using Login = NativeTolvexTcpLogin;
    using Json = Login::Json;

    static std::int32_t Phase(const Login& login) { return login.phase_; }
    static std::int32_t Epoch(const Login& login) { return login.epoch_; }
    static bool Busy(const Login& login) { return login.busy_; }
    static double Deadline(const Login& login) { return login.deadline_; }
    static bool Recoverable(const Login& login) { return login.recoverableSession_; }
    static std::optional<std::string> AcceptedAccount(const Login& login) { return login.acceptedAccount_; }
    static std::optional<std::string> AcceptedRole(const Login& login) { return login.acceptedRole_; }
    static bool HoldsSession(const Login& login) { return login.session_.has_value(); }
    static bool Renewing(const Login& login) { return login.renewing_; }
    // The current entry: login line, ticket, role.
    static std::optional<std::string> Wire(const Login& login) { return login.wire_; }
    static std::optional<Json> PreparedTicket(const Login& login) { return login.preparedTicket_; }
    static std::optional<std::string> Role(const Login& login) { return login.role_; }
    // The role-creation window (0 when none is open) and the pending poll.
    static double CreationDeadline(const Login& login) { return login.creationDeadline_; }
    static bool PollPending(const Login& login) { return static_cast<bool>(login.creationPoll_); }
    // How the login was built.
    static bool DirectGame(const Login& login) { return login.directGame_; }
    static bool AllowsCnCreation(const Login& login) { return login.allowCnCreation_; }
    static bool AllowsPostLoginConsentUi(const Login& login) { return login.allowPostLoginConsentUi_; }
    static bool CombinesCnLogin(const Login& login) { return login.combineCnLogin_; }

    // Moves the run in flight to another step, as that step's own code would.
    static void SetPhase(Login& login, std::int32_t phase) { login.phase_ = phase; }
    static void SetRecoverable(Login& login, bool value) { login.recoverableSession_ = value; }
    // A held session that no public operation would store (one the
    // validators have since come to refuse).
    static void SetSession(Login& login, Json session) { login.session_ = std::move(session); }
    static std::optional<Json> Session(const Login& login) { return login.session_; }
    static void Fail(Login& login, const std::string& error) { login.Fail(error); }
    static void Request(Login& login, const std::string& operation, Json body, const std::string& access) {
        login.Request(
            operation, std::move(body), access, [](const Json&) {}, [](const std::string&) {});
    }
    static void Send(Login& login, const std::string& method, Json data) {
        login.Send(
            method, std::move(data), [](const Json&) {}, [](const std::string&) {});
    }

    // The current entry, as an authorisation leaves it.
    static void SetEntry(Login& login, std::string wire, std::string account, std::string role, std::int64_t expires) {
        login.wire_ = std::move(wire);
        login.account_ = std::move(account);
        login.role_ = std::move(role);
        login.expires_ = expires;
    }
    static void SetAccepted(Login& login, std::optional<std::string> account, std::optional<std::string> role) {
        login.acceptedAccount_ = std::move(account);
        login.acceptedRole_ = std::move(role);
    }
    // A role-creation window and a pending poll, as the creation steps open them.
    static void SetCreationWindow(Login& login, double deadline) { login.creationDeadline_ = deadline; }
    static void SetPoll(Login& login, double at, std::function<void()> poll) {
        login.pollAt_ = at;
        login.creationPoll_ = std::move(poll);
    }
};

}  // namespace Tessaforge
