#pragma once

// What the payment fuzz targets share: one game target, one valid account
// session for it at one fixed time, and the invariant check.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "native_bridge/protocol/NativeTolvexBuildSettings.h"
#include "platform/json/Json.h"

namespace PaymentFuzz {

using Json = Platform::Json::Value;

// 2030-03-17T17:46:40Z; the session's access token runs for another hour.
constexpr std::int64_t Now = 1'900'000'000;
constexpr const char* Application = "01hq3v8k2m4n6p9r1s3t5w7x9a";
constexpr const char* Distribution = "01hq3v8k2m4n6p9r1s3t5w7x9b";
constexpr const char* Server = "01hq3v8k2m4n6p9r1s3t5w7x9c";
constexpr const char* Gateway = "https://gateway.tolvex.test";

inline void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

inline Json Session() {
    Json session = Json::object();
    session["id"] = "02jr4w9m3n5p7q0s2t4v6x8y0d";
    session["application_id"] = Application;
    session["distribution_id"] = Distribution;
    session["market"] = "cn";
    session["status"] = "open";
    session["player_account_id"] = "03ks5x0n4p6q8r1t3v5w7y9z1e";
    session["generation"] = 1;
    Json account = Json::object();
    account["scope"] = "account:session";
    account["token_type"] = "Bearer";
    account["gameplay_authorized"] = false;
    account["access_token"] = std::string(Tessaforge::NativeTolvexBuildSettings::AccessTokenPrefix) +
                              std::string(Tessaforge::NativeTolvexBuildSettings::TokenBodyLength, 'a');
    account["access_expires_at"] = "2030-03-17T18:46:40Z";
    account["session"] = std::move(session);
    return account;
}

}  // namespace PaymentFuzz
