#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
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
}

// An earlier build of another version, with an asset since gone, in the folder of a new
// build: a clean takes every file a build writes there and nothing else.
TEST_F(PackageBuilderTest, CleanRemovesWhatAnEarlierBuildWroteAndKeepsTheRest) {
    auto key = SigningKey::Generate();
    auto out = temp.path() / "out";
    auto options = Options(out);
    options.version = "2";
    std::ofstream(assets / "Gone.bytes") << "gone";
    Build(options, key);
    fs::remove(assets / "Gone.bytes");
    std::ofstream(out / "README.txt") << "served by nginx";
    std::ofstream(out / "Raw_2.manifest.orig") << "a copy of mine";
    std::ofstream(out / "Other.version") << "another package's";
    fs::create_directories(out / "logs" / (std::string(64, 'a') + ".bin"));
    std::ofstream(temp.path() / "elsewhere.txt") << "kept";
    fs::create_symlink(temp.path() / "elsewhere.txt", out / ContentFileName(std::string(64, 'b')));

    options = Options(out);
    options.clean = true;
    Build(options, key);
    auto tree = Tree(out);
    Build(Options(temp.path() / "fresh"), key);
    for (auto& [name, bytes] : Tree(temp.path() / "fresh")) EXPECT_EQ(tree[name], bytes) << name;
    EXPECT_FALSE(tree.contains(ContentFileName(Sha256Hex("gone"))));
    EXPECT_FALSE(tree.contains("Raw_2.manifest"));
    EXPECT_FALSE(fs::is_symlink(out / ContentFileName(std::string(64, 'b'))));
    EXPECT_EQ(Read(temp.path() / "elsewhere.txt"), "kept") << "a link goes, never what it points at";
    EXPECT_EQ(tree.at("README.txt"), "served by nginx");
    EXPECT_EQ(tree.at("Raw_2.manifest.orig"), "a copy of mine");
    EXPECT_EQ(tree.at("Other.version"), "another package's");
    EXPECT_TRUE(fs::is_directory(out / "logs" / (std::string(64, 'a') + ".bin")));
    EXPECT_EQ(tree.size(), 7u) << "the new layout's four files and the three kept";
}

// Output folders that a clean must refuse, however they are spelt: before it removes
// anything, so the whole tree stays as it was.
TEST_F(PackageBuilderTest, CleanRefusesAFolderOfTheInputsBeforeRemovingAnything) {
    auto key = temp.path() / "keys" / "signing.pem";
    fs::create_directories(key.parent_path());
    GenerateKey(key, temp.path() / "app" / "Resources" / "package_keys.json", "release", false);
    std::ofstream(temp.path() / "keys" / "package_keys.json")
        << Read(temp.path() / "app" / "Resources" / "package_keys.json");
    fs::create_symlink(assets, temp.path() / "assets-link");
    fs::create_symlink(temp.path() / "keys", temp.path() / "keys-link");
    // What a build leaves among the inputs, so that a clean would find something to take.
    std::ofstream(assets / "_BinaryAssets" / ContentFileName(Sha256Hex("module"))) << "module";
    std::ofstream(assets / "Raw.version") << "3\n";

    struct Case {
        const char* what;
        std::function<void(BuildOptions&)> set;
        const char* refusal;
    };
    const fs::path root = temp.path();
    const std::vector<Case> cases{
        {"the asset folder", [&](BuildOptions& o) { o.out = assets; }, "it is the asset folder"},
        {"the asset folder, spelt another way", [&](BuildOptions& o) { o.out = root / "keys" / ".." / "assets" / ""; },
         "it is the asset folder"},
        {"a link to the asset folder", [&](BuildOptions& o) { o.out = root / "assets-link"; },
         "it is the asset folder"},
        {"a folder inside the assets", [&](BuildOptions& o) { o.out = assets / "_BinaryAssets"; },
         "it lies inside the asset folder"},
        {"a new folder inside the assets", [&](BuildOptions& o) { o.out = root / "assets-link" / "out" / "3"; },
         "it lies inside the asset folder"},
        {"the folder above the assets", [&](BuildOptions& o) { o.out = root; }, "it holds the asset folder"},
        {"the current folder, above the assets", [&](BuildOptions& o) { o.out = "."; }, "it holds the asset folder"},
        {"the key's folder", [&](BuildOptions& o) { o.out = root / "keys"; }, "it holds the private key"},
        {"a link to the key's folder", [&](BuildOptions& o) { o.out = root / "keys-link"; },
         "it holds the private key"},
        {"a folder holding a link to the key",
         [&](BuildOptions& o) {
             fs::create_directories(root / "out");
             fs::create_symlink(key, root / "out" / "signing.pem");
             o.out = root / "out";
             o.privateKey = root / "out" / "signing.pem";
         },
         "it holds the private key"},
        {"the folder of a trusted-keys file",
         [&](BuildOptions& o) {
             o.out = root / "keys";
             o.privateKey.reset();
             o.trustedKeys = {root / "keys-link" / "package_keys.json"};
         },
         "it holds the trusted-keys file"},
        {"the app folder, with the built-in layout in it",
         [&](BuildOptions& o) {
             o.out = root / "app";
             o.builtInAppDir = root / "app";
         },
         "it holds the trusted-keys file"},
        {"a built-in layout in the assets",
         [&](BuildOptions& o) {
             o.out = root / "out";
             o.builtInAppDir = assets / "app";
         },
         "it lies inside the asset folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "." is the temporary folder for the case that spells it so.
        auto cwd = fs::current_path();
        fs::current_path(root);
        auto options = Options(root / "unused");
        options.clean = true;
        options.privateKey = root / "keys-link" / ".." / "keys" / "signing.pem";
        c.set(options);
        auto before = Tree(root);
        try {
            Build(options, ReadKey(key));
            ADD_FAILURE() << "built into " << options.out;
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("--clean refuses the output folder"), std::string::npos) << e.what();
        }
        fs::current_path(cwd);
        EXPECT_EQ(Tree(root), before);
        fs::remove_all(root / "out");
    }

    // Without a clean, nothing is removed anywhere, so no folder is refused.
    auto options = Options(root / "keys");
    options.privateKey = key;
    EXPECT_NO_THROW(Build(options, ReadKey(key)));
    EXPECT_TRUE(fs::exists(key));
}

}  // namespace
