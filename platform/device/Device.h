#pragma once
// The desktop phone.
//
// A Device stands in for the Android side of the shell while it exists: it registers the
// Android framework classes with the Java bridge, installs the runtime-permission service
// and makes its activity the current activity of the engine's Java player class. Its
// shared storage is a real folder (the external storage root), so an image saved to the
// gallery is a real file under <root>/Pictures. Destroying the device takes all of it back.
//
// Permission requests are answered as the settings say: granted, denied, denied for good
// (the user chose not to be asked again), or held until a test answers them with
// AnswerPendingPermissions. As on the phone, a granted permission stays granted, and after
// a refusal for good later requests are refused at once, without a dialog. Answers are
// delivered through the main loop, never inside the request call.
//
// The activity also hosts the app's own SDKs (the native account SDK and the publisher's),
// answering as the device's settings say (NativeSdks.h); the shell's phone plays the native
// account SDK with DesktopAccountSdk.h.
//
// Scripted failures of single Java calls and the record of created and released proxies
// are the bridge's (Java::Bridge::AddFault, Java::Bridge::Journal).

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/Activity.h"
#include "platform/device/MediaStore.h"
#include "platform/device/NativeSdks.h"

namespace Platform::Device {

inline constexpr const char* WriteExternalStorage = "android.permission.WRITE_EXTERNAL_STORAGE";

enum class PermissionAnswer { Grant, Deny, DenyForGood, Hold };

// "grant", "deny", "never" (denied for good), "hold".
std::optional<PermissionAnswer> ParsePermissionAnswer(std::string_view text);

struct DeviceSettings {
    // The external storage root (created when missing).
    std::filesystem::path externalStorage;
    // android.os.Build$VERSION.SDK_INT.
    int sdkInt = 34;
    std::string activityClassName = Activity::DefaultClassName;
    // The user's answer to permission dialogs: per permission, else the default.
    PermissionAnswer permissionAnswer = PermissionAnswer::Grant;
    std::map<std::string, PermissionAnswer> permissionAnswers;
    // Permissions granted before the shell starts.
    std::set<std::string> grantedPermissions;
    // The SDKs of the app's activity (NativeSdks.h).
    NativeAccountSettings nativeAccount;
    PublisherSdkSettings publisherSdk;
};

class Device {
public:
    // Throws std::logic_error while another device exists, std::runtime_error when the
    // storage root cannot be made.
    explicit Device(DeviceSettings settings);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    static Device* Current();

    // The absolute external storage root, and its public pictures folder (root/Pictures).
    const std::filesystem::path& ExternalStorage() const;
    std::filesystem::path PicturesFolder() const;

    int SdkInt() const;
    void SetSdkInt(int sdkInt);

    const std::shared_ptr<Activity>& activity() const;
    std::vector<MediaItem> MediaItems() const;

    // --- permissions ---
    void SetPermissionAnswer(const std::string& permission, PermissionAnswer answer);
    void GrantPermission(const std::string& permission);
    void RevokePermission(const std::string& permission);
    bool IsPermissionGranted(const std::string& permission) const;
    // How often the has-permission check was made.
    int PermissionChecks() const;
    // The permission of every dialog shown, in order.
    std::vector<std::string> PermissionDialogs() const;
    // The permissions of the requests held for a test's answer.
    std::vector<std::string> PendingPermissionRequests() const;
    // Answers every held request (in the order they came) now, on the calling thread;
    // returns how many. Throws std::invalid_argument for Hold.
    int AnswerPendingPermissions(PermissionAnswer answer);

    // --- the SDKs of the app's activity ---
    NativeAccountSettings NativeAccount() const;
    void SetNativeAccount(NativeAccountSettings settings);
    PublisherSdkSettings PublisherSdk() const;
    void SetPublisherSdk(PublisherSdkSettings settings);
    // The cashier display the account SDK shows, or none.
    std::optional<CashierDisplay> Cashier() const;
    // Whether the publisher SDK's player is signed in.
    bool PublisherSignedIn() const;

    struct State;  // the device's own, shared with its Java classes and permission service

private:
    std::shared_ptr<State> state_;
};

}  // namespace Platform::Device
