/*
 * Writes PNG bytes into the phone's shared picture storage and reports success as a bool. A save
 * settles the file name, obtains the storage permission where the Android version needs it, then
 * writes through MediaStore or straight to a file. Saves that need the permission at the same time
 * share one pending request, held in static slots that the platform's answer empties. Errors on
 * this path end in the save's own catch, which logs them and gives false. A separate engine
 * component keeps a single instance on a named object that outlives scene loads and receives a
 * result message by name.
 */
#include "launcher/LocalImageSaver.h"

#include <ctime>
#include <string_view>

#include "launcher/StaticTools.h"
#include "platform/engine/Runtime.h"

namespace Quilar::Harrowmoss::Static {

using Platform::Java::Bytes;
using Platform::Java::JavaClassProxy;
using Platform::Java::JavaObjectProxy;
using Platform::Tasks::Completion;
using Platform::Tasks::Continuations;
using Platform::Tasks::Task;

namespace {

constexpr const char* kWriteExternalStorage = "android.permission.WRITE_EXTERNAL_STORAGE";
constexpr const char* kVersionClass = "android.os.Build$VERSION";
// From this API level MediaStore has the relative_path and is_pending columns, and an app adds its
// own images without the storage permission. The permission check and the choice of writer both
// test this value, so they must keep agreeing.
constexpr int kMediaStoreApiLevel = 29;
constexpr const char* kRelativePath = "Pictures/Quilar";
constexpr const char* kMimeType = "image/png";

// The length of the white-space character (as .NET counts white space) that `text`
// starts with at `at`, or ends with before `at` when `backwards`; 0 for none.
std::size_t WhiteSpaceAt(std::string_view text, std::size_t at, bool backwards) {
    static constexpr std::string_view multiByte[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    // Backwards, only the text before `at` is looked at, so an `at` of 0 leaves nothing and gives
    // 0.
    auto rest = backwards ? text.substr(0, at) : text.substr(at);
    if (rest.empty()) return 0;
    unsigned char single = backwards ? rest.back() : rest.front();
    if (single == ' ' || (single >= '\t' && single <= '\r')) return 1;
    for (auto space : multiByte) {
        if (backwards ? rest.ends_with(space) : rest.starts_with(space)) return space.size();
    }
    return 0;
}

// The result is a view into the caller's text, valid only as long as that is. For two spaces, "a
// b" and one space, begin stops at 2 and end at 5, leaving "a b". Text of white space alone moves
// begin to the end, and the second loop does not run.
std::string_view Trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (auto n = WhiteSpaceAt(text, begin, false)) begin += n;
    while (end > begin) {
        auto n = WhiteSpaceAt(text, end, true);
        if (!n) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

bool EndsWithPngIgnoringCase(std::string_view name) {
    // Without this test the subtraction below would wrap around for a short name.
    if (name.size() < 4) return false;
    auto tail = name.substr(name.size() - 4);
    static constexpr std::string_view lower = ".png", upper = ".PNG";
    for (std::size_t i = 0; i < 4; ++i) {
        // Each character may match either case by itself, so ".PnG" passes too.
        if (tail[i] != lower[i] && tail[i] != upper[i]) return false;
    }
    return true;
}

// The engine's wall clock, in local time.
std::string LocalTimestamp() {
    auto* runtime = Platform::Engine::Runtime::TryCurrent();
    std::time_t now =
        runtime ? static_cast<std::time_t>(runtime->clock().UtcNowMilliseconds() / 1000) : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // The stamp is 8 digits, an underscore and 6 digits, 15 characters, which fits the buffer with
    // its terminator.
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

int ApiLevel(JavaClassProxy& version) { return version.GetStatic<std::int32_t>("SDK_INT"); }

}  // namespace

// --- LocalImageSaver ---

Task<bool> LocalImageSaver::SavePngAsync(std::optional<std::string> fileName, std::optional<Bytes> png) {
    // Tested first, so that a save with nothing to write never prompts the player for the
    // permission.
    if (!png || png->empty()) co_return false;
    try {
        // Named before the wait for the permission, so a generated name carries the time of the
        // request and not that of the player's answer.
        auto name = NormalizeFileName(fileName);
        if (!co_await EnsureLegacyAndroidPermissionAsync()) co_return false;
        co_return SaveAndroid(name, std::move(*png));
    } catch (...) {
        StaticTools::Exception(std::current_exception());
    }
    co_return false;
}

std::string LocalImageSaver::NormalizeFileName(const std::optional<std::string>& fileName) {
    std::string name;
    auto trimmed = fileName ? Trim(*fileName) : std::string_view();
    // " a/b " becomes "a/b", then "a_b", and ends as "a_b.png"; a null or blank name becomes
    // "Quilar_" with the time stamp and ".png".
    name = trimmed.empty() ? "Quilar_" + LocalTimestamp() : std::string(trimmed);
    // What the phone's file system forbids in a name.
    for (auto& c : name) {
        if (c == '\0' || c == '/') c = '_';
    }
    if (!EndsWithPngIgnoringCase(name)) name += ".png";
    return name;
}

// This is a plain function and not a coroutine: the test for a pending request and the filling of
// the slots happen within the call, with no suspension between them.
Task<bool> LocalImageSaver::EnsureLegacyAndroidPermissionAsync() {
    JavaClassProxy version(kVersionClass);
    if (ApiLevel(version) >= kMediaStoreApiLevel) return Task<bool>::FromResult(true);
    if (Platform::Java::Permission::HasUserAuthorizedPermission(kWriteExternalStorage)) {
        return Task<bool>::FromResult(true);
    }
    // A request is already open, so this save waits for the same answer and no second prompt is
    // made.
    if (_permissionCompletion) return _permissionCompletion->GetTask();

    // Continuations run from the main loop, never inside the platform's callback.
    Completion<bool> completion(Continuations::Asynchronous);
    auto callbacks = std::make_shared<Platform::Java::PermissionCallbacks>();
    callbacks->OnGranted(&LocalImageSaver::CompletePermissionGranted);
    callbacks->OnDenied(&LocalImageSaver::CompletePermissionDenied);
    callbacks->OnDeniedAndDontAskAgain(&LocalImageSaver::CompletePermissionDenied);
    // The slots are filled before the request, because the answer may arrive while the request
    // call is still running.
    _permissionCompletion = completion;
    _permissionCallbacks = callbacks;
    try {
        Platform::Java::Permission::RequestUserPermission(kWriteExternalStorage, callbacks);
    } catch (...) {
        // No answer will come for a request that was never made: later saves must not wait on it.
        if (_permissionCallbacks == callbacks) {
            _permissionCompletion.reset();
            _permissionCallbacks.reset();
        }
        throw;
    }
    // The answer may already have come and cleared the slots; the save waits on its own copy.
    return completion.GetTask();
}

void LocalImageSaver::CompletePermissionGranted(const std::string&) { CompletePermission(true); }

void LocalImageSaver::CompletePermissionDenied(const std::string&) { CompletePermission(false); }

void LocalImageSaver::CompletePermission(bool granted) {
    auto pending = std::move(_permissionCompletion);
    // Moving from an optional leaves it engaged, so the reset is what marks the request as
    // finished; without it the next save would wait on a used-up completion.
    _permissionCompletion.reset();
    _permissionCallbacks.reset();
    // An answer that finds no pending request is dropped.
    if (pending) pending->TrySetResult(granted);
}

bool LocalImageSaver::SaveAndroid(const std::string& fileName, Bytes png) {
    JavaClassProxy version(kVersionClass);
    if (ApiLevel(version) < kMediaStoreApiLevel) return SaveLegacyAndroid(fileName, std::move(png));
    return SaveAndroidWithMediaStore(fileName, std::move(png));
}

// The proxies are locals declared in the order they are made, so they are released in
// reverse on every way out, errors included.
bool LocalImageSaver::SaveAndroidWithMediaStore(const std::string& fileName, Bytes png) {
    JavaClassProxy player(Platform::Java::Player::ClassName);
    auto activity = player.GetStatic<JavaObjectProxy>(Platform::Java::Player::CurrentActivityField);
    auto resolver = activity.Call<JavaObjectProxy>("getContentResolver");
    JavaClassProxy media("android.provider.MediaStore$Images$Media");
    auto collection = media.GetStatic<JavaObjectProxy>("EXTERNAL_CONTENT_URI");

    JavaObjectProxy values("android.content.ContentValues");
    values.Call("put", "_display_name", fileName);
    values.Call("put", "mime_type", kMimeType);
    values.Call("put", "relative_path", kRelativePath);
    // While pending, the entry is hidden from other apps, so a half-written image does not show up
    // in galleries.
    values.Call("put", "is_pending", std::int32_t{1});

    auto item = resolver.Call<JavaObjectProxy>("insert", collection, values);
    if (!item) return false;
    auto stream = resolver.Call<JavaObjectProxy>("openOutputStream", item);
    if (!stream) {
        // Removes the row just inserted, which would otherwise remain as an entry without an
        // image.
        resolver.Call("delete", item, nullptr, nullptr);
        return false;
    }
    stream.Call("write", std::move(png));
    stream.Call("flush");
    stream.Call("close");
    stream.Dispose();

    // Emptied so that the update changes the pending flag alone and does not write the name and
    // folder again.
    values.Call("clear");
    values.Call("put", "is_pending", std::int32_t{0});
    resolver.Call("update", item, values, nullptr, nullptr);
    return true;
}

// There is no false result here: a failure leaves as an exception, which SavePngAsync turns into
// false.
bool LocalImageSaver::SaveLegacyAndroid(const std::string& fileName, Bytes png) {
    JavaClassProxy environment("android.os.Environment");
    auto picturesType = environment.GetStatic<std::string>("DIRECTORY_PICTURES");
    auto pictures = environment.CallStatic<JavaObjectProxy>("getExternalStoragePublicDirectory", picturesType);
    JavaObjectProxy album("java.io.File", pictures, AlbumName);
    // The result is not looked at, since mkdirs also gives false when the folder already exists.
    album.Call("mkdirs");
    JavaObjectProxy image("java.io.File", album, fileName);

    JavaObjectProxy stream("java.io.FileOutputStream", image);
    stream.Call("write", std::move(png));
    stream.Call("flush");
    stream.Call("close");
    stream.Dispose();

    // A file written directly is unknown to the media index, so the scanner is asked to add it;
    // this comes after the close, when the content is complete.
    JavaClassProxy uriClass("android.net.Uri");
    auto uri = uriClass.CallStatic<JavaObjectProxy>("fromFile", image);
    JavaObjectProxy intent("android.content.Intent", "android.intent.action.MEDIA_SCANNER_SCAN_FILE");
    intent.Call("setData", uri);

    JavaClassProxy player(Platform::Java::Player::ClassName);
    auto activity = player.GetStatic<JavaObjectProxy>(Platform::Java::Player::CurrentActivityField);
    activity.Call("sendBroadcast", intent);
    return true;
}

// --- LocalImageSaverBridge ---

LocalImageSaverBridge::LocalImageSaverBridge() {
    HandleMessage("OnLocalImageSaved", [this](const std::string& result) { OnLocalImageSaved(result); });
}

Platform::Engine::Ref<LocalImageSaverBridge> LocalImageSaverBridge::GetOrCreate() {
    // The static reference is set in Awake; until then the lookup by object name avoids adding a
    // second component.
    if (_instance) return _instance;
    using Platform::Engine::GameObject;
    auto object = GameObject::Find(BridgeObjectName);
    if (!object) object = GameObject::Create(BridgeObjectName);
    auto bridge = object->GetComponent<LocalImageSaverBridge>();
    if (!bridge) bridge = object->AddComponent<LocalImageSaverBridge>();
    return bridge;
}

void LocalImageSaverBridge::Awake() {
    using Platform::Engine::GameObject;
    // A later duplicate destroys its own object and returns before touching the static reference,
    // so the first instance stays in charge.
    if (_instance && _instance.Get() != this) {
        GameObject::Destroy(gameObject());
        return;
    }
    _instance = SelfRef<LocalImageSaverBridge>();
    // The object takes the name GetOrCreate searches for, even when a scene placed the component
    // on an object named differently.
    Owner().SetName(BridgeObjectName);
    GameObject::DontDestroyOnLoad(gameObject());
}

Task<bool> LocalImageSaverBridge::SaveIosAsync(std::string, Bytes) { return Task<bool>::FromResult(false); }

void LocalImageSaverBridge::OnLocalImageSaved(const std::string& result) {
    auto pending = std::move(_saveCompletion);
    _saveCompletion.reset();
    if (pending) pending->TrySetResult(result == "1");
}

}  // namespace Quilar::Harrowmoss::Static
