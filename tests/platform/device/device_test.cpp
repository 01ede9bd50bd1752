#include "platform/device/Device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/device/Android.h"
#include "platform/engine/Runtime.h"

using namespace Platform::Device;
using namespace Platform::Java;
using Platform::Engine::Component;
using Platform::Engine::GameObject;
using Platform::Engine::LogLevel;
using Platform::Engine::ManualClock;
using Platform::Engine::Runtime;
using Platform::Engine::ScopedMemoryLog;

namespace {

namespace fs = std::filesystem;

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        root =
            fs::temp_directory_path() / ("device-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        Bridge::ClearFaults();
        MakeDevice({});
    }
    void TearDown() override {
        device.reset();
        Bridge::ClearFaults();
        fs::remove_all(root);
    }
    void MakeDevice(DeviceSettings settings) {
        device.reset();
        settings.externalStorage = root;
        device = std::make_unique<Device>(std::move(settings));
    }
    static JavaObjectProxy CurrentActivity() {
        return JavaClassProxy(Player::ClassName).GetStatic<JavaObjectProxy>(Player::CurrentActivityField);
    }
    JavaObjectProxy Values(std::vector<std::pair<std::string, Value>> entries) {
        JavaObjectProxy values(ClassNames::ContentValues);
        auto typed = std::static_pointer_cast<ContentValues>(values.Handle());
        for (auto& [key, value] : entries) typed->Put(key, value);
        return values;
    }
    void Write(JavaObjectProxy& stream, const Bytes& bytes) {
        stream.Call("write", bytes);
        stream.Call("flush");
        stream.Call("close");
    }

    fs::path root;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Runtime runtime{{.clock = clock}};
    std::unique_ptr<Device> device;
};

std::string JavaClassOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const JavaException& e) {
        return e.JavaClass();
    }
    return "no exception";
}

}  // namespace

TEST_F(DeviceTest, MediaStoreKeepsPendingItemsOutOfTheGalleryUntilPublished) {
    auto resolver = CurrentActivity().Call<JavaObjectProxy>("getContentResolver");
    auto collection = JavaClassProxy(ClassNames::ImagesMedia).GetStatic<JavaObjectProxy>("EXTERNAL_CONTENT_URI");
    EXPECT_EQ(collection.Call<std::string>("toString"), "content://media/external/images/media");
    auto values = Values({{"_display_name", std::string("Card.png")},
                          {"mime_type", std::string("image/png")},
                          {"relative_path", std::string("Pictures/Quilar")},
                          {"is_pending", std::int32_t{1}}});
    auto item = resolver.Call<JavaObjectProxy>("insert", collection, values);
    ASSERT_TRUE(item);
    auto stream = resolver.Call<JavaObjectProxy>("openOutputStream", item);
    EXPECT_EQ(stream.ClassName(), ClassNames::ContentOutputStream);
    Write(stream, {1, 2, 3});

    const auto published = root / "Pictures" / "Quilar" / "Card.png";
    auto items = device->MediaItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].pending);
    EXPECT_EQ(items[0].relativePath, "Pictures/Quilar/");
    EXPECT_FALSE(fs::exists(published));  // nothing half-written shows in the gallery
    EXPECT_EQ(ReadAll(items[0].file), (Bytes{1, 2, 3}));

    auto publish = Values({{"is_pending", std::int32_t{0}}});
    EXPECT_EQ(resolver.Call<std::int32_t>("update", item, publish, nullptr, nullptr), 1);
    items = device->MediaItems();
    EXPECT_FALSE(items[0].pending);
    EXPECT_EQ(items[0].file, published);
    EXPECT_EQ(ReadAll(published), (Bytes{1, 2, 3}));
    EXPECT_TRUE(fs::is_empty(root / ".pending"));

    // A name in use is not replaced: the store picks the next free one.
    auto again = resolver.Call<JavaObjectProxy>("insert", collection, values);
    EXPECT_EQ(device->MediaItems().back().displayName, "Card (1).png");
    EXPECT_EQ(resolver.Call<std::int32_t>("delete", again, nullptr, nullptr), 1);
    EXPECT_EQ(resolver.Call<std::int32_t>("delete", again, nullptr, nullptr), 0);
    EXPECT_EQ(resolver.Call<std::int32_t>("update", again, publish, nullptr, nullptr), 0);
    EXPECT_EQ(JavaClassOf([&] { resolver.Call<JavaObjectProxy>("openOutputStream", again); }),
              "java.io.FileNotFoundException");

    EXPECT_EQ(resolver.Call<std::int32_t>("delete", item, nullptr, nullptr), 1);
    EXPECT_FALSE(fs::exists(published));
    EXPECT_TRUE(device->MediaItems().empty());
}

TEST_F(DeviceTest, RefusesNamesAndPathsThatWouldLeaveTheirFolder) {
    auto resolver = CurrentActivity().Call<JavaObjectProxy>("getContentResolver");
    auto collection = JavaClassProxy(ClassNames::ImagesMedia).GetStatic<JavaObjectProxy>("EXTERNAL_CONTENT_URI");
    const std::vector<std::pair<std::string, Value>> bad = {
        {"_display_name", std::string("../x.png")},
        {"_display_name", std::string("a/b.png")},
        {"_display_name", std::string("..")},
        {"_display_name", std::string("a\0b.png", 7)},
        {"_display_name", std::int32_t{7}},
        {"relative_path", std::string("../Pictures")},
        {"relative_path", std::string("/tmp/Pictures")},
        {"relative_path", std::string("Pictures/../../x")},
        {"relative_path", std::string("Pictures/./x")},
        {"relative_path", std::string("Pictures/a\0b", 11)},
        {"relative_path", std::string("Music/Quilar")},
        {"mime_type", std::string("text/plain")},
        {"no_such_column", std::int32_t{1}},
    };
    for (auto& entry : bad) {
        auto values = Values({{"_display_name", std::string("ok.png")}, entry});
        EXPECT_EQ(JavaClassOf([&] { resolver.Call<JavaObjectProxy>("insert", collection, values); }),
                  "java.lang.IllegalArgumentException")
            << entry.first;
    }
    EXPECT_TRUE(device->MediaItems().empty());

    // The same rules hold for updates of an item that exists.
    auto item =
        resolver.Call<JavaObjectProxy>("insert", collection, Values({{"_display_name", std::string("ok.png")}}));
    auto move = Values({{"relative_path", std::string("Pictures/../..")}});
    EXPECT_EQ(JavaClassOf([&] { resolver.Call("update", item, move, nullptr, nullptr); }),
              "java.lang.IllegalArgumentException");
    EXPECT_EQ(device->MediaItems()[0].relativePath, "Pictures/");

    JavaClassProxy environment(ClassNames::Environment);
    EXPECT_EQ(
        JavaClassOf([&] { environment.CallStatic<JavaObjectProxy>("getExternalStoragePublicDirectory", "../x"); }),
        "java.lang.IllegalArgumentException");
    auto pictures = environment.CallStatic<JavaObjectProxy>("getExternalStoragePublicDirectory", "Pictures");
    for (auto child : std::vector<std::string>{"../../etc", "/etc/passwd", "a/../../b", std::string("a\0b", 3)}) {
        EXPECT_EQ(JavaClassOf([&] { JavaObjectProxy(ClassNames::File, pictures, child); }),
                  "java.lang.IllegalArgumentException")
            << child;
    }
    EXPECT_EQ(JavaClassOf([&] { JavaObjectProxy(ClassNames::File, nullptr, "x"); }), "java.lang.NullPointerException");
}

TEST_F(DeviceTest, LegacyFilesStreamsAndTheMediaScanner) {
    JavaClassProxy environment(ClassNames::Environment);
    auto type = environment.GetStatic<std::string>("DIRECTORY_PICTURES");
    EXPECT_EQ(type, "Pictures");
    auto pictures = environment.CallStatic<JavaObjectProxy>("getExternalStoragePublicDirectory", type);
    EXPECT_EQ(std::static_pointer_cast<File>(pictures.Handle())->Path(), root / "Pictures");
    JavaObjectProxy album(ClassNames::File, pictures, "Quilar");
    EXPECT_TRUE(album.Call<bool>("mkdirs"));
    EXPECT_FALSE(album.Call<bool>("mkdirs"));  // already there

    JavaObjectProxy image(ClassNames::File, album, "a b.png");
    {
        JavaObjectProxy stream(ClassNames::FileOutputStream, image);
        Write(stream, {9, 9, 9, 9});
        EXPECT_EQ(JavaClassOf([&] { stream.Call("write", Bytes{1}); }), "java.io.IOException");
        stream.Call("close");  // twice is fine
    }
    {
        JavaObjectProxy stream(ClassNames::FileOutputStream, image);  // replaces the file
        Write(stream, {4, 5});
    }
    EXPECT_EQ(ReadAll(root / "Pictures" / "Quilar" / "a b.png"), (Bytes{4, 5}));

    JavaObjectProxy missing(ClassNames::File, album, "no/such/folder.png");
    EXPECT_EQ(JavaClassOf([&] { JavaObjectProxy(ClassNames::FileOutputStream, missing); }),
              "java.io.FileNotFoundException");

    auto uri = JavaClassProxy(ClassNames::Uri).CallStatic<JavaObjectProxy>("fromFile", image);
    EXPECT_EQ(uri.Call<std::string>("toString"), "file://" + root.string() + "/Pictures/Quilar/a%20b.png");
    JavaObjectProxy intent(ClassNames::Intent, MediaScannerScanFile);
    intent.Call("setData", uri);
    auto activity = CurrentActivity();
    activity.Call("sendBroadcast", intent);
    activity.Call("sendBroadcast", intent);  // indexed once

    auto items = device->MediaItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].displayName, "a b.png");
    EXPECT_EQ(items[0].relativePath, "Pictures/Quilar/");
    EXPECT_EQ(items[0].mimeType, "image/png");
    EXPECT_FALSE(items[0].pending);
    auto broadcasts = device->activity()->CallsOf("sendBroadcast");
    ASSERT_EQ(broadcasts.size(), 2u);
    auto sent = std::dynamic_pointer_cast<Intent>(std::get<ObjectHandle>(broadcasts[0].args.at(0)));
    ASSERT_TRUE(sent && sent->Data());
    EXPECT_EQ(sent->Action(), "android.intent.action.MEDIA_SCANNER_SCAN_FILE");
    EXPECT_EQ(sent->Data()->Text(), uri.Call<std::string>("toString"));
}

TEST_F(DeviceTest, PermissionAnswersFollowTheSettingsAndAreRemembered) {
    struct Case {
        PermissionAnswer answer;
        std::string raised;
        bool grantedAfter;
        int dialogsAfterSecondRequest;
        std::string raisedOnSecondRequest;
    };
    for (auto& c : std::vector<Case>{{PermissionAnswer::Grant, "granted", true, 1, "granted"},
                                     {PermissionAnswer::Deny, "denied", false, 2, "denied"},
                                     {PermissionAnswer::DenyForGood, "never", false, 1, "never"}}) {
        MakeDevice({.permissionAnswers = {{WriteExternalStorage, c.answer}}});
        std::vector<std::string> raised;
        auto callbacks = std::make_shared<PermissionCallbacks>();
        callbacks->OnGranted([&](const std::string&) { raised.push_back("granted"); });
        callbacks->OnDenied([&](const std::string&) { raised.push_back("denied"); });
        callbacks->OnDeniedAndDontAskAgain([&](const std::string&) { raised.push_back("never"); });

        EXPECT_FALSE(Permission::HasUserAuthorizedPermission(WriteExternalStorage));
        Permission::RequestUserPermission(WriteExternalStorage, callbacks);
        EXPECT_TRUE(raised.empty());  // the dialog answers later, through the main loop
        runtime.RunFrame();
        EXPECT_EQ(raised, std::vector<std::string>{c.raised});
        EXPECT_EQ(Permission::HasUserAuthorizedPermission(WriteExternalStorage), c.grantedAfter);

        Permission::RequestUserPermission(WriteExternalStorage, callbacks);
        runtime.RunFrame();
        EXPECT_EQ(raised.back(), c.raisedOnSecondRequest);
        EXPECT_EQ(device->PermissionDialogs().size(), static_cast<std::size_t>(c.dialogsAfterSecondRequest));
        EXPECT_EQ(device->PermissionChecks(), 2);
    }
}

TEST_F(DeviceTest, HeldPermissionRequestsWaitForTheTestsAnswer) {
    MakeDevice({.permissionAnswer = PermissionAnswer::Hold});
    int granted = 0;
    auto callbacks = std::make_shared<PermissionCallbacks>();
    callbacks->OnGranted([&](const std::string&) { ++granted; });
    Permission::RequestUserPermission(WriteExternalStorage, callbacks);
    Permission::RequestUserPermission("android.permission.CAMERA", callbacks);
    runtime.Step(10);
    EXPECT_EQ(granted, 0);
    EXPECT_EQ(device->PendingPermissionRequests(),
              (std::vector<std::string>{WriteExternalStorage, "android.permission.CAMERA"}));
    EXPECT_THROW(device->AnswerPendingPermissions(PermissionAnswer::Hold), std::invalid_argument);
    EXPECT_EQ(device->AnswerPendingPermissions(PermissionAnswer::Grant), 2);
    EXPECT_EQ(granted, 2);
    EXPECT_TRUE(device->PendingPermissionRequests().empty());
    EXPECT_TRUE(device->IsPermissionGranted("android.permission.CAMERA"));
}

namespace {
class Listener : public Component {
public:
    Listener() {
        HandleMessage("OnUnifiedSdkResult", [this](const std::string& text) { heard.push_back(text); });
    }
    std::vector<std::string> heard;
};
}  // namespace

TEST_F(DeviceTest, ActivityAnswersThroughInstalledHandlersAndRecordsEveryCall) {
    auto& activity = *device->activity();
    EXPECT_EQ(activity.ClassName(), "com.quilar.harrowmoss.MainActivity");
    activity.SetHandler("isNativeTolvexAccountMode", [](const std::vector<Value>&) -> Value { return true; });
    activity.SetHandler("unifiedSdkInvoke", [](const std::vector<Value>& args) -> Value {
        Activity::SendEngineMessage("VanTorSDKBridge", "OnUnifiedSdkResult", "answer to " + TextArg(args, 0, "invoke"));
        return std::monostate{};
    });
    auto listener = GameObject::Create("VanTorSDKBridge")->AddComponent<Listener>();

    auto proxy = CurrentActivity();
    EXPECT_TRUE(proxy.Call<bool>("isNativeTolvexAccountMode"));
    proxy.Call("unifiedSdkInvoke", "request");
    EXPECT_EQ(JavaClassOf([&] { proxy.Call("sdkUnknownMethod"); }), "java.lang.NoSuchMethodError");
    {
        ScopedMemoryLog log;
        proxy.Call("updateNative");
        EXPECT_EQ(log->Lines().size(), 1u);
        EXPECT_EQ(log->Lines().at(0).level, LogLevel::Info);
    }
    std::vector<std::string> methods;
    for (auto& call : activity.Calls()) methods.push_back(call.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"isNativeTolvexAccountMode", "unifiedSdkInvoke", "sdkUnknownMethod",
                                                 "updateNative"}));
    EXPECT_EQ(std::get<std::string>(activity.CallsOf("unifiedSdkInvoke").at(0).args.at(0)), "request");

    EXPECT_TRUE(listener->heard.empty());  // delivered by the engine at its next frame
    runtime.RunFrame();
    EXPECT_EQ(listener->heard, std::vector<std::string>{"answer to request"});

    activity.SetHandler("isNativeTolvexAccountMode", [](const std::vector<Value>&) -> Value { return false; });
    EXPECT_FALSE(proxy.Call<bool>("isNativeTolvexAccountMode"));
    activity.RemoveHandler("isNativeTolvexAccountMode");
    EXPECT_FALSE(activity.HasHandler("isNativeTolvexAccountMode"));
    activity.ClearCalls();
    EXPECT_TRUE(activity.Calls().empty());
}

TEST_F(DeviceTest, InstallsTheJavaSideAndTakesItBack) {
    EXPECT_EQ(Device::Current(), device.get());
    EXPECT_THROW(Device({.externalStorage = root / "other"}), std::logic_error);
    JavaClassProxy version(ClassNames::BuildVersion);
    EXPECT_EQ(version.GetStatic<std::int32_t>("SDK_INT"), 34);
    device->SetSdkInt(28);
    EXPECT_EQ(version.GetStatic<std::int32_t>("SDK_INT"), 28);
    version.Dispose();

    device.reset();
    EXPECT_EQ(Device::Current(), nullptr);
    EXPECT_THROW(JavaClassProxy(ClassNames::BuildVersion), JavaException);
    EXPECT_FALSE(CurrentActivity());
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(WriteExternalStorage));

    // A storage root that cannot be a folder stops the device with a clear error.
    fs::create_directories(root);
    std::ofstream(root / "file") << "x";
    EXPECT_THROW(Device({.externalStorage = root / "file" / "sub"}), std::runtime_error);
    EXPECT_EQ(Device::Current(), nullptr);
}
