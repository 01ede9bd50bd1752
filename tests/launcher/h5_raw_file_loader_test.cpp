#include <gtest/gtest.h>

#include <atomic>

#include "launcher/H5RawFileLoader.h"
#include "platform/engine/IoError.h"
#include "platform/engine/Runtime.h"
#include "platform/http/Http.h"
#include "tests/support/LocalServer.h"
#include "tests/support/MainLoop.h"

using Quilar::Harrowmoss::Static::H5RawFileLoader;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A resource server whose files hold their own path; "/missing/..." does not exist.
class H5RawFileLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            ++requests_;
            if (request.path.starts_with("/missing/")) {
                response.status = 404;
                response.set_content("no such file", "text/plain");
                return;
            }
            if (request.path.find("/together/") != std::string::npos && !together_.ArriveAndWait())
                response.status = 500;
            response.set_content(request.path, "application/octet-stream");
        });
        server_.Start();
        H5RawFileLoader::RemoteRoot = server_.Url("/res");
        H5RawFileLoader::RemoteVersion = "v7";
    }
    void TearDown() override {
        H5RawFileLoader::RemoteRoot.reset();
        H5RawFileLoader::RemoteVersion.reset();
    }

    Platform::Tasks::Task<Bytes> Load(std::optional<std::string> assetPath) {
        auto task = H5RawFileLoader::LoadAsync(std::move(assetPath));
        EXPECT_TRUE(TestSupport::RunFramesUntilDone(runtime_, task));
        return task;
    }

    template <class E>
    static std::string FailureOf(const Platform::Tasks::Task<Bytes>& task) {
        EXPECT_TRUE(task.IsFaulted());
        try {
            task.Result();
        } catch (const E& error) {
            return error.what();
        } catch (const std::exception& other) {
            ADD_FAILURE() << "another failure: " << other.what();
        }
        return "";
    }

    static std::string WhatOf(const Platform::Tasks::Task<Bytes>& task) {
        try {
            task.Result();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }

    Platform::Engine::Runtime runtime_;
    TestSupport::Rendezvous together_{2};
    std::atomic<int> requests_{0};
    TestSupport::LocalHttpServer server_;
};

TEST_F(H5RawFileLoaderTest, BuildsTheAddressFromTheRouteAndTheAssetPath) {
    struct Case {
        std::string root;  // after the server's origin
        std::string version;
        std::string assetPath;
        std::string path;  // as the server sees it
    };
    std::vector<Case> cases = {
        {"/res", "v7", "Assets/H5/DataConfig.bytes", "/res/h5-raw/v7/DataConfig.bytes"},
        {"/res", "v7", "assets/h5/dataconfig.bytes", "/res/h5-raw/v7/DataConfig.bytes"},
        {"/res", "v7", "Assets/H5/DataConfig.BYTES", "/res/h5-raw/v7/DataConfig.bytes"},
        {"/res", "v7", "Assets/H5/MyDataConfig.bytes", "/res/h5-raw/v7/DataConfig.bytes"},
        {"/res", "v7", "Assets/Hotfix/Code/Game.dll.bytes", "/res/h5-raw/v7/Hotfix/Game.dll.bytes"},
        {"/res", "v7", "Game.dll.bytes", "/res/h5-raw/v7/Hotfix/Game.dll.bytes"},
        {"/res", "v7", "Assets/Hotfix/", "/res/h5-raw/v7/Hotfix/"},
        {"/res//", "/v7/", "DataConfig.bytes", "/res/h5-raw/v7/DataConfig.bytes"},
        {"/res", "/", "DataConfig.bytes", "/res/h5-raw//DataConfig.bytes"},
        // Whatever the file name holds, the server is asked for exactly that file.
        {"/res", "v7", "H5/a#b.json", "/res/h5-raw/v7/Hotfix/a#b.json"},
        {"/res", "v7", "H5/a?b.json", "/res/h5-raw/v7/Hotfix/a?b.json"},
        {"/res", "v7", "H5/a%41.json", "/res/h5-raw/v7/Hotfix/a%41.json"},
        {"/res", "v7", "H5/a b.json", "/res/h5-raw/v7/Hotfix/a b.json"},
        {"/res", "v7", "H5/提示 é.json", "/res/h5-raw/v7/Hotfix/提示 é.json"},
        {"/res", "v7", "H5/(a)+b=c;d,e!$&'*.json", "/res/h5-raw/v7/Hotfix/(a)+b=c;d,e!$&'*.json"},
        {"/res", "v7", "H5/..", "/res/h5-raw/v7/Hotfix/.."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.root + " " + c.version + " " + c.assetPath);
        H5RawFileLoader::RemoteRoot = server_.Url(c.root);
        H5RawFileLoader::RemoteVersion = c.version;
        auto task = Load(c.assetPath);
        ASSERT_TRUE(task.IsCompletedSuccessfully()) << WhatOf(task);
        EXPECT_EQ(task.Result(), BytesOf(c.path));
    }
}

TEST_F(H5RawFileLoaderTest, AMissingRouteFailsWithoutARequest) {
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> routes = {
        {std::nullopt, "v7"},   {server_.Url("/res"), std::nullopt}, {"", "v7"}, {server_.Url("/res"), " \t"},
        {"\xE3\x80\x80", "v7"},  // an ideographic space is white space too
    };
    for (auto& [root, version] : routes) {
        H5RawFileLoader::RemoteRoot = root;
        H5RawFileLoader::RemoteVersion = version;
        auto task = H5RawFileLoader::LoadAsync("H5/DataConfig.bytes");
        ASSERT_TRUE(task.IsCompleted());
        EXPECT_EQ(FailureOf<Platform::Engine::IoError>(task), "H5 raw resource route is missing: H5/DataConfig.bytes");
    }
    EXPECT_EQ(requests_.load(), 0);
}

TEST_F(H5RawFileLoaderTest, AFailedDownloadNamesThePathAndTheAddress) {
    H5RawFileLoader::RemoteRoot = server_.Url("/missing/");
    auto missing = Load("H5/Hotfix/a.json");
    EXPECT_EQ(FailureOf<Platform::Engine::IoError>(missing),
              "Failed to load H5 raw file: H5/Hotfix/a.json, url=" + server_.Url("/missing/h5-raw/v7/Hotfix/a.json"));

    auto root = "http://127.0.0.1:" + std::to_string(TestSupport::UnusedPort());
    H5RawFileLoader::RemoteRoot = root;
    auto unreachable = Load("DataConfig.bytes");
    EXPECT_EQ(FailureOf<Platform::Engine::IoError>(unreachable),
              "Failed to load H5 raw file: DataConfig.bytes, url=" + root + "/h5-raw/v7/DataConfig.bytes");
}

TEST_F(H5RawFileLoaderTest, AnAddressTheClientRefusesOrNoPathFailsTheLoad) {
    H5RawFileLoader::RemoteRoot = "not an address";
    auto refused = Load("DataConfig.bytes");
    EXPECT_FALSE(FailureOf<Platform::Http::HttpError>(refused).empty());
    auto none = Load(std::nullopt);
    EXPECT_FALSE(FailureOf<std::invalid_argument>(none).empty());
}

TEST_F(H5RawFileLoaderTest, TwoLoadsInFlightEachGetTheirOwnBytes) {
    // Neither file is served until both requests have arrived.
    H5RawFileLoader::RemoteRoot = server_.Url("/together/");
    auto first = H5RawFileLoader::LoadAsync("H5/DataConfig.bytes");
    auto second = H5RawFileLoader::LoadAsync("H5/Hotfix/b.txt");
    ASSERT_TRUE(TestSupport::RunFramesUntil(runtime_, [&] { return first.IsCompleted() && second.IsCompleted(); }));
    ASSERT_TRUE(first.IsCompletedSuccessfully());
    ASSERT_TRUE(second.IsCompletedSuccessfully());
    EXPECT_EQ(first.Result(), BytesOf("/together/h5-raw/v7/DataConfig.bytes"));
    EXPECT_EQ(second.Result(), BytesOf("/together/h5-raw/v7/Hotfix/b.txt"));
}

}  // namespace
