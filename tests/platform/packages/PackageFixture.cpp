/*
 * Prepares and drives the package system for the tests. SetUp creates the folders, then the
 * runtime, the local server and the package manager, and TearDown ends those three in reverse
 * order. A test publishes files under the web root, gets a package that fetches them through
 * InitHost or InstallHost, and reads assets with LoadBytes; the waiting in between is done by
 * running the runtime's frames in Await.
 */
#include "tests/platform/packages/PackageFixture.h"

#include <fstream>

#include "tests/support/MainLoop.h"

namespace PackageTests {

using namespace Platform;
using namespace Platform::Packages;
namespace fs = std::filesystem;

void PackageFixture::SetUp() {
    // Comes first because Root(), and with it the paths below, reads temp_ when root_ is empty.
    if (root_.empty()) temp_.emplace();
    if (dataDir_.empty()) dataDir_ = Root() / "data";
    fs::create_directories(AppDir() / "Resources");
    fs::create_directories(DataDir());
    fs::create_directories(WebRoot());
    site_ = std::make_unique<TestSupport::PackageSite>(Root());
    site_->Trust(AppDir());

    clock_ = std::make_shared<Engine::ManualClock>();
    Engine::RuntimeOptions options;
    // The fixture keeps its share of the clock, so a test can move the time that the runtime sees.
    options.clock = clock_;
    options.appDir = AppDir();
    options.persistentDataDir = DataDir();
    options.currentDir = Root();
    runtime_ = std::make_unique<Engine::Runtime>(options);
    server_ = std::make_unique<PackageServer>(WebRoot());
    PackageManager::Initialize(nullptr);
}

void PackageFixture::TearDown() {
    // Goes first, while the runtime it was started on still exists. The temporary folder outlasts
    // all three, as it is removed only with the fixture.
    PackageManager::Shutdown();
    server_.reset();
    runtime_.reset();
}

void PackageFixture::Publish(const std::string& package, const std::string& version, const Files& files, bool builtIn) {
    // The folder under the web root must match the path that PackageUrl builds, or the server
    // would not find the files.
    site_->Build(package, version, files, WebRoot() / "res" / package / version,
                 builtIn ? std::optional<fs::path>(AppDir()) : std::nullopt);
}

// Depends on the bytes alone, so equal content has the same name in every package and version.
std::string PackageFixture::ContentName(const std::string& bytes) const { return ContentFileName(Sha256Hex(bytes)); }

std::shared_ptr<Package> PackageFixture::InitHost(const std::string& package, const std::string& version,
                                                  bool builtIn) {
    auto created = PackageManager::CreatePackage(package);
    HostPlayModeParameters parameters;
    // Left unset otherwise, so the files in the app folder are then no source for this package.
    if (builtIn) parameters.builtInFileSystem = FileSystemParameters::BuiltIn();
    parameters.cacheFileSystem =
        FileSystemParameters::Cache(std::make_shared<FixedRemote>(PackageUrl(package, version)));
    auto op = created->Initialize(parameters);
    Await(*op);
    // A failure is recorded but the package is still returned, since ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_EQ(op->Status(), OperationStatus::Succeed) << op->Error();
    return created;
}

void PackageFixture::Await(const Operation& operation) {
    bool done = TestSupport::RunFramesUntil(*runtime_, [&operation] { return operation.IsDone(); });
    // Leaves only this function, so after a timeout the caller carries on and its own status check
    // reports as well.
    ASSERT_TRUE(done) << "the operation did not end";
}

std::shared_ptr<Package> PackageFixture::InstallHost(const std::string& package, const std::string& version) {
    auto installed = InitHost(package, version);
    // The manifest has to be in place before the downloader is created, which works out from it
    // what to fetch.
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
    // A copy, taken before the handle is released, so the result does not depend on the asset
    // staying loaded.
    auto bytes = handle->Bytes();
    handle->Release();
    return bytes;
}

}  // namespace PackageTests
