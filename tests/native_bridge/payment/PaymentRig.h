#pragma once

// A payment client on a scripted native side, with a session provider and a
// clock the test controls.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "native_bridge/payment/NativeCnPayment.h"
#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"
#include "tests/native_bridge/support/ScriptedNativeSide.h"
#include "tests/native_bridge/support/TaskOutcome.h"

namespace Tessaforge::Testing {

// The native chooser's answer naming a wallet: its provider, and its method where the
// offer names one.
inline Json ChooserAnswer(const std::string& provider) { return Json::object({{"provider_key", provider}}); }
inline Json ChooserAnswer(const std::string& provider, const std::string& method) {
    Json answer = ChooserAnswer(provider);
    answer["method_key"] = method;
    return answer;
}

struct PaymentRig {
    // A "cn" client in production, or a "global" one in `environment`.
    explicit PaymentRig(std::string market = "cn", std::string environment = "production")
        : factory(NativeDocumentFactory::DefaultTarget(market)), side(market) {
        payment = market == "cn" && environment == "production"
                      ? std::make_unique<NativeCnPayment>(&side.Channel(), &factory.Target(), Session(), Clock())
                      : std::make_unique<NativeCnPayment>(&side.Channel(), &factory.Target(), Session(), Clock(),
                                                          environment);
    }

    NativeCnPayment::SessionProvider Session() {
        return [this] {
            ++sessionReads;
            if (!sessionFailure.empty()) throw InvalidOperationError(sessionFailure);
            return session;
        };
    }
    NativeCnPayment::Clock Clock() {
        return [this] { return now; };
    }

    // What the provider returns: the login's account session.
    void RefreshToken() { session["access_token"] = NativeDocumentFactory::AccessToken("refreshed"); }
    void SwitchPlayer() { session["session"]["player_account_id"] = NativeTestIds::Make(77); }

    NativeDocumentFactory factory;
    ScriptedNativeSide side;
    Json session = factory.Session();
    // When set, the provider fails with this code.
    std::string sessionFailure;
    int sessionReads = 0;
    std::int64_t now = factory.Now();
    std::unique_ptr<NativeCnPayment> payment;
};

inline std::string Compact(const Json& value) { return CompactJson::Write(value); }

}  // namespace Tessaforge::Testing
