#include "platform/device/Device.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/device/Framework.h"
#include "platform/engine/Log.h"
#include "platform/files/Files.h"
#include "platform/task/Task.h"

namespace Platform::Device {

namespace {
std::atomic<Device*> current{nullptr};
}

std::optional<PermissionAnswer> ParsePermissionAnswer(std::string_view text) {
    if (text == "grant") return PermissionAnswer::Grant;
    if (text == "deny") return PermissionAnswer::Deny;
    if (text == "never") return PermissionAnswer::DenyForGood;
    if (text == "hold") return PermissionAnswer::Hold;
    return std::nullopt;
}

struct Device::State {
    mutable std::mutex mutex;
    std::filesystem::path root;
    int sdkInt = 0;
    std::shared_ptr<MediaStore> media;
    std::shared_ptr<Activity> activity;
    std::shared_ptr<NativeSdks> sdks;

    PermissionAnswer defaultAnswer = PermissionAnswer::Grant;
    std::map<std::string, PermissionAnswer> answers;
    std::set<std::string> granted, deniedForGood;
    int checks = 0;
    std::vector<std::string> dialogs;
    struct Held {
        std::string permission;
        std::shared_ptr<Java::PermissionCallbacks> callbacks;
    };
    std::vector<Held> held;
};

namespace {

using State = Device::State;

// The user's answer reaches the phone's state first, then the app's callbacks.
void Deliver(const std::weak_ptr<State>& weak, const std::string& permission,
             const std::shared_ptr<Java::PermissionCallbacks>& callbacks, PermissionAnswer answer) {
    if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        if (answer == PermissionAnswer::Grant) state->granted.insert(permission);
        if (answer == PermissionAnswer::DenyForGood) state->deniedForGood.insert(permission);
    }
    if (!callbacks) return;
    switch (answer) {
        case PermissionAnswer::Grant: callbacks->RaiseGranted(permission); break;
        case PermissionAnswer::Deny: callbacks->RaiseDenied(permission); break;
        case PermissionAnswer::DenyForGood: callbacks->RaiseDeniedAndDontAskAgain(permission); break;
        case PermissionAnswer::Hold: break;
    }
}

class DevicePermissions final : public Java::PermissionService {
public:
    explicit DevicePermissions(std::weak_ptr<State> state) : state_(std::move(state)) {}

    bool HasUserAuthorizedPermission(const std::string& permission) override {
        auto state = state_.lock();
        if (!state) return false;
        std::lock_guard lock(state->mutex);
        ++state->checks;
        return state->granted.count(permission) > 0;
    }

    void RequestUserPermission(const std::string& permission,
                               std::shared_ptr<Java::PermissionCallbacks> callbacks) override {
        auto state = state_.lock();
        if (!state) return;
        PermissionAnswer answer;
        {
            std::lock_guard lock(state->mutex);
            if (state->granted.count(permission)) {
                answer = PermissionAnswer::Grant;  // no dialog for what the user already allowed
            } else if (state->deniedForGood.count(permission)) {
                answer = PermissionAnswer::DenyForGood;  // nor after "don't ask again"
            } else {
                state->dialogs.push_back(permission);
                auto it = state->answers.find(permission);
                answer = it != state->answers.end() ? it->second : state->defaultAnswer;
                if (answer == PermissionAnswer::Hold) {
                    state->held.push_back({permission, std::move(callbacks)});
                    return;
                }
            }
        }
        Tasks::Scheduler::PostToMain([weak = state_, permission, callbacks = std::move(callbacks), answer] {
            Deliver(weak, permission, callbacks, answer);
        });
    }

private:
    std::weak_ptr<State> state_;
};

std::filesystem::path CleanRoot(const std::filesystem::path& configured) {
    if (configured.empty()) throw std::runtime_error("The device has no external storage folder");
    auto root = std::filesystem::absolute(configured).lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    return root;
}

}  // namespace

Device::Device(DeviceSettings settings) {
    auto root = CleanRoot(settings.externalStorage);
    // By default it lies in the data folder, whose folders are the user's alone.
    try {
        Files::CreateFolders(root, Files::FolderAccess::OwnerOnly);
    } catch (const Files::FileError& e) {
        throw std::runtime_error("Cannot create the external storage folder " + root.string() + ": " +
                                 std::error_code(e.error(), std::generic_category()).message());
    }

    if (current.load()) throw std::logic_error("Another device is running");

    state_ = std::make_shared<State>();
    state_->root = root;
    state_->sdkInt = settings.sdkInt;
    state_->defaultAnswer = settings.permissionAnswer;
    state_->answers = std::move(settings.permissionAnswers);
    state_->granted = std::move(settings.grantedPermissions);
    state_->media = std::make_shared<MediaStore>(root);
    state_->activity = std::make_shared<Activity>(settings.activityClassName);

    auto& activity = *state_->activity;
    activity.SetHandler("getContentResolver",
                        [resolver = MakeContentResolver(state_->media)](
                            const std::vector<Java::Value>&) -> Java::Value { return resolver; });
    // The media scanner is the broadcast's one receiver on this phone.
    activity.SetHandler("sendBroadcast", [media = state_->media](const std::vector<Java::Value>& args) -> Java::Value {
        auto intent = Detail::ObjectOf<Intent>(args, 0, "sendBroadcast", ClassNames::Intent);
        if (intent->Action() == MediaScannerScanFile && intent->Data() && intent->Data()->File()) {
            media->Scan(*intent->Data()->File());
        }
        return std::monostate{};
    });
    activity.SetHandler("updateNative", [](const std::vector<Java::Value>&) -> Java::Value {
        Engine::Log::Info("The app's activity was asked to update the native app");
        return std::monostate{};
    });

    state_->sdks = std::make_shared<NativeSdks>(std::move(settings.nativeAccount), std::move(settings.publisherSdk));
    NativeSdks::Install(state_->sdks, activity);

    std::weak_ptr<State> weak = state_;
    Detail::RegisterFrameworkClasses({.root = root,
                                      .sdkInt =
                                          [weak] {
                                              auto state = weak.lock();
                                              if (!state) return 0;
                                              std::lock_guard lock(state->mutex);
                                              return state->sdkInt;
                                          },
                                      .media = state_->media});
    Java::Permission::InstallService(std::make_shared<DevicePermissions>(weak));
    Java::Player::SetCurrentActivity(state_->activity);
    current.store(this);
}

Device::~Device() {
    Java::Player::SetCurrentActivity(nullptr);
    Java::Permission::InstallService(nullptr);
    Detail::UnregisterFrameworkClasses();
    current.store(nullptr);
}

Device* Device::Current() { return current.load(); }

const std::filesystem::path& Device::ExternalStorage() const { return state_->root; }

std::filesystem::path Device::PicturesFolder() const { return state_->root / "Pictures"; }

int Device::SdkInt() const {
    std::lock_guard lock(state_->mutex);
    return state_->sdkInt;
}

void Device::SetSdkInt(int sdkInt) {
    std::lock_guard lock(state_->mutex);
    state_->sdkInt = sdkInt;
}

const std::shared_ptr<Activity>& Device::activity() const { return state_->activity; }

std::vector<MediaItem> Device::MediaItems() const { return state_->media->Items(); }

NativeAccountSettings Device::NativeAccount() const { return state_->sdks->Account(); }

void Device::SetNativeAccount(NativeAccountSettings settings) { state_->sdks->SetAccount(std::move(settings)); }

PublisherSdkSettings Device::PublisherSdk() const { return state_->sdks->Publisher(); }

void Device::SetPublisherSdk(PublisherSdkSettings settings) { state_->sdks->SetPublisher(std::move(settings)); }

std::optional<CashierDisplay> Device::Cashier() const { return state_->sdks->Cashier(); }

bool Device::PublisherSignedIn() const { return state_->sdks->PublisherSignedIn(); }

void Device::SetPermissionAnswer(const std::string& permission, PermissionAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answers[permission] = answer;
}

void Device::GrantPermission(const std::string& permission) {
    std::lock_guard lock(state_->mutex);
    state_->granted.insert(permission);
    state_->deniedForGood.erase(permission);
}

void Device::RevokePermission(const std::string& permission) {
    std::lock_guard lock(state_->mutex);
    state_->granted.erase(permission);
}

bool Device::IsPermissionGranted(const std::string& permission) const {
    std::lock_guard lock(state_->mutex);
    return state_->granted.count(permission) > 0;
}

int Device::PermissionChecks() const {
    std::lock_guard lock(state_->mutex);
    return state_->checks;
}

std::vector<std::string> Device::PermissionDialogs() const {
    std::lock_guard lock(state_->mutex);
    return state_->dialogs;
}

std::vector<std::string> Device::PendingPermissionRequests() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> pending;
    for (auto& request : state_->held) pending.push_back(request.permission);
    return pending;
}

int Device::AnswerPendingPermissions(PermissionAnswer answer) {
    if (answer == PermissionAnswer::Hold) throw std::invalid_argument("a held request needs an answer");
    std::vector<State::Held> held;
    {
        std::lock_guard lock(state_->mutex);
        held.swap(state_->held);
    }
    for (auto& request : held) Deliver(state_, request.permission, request.callbacks, answer);
    return static_cast<int>(held.size());
}

}  // namespace Platform::Device
