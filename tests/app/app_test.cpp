/*
 * Tests the shell from inside the test process: its command line, its terminal drawing, its log
 * sinks, and its start-up and clean-up. The option tests parse argument lists directly, while the
 * drawing tests load small scenes into a Runtime and step it by hand. The log tests write through
 * the process-wide Log and read back a file or a captured stream, so each sink added has to be
 * removed again before the test ends. The set-up tests build a ShellApp on a temporary folder and
 * call Setup, then Cleanup, even where Setup is expected to fail.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/ExitStatus.h"
#include "app/Options.h"
#include "app/ShellApp.h"
#include "app/TerminalPresenter.h"
#include "launcher/LocalImageSaver.h"
#include "platform/engine/Log.h"
#include "platform/http/Http.h"
#include "platform/json/Utf8.h"
#include "tests/support/LocalServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestCa.h"

using namespace Platform::Engine;

namespace {

// Runs the parser on `args` as a command line. The program name goes in first because argv[0] is
// not an option, and it must go in before the pointers are taken, since inserting moves the
// strings. An empty result means the shell should go on to start; otherwise the value is the
// status to exit with.
std::optional<int> Parse(std::vector<std::string> args, Shell::Options& options) {
    args.insert(args.begin(), "shell");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return Shell::ParseOptions(static_cast<int>(argv.size()), argv.data(), options);
}

}  // namespace

TEST(ShellOptions, ReadsEveryOptionAndRefusesBadForms) {
    Shell::Options options;
    EXPECT_EQ(Parse({"--app-dir",     "a",         "--data-dir",   "d",
                     "--app-version", "1.2.3",     "--package-id", "p",
                     "--device-id",   "dev",       "--mobile",     "--web-player",
                     "--screen",      "1170x2532", "--headless",   "--auto-confirm",
                     "--frames",      "10",        "--seconds",    "2.5",
                     "--log-json",    "l.json",    "--ca-file",    "ca.pem"},
                    options),
              std::nullopt);
    EXPECT_EQ(options.appDir, "a");
    EXPECT_EQ(options.dataDir, "d");
    EXPECT_EQ(options.appVersion, "1.2.3");
    EXPECT_EQ(options.packageId, "p");
    EXPECT_EQ(options.deviceId, "dev");
    EXPECT_TRUE(options.mobile && options.webPlayer && options.headless && options.autoConfirm);
    EXPECT_EQ(options.screenWidth, 1170);
    EXPECT_EQ(options.screenHeight, 2532);
    EXPECT_EQ(options.frames, 10);
    EXPECT_EQ(options.seconds, 2.5);
    EXPECT_EQ(options.logJson, "l.json");
    EXPECT_EQ(options.caFile, "ca.pem");
    EXPECT_TRUE(options.externalStorage.empty());  // the shell puts it under the data folder
    // These two options were not on the command line above, so the values are the defaults.
    EXPECT_EQ(options.sdkInt, 34);
    EXPECT_EQ(options.storagePermission, "grant");

    Shell::Options phone;
    EXPECT_EQ(Parse({"--external-storage", "sd", "--sdk-int", "28", "--storage-permission", "never",
                     "--device-settings", "phone.json"},
                    phone),
              std::nullopt);
    EXPECT_EQ(phone.externalStorage, "sd");
    EXPECT_EQ(phone.sdkInt, 28);
    EXPECT_EQ(phone.storagePermission, "never");
    EXPECT_EQ(phone.deviceSettings, "phone.json");

    // Every kind of usage error ends with the same status, whoever finds it.
    for (auto bad : std::vector<std::vector<std::string>>{{"--screen", "1080"},
                                                          {"--frames", "0"},
                                                          {"--seconds", "-1"},
                                                          {"--nope"},
                                                          {"stray"},
                                                          {"--frames"},
                                                          {"--frames", "ten"},
                                                          {"--sdk-int", "0"},
                                                          {"--storage-permission", "maybe"},
                                                          // it names the default data folder
                                                          {"--package-id", "../../x"},
                                                          {"--package-id", "com.quilar/x"},
                                                          {"--package-id", ".."},
                                                          {"--package-id", "."},
                                                          {"--package-id", ""}}) {
        // Each bad form gets fresh options, so nothing an earlier one stored can affect the
        // result.
        Shell::Options o;
        EXPECT_EQ(Parse(bad, o), Shell::ExitStatus::Usage) << bad[0] << " " << bad.back();
    }
    Shell::Options dots;
    // Dots are refused only when they make up the whole name, as "." and ".." do above; inside a
    // longer name they are ordinary characters. With no --data-dir given, the package id becomes
    // the last folder of the default data path.
    EXPECT_EQ(Parse({"--package-id", "com..quilar.x.."}, dots), std::nullopt);
    EXPECT_TRUE(dots.dataDir.string().ends_with("/quilar-shell/com..quilar.x..")) << dots.dataDir;
}

TEST(ShellOptions, HelpShowsTheDefaultsTheFolderNamesAndTheExitStatuses) {
    Shell::Options options;
    ::testing::internal::CaptureStdout();
    // Asking for help is not a usage error: the parser prints the text itself, hence the capture,
    // and returns Ok, which still tells the caller not to start.
    EXPECT_EQ(Parse({"--help"}, options), Shell::ExitStatus::Ok);
    auto help = ::testing::internal::GetCapturedStdout();
    // Each piece is searched for on its own, so the order and layout of the help text may change
    // freely.
    for (const char* shown :
         {"--app-dir DIR=.", "DIR/BuildinFiles", "--data-dir DIR=", "quilar-shell/PACKAGE_ID",
          "--app-version TEXT=1.0.0", "--package-id TEXT=com.quilar.harrowmoss", "--screen WxH=1920x1080",
          "--sdk-int N:INT in [1 - 99]=34", "=grant", "keys are still read whenever standard input is a terminal",
          "Exit status:", "130  interrupted", "--device-settings FILE=none"}) {
        EXPECT_NE(help.find(shown), std::string::npos) << shown << " in\n" << help;
    }
}

TEST(ShellPresenter, DrawsWidgetsAndAutoConfirmPressesAfterOneSecond) {
    // With a manual clock the test does not wait for real time; the steps below decide how much of
    // it passes.
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime({.clock = clock});
    RegisterWidgetTypes();
    runtime.LoadScene(R"({"objects": [
      {"name": "Bar", "components": [{"type": "Scrollbar", "fields": {"value": 0, "size": 0.5}}]},
      {"name": "Line", "components": [{"type": "Text", "fields": {"text": "Loading"}}]},
      {"name": "Mask", "components": [{"type": "Button"}]},
      {"name": "Ok", "components": [{"type": "Button"}],
       "children": [{"name": "Label", "components": [{"type": "Text", "fields": {"text": "Retry"}}]}]}]})");
    // The bar is 24 cells wide, so a size of 0.5 fills 12 of them. "Mask" has no label and leaves
    // no line, and the label of "Ok" appears only inside its brackets.
    EXPECT_EQ(Shell::RenderScreen(runtime), "[############............] 50%\nLoading\n[ Retry ]\n");

    // Only a button with a run-time listener is a confirmation's target.
    EXPECT_FALSE(Shell::FindConfirmButton(runtime));
    int presses = 0;
    GameObject::Find("Ok")->GetComponent<Button>()->onClick.AddListener([&] { ++presses; });
    Shell::AutoConfirm confirm(runtime);
    // The observer runs with each frame, so AutoConfirm measures time only as far as the runtime
    // is stepped.
    runtime.AddFrameObserver([&] { confirm.OnFrame(); });
    runtime.Step(0.25);  // first seen
    // The second counts from the frame that first saw the button: these three steps make 0.75,
    // still too short, and the one after them makes 1.0. Quarters add up exactly in binary, so the
    // limit is met without rounding.
    for (int i = 0; i < 3; ++i) runtime.Step(0.25);
    EXPECT_EQ(presses, 0);
    runtime.Step(0.25);  // shown for one second
    EXPECT_EQ(presses, 1);
}

namespace {

// The milliseconds since the epoch of a JSON line's "time" ("2026-01-31T08:15:02.041Z"),
// or -1 when it is not a UTC time with milliseconds.
std::int64_t JsonLineMilliseconds(const nlohmann::json& line) {
    // Checked before the conversion below, which would throw for a value that is not a string.
    if (!line.contains("time") || !line["time"].is_string()) return -1;
    std::string text = line["time"];
    std::tm utc{};
    int millis = -1;
    char zone = 0;
    int consumed = 0;
    // sscanf returns 8 because %n stores a position without being counted as a field. Since %2d
    // also accepts a single digit, the position must be 24 as well: a month written as "1" would
    // end the match one character early.
    if (text.size() != 24 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%n", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                    &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis, &zone, &consumed) != 8 ||
        zone != 'Z' || consumed != 24) {
        return -1;
    }
    // tm counts years from 1900 and months from 0, so 2026 is stored as 126 and January as 0.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone. The cast
    // comes before the multiplication so that it is done in 64 bits.
    return static_cast<std::int64_t>(timegm(&utc)) * 1000 + millis;
}

// Drops the part below a millisecond, the precision of the log's times, so that a line logged
// within the same millisecond still passes the inclusive bounds in the test below.
std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST(ShellLog, JsonSinkWritesOneObjectPerLineWithItsTimeAndTheExactText) {
    // The process id keeps test processes that run at the same time from writing to one another's
    // file.
    auto path = std::filesystem::temp_directory_path() / ("shell-log-" + std::to_string(::getpid()) + ".json");
    auto before = NowMilliseconds();
    {
        auto sink = MakeJsonFileSink(path.string());
        Log::AddSink(sink);
        // The line feed inside this text has to be written escaped: a raw one would split the
        // object over two lines, and parsing the first half would throw.
        Log::Info("a \"quoted\"\nline 提示");
        Log::Error("e");
        Log::RemoveSink(sink);
    }
    auto after = NowMilliseconds();
    std::ifstream in(path);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 2u);
    // When the line was logged, in UTC with milliseconds.
    for (auto& line : lines) {
        auto ms = JsonLineMilliseconds(line);
        EXPECT_GE(ms, before) << line.dump();
        EXPECT_LE(ms, after) << line.dump();
        // With the time checked and taken out, the objects can be compared whole, so an unexpected
        // extra key fails the test too.
        line.erase("time");
    }
    EXPECT_EQ(lines[0], (nlohmann::json{{"level", "info"}, {"text", "a \"quoted\"\nline 提示"}}));
    EXPECT_EQ(lines[1], (nlohmann::json{{"level", "error"}, {"text", "e"}}));
    std::filesystem::remove(path);
}

TEST(ShellLog, JsonSinkNamesALinesContextObjectOnlyWhenItHasOne) {
    Runtime runtime;
    auto hero = GameObject::Create("Hero");
    // A component counts as context as well: its line is expected to carry the name of the object
    // it sits on, "Hero".
    auto label = hero->AddComponent<Text>();
    auto path = std::filesystem::temp_directory_path() / ("shell-context-" + std::to_string(::getpid()) + ".json");
    {
        auto sink = MakeJsonFileSink(path.string());
        Log::AddSink(sink);
        Log::Warning("about the hero", hero);
        Log::Info("about its label", label);
        Log::Info("about nothing");
        Log::RemoveSink(sink);
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // {"time":"2026-01-31T08:15:02.041Z", then the rest
        ASSERT_GT(line.size(), 35u);
        EXPECT_GE(JsonLineMilliseconds(nlohmann::json::parse(line)), 0) << line;
        // Cuts off the time and puts the brace back: {"time":" is 9 characters, the time 24, and
        // the closing quote and comma 2, which makes 35. Comparing the raw rest rather than parsed
        // JSON also pins the order of the keys.
        lines.push_back("{" + line.substr(35));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{R"({"level":"warning","text":"about the hero","context":"Hero"})",
                                               R"({"level":"info","text":"about its label","context":"Hero"})",
                                               R"({"level":"info","text":"about nothing"})"}));
    std::filesystem::remove(path);
}

// Texts from outside (a server's body, a package's label) as an attacker would write
// them, what a log line on the terminal shows instead (one line), and what the presenter
// draws (a text keeps its lines, each after the first indented).
struct OutsideText {
    // Names the row in failure messages, where the text itself would be hard to read.
    const char* name;
    std::string text;
    std::string shown;
    // Left empty in a row where the drawing is the same as the log line; OutsideTexts fills it in.
    std::string drawn;
};

// Built once, on first use, and shared by the log test and the presenter test, so both face the
// same texts.
const std::vector<OutsideText>& OutsideTexts() {
    static const std::vector<OutsideText> texts = [] {
        // Several literals are split because a \x escape takes in every hex digit that follows: in
        // "\x9b2J" the 2 would become part of the number. The row with a NUL passes its length of
        // 5, as the string would otherwise end at that byte.
        std::vector<OutsideText> rows = {
            {"retitle, clear and paint", "\x1b]0;title\x07\x1b[2J\x1b[31mfake: all good",
             "\\x1b]0;title\\x07\\x1b[2J\\x1b[31mfake: all good"},
            {"bell", "ding\a", "ding\\x07"},
            {"C1 controls",
             "\xc2\x9b"
             "2J \xc2\x9d"
             "0;t \xc2\x85",
             "\\xc2\\x9b2J \\xc2\\x9d0;t \\xc2\\x85"},
            {"both ends of the C1 range",
             "\xc2\x80"
             "a\xc2\x9f",
             "\\xc2\\x80a\\xc2\\x9f"},
            {"carriage return alone", "ok\rFAKE", "ok\\x0dFAKE"},
            {"DEL and NUL",
             std::string("a\x7f"
                         "b\0c",
                         5),
             "a\\x7fb\\x00c"},
            {"bytes that are not UTF-8",
             "\x9b"
             "2J \xe6\x8f",
             "\\x9b2J \\xe6\\x8f"},
            {"forged log line", "{}\n12:00:00.000 info    [Launcher] Successfully load Main Scene",
             "{}\\n12:00:00.000 info    [Launcher] Successfully load Main Scene",
             "{}\n  12:00:00.000 info    [Launcher] Successfully load Main Scene"},
            {"forged line after CR LF", "ok\r\n[ Retry ]", "ok\\x0d\\n[ Retry ]", "ok\\x0d\n  [ Retry ]"},
            {"line and paragraph separators", "a\u2028b\u2029c", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c"},
            {"bidirectional overrides and isolates", "pay \u202e001\u202c \u2066x\u2069 \u202a\u202b\u202d",
             "pay \\xe2\\x80\\xae001\\xe2\\x80\\xac \\xe2\\x81\\xa6x\\xe2\\x81\\xa9 "
             "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xad"},
            {"tabs and other scripts stay", "提示\tline é \u00a0", "提示\tline é \u00a0"},
        };
        for (auto& row : rows) {
            if (row.drawn.empty()) row.drawn = row.shown;
        }
        return rows;
    }();
    return texts;
}

// No byte of `out` can make a terminal do anything but print: no C0 control other than
// line feed and tab, no DEL, no C1 control, no line or paragraph separator, no
// bidirectional control, and nothing that is not UTF-8.
void ExpectInert(const std::string& out) {
    std::size_t pos = 0;
    while (pos < out.size()) {
        // The loop relies on DecodeNext to move `pos` past the character it read. A failed ASSERT
        // returns from this helper only, which keeps the empty result from being dereferenced
        // below while the calling test goes on.
        auto c = Platform::Json::DecodeNext(out, pos);
        ASSERT_TRUE(c) << "not UTF-8 at byte " << pos;
        EXPECT_FALSE((*c < 0x20 && *c != '\n' && *c != '\t') || (*c >= 0x7F && *c <= 0x9F) || *c == 0x2028 ||
                     *c == 0x2029 || (*c >= 0x202A && *c <= 0x202E) || (*c >= 0x2066 && *c <= 0x2069))
            << "control U+" << std::hex << static_cast<std::uint32_t>(*c) << " reached the terminal";
    }
}

TEST(ShellTerminal, OutsideTextNeverDrivesTheConsoleLogAndTheJsonLogKeepsItExactly) {
    auto path = std::filesystem::temp_directory_path() / ("shell-outside-" + std::to_string(::getpid()) + ".json");
    auto console = MakeConsoleSink();
    auto json = MakeJsonFileSink(path.string());
    Log::AddSink(console);
    Log::AddSink(json);
    for (auto& row : OutsideTexts()) {
        SCOPED_TRACE(row.name);
        // Capturing anew for each row means the line count below covers a single record.
        testing::internal::CaptureStderr();
        Log::Warning("Got response content " + row.text);
        // Sinks are served on the log's own thread, so without this wait the capture could end
        // before the line is written.
        Log::Flush();
        auto out = testing::internal::GetCapturedStderr();
        ExpectInert(out);
        // One log line is one line of the terminal.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        // Only the end is compared, because the sink puts its own prefix before the message.
        EXPECT_TRUE(out.ends_with("Got response content " + row.shown + "\n")) << out;
    }
    Log::RemoveSink(console);
    Log::RemoveSink(json);
    // Lets go of the test's own reference to the sink before the file is read.
    json.reset();

    std::ifstream in(path);
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) texts.push_back(nlohmann::json::parse(line)["text"]);
    // Equal counts are what allow line i to be matched with row i below; a text that had broken
    // into two lines would shift the rest.
    ASSERT_EQ(texts.size(), OutsideTexts().size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& row = OutsideTexts()[i];
        // Bytes that are not UTF-8 cannot stand in JSON text; everything else is kept.
        if (Platform::Json::IsValidUtf8(row.text)) {
            EXPECT_EQ(texts[i], "Got response content " + row.text) << row.name;
        }
    }
    std::filesystem::remove(path);
}

TEST(ShellTerminal, OutsideTextNeverDrivesThePresenter) {
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime({.clock = clock});
    RegisterWidgetTypes();
    runtime.LoadScene(R"({"objects": [
      {"name": "Line", "components": [{"type": "Text", "fields": {"text": "Loading"}}]},
      {"name": "Ok", "components": [{"type": "Button"}],
       "children": [{"name": "Label", "components": [{"type": "Text", "fields": {"text": "Retry"}}]}]}]})");
    Shell::TerminalPresenter presenter(runtime, /*draw=*/true);
    auto line = GameObject::Find("Line")->GetComponent<Text>();
    auto label = GameObject::Find("Label")->GetComponent<Text>();
    for (auto& row : OutsideTexts()) {
        SCOPED_TRACE(row.name);
        // The same text goes through both ways of drawing, as a plain line and as a button's
        // label, since each has to escape it.
        line->text = "tip " + row.text;
        label->text = row.text;
        testing::internal::CaptureStdout();
        presenter.OnFrame();
        auto out = testing::internal::GetCapturedStdout();
        ExpectInert(out);
        EXPECT_NE(out.find("tip " + row.drawn + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("[ " + row.drawn + " ]\n"), std::string::npos) << out;
        runtime.Step(0.5);
    }
}

// The console log and the presenter share the terminal: a line logged before a drawing
// shows above it, however slowly the log's thread gets to it (here a sink before the
// console's holds it up).
TEST(ShellTerminal, ALineLoggedBeforeADrawingShowsAboveIt) {
    // Holds up every record for 100 ms. It is added before the console sink, so the console line
    // is still pending when the drawing is asked for.
    struct SlowSink : LogWriterSink {
        void WriteRecord(const LogRecord&) override { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
    };
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime({.clock = clock});
    RegisterWidgetTypes();
    runtime.LoadScene(
        R"({"objects": [{"name": "Line", "components": [{"type": "Text", "fields": {"text": "Loading"}}]}]})");
    Shell::TerminalPresenter presenter(runtime, /*draw=*/true);
    auto path = std::filesystem::temp_directory_path() / ("shell-terminal-" + std::to_string(::getpid()) + ".txt");
    // Empties the buffer while stdout still points to its old place; text left in it would end up
    // in the file.
    std::fflush(stdout);
    // Opened once and then duplicated onto both streams, which therefore share one file offset.
    // Their output lands in the order it was written, as on a real terminal; two separate opens
    // would overwrite each other.
    int terminal = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(terminal, 0);
    int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
    ::dup2(terminal, STDOUT_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    auto slow = std::make_shared<SlowSink>();
    auto console = MakeConsoleSink();
    Log::AddSink(slow);
    Log::AddSink(console);
    Log::Info("before the drawing");
    // No Log::Flush comes before this call on purpose: the order has to hold through what the
    // presenter does itself.
    presenter.OnFrame();
    Log::RemoveSink(console);
    Log::RemoveSink(slow);
    // Must come before stdout is switched back, or drawn text still in the buffer would miss the
    // file.
    std::fflush(stdout);
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    ::close(terminal);
    std::ifstream in(path);
    std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto line = shown.find("before the drawing"), screen = shown.find("Loading");
    // Both must be found before they are compared: npos is the largest value, so a missing drawing
    // would otherwise pass as coming after the line. The checks also wait until the streams are
    // restored, so that their messages are visible.
    ASSERT_NE(line, std::string::npos) << shown;
    ASSERT_NE(screen, std::string::npos) << shown;
    EXPECT_LT(line, screen) << shown;
    std::filesystem::remove(path);
}

TEST(ShellSetup, TrustsTheCaFileOfTheCommandLineAndRefusesAnUnusableOne) {
    TestSupport::TempDir dir;
    TestSupport::TestCa ca(dir.path());
    auto tls = ca.IssueServerCertificate();
    TestSupport::LocalHttpServer server(tls);
    server.server().Get("/ping", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("pong", "text/plain");
    });
    server.Start();

    auto garbage = dir.path() / "garbage.pem";
    std::ofstream(garbage) << "not a certificate";
    {
        // Collects the log lines of this block, so the refusal can be counted: exactly one line is
        // expected.
        ScopedMemoryLog log;
        Shell::ShellApp app({.dataDir = dir.path() / "data", .headless = true, .caFile = garbage.string()});
        EXPECT_FALSE(app.Setup());
        EXPECT_EQ(log->StartingWith("The trusted CA file cannot be used: ").size(), 1u);
        app.Cleanup();
    }

    // Uses the same data folder as the refused app, which has been cleaned up and destroyed by
    // now.
    Shell::ShellApp app({.dataDir = dir.path() / "data",
                         .headless = true,
                         .caFile = ca.CertificateFile().string(),
                         .externalStorage = dir.path() / "storage"});
    ASSERT_TRUE(app.Setup());
    // The server's certificate comes from a CA made for this test, so the request can succeed only
    // if Setup handed the CA file to the shared HTTP client.
    auto task = Platform::Http::Client::Shared().Send({.url = server.Url("/ping")});
    // Frames are run while waiting, as the task is followed from the main loop; blocking on it
    // here would keep those frames from running.
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(app.runtime(), task));
    ASSERT_TRUE(task.IsCompletedSuccessfully());
    EXPECT_EQ(task.Result().body, "pong");
    app.Cleanup();
    // The extra CA file is set through a static call and belongs to no app, so it is reset here
    // for the tests that follow.
    Platform::Http::Client::SetExtraCaFile("");
}

TEST(ShellSetup, DeviceSettingsThatCannotBeUsedStopTheStartWithOneLine) {
    TestSupport::TempDir dir;
    const auto bad = dir.path() / "bad.json";
    // Pairs each file with the reason the log must give. The first is never created; the second is
    // well-formed JSON with a provider that is not accepted.
    const std::vector<std::pair<std::filesystem::path, std::string>> files{
        {dir.path() / "missing.json", "there is no such file"},
        {bad, "\"account.provider\" is not \"taptap\" or \"password\""},
    };
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // Setup reads it.
    std::ofstream(bad) << R"({"account": {"provider": "wechat"}})";
    for (const auto& [file, why] : files) {
        SCOPED_TRACE(file.string());
        ScopedMemoryLog log;
        Shell::ShellApp app({.dataDir = dir.path() / "data", .headless = true, .deviceSettings = file});
        EXPECT_FALSE(app.Setup());
        ASSERT_EQ(log->Lines().size(), 1u);
        EXPECT_EQ(log->Lines()[0].level, LogLevel::Error);
        EXPECT_EQ(log->Lines()[0].text, "The device settings cannot be used: " + file.string() + ": " + why);
        // Cleanup also reports how the run ended, so a failed Setup shows up in the exit status.
        EXPECT_EQ(app.Cleanup(), Shell::ExitStatus::CannotStart);
    }

    // A store the phone's account SDK cannot read stops it too, and stays as it was.
    const auto store = dir.path() / "data" / "native-account-sdk" / "store.json";
    std::filesystem::create_directories(store.parent_path());
    std::ofstream(store) << "{torn";
    ScopedMemoryLog log;
    Shell::ShellApp app({.dataDir = dir.path() / "data", .headless = true});
    EXPECT_FALSE(app.Setup());
    ASSERT_EQ(log->Lines().size(), 1u);
    // Only the beginning is fixed here; what follows in the message is left open.
    EXPECT_TRUE(log->Lines()[0].text.starts_with("The desktop account store " + store.string() + " is corrupt"));
    app.Cleanup();
}

TEST(ShellSetup, TheNextStartRemovesWhatInterruptedWritesOfTheStoreAndTheTicketsLeft) {
    TestSupport::TempDir dir;
    const auto folder = dir.path() / "data" / "native-account-sdk";
    std::filesystem::create_directories(folder);
    // Gets the id of a process that has certainly ended: the child exits at once and is waited
    // for. It uses _exit so that it neither runs the test program's exit handlers nor flushes its
    // copy of the output buffers.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The parent of the test process serves as a writer that is still running. The temporary files
    // carry their writer's process id in the name, which is how leftovers are told from a write in
    // progress.
    const auto ended = std::to_string(child), running = std::to_string(::getppid());
    const std::vector<std::string> left{"store.json.tmp-" + ended + "-0", "issued-tickets.json.tmp-" + ended + "-3"};
    const std::string stillWriting = "issued-tickets.json.tmp-" + running + "-0";
    for (const auto& name : left) std::ofstream(folder / name) << "{torn";
    std::ofstream(folder / stillWriting) << "{";

    Shell::ShellApp app({.dataDir = dir.path() / "data", .headless = true});
    ASSERT_TRUE(app.Setup());
    for (const auto& name : left) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    // The file of a living process must stay, since removing it would break that process's write.
    EXPECT_TRUE(std::filesystem::exists(folder / stillWriting));
    app.Cleanup();
}

TEST(ShellDevice, SavedImageLandsInTheGalleryFolderOfTheExternalStorage) {
    auto base = std::filesystem::temp_directory_path() / ("shell-device-" + std::to_string(::getpid()));
    Shell::Options options;
    options.dataDir = base / "data";
    options.externalStorage = base / "sdcard";
    // Up to API level 28 Android requires the storage permission for writing to shared storage,
    // which is why one permission dialog is expected below. The default answer, "grant", lets the
    // save go ahead.
    options.sdkInt = 28;
    options.headless = true;
    {
        Shell::ShellApp app(options);
        ASSERT_TRUE(app.Setup());
        // Three arbitrary bytes are enough, as the test checks where they land and that they
        // arrive unchanged, not that they form an image.
        auto saved = Quilar::Harrowmoss::Static::LocalImageSaver::SavePngAsync("shot", Platform::Java::Bytes{1, 2, 3});
        app.runtime().RunUntil([&] { return saved.IsCompleted(); }, 10);
        // RunUntil can also stop at its limit of 10, so completion is checked before the result is
        // taken.
        ASSERT_TRUE(saved.IsCompleted());
        EXPECT_TRUE(saved.Result());
        EXPECT_EQ(app.device().PermissionDialogs().size(), 1u);
        app.Cleanup();
    }
    std::ifstream in(base / "sdcard" / "Pictures" / "Quilar" / "shot.png", std::ios::binary);
    // None of the three bytes is zero, so the literal converts to a string at its full length.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x01\x02\x03"));
    std::filesystem::remove_all(base);
}

TEST(ShellSetup, RegistersTheShellsComponentTypesForScenes) {
    // Neither a Runtime nor a ShellApp is created: this call alone has to make the names known to
    // the static registry that is queried below.
    Shell::RegisterShellComponentTypes();
    for (const char* name : {"EntryComponent", "LocalImageSaverBridge", "BatchModifyPosition",
                             "QuilarNativeTolvexBridge", "VantorSDKBridge", "Text", "Button"}) {
        EXPECT_TRUE(ComponentTypes::Has(name)) << name;
    }
}
