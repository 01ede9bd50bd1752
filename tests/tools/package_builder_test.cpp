#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/packages/Formats.h"
#include "tests/support/TestCa.h"
#include "tools/package_builder/Builder.h"

using namespace Platform::Packages;
using namespace Tools::PackageBuilder;
namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = Read(entry.path());
    }
    return files;
}

class PackageBuilderTest : public ::testing::Test {
protected:
    TestSupport::TempDir temp;
    fs::path assets = temp.path() / "assets";
    void SetUp() override {
        fs::create_directories(assets / "_BinaryAssets" / "Hotfix");
        std::ofstream(assets / "_BinaryAssets" / "Hotfix" / "Game.dll.bytes") << "module";
        std::ofstream(assets / "_BinaryAssets" / "Hotfix" / "Game.dll.bytes.meta") << "editor data";
        std::ofstream(assets / "_BinaryAssets" / "Copy.bytes") << "module";
        std::ofstream(assets / "_BinaryAssets" / "Other.bytes") << "other";
        std::ofstream(assets / "_BinaryAssets" / ".gitkeep") << "";
    }
    BuildOptions Options(const fs::path& out) {
        BuildOptions options;
        options.package = "Raw";
        options.version = "3";
        options.assets = assets;
        options.out = out;
        return options;
    }
};

TEST_F(PackageBuilderTest, BuildsTheRemoteAndBuiltInLayoutsReproducibly) {
    auto keyFile = temp.path() / "key.pem";
    auto keysFile = temp.path() / "app" / "Resources" / "package_keys.json";
    GenerateKey(keyFile, keysFile, "release", false);
    EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto options = Options(temp.path() / "out1");
    options.builtInAppDir = temp.path() / "app";
    auto result = Build(options, ReadKey(keyFile));
    EXPECT_EQ(result.assets, 3u);
    EXPECT_EQ(result.files, 2u);
    EXPECT_EQ(result.bytes, 11);
    Build(Options(temp.path() / "out2"), ReadKey(keyFile));
    auto tree = Tree(temp.path() / "out1");
    EXPECT_EQ(Tree(temp.path() / "out2"), tree) << "same assets, version and key: the same bytes";
    EXPECT_EQ(Tree(temp.path() / "app" / "BuildinFiles" / "Raw"), tree);

    auto module = ContentFileName(Sha256Hex("module"));
    EXPECT_EQ(tree.at(module), "module");
    EXPECT_EQ(tree.at("Raw.version"), "3\n");
    EXPECT_EQ(tree.size(), 4u) << "two contents, the manifest and the version file";
    auto keys = TrustedKeys::Parse(Read(keysFile));
    auto manifest = ReadSealedManifest(tree.at("Raw_3.manifest"), {"Raw", "3", &keys});
    ASSERT_NE(manifest.FileOfLocation("Assets/_BinaryAssets/Hotfix/Game.dll.bytes"), nullptr);
    EXPECT_EQ(manifest.FileOfLocation("Assets/_BinaryAssets/Copy.bytes")->name, module);
    EXPECT_EQ(manifest.FileOfLocation("Assets/_BinaryAssets/Hotfix/Game.dll.bytes.meta"), nullptr);
}

TEST_F(PackageBuilderTest, KeysAreNeverReplacedSilentlyAndTrustAccumulates) {
    auto keyFile = temp.path() / "key.pem";
    auto keysFile = temp.path() / "keys.json";
    GenerateKey(keyFile, std::nullopt, "", false);
    auto first = Read(keyFile);
    EXPECT_THROW(GenerateKey(keyFile, std::nullopt, "", false), BuildError);
    EXPECT_EQ(Read(keyFile), first);
    TrustKey(keyFile, keysFile, "one");
    GenerateKey(keyFile, keysFile, "two", true);
    EXPECT_NE(Read(keyFile), first);
    EXPECT_EQ(TrustedKeys::Parse(Read(keysFile)).Keys().size(), 2u);
}

TEST_F(PackageBuilderTest, RefusesWhatThePackageCannotHold) {
    auto key = SigningKey::Generate();
    auto options = Options(temp.path() / "out");
    options.version = "1 2";
    EXPECT_THROW(Build(options, key), BuildError);
    options = Options(temp.path() / "out");
    options.package = "a/b";
    EXPECT_THROW(Build(options, key), BuildError);
    options = Options(temp.path() / "out");
    options.assets = temp.path() / "none";
    EXPECT_THROW(Build(options, key), BuildError);

    // --clean leaves nothing of an earlier build.
    options = Options(temp.path() / "out");
    Build(options, key);
    std::ofstream(temp.path() / "out" / "stale.bin") << "x";
    options.clean = true;
    Build(options, key);
    EXPECT_FALSE(fs::exists(temp.path() / "out" / "stale.bin"));
}

}  // namespace
