#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "launcher/EntryComponent.h"
#include "launcher/StaticTools.h"
#include "launcher/UpdateInfo.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "platform/http/Http.h"
#include "tests/support/LocalServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestCa.h"

namespace Quilar::Harrowmoss::Static {

// Reaches the private steps of the update-info client.
class StaticToolsTesting {
public:
    static std::string BuildUpdateInfoUri(Channel channel, std::int32_t versionNumber, const std::string& deviceId) {
        return StaticTools::BuildUpdateInfoUri(channel, versionNumber, deviceId);
    }
    static std::string_view DefaultUpdateInfoUrl() { return StaticTools::DefaultUpdateInfoUrl; }
    static double& TimeoutSeconds() { return StaticTools::HttpClient.TimeoutSeconds; }
    static std::size_t MaxResponseBytes() { return StaticTools::HttpClient.MaxResponseContentBufferSize; }
    static std::size_t LoggedContentBytes() { return StaticTools::LoggedContentBytes; }
};

}  // namespace Quilar::Harrowmoss::Static

using namespace Quilar::Harrowmoss::Static;
using Platform::Engine::LogLevel;
using Platform::Engine::ManualClock;
using Platform::Engine::Runtime;
using Platform::Engine::ScopedMemoryLog;
using BootConfig = Quilar::Harrowmoss::Static::Config::BootConfig;

namespace {

constexpr std::int64_t kNow = 1798761600000;  // the manual clock's wall time at its start

// Each test starts with no boot record and ends leaving none.
class UpdateInfoTest : public ::testing::Test {
protected:
    void SetUp() override { EntryComponent::Config = {}; }
    void TearDown() override { EntryComponent::Config = {}; }

    static std::unique_ptr<Runtime> MakeRuntime(std::string appVersion = "1.2.3", std::string deviceId = "dev-1") {
        return std::make_unique<Runtime>(Platform::Engine::RuntimeOptions{.clock = std::make_shared<ManualClock>(kNow),
                                                                          .appVersion = std::move(appVersion),
                                                                          .packageId = "com.quilar.harrowmoss.test",
                                                                          .deviceId = std::move(deviceId)});
    }
    static void LoadBootRecord(std::string_view json) { EntryComponent::Config.BootConfig = BootConfig::Parse(json); }
};

TEST_F(UpdateInfoTest, VersionNumbersFollowTheAppVersionAndTheBootRecord) {
    struct Case {
        std::string version;
        std::int32_t number;
    };
    for (auto& c : std::vector<Case>{{"1.2.3", 10203},
                                     {"1.2", 10199},
                                     {"1.2.3.4", 10203},
                                     {"1.0.100", 10100},
                                     {"1.1.0", 10100},
                                     {"1", 0},
                                     {"1.2.3-beta", 0},
                                     {"", 0},
                                     {"1..2", 0},
                                     {"1.2.3.4.5", 0},
                                     {"-1.2", 0},
                                     {" 1.2", 0},
                                     {"2147483648.0", 0},
                                     {"300000.0.0", -1294967296}}) {  // 3 000 000 000 wrapped
        SCOPED_TRACE(c.version);
        auto runtime = MakeRuntime(c.version);
        EXPECT_EQ(StaticTools::GetVersionNumber(), c.number);
        EXPECT_EQ(StaticTools::GetNativeVersionNumber(), c.number);
    }
    auto runtime = MakeRuntime("1.2.3");
    EXPECT_EQ(StaticTools::GetVersion(), (Version{1, 2, 3, -1}));
    EXPECT_EQ(StaticTools::GetPackageName(), "com.quilar.harrowmoss.test");
    for (auto [nativeVersion, expected] : std::vector<std::pair<int, int>>{{0, 10203}, {-5, 10203}, {20000, 20000}}) {
        LoadBootRecord(R"({"native_version":)" + std::to_string(nativeVersion) + "}");
        EXPECT_EQ(StaticTools::GetNativeVersionNumber(), expected) << nativeVersion;
    }
}

TEST_F(UpdateInfoTest, TheRecordReadsItsKeysAndRefusesWrongTypes) {
    auto minimal = UpdateInfo::Parse(R"({"code":0,"resource_url":"u"})");
    UpdateInfo expected;
    expected.ResourceUrl = "u";
    EXPECT_EQ(minimal, expected);

    auto full = UpdateInfo::Parse(R"({"code":0,"message":"ok","channel":"ZervaMainland","platform":"Android",
        "min_native_version":10000,"latest_native_version":10300,"jump_url":"https://j","raw_resource_version":"r1",
        "default_resource_version":"d1","resource_url":"https://cdn/res","hot_update_dll_names":["A.dll","B.dll"],
        "unknown":{"nested":[1,2]}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Message, "ok");
    EXPECT_EQ(full->Channel, Channel::ZervaMainland);
    EXPECT_EQ(full->Platform, "Android");
    EXPECT_EQ(full->MinNativeVersion, 10000);
    EXPECT_EQ(full->LatestNativeVersion, 10300);
    EXPECT_EQ(full->JumpUrl, "https://j");
    EXPECT_EQ(full->RawResourceVersion, "r1");
    EXPECT_EQ(full->DefaultResourceVersion, "d1");
    EXPECT_EQ(full->ResourceUrl, "https://cdn/res");
    EXPECT_EQ(full->HotUpdateDllNames, (std::vector<std::string>{"A.dll", "B.dll"}));

    EXPECT_EQ(UpdateInfo::Parse(R"({"channel":4})")->Channel, Channel::TapTapMainland);
    EXPECT_EQ(UpdateInfo::Parse(R"({"message":null,"hot_update_dll_names":null,"code":7})"), ([] {
                  UpdateInfo i;
                  i.Code = 7;
                  return i;
              })());
    EXPECT_EQ(UpdateInfo::Parse("null"), std::nullopt);

    for (std::string bad : {"[]", "\"text\"", "5", "{", "", R"({"code":"0"})", R"({"code":null})", R"({"code":1.5})",
                            R"({"code":2147483648})", R"({"message":5})", R"({"channel":"Nowhere"})",
                            R"({"channel":null})", R"({"hot_update_dll_names":"A.dll"})",
                            R"({"hot_update_dll_names":["A.dll",null]})", R"({"code":0,"code":1})"}) {
        EXPECT_THROW(UpdateInfo::Parse(bad), UpdateInfoFormatError) << bad;
    }
}

TEST_F(UpdateInfoTest, TheRequestAddressTakesThePathOrTheQueryForm) {
    auto runtime = MakeRuntime();
    const std::string ts = std::to_string(kNow);
    const std::string builtIn(StaticToolsTesting::DefaultUpdateInfoUrl());
    ASSERT_TRUE(builtIn.ends_with("/quilar/update_info_v2"));
    struct Case {
        const char* name;
        std::optional<std::string> bootRecord;
        Channel channel;
        std::string deviceId;
        std::string uri;
    };
    std::vector<Case> cases = {
        {"path form",
         R"({"channel":4,"platform":"Android","update_info_url":"https://u.example/quilar/update_info_v2"})",
         Channel::TapTapMainland, "dev-1",
         "https://u.example/quilar/update_info_v2/TapTapMainland/10203/Android/dev-1/" + ts},
        {"ending in upper case", R"({"platform":"Android","update_info_url":"https://u.example/q/UPDATE_INFO_V2"})",
         Channel::TapTapMainland, "dev-1",
         "https://u.example/q/UPDATE_INFO_V2/TapTapMainland/10203/Android/dev-1/" + ts},
        {"no platform", R"({"update_info_url":"https://u.example/update_info_v2"})", Channel::QooApp, "dev-1",
         "https://u.example/update_info_v2/QooApp/10203//dev-1/" + ts},
        {"blank address: the built-in one, path form", R"({"update_info_url":" \t"})", Channel::Xiaomi, "dev-1",
         builtIn + "/Xiaomi/10203//dev-1/" + ts},
        {"no boot record: the built-in one, four keys", std::nullopt, Channel::GooglePlay, "dev-1",
         builtIn + "?channel=GooglePlay&version=10203&device_id=dev-1&_ts=" + ts},
        {"a query already", R"({"update_info_url":"https://u.example/info?app=1"})", Channel::ForceLogin, "d",
         "https://u.example/info?app=1&channel=ForceLogin&version=10203&device_id=d&_ts=" + ts +
             "&profile_key=&region=&environment=&platform=&sdk_profile="},
        {"nine keys", R"({"profile_key":"p k","region":"CN","environment":"prod","platform":"Android","sdk_profile":"s",
            "update_info_url":"https://u.example/info"})",
         Channel::Huawei, "d",
         "https://u.example/info?channel=Huawei&version=10203&device_id=d&_ts=" + ts +
             "&profile_key=p%20k&region=CN&environment=prod&platform=Android&sdk_profile=s"},
        {"escaped device id, path form", R"({"update_info_url":"https://u.example/update_info_v2"})",
         Channel::ForceLogin, "a b/\xC3\xA9~-._",
         "https://u.example/update_info_v2/ForceLogin/10203//a%20b%2F%C3%A9~-._/" + ts},
        {"escaped device id, query form", std::nullopt, Channel::ForceLogin, "a b&\xC3\xA9",
         builtIn + "?channel=ForceLogin&version=10203&device_id=a%20b%26%C3%A9&_ts=" + ts},
        {"a value that is no member", std::nullopt, static_cast<Channel>(42), "d",
         builtIn + "?channel=42&version=10203&device_id=d&_ts=" + ts},
    };
    auto check = [&] {
        for (auto& c : cases) {
            SCOPED_TRACE(c.name);
            EntryComponent::Config = {};
            if (c.bootRecord) LoadBootRecord(*c.bootRecord);
            EXPECT_EQ(StaticToolsTesting::BuildUpdateInfoUri(c.channel, 10203, c.deviceId), c.uri);
        }
    };
    check();

    // A game module may switch the process to a locale of its own: the same addresses come
    // out in one whose bytes above 0x7F are letters and whose "I" lowers to a dotless i.
    TestSupport::TempDir dir;
    const std::string name = "tr_TR.ISO-8859-9";
    const auto built = (dir.path() / name).string();
    if (std::system(("localedef -i tr_TR -f ISO-8859-9 '" + built + "' >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "no locale sources to build " << name << " from";
    }
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    struct Restore {
        ~Restore() {
            std::setlocale(LC_ALL, "C");
            ::unsetenv("LOCPATH");
        }
    } restore;
    ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
    SCOPED_TRACE(name);
    check();
}

TEST_F(UpdateInfoTest, AConfiguredAddressThatIsNoAddressFailsTheCheckItself) {
    auto runtime = MakeRuntime();
    LoadBootRecord(R"({"update_info_url":"not an address/update_info_v2"})");
    ScopedMemoryLog log;
    auto task = StaticTools::GetUpdateInfo(Channel::ForceLogin);
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_THROW(task.Result(), Platform::Http::HttpError);
    EXPECT_TRUE(log->StartingWith("Get update info url").empty());
    EXPECT_TRUE(log->StartingWith("Failed to get update info").empty());
}

// The service's answers come from a local server: every path under /svc/ answers with
// the status, type and body that the test sets.
class UpdateInfoServiceTest : public UpdateInfoTest {
protected:
    void SetUp() override {
        UpdateInfoTest::SetUp();
        server_.server().Get(R"(/svc/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            seenPath_ = request.path;
            seenParams_ = request.params;
            response.status = status_;
            response.set_content(body_, contentType_.c_str());
        });
        server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            slow_.Wait();
            response.set_content("{}", "application/json");
        });
        server_.Start();
        runtime_ = MakeRuntime("1.2.3", "dev \xC3\xA9 1");
    }
    void TearDown() override {
        slow_.Open();
        runtime_.reset();
        UpdateInfoTest::TearDown();
    }

    void Answer(int status, std::string body, std::string contentType = "application/json") {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        contentType_ = std::move(contentType);
    }

    // Runs the check on the real main loop until it ends.
    std::optional<UpdateInfo> Check(Channel channel = Channel::TapTapMainland) {
        auto task = StaticTools::GetUpdateInfo(channel);
        EXPECT_TRUE(TestSupport::RunFramesUntilDone(*runtime_, task));
        EXPECT_TRUE(task.IsCompletedSuccessfully());
        return task.IsCompletedSuccessfully() ? task.Result() : std::nullopt;
    }

    std::mutex mutex_;
    int status_ = 200;
    std::string body_ = "{}";
    std::string contentType_ = "application/json";
    std::string seenPath_;
    httplib::Params seenParams_;
    TestSupport::Gate slow_;
    TestSupport::LocalHttpServer server_;
    std::unique_ptr<Runtime> runtime_;
};

TEST_F(UpdateInfoServiceTest, AnAcceptedCheckLogsEveryStepAndGivesTheRecord) {
    LoadBootRecord(R"({"channel":4,"platform":"Android","update_info_url":")" +
                   server_.Url("/svc/quilar/update_info_v2") + R"("})");
    const std::string body = R"({"code":0,"resource_url":"https://cdn/res","default_resource_version":"d1"})";
    Answer(200, body);
    ScopedMemoryLog log;
    auto info = Check();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ResourceUrl, "https://cdn/res");
    EXPECT_EQ(info->DefaultResourceVersion, "d1");
    auto url = server_.Url("/svc/quilar/update_info_v2") + "/TapTapMainland/10203/Android/dev%20%C3%A9%201/" +
               std::to_string(kNow);
    EXPECT_EQ(log->Lines(), (std::vector<Platform::Engine::LogLine>{
                                {LogLevel::Info, "device id: dev \xC3\xA9 1"},
                                {LogLevel::Info, "Native version for update check: 10203, app version: 1.2.3"},
                                {LogLevel::Info, "Get update info url: " + url},
                                {LogLevel::Info, "Got response content " + body}}));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(seenPath_,
              "/svc/quilar/update_info_v2/TapTapMainland/10203/Android/dev \xC3\xA9 1/" + std::to_string(kNow));
}

TEST_F(UpdateInfoServiceTest, TheQueryFormReachesTheServiceWithEveryKey) {
    LoadBootRecord(R"({"region":"CN","environment":"prod","update_info_url":")" + server_.Url("/svc/info") + R"("})");
    Answer(200, R"({"code":0})");
    ASSERT_TRUE(Check(Channel::ZervaMainland));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(seenPath_, "/svc/info");
    std::map<std::string, std::string> params(seenParams_.begin(), seenParams_.end());
    EXPECT_EQ(params, (std::map<std::string, std::string>{{"channel", "ZervaMainland"},
                                                          {"version", "10203"},
                                                          {"device_id", "dev \xC3\xA9 1"},
                                                          {"_ts", std::to_string(kNow)},
                                                          {"profile_key", ""},
                                                          {"region", "CN"},
                                                          {"environment", "prod"},
                                                          {"platform", ""},
                                                          {"sdk_profile", ""}}));
}

TEST_F(UpdateInfoServiceTest, RejectionsAndUnreadableAnswersGiveNoRecordAndOneErrorLine) {
    LoadBootRecord(R"({"update_info_url":")" + server_.Url("/svc/info") + R"("})");
    struct Case {
        int status;
        std::string body;
        std::string contentType;
        std::string errorLine;  // the line, or the start of the "Failed" line
        bool logsContent;
    };
    const std::string failed = "Failed to get update info: ";
    std::vector<Case> cases = {
        {200, R"({"code":3,"message":"m"})", "application/json",
         "Update service rejected the request: code=3, message=m", true},
        {200, R"({"code":-1})", "application/json", "Update service rejected the request: code=-1, message=", true},
        {200, "null", "application/json", "Update service rejected the request: code=, message=", true},
        {200, "[]", "application/json", failed, true},
        {200, R"({"code":"0"})", "application/json", failed, true},
        {200, "{\"message\":\"\xFF\"}", "application/json", failed, false},  // not UTF-8 text
        // An accepted record with more behind a NUL byte, where a JSON lexer may stop.
        {200, std::string("{\"code\":0}\0{\"code\":3}", 21), "application/json",
         failed + "Quilar::Harrowmoss::Static::UpdateInfoFormatError: the update info is not valid JSON: JSON text "
                  "holds a NUL byte at byte 10",
         true},
        {404, R"({"code":0})", "application/json",
         failed + "Platform::Http::HttpError: Response status code does not "
                  "indicate success: 404 (Not Found).",
         false},
        {500, "", "text/plain", failed, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        Answer(c.status, c.body, c.contentType);
        ScopedMemoryLog log;
        EXPECT_EQ(Check(), std::nullopt);
        auto errors = log->Lines();
        std::erase_if(errors, [](auto& line) { return line.level != LogLevel::Error; });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].text.starts_with(c.errorLine)) << errors[0].text;
        if (c.errorLine == failed) {
            EXPECT_GT(errors[0].text.size(), failed.size());
        }
        EXPECT_EQ(log->StartingWith("Got response content ").size(), c.logsContent ? 1u : 0u);
    }
    // A record in another character set is read in it.
    Answer(200, "{\"code\":0,\"message\":\"caf\xE9\"}", "application/json; charset=iso-8859-1");
    auto info = Check();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Message, "caf\xC3\xA9");
}

TEST_F(UpdateInfoServiceTest, AnAnswerIsReadUpToTheBoundAndLoggedOnlyInPart) {
    LoadBootRecord(R"({"update_info_url":")" + server_.Url("/svc/info") + R"("})");
    const std::size_t bound = StaticToolsTesting::MaxResponseBytes();
    EXPECT_EQ(bound, 1024u * 1024u);
    // An accepted record of `size` bytes, padded with a key the shell does not read.
    auto record = [](std::size_t size) {
        const std::string head = R"({"code":0,"resource_url":"u","padding":")", tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };

    Answer(200, record(bound));
    ScopedMemoryLog log;
    auto info = Check();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ResourceUrl, "u");
    EXPECT_EQ(log->StartingWith("Got response content "),
              (std::vector<Platform::Engine::LogLine>{
                  {LogLevel::Info, "Got response content " +
                                       record(bound).substr(0, StaticToolsTesting::LoggedContentBytes()) +
                                       " ... (1048576 bytes in all)"}}));

    Answer(200, record(bound + 1));
    log->Clear();
    EXPECT_EQ(Check(), std::nullopt);
    EXPECT_EQ(log->Lines().back(),
              (Platform::Engine::LogLine{LogLevel::Error,
                                         "Failed to get update info: Platform::Http::HttpError: the "
                                         "response body passed the limit of 1048576 bytes"}));
    EXPECT_TRUE(log->StartingWith("Got response content ").empty());
}

TEST_F(UpdateInfoServiceTest, TransportFailuresGiveNoRecordAndTheFailureText) {
    TestSupport::TempDir dir;
    TestSupport::TestCa trusted(dir.path(), "Update Test CA", "trusted");
    TestSupport::TestCa untrusted(dir.path(), "Stranger CA", "stranger");
    TestSupport::LocalHttpServer secure(trusted.IssueServerCertificate("secure"));
    TestSupport::LocalHttpServer impostor(untrusted.IssueServerCertificate("impostor"));
    // An https service that sends the client on to a plain-http one, whose record would
    // otherwise be taken.
    secure.server().Get("/to-plain", [this](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server_.Url("/svc/info"), 302);
    });
    Answer(200, R"({"code":0,"jump_url":"http://downgraded.example/","min_native_version":1})");
    for (auto* server : {&secure, &impostor}) {
        server->server().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"code":0,"platform":"tls"})", "application/json");
        });
        server->Start();
    }
    Platform::Http::Client::SetExtraCaFile(trusted.CertificateFile().string());
    struct Restore {
        ~Restore() {
            Platform::Http::Client::SetExtraCaFile("");
            StaticToolsTesting::TimeoutSeconds() = 100;
        }
    } restore;
    EXPECT_EQ(StaticToolsTesting::TimeoutSeconds(), 100);

    // The trusted HTTPS service answers.
    LoadBootRecord(R"({"update_info_url":")" + secure.Url("/update") + R"("})");
    auto info = Check();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Platform, "tls");

    struct Case {
        const char* name;
        std::string url;
        double timeout;
        std::string textPart;
    };
    std::vector<Case> cases = {
        {"unreachable", "http://127.0.0.1:" + std::to_string(TestSupport::UnusedPort()) + "/info", 100, "connect"},
        {"untrusted certificate", impostor.Url("/info"), 100, "certificate"},
        {"slow server", server_.Url("/slow"), 0.3, "timed out"},
        {"redirected from https to http", secure.Url("/to-plain"), 100,
         "redirect from https to " + server_.Url("/svc/info")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StaticToolsTesting::TimeoutSeconds() = c.timeout;
        LoadBootRecord(R"({"update_info_url":")" + c.url + R"("})");
        ScopedMemoryLog log;
        EXPECT_EQ(Check(), std::nullopt);
        auto failed = log->StartingWith("Failed to get update info: Platform::Http::HttpError: ");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].level, LogLevel::Error);
        EXPECT_NE(failed[0].text.find(c.textPart), std::string::npos) << failed[0].text;
    }
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(seenPath_.empty()) << "the plain-http service was asked: " << seenPath_;
}

TEST(StaticToolsLookups, ClientApiRootsFollowTheChannelAndToIntGivesTheNumber) {
    const std::string overseas(Config::StaticGameConfig::OverSeaApiUri);
    const std::string mainland(Config::StaticGameConfig::MainlandApiUri);
    for (int value = 0; value <= 10; ++value) {
        auto channel = static_cast<Channel>(value);
        bool isOverseas = channel == Channel::QooApp || channel == Channel::GooglePlay || channel == Channel::AppStore;
        EXPECT_EQ(StaticTools::GetClientApiUri(channel), isOverseas ? overseas : mainland) << value;
        EXPECT_EQ(StaticTools::ToInt(channel), value);
    }
    for (int value : {11, -1}) {
        try {
            StaticTools::GetClientApiUri(static_cast<Channel>(value));
            ADD_FAILURE() << value;
        } catch (const ArgumentOutOfRangeError& error) {
            EXPECT_EQ(error.ParamName(), "channel");
            EXPECT_EQ(error.ActualValue(), value);
        }
    }
    EXPECT_EQ(StaticTools::ToInt(Language::English), 2);
}

}  // namespace
