#pragma once
// The gallery image saver: puts a PNG that the game code has encoded into the phone's
// photo gallery, in the album "Quilar".
//
// From API level 29 on the image goes through the system media store (inserted pending,
// written, then published); below it, the saver asks for the storage-write permission and
// writes a file into the public pictures folder, then asks the media scanner to index it.
// Everything runs on the main thread; the one suspension is the permission dialog, which
// concurrent saves share. Every Java proxy a save makes is released before it returns, in
// reverse order of creation, also when a Java call fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/java/Java.h"
#include "platform/task/Task.h"

namespace Quilar::Harrowmoss::Static {

class LocalImageSaver {
public:
    LocalImageSaver() = delete;

    // Completes with true once the image is saved, false otherwise; never fails: an error
    // on the way is logged at exception level and answered false. The bytes are written as
    // given. When no permission dialog is needed the save has ended when this returns.
    static Platform::Tasks::Task<bool> SavePngAsync(std::optional<std::string> fileName,
                                                    std::optional<Platform::Java::Bytes> png);

private:
    static constexpr const char* AlbumName = "Quilar";

    static std::string NormalizeFileName(const std::optional<std::string>& fileName);
    static Platform::Tasks::Task<bool> EnsureLegacyAndroidPermissionAsync();
    static void CompletePermissionGranted(const std::string& permission);
    static void CompletePermissionDenied(const std::string& permission);
    static void CompletePermission(bool granted);
    static bool SaveAndroid(const std::string& fileName, Platform::Java::Bytes png);
    static bool SaveAndroidWithMediaStore(const std::string& fileName, Platform::Java::Bytes png);
    static bool SaveLegacyAndroid(const std::string& fileName, Platform::Java::Bytes png);

    // The one storage-permission request in flight, and the callbacks handed out with it.
    static inline std::optional<Platform::Tasks::Completion<bool>> _permissionCompletion;
    static inline std::shared_ptr<Platform::Java::PermissionCallbacks> _permissionCallbacks;
};

// The receiving end of the message by which the other phone platform reports a saved
// image; the save for that platform answers false at once on this one.
class LocalImageSaverBridge final : public Platform::Engine::Component {
public:
    LocalImageSaverBridge();

    // The registered instance, created on its own engine object when there is none.
    static Platform::Engine::Ref<LocalImageSaverBridge> GetOrCreate();

    Platform::Tasks::Task<bool> SaveIosAsync(std::string fileName, Platform::Java::Bytes png);
    // "1" means saved.
    void OnLocalImageSaved(const std::string& result);

    // Keeps one instance per process, on an object kept across scene loads.
    void Awake() override;

private:
    friend class LocalImageSaverBridgeTesting;
    static constexpr const char* BridgeObjectName = "LocalImageSaverBridge";
    static inline Platform::Engine::Ref<LocalImageSaverBridge> _instance;
    std::optional<Platform::Tasks::Completion<bool>> _saveCompletion;
};

}  // namespace Quilar::Harrowmoss::Static
