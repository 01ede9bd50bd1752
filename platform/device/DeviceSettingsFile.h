#pragma once
// The desktop phone's settings file: how the app's SDKs behave. Every member is optional
// (a missing one keeps the behaviour of a phone with a signed-in test account that
// accepts every consent); a member the file does not know is refused, so that a typing
// error never passes unnoticed.
//
//   {
//     "requests": {                       // per request kind (DesktopAccountSdk::RequestKinds)
//       "consent.present": "answer",      //   answered (the default)
//       "account.present_login": "hold",  //   never answered: a screen the user leaves open
//       "refresh": {"fail": "account_http_503"}   // fails with that error code
//     },
//     "account": {
//       "name": "desktop-player",         // the store's account that signs in
//       "provider": "taptap",             // or "password" (no TapTap compliance)
//       "privacy_consent": true,          // the privacy dialog of the SDK's start
//       "login_terms_consent": true,      // the login terms among the consent documents
//       "real_name_verified": true,
//       "access_token_seconds": 3600,
//       "refresh_token_seconds": 2592000,
//       "role_name": "Wanderer"           // a role created for the account
//     },
//     "sdk": {                            // what the app's account SDK offers
//       "account_mode": true,             // isNativeTolvexAccountMode
//       "role_creation": true,            // supportsCnNativeRoleCreation
//       "cashier_display": true,          // false: setNativeCashierDisplay fails
//       "logout_after_seconds": 30        // the phone signs the player out by itself
//     },                                  //   that long after each sign-in (default: never)
//     "taptap": {
//       "schedule": [{"after_seconds": 60, "code": 500}],   // play-time updates after sign-in
//       "reallow_after_refresh_seconds": 0   // when a refreshed session may play on
//     },
//     "wallet": {"provider": "alipay", "provider_code": "9000"},
//     "game": {
//       "server_id": "01jz8q4m7r2t5v9w3x6y0b4c8f",
//       "server_number": 1,               // 1 to 32767
//       "market": "cn",                   // or "global"
//       "order_amount_minor": 600,        // what the game's server prepares every order for
//       "gateway_origin": "https://127.0.0.1:8443",
//       "account_base_url": "https://account.tolvex.example/",
//       "ticket_registry": "issued-tickets.json"   // relative to the settings file's folder
//     },
//     "publisher": {                      // "succeed", "fail", {"fail": TEXT} or "hold" per call
//       "privacy": "succeed", "init": "succeed", "login": "succeed", "logout": "succeed",
//       "pay": "succeed", "upload_role": "succeed",
//       "exit": "succeed",                // or "hold": the exit dialog is left open
//       "logout_after_seconds": 30,       // signs the player out unasked (default: never)
//       "login_callback": "desktop-player|desktop-login|0||",
//       "real_name_callback": "verified"
//     }
//   }

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "platform/device/DesktopAccountSdk.h"
#include "platform/device/NativeSdks.h"

namespace Platform::Device {

class DeviceSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DeviceSettingsFile {
    DesktopAccountSettings account;
    PublisherSdkSettings publisher;
};

// Reads the file; throws DeviceSettingsError with one line that names the file and what
// is wrong with it.
DeviceSettingsFile ReadDeviceSettings(const std::filesystem::path& file);

// The same for a text; relative paths in it are taken from `folder`.
DeviceSettingsFile ParseDeviceSettings(std::string_view text, const std::filesystem::path& folder = {});

}  // namespace Platform::Device
