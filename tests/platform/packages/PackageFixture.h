#pragma once
// The common ground of the package tests: an app folder whose built-in resources trust a
// key made for the test, a persistent data folder, the engine on the manual clock, a
// local static host, and packages built with the package builder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "platform/packages/PackageManager.h"
#include "tests/support/PackageServer.h"
#include "tests/support/PackageSite.h"
#include "tests/support/TestCa.h"

namespace PackageTests {

using Files = TestSupport::PackageFiles;
using TestSupport::Fault;
using TestSupport::PackageServer;

// Both URLs under one root, as the launcher gives them.
class FixedRemote : public Platform::Packages::IRemoteServices {
public:
    explicit FixedRemote(std::string root) : root_(std::move(root)) {}
    std::string GetRemoteMainURL(const std::string& fileName) override { return root_ + "/" + fileName; }
    std::string GetRemoteFallbackURL(const std::string& fileName) override { return root_ + "/" + fileName; }

private:
    std::string root_;
};

inline std::string Bytes(std::size_t size, int seed) { return TestSupport::PatternBytes(size, seed); }

class PackageFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A folder of the test's own, unless a test set root_ before SetUp (a child process
    // working in its parent's folder).
    std::filesystem::path Root() const { return root_.empty() ? temp_->path() : root_; }
    std::filesystem::path AppDir() const { return Root() / "app"; }
    // The persistent data folder: Root()/data unless a test set dataDir_ before SetUp.
    std::filesystem::path DataDir() const { return dataDir_; }
    std::filesystem::path WebRoot() const { return Root() / "www"; }
    std::filesystem::path CacheRoot(const std::string& package) const { return DataDir() / "Packages" / package; }
    std::string PackageUrl(const std::string& package, const std::string& version) const {
        return server_->Url("/res/" + package + "/" + version);
    }

    // Builds the package into the host (www/res/<package>/<version>) and, when asked, into
    // the app's built-in files. Locations are "Assets/" + the path.
    void Publish(const std::string& package, const std::string& version, const Files& files, bool builtIn = false);
    static std::string Location(const std::string& path) { return "Assets/" + path; }
    std::string ContentName(const std::string& bytes) const;

    std::shared_ptr<Platform::Packages::Package> InitHost(const std::string& package, const std::string& version,
                                                          bool builtIn = false);
    // Runs frames until the operation has ended; fails the test when it does not.
    void Await(const Platform::Packages::Operation& operation);
    // Initialises, updates the manifest and downloads; asserts each step succeeds.
    std::shared_ptr<Platform::Packages::Package> InstallHost(const std::string& package, const std::string& version);
    // The asset's bytes (the handle is released).
    std::string LoadBytes(Platform::Packages::Package& package, const std::string& location);

    std::optional<TestSupport::TempDir> temp_;
    std::filesystem::path root_;
    std::filesystem::path dataDir_;
    std::unique_ptr<PackageServer> server_;
    std::shared_ptr<Platform::Engine::ManualClock> clock_;
    std::unique_ptr<Platform::Engine::Runtime> runtime_;
    std::unique_ptr<TestSupport::PackageSite> site_;
    Platform::Engine::ScopedMemoryLog log_;
};

}  // namespace PackageTests
