#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>

#include "launcher/LocalImageSaver.h"
#include "platform/device/Device.h"
#include "platform/engine/Runtime.h"

using namespace Platform::Device;
using namespace Platform::Java;
using Platform::Engine::GameObject;
using Platform::Engine::LogLevel;
using Platform::Engine::ManualClock;
using Platform::Engine::Runtime;
using Platform::Engine::ScopedMemoryLog;
using Platform::Tasks::Task;
using Quilar::Harrowmoss::Static::LocalImageSaver;
using Quilar::Harrowmoss::Static::LocalImageSaverBridge;

namespace Quilar::Harrowmoss::Static {
// Stands in for the other phone platform's save, which is what would wait for its answer.
class LocalImageSaverBridgeTesting {
public:
    static Task<bool> AwaitAnswer(LocalImageSaverBridge& bridge) {
        bridge._saveCompletion.emplace(Platform::Tasks::Continuations::Inline);
        return bridge._saveCompletion->GetTask();
    }
};
}  // namespace Quilar::Harrowmoss::Static

namespace {

namespace fs = std::filesystem;

const Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
const std::string kActivity = Activity::DefaultClassName;

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "+name" for a proxy made, "-name" for one released.
std::vector<std::string> Shape(const std::vector<ProxyEvent>& journal) {
    std::vector<std::string> shape;
    for (auto& e : journal) shape.push_back((e.kind == ProxyEvent::Kind::Created ? "+" : "-") + e.className);
    return shape;
}

// Every release is of the newest proxy still held, and none is left.
void ExpectReleasedInReverse(const std::vector<ProxyEvent>& journal) {
    std::vector<std::uint64_t> held;
    for (auto& e : journal) {
        if (e.kind == ProxyEvent::Kind::Created) {
            held.push_back(e.id);
            continue;
        }
        ASSERT_FALSE(held.empty()) << e.className;
        EXPECT_EQ(held.back(), e.id) << "released out of order: " << e.className;
        held.pop_back();
    }
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(Bridge::LiveProxies(), 0);
}

class SaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        root =
            fs::temp_directory_path() / ("saver-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        Bridge::ClearFaults();
    }
    void TearDown() override {
        device.reset();
        Bridge::ClearFaults();
        fs::remove_all(root);
    }
    void Phone(int sdkInt, PermissionAnswer answer = PermissionAnswer::Grant, bool granted = false) {
        device.reset();
        DeviceSettings settings{.externalStorage = root, .sdkInt = sdkInt, .permissionAnswer = answer};
        if (granted) settings.grantedPermissions.insert(WriteExternalStorage);
        device = std::make_unique<Device>(std::move(settings));
        Bridge::ClearJournal();
    }
    fs::path Album() const { return root / "Pictures" / "Quilar"; }
    bool Finish(const Task<bool>& task) {
        runtime.RunUntil([&] { return task.IsCompleted(); }, 10);
        return task.IsCompleted() && task.Result();
    }

    fs::path root;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Runtime runtime{{.clock = clock}};
    std::unique_ptr<Device> device;
    ScopedMemoryLog log;
};

}  // namespace

TEST_F(SaverTest, MediaStorePathPublishesTheImageAndReleasesEveryProxyInReverse) {
    Phone(34, PermissionAnswer::Hold);
    auto saved = LocalImageSaver::SavePngAsync("Card", kPng);
    ASSERT_TRUE(saved.IsCompleted());  // no dialog: done before the call returns
    EXPECT_TRUE(saved.Result());

    EXPECT_EQ(ReadAll(Album() / "Card.png"), kPng);
    auto items = device->MediaItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].displayName, "Card.png");
    EXPECT_EQ(items[0].relativePath, "Pictures/Quilar/");
    EXPECT_EQ(items[0].mimeType, "image/png");
    EXPECT_FALSE(items[0].pending);
    // From API level 29 on the permission facility is not consulted at all.
    EXPECT_EQ(device->PermissionChecks(), 0);
    EXPECT_TRUE(device->PermissionDialogs().empty());
    EXPECT_TRUE(log->Lines().empty());

    const std::string version = ClassNames::BuildVersion, player = Player::ClassName, uri = ClassNames::Uri;
    auto journal = Bridge::Journal();
    EXPECT_EQ(Shape(journal), (std::vector<std::string>{"+" + version,
                                                        "-" + version,  // the permission step
                                                        "+" + version,
                                                        "+" + player,
                                                        "+" + kActivity,
                                                        "+android.content.ContentResolver",
                                                        "+android.provider.MediaStore$Images$Media",
                                                        "+" + uri,
                                                        "+android.content.ContentValues",
                                                        "+" + uri,
                                                        "+android.os.ParcelFileDescriptor$AutoCloseOutputStream",
                                                        "-android.os.ParcelFileDescriptor$AutoCloseOutputStream",
                                                        "-" + uri,
                                                        "-android.content.ContentValues",
                                                        "-" + uri,
                                                        "-android.provider.MediaStore$Images$Media",
                                                        "-android.content.ContentResolver",
                                                        "-" + kActivity,
                                                        "-" + player,
                                                        "-" + version}));
    ExpectReleasedInReverse(journal);
}

TEST_F(SaverTest, LegacyPathWritesTheFileReplacesItAndAsksTheMediaScanner) {
    Phone(28, PermissionAnswer::Hold, /*granted=*/true);
    auto saved = LocalImageSaver::SavePngAsync("Card", kPng);
    ASSERT_TRUE(saved.IsCompleted());
    EXPECT_TRUE(saved.Result());
    EXPECT_EQ(ReadAll(Album() / "Card.png"), kPng);
    EXPECT_TRUE(device->PermissionDialogs().empty());

    auto broadcasts = device->activity()->CallsOf("sendBroadcast");
    ASSERT_EQ(broadcasts.size(), 1u);
    auto intent = std::dynamic_pointer_cast<Intent>(std::get<ObjectHandle>(broadcasts[0].args.at(0)));
    ASSERT_TRUE(intent && intent->Data());
    EXPECT_EQ(intent->Action(), "android.intent.action.MEDIA_SCANNER_SCAN_FILE");
    EXPECT_EQ(intent->Data()->Text(), "file://" + (Album() / "Card.png").string());
    ASSERT_EQ(device->MediaItems().size(), 1u);  // indexed by the scanner
    EXPECT_FALSE(device->MediaItems()[0].pending);

    const std::string version = ClassNames::BuildVersion, file = ClassNames::File, uri = ClassNames::Uri,
                      player = Player::ClassName, environment = ClassNames::Environment,
                      stream = ClassNames::FileOutputStream, intentClass = ClassNames::Intent;
    auto journal = Bridge::Journal();
    EXPECT_EQ(
        Shape(journal),
        (std::vector<std::string>{
            "+" + version, "-" + version,   "+" + version,   "+" + environment, "+" + file,        "+" + file,
            "+" + file,    "+" + stream,    "-" + stream,    "+" + uri,         "+" + uri,         "+" + intentClass,
            "+" + player,  "+" + kActivity, "-" + kActivity, "-" + player,      "-" + intentClass, "-" + uri,
            "-" + uri,     "-" + file,      "-" + file,      "-" + file,        "-" + environment, "-" + version}));
    ExpectReleasedInReverse(journal);

    // The same name again replaces the file; the saver adds no suffix.
    const Bytes second = {1, 2, 3};
    EXPECT_TRUE(LocalImageSaver::SavePngAsync("Card.png", second).Result());
    EXPECT_EQ(FileNames(Album()), std::vector<std::string>{"Card.png"});
    EXPECT_EQ(ReadAll(Album() / "Card.png"), second);
    EXPECT_TRUE(log->Lines().empty());
}

TEST_F(SaverTest, NamesAreTrimmedCleanedAndGivenThePngEnding) {
    Phone(28, PermissionAnswer::Deny, /*granted=*/true);
    clock->SetUtcMilliseconds(1741356902000);  // 2025-03-07T14:15:02Z
    std::time_t at = 1741356902;
    std::tm local{};
    localtime_r(&at, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "Quilar_%Y%m%d_%H%M%S.png", &local);

    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {" holiday ", "holiday.png"},
        {"\t\xE3\x80\x80holiday\xC2\xA0\n", "holiday.png"},  // every kind of white space
        {"a/b", "a_b.png"},
        {std::string("a\0b", 3), "a_b.png"},
        {"Card.PNG", "Card.PNG"},
        {"shot.jpg", "shot.jpg.png"},
        {"x: y\\z 名", "x: y\\z 名.png"},
        {"   ", stamp},
        {std::nullopt, stamp},
    };
    for (auto& [given, expected] : cases) {
        fs::remove_all(Album());
        EXPECT_TRUE(LocalImageSaver::SavePngAsync(given, kPng).Result()) << expected;
        EXPECT_EQ(FileNames(Album()), std::vector<std::string>{expected});
    }
    // The media store receives the same name.
    device->SetSdkInt(29);
    EXPECT_TRUE(LocalImageSaver::SavePngAsync(" a/b ", kPng).Result());
    EXPECT_EQ(device->MediaItems().back().displayName, "a_b (1).png");  // the store keeps the older a_b.png
}

TEST_F(SaverTest, NoImageMeansFalseWithoutADialog) {
    Phone(28, PermissionAnswer::Hold);
    for (auto png : std::vector<std::optional<Bytes>>{std::nullopt, Bytes{}}) {
        auto saved = LocalImageSaver::SavePngAsync("x", png);
        ASSERT_TRUE(saved.IsCompleted());
        EXPECT_FALSE(saved.Result());
    }
    EXPECT_EQ(device->PermissionChecks(), 0);
    EXPECT_TRUE(device->PermissionDialogs().empty());
    EXPECT_TRUE(log->Lines().empty());
    EXPECT_TRUE(Bridge::Journal().empty());
}

TEST_F(SaverTest, ConcurrentSavesShareOneDialogAndItsAnswer) {
    for (auto answer : {PermissionAnswer::Grant, PermissionAnswer::Deny, PermissionAnswer::DenyForGood}) {
        Phone(28, PermissionAnswer::Hold);
        fs::remove_all(Album());
        auto first = LocalImageSaver::SavePngAsync("one", kPng);
        auto second = LocalImageSaver::SavePngAsync("two", kPng);
        runtime.RunFrame();
        EXPECT_FALSE(first.IsCompleted() || second.IsCompleted());
        EXPECT_EQ(device->PermissionDialogs().size(), 1u);

        ASSERT_EQ(device->AnswerPendingPermissions(answer), 1);
        // The answer never runs the waiting saves inside the platform's callback.
        EXPECT_FALSE(first.IsCompleted() || second.IsCompleted());
        bool granted = answer == PermissionAnswer::Grant;
        EXPECT_EQ(Finish(first), granted);
        EXPECT_EQ(Finish(second), granted);
        EXPECT_TRUE(first.IsCompleted() && second.IsCompleted());
        auto expected = granted ? std::vector<std::string>{"one.png", "two.png"} : std::vector<std::string>{};
        EXPECT_EQ(FileNames(Album()), expected);
        EXPECT_TRUE(log->Lines().empty());
        EXPECT_EQ(Bridge::LiveProxies(), 0);
    }

    // A refusal is not remembered by the saver: the next save asks again.
    Phone(28, PermissionAnswer::Deny);
    EXPECT_FALSE(Finish(LocalImageSaver::SavePngAsync("one", kPng)));
    EXPECT_FALSE(Finish(LocalImageSaver::SavePngAsync("one", kPng)));
    EXPECT_EQ(device->PermissionDialogs().size(), 2u);
    // Granted in the settings' dialog, the save goes through.
    device->SetPermissionAnswer(WriteExternalStorage, PermissionAnswer::Grant);
    EXPECT_TRUE(Finish(LocalImageSaver::SavePngAsync("one", kPng)));
    EXPECT_EQ(ReadAll(Album() / "one.png"), kPng);
}

TEST_F(SaverTest, MissingItemOrStreamIsFalseAndLeavesNoPendingItem) {
    for (auto member : {"insert", "openOutputStream"}) {
        Phone(30);
        Bridge::ClearFaults();
        Bridge::AddFault(
            {.className = ClassNames::ContentResolver, .member = member, .effect = Fault::Effect::ReturnNull});
        auto saved = LocalImageSaver::SavePngAsync("Card", kPng);
        EXPECT_FALSE(saved.Result()) << member;
        EXPECT_TRUE(device->MediaItems().empty()) << member;
        EXPECT_TRUE(FileNames(root / ".pending").empty());
        EXPECT_TRUE(FileNames(Album()).empty());
        EXPECT_TRUE(log->Lines().empty());
        ExpectReleasedInReverse(Bridge::Journal());
    }
    EXPECT_EQ(device->activity()->CallsOf("getContentResolver").size(), 1u);
}

TEST_F(SaverTest, JavaFailureMidPathIsLoggedReleasesEveryProxyAndAnswersFalse) {
    struct Case {
        int sdkInt;
        std::string className, member;
    };
    for (auto& c : std::vector<Case>{{34, kActivity, "getContentResolver"},
                                     {34, ClassNames::ContentValues, "put"},
                                     {34, ClassNames::ContentOutputStream, "write"},
                                     {34, ClassNames::ContentResolver, "update"},
                                     {28, ClassNames::File, "<init>"},
                                     {28, ClassNames::FileOutputStream, "flush"},
                                     {28, ClassNames::Intent, "setData"},
                                     {28, kActivity, "sendBroadcast"},
                                     {28, ClassNames::BuildVersion, "SDK_INT"}}) {
        Phone(c.sdkInt, PermissionAnswer::Grant, /*granted=*/true);
        log->Clear();
        Bridge::ClearFaults();
        Bridge::AddFault({.className = c.className, .member = c.member, .message = "broken " + c.member});
        auto saved = LocalImageSaver::SavePngAsync("Card", kPng);
        ASSERT_TRUE(saved.IsCompleted()) << c.member;
        EXPECT_FALSE(saved.Result()) << c.member;
        auto lines = log->Lines();
        ASSERT_EQ(lines.size(), 1u) << c.member;
        EXPECT_EQ(lines[0].level, LogLevel::Error);
        EXPECT_EQ(
            lines[0].text.rfind(
                "Caught an error: Platform::Java::JavaException: java.lang.RuntimeException: broken " + c.member, 0),
            0u)
            << lines[0].text;
        ExpectReleasedInReverse(Bridge::Journal());
    }
    // A write that failed leaves its item in the store, still pending, and nothing in the gallery.
    device.reset();
    fs::remove_all(root);
    Phone(34);
    Bridge::ClearFaults();
    Bridge::AddFault({.className = ClassNames::ContentOutputStream, .member = "write"});
    EXPECT_FALSE(LocalImageSaver::SavePngAsync("Card", kPng).Result());
    ASSERT_EQ(device->MediaItems().size(), 1u);
    EXPECT_TRUE(device->MediaItems()[0].pending);
    EXPECT_TRUE(FileNames(Album()).empty());
}

namespace {
class BrokenPermissions final : public PermissionService {
public:
    bool HasUserAuthorizedPermission(const std::string&) override { return false; }
    void RequestUserPermission(const std::string&, std::shared_ptr<PermissionCallbacks>) override {
        throw JavaException("java.lang.IllegalStateException", "no activity to show the dialog");
    }
};
}  // namespace

TEST_F(SaverTest, ARequestThatCouldNotBeMadeIsNotWaitedOnByLaterSaves) {
    Phone(28);
    Permission::InstallService(std::make_shared<BrokenPermissions>());
    auto saved = LocalImageSaver::SavePngAsync("Card", kPng);
    ASSERT_TRUE(saved.IsCompleted());
    EXPECT_FALSE(saved.Result());
    EXPECT_EQ(log->Lines().size(), 1u);

    Phone(28);  // the device's own service again, which grants
    EXPECT_TRUE(Finish(LocalImageSaver::SavePngAsync("Card", kPng)));
    EXPECT_EQ(device->PermissionDialogs().size(), 1u);
}

TEST_F(SaverTest, BridgeIsOnePerProcessOnAKeptObject) {
    Platform::Engine::ComponentTypes::Register<LocalImageSaverBridge>("LocalImageSaverBridge");
    auto bridge = LocalImageSaverBridge::GetOrCreate();
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->Owner().name(), "LocalImageSaverBridge");
    EXPECT_EQ(LocalImageSaverBridge::GetOrCreate().Get(), bridge.Get());

    // A scene that brings its own bridge loses it; the kept one stays.
    runtime.LoadScene(R"({"objects": [{"name": "Other", "components": [{"type": "LocalImageSaverBridge"}]}]})");
    EXPECT_TRUE(bridge);
    EXPECT_FALSE(GameObject::Find("Other"));
    EXPECT_EQ(LocalImageSaverBridge::GetOrCreate().Get(), bridge.Get());

    auto ios = bridge->SaveIosAsync("Card", kPng);
    ASSERT_TRUE(ios.IsCompleted());
    EXPECT_FALSE(ios.Result());

    // Once destroyed, the next request finds a bridge that a scene brought, named as it should be.
    GameObject::Destroy(bridge->gameObject());
    EXPECT_FALSE(bridge);
    runtime.LoadScene(R"({"objects": [{"name": "Loaded", "components": [{"type": "LocalImageSaverBridge"}]}]})");
    auto loaded = LocalImageSaverBridge::GetOrCreate();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Owner().name(), "LocalImageSaverBridge");
    EXPECT_FALSE(GameObject::Find("Loaded"));
}

TEST_F(SaverTest, SavedMessageAnswersThePendingSaveOnlyForOne) {
    using Quilar::Harrowmoss::Static::LocalImageSaverBridgeTesting;
    auto bridge = LocalImageSaverBridge::GetOrCreate();
    for (auto& [text, expected] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"true", false}, {"0", false}, {"", false}, {"1 ", false}}) {
        auto pending = LocalImageSaverBridgeTesting::AwaitAnswer(*bridge);
        runtime.SendEngineMessage("LocalImageSaverBridge", "OnLocalImageSaved", text);
        EXPECT_FALSE(pending.IsCompleted());
        runtime.RunFrame();
        ASSERT_TRUE(pending.IsCompleted()) << text;
        EXPECT_EQ(pending.Result(), expected) << text;
    }
    bridge->OnLocalImageSaved("1");  // nothing pending: ignored
    auto pending = LocalImageSaverBridgeTesting::AwaitAnswer(*bridge);
    bridge->OnLocalImageSaved("1");
    EXPECT_TRUE(pending.Result());
    bridge->OnLocalImageSaved("0");
    EXPECT_TRUE(pending.Result());
}
