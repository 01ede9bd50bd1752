#include "tests/platform/packages/PackageFixture.h"

#include <fstream>

#include "tests/support/MainLoop.h"
#include "tools/package_builder/Builder.h"

namespace PackageTests {

using namespace Platform;
using namespace Platform::Packages;
namespace fs = std::filesystem;

std::string Bytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2166136261u ^ static_cast<std::uint32_t>(seed * 16777619);
    for (auto& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

void PackageFixture::SetUp() {
    fs::create_directories(AppDir() / "Resources");
    fs::create_directories(DataDir());
    fs::create_directories(WebRoot());
    key_ = std::make_unique<SigningKey>(SigningKey::Generate());
    TrustedKeys keys;
    keys.Add(key_->PublicKey(), "test");
    std::ofstream(AppDir() / "Resources" / "package_keys.json") << keys.ToJson();

    clock_ = std::make_shared<Engine::ManualClock>();
    Engine::RuntimeOptions options;
    options.clock = clock_;
    options.appDir = AppDir();
    options.persistentDataDir = DataDir();
    options.currentDir = Root();
    runtime_ = std::make_unique<Engine::Runtime>(options);
    server_ = std::make_unique<PackageServer>(WebRoot());
    PackageManager::Initialize(nullptr);
}

void PackageFixture::TearDown() {
    PackageManager::Shutdown();
    server_.reset();
    runtime_.reset();
}

void PackageFixture::Publish(const std::string& package, const std::string& version, const Files& files, bool builtIn) {
    auto assets = Root() / "assets" / (package + "-" + version);
    fs::remove_all(assets);
    for (auto& [path, bytes] : files) {
        fs::create_directories((assets / path).parent_path());
        std::ofstream(assets / path, std::ios::binary) << bytes;
    }
    Tools::PackageBuilder::BuildOptions options;
    options.package = package;
    options.version = version;
    options.assets = assets;
    options.out = WebRoot() / "res" / package / version;
    if (builtIn) options.builtInAppDir = AppDir();
    options.clean = true;
    Tools::PackageBuilder::Build(options, *key_);
}

std::string PackageFixture::ContentName(const std::string& bytes) const { return ContentFileName(Sha256Hex(bytes)); }

std::shared_ptr<Package> PackageFixture::InitHost(const std::string& package, const std::string& version, bool builtIn) {
    auto created = PackageManager::CreatePackage(package);
    HostPlayModeParameters parameters;
    if (builtIn) parameters.builtInFileSystem = FileSystemParameters::BuiltIn();
    parameters.cacheFileSystem = FileSystemParameters::Cache(std::make_shared<FixedRemote>(PackageUrl(package, version)));
    auto op = created->Initialize(parameters);
    Await(*op);
    EXPECT_EQ(op->Status(), OperationStatus::Succeed) << op->Error();
    return created;
}

void PackageFixture::Await(const Operation& operation) {
    bool done = TestSupport::RunFramesUntil(*runtime_, [&operation] { return operation.IsDone(); });
    ASSERT_TRUE(done) << "the operation did not end";
}

std::shared_ptr<Package> PackageFixture::InstallHost(const std::string& package, const std::string& version) {
    auto installed = InitHost(package, version);
    auto manifest = installed->UpdateManifest(version, 60);
    Await(*manifest);
    EXPECT_EQ(manifest->Status(), OperationStatus::Succeed) << manifest->Error();
    auto downloader = installed->CreateDownloader({});
    downloader->BeginDownload();
    Await(*downloader);
    EXPECT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    return installed;
}

std::string PackageFixture::LoadBytes(Package& package, const std::string& location) {
    auto handle = package.LoadRawFile(location);
    Await(*handle);
    EXPECT_EQ(handle->Status(), OperationStatus::Succeed) << handle->Error();
    return handle->Bytes();
}

}  // namespace PackageTests
