#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"

extern char** environ;

using namespace Platform::Engine;
using SystemClock = std::chrono::system_clock;

namespace {

// A writer sink that keeps what reached it, with the thread and the time it was written
// on; the first line can be held until the test lets it go.
class RecordingSink : public LogWriterSink {
public:
    struct Written {
        LogRecord line;
        std::thread::id thread;
        SystemClock::time_point writtenAt;
    };

    void WriteRecord(const LogRecord& line) override {
        if (holdFirst_ && written_.empty()) {
            entered_.set_value();
            release_.get_future().wait();
        }
        std::lock_guard lock(mutex_);
        written_.push_back({line, std::this_thread::get_id(), SystemClock::now()});
    }
    void FlushRecords() override { ++flushes; }

    std::vector<Written> Lines() const {
        std::lock_guard lock(mutex_);
        return written_;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (auto& w : Lines()) texts.push_back(w.line.text);
        return texts;
    }

    // The first line waits in WriteRecord until Release; Entered says it got there.
    void HoldFirst() { holdFirst_ = true; }
    void WaitEntered() { entered_.get_future().wait(); }
    void Release() { release_.set_value(); }

    std::atomic<int> flushes{0};

private:
    bool holdFirst_ = false;
    std::promise<void> entered_;
    std::promise<void> release_;
    mutable std::mutex mutex_;
    std::vector<Written> written_;
};

}  // namespace

TEST(EngineLog, WriterSinksGetEveryLineInTheOrderLoggedOnTheLogsOwnThread) {
    ScopedMemoryLog memory;
    auto sink = std::make_shared<RecordingSink>();
    Log::AddSink(sink);
    std::vector<std::thread> threads;
    std::set<std::thread::id> logging;
    std::mutex loggingMutex;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &logging, &loggingMutex] {
            {
                std::lock_guard lock(loggingMutex);
                logging.insert(std::this_thread::get_id());
            }
            for (int i = 0; i < 500; ++i) {
                Log::Write(i % 3 == 0 ? LogLevel::Warning : LogLevel::Info,
                           "thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    Log::Flush();
    // The memory sink is written as each line is logged: the writer sink has the same lines
    // in the same order, each whole and with its level.
    auto expected = memory->Lines();
    auto written = sink->Lines();
    ASSERT_EQ(written.size(), 2000u);
    ASSERT_EQ(expected.size(), 2000u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].line.text, expected[i].text) << i;
        EXPECT_EQ(written[i].line.level, expected[i].level) << i;
        EXPECT_EQ(logging.count(written[i].thread), 0u) << "written on a thread that logs";
        if (i > 0) {
            EXPECT_LE(written[i - 1].line.time, written[i].line.time) << i;
        }
    }
    EXPECT_GE(sink->flushes.load(), 1);
    Log::RemoveSink(sink);
}

TEST(EngineLog, ALineIsTakenAsItWasWhenLoggedAndWrittenLater) {
    Runtime runtime;
    auto hero = GameObject::Create("Hero");
    auto sink = std::make_shared<RecordingSink>();
    sink->HoldFirst();
    Log::AddSink(sink);
    Log::Info("first");
    sink->WaitEntered();
    // The log's thread is held inside the sink: logging goes on regardless.
    auto before = SystemClock::now();
    Log::Warning("about the hero", hero);
    auto after = SystemClock::now();
    hero->SetName("Villain");
    sink->Release();
    Log::Flush();
    auto lines = sink->Lines();
    ASSERT_EQ(lines.size(), 2u);
    const auto& line = lines[1];
    EXPECT_EQ(line.line.text, "about the hero");
    EXPECT_EQ(line.line.level, LogLevel::Warning);
    EXPECT_EQ(line.line.context, std::optional<std::string>("Hero"));
    EXPECT_GE(line.line.time, before);
    EXPECT_LE(line.line.time, after);
    EXPECT_GT(line.writtenAt, after);
    Log::RemoveSink(sink);
}

TEST(EngineLog, FlushErrorLinesAndRemovingASinkWaitForTheWriting) {
    Log::Info("before the sink");
    auto sink = std::make_shared<RecordingSink>();
    Log::AddSink(sink);
    Log::Info("one");
    Log::Flush();
    EXPECT_EQ(sink->Texts(), (std::vector<std::string>{"one"}));
    // The line that explains a failure is out before the caller goes on (and may die).
    Log::Info("two");
    Log::Error("three");
    EXPECT_EQ(sink->Texts(), (std::vector<std::string>{"one", "two", "three"}));
    Log::Warning("four");
    Log::RemoveSink(sink);
    EXPECT_EQ(sink->Texts(), (std::vector<std::string>{"one", "two", "three", "four"}));
    Log::Info("after the sink");
    Log::Flush();
    EXPECT_EQ(sink->Lines().size(), 4u);
    // A writer sink used without the log writes at once.
    sink->Write(LogLevel::Info, "direct", {});
    EXPECT_EQ(sink->Texts().back(), "direct");
}

// How a child of the next tests ends, with its sink still in place: by exit, or by a
// signal whose handler waits for the log as the shell's does.
constexpr const char* kEndVariable = "SHELL_LOG_TEST_END";
constexpr const char* kFileVariable = "SHELL_LOG_TEST_FILE";

void AwaitTheLogAndDie(int signal) {
    Log::AwaitWrittenFromSignal(std::chrono::seconds(5));
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// In the child: 1000 lines, then the end the parent asked for.
void LogAndEnd(const std::string& end, const char* path) {
    Log::AddSink(MakeJsonFileSink(path));
    if (end == "signal") ::signal(SIGUSR2, AwaitTheLogAndDie);
    for (int i = 0; i < 1000; ++i) Log::Info("line " + std::to_string(i));
    if (end == "signal") ::raise(SIGUSR2);
    std::exit(0);
}

// Runs this test again in a child that ends as `end` says; the lines its log file holds.
std::vector<std::string> LinesOfAChildThatEnds(const std::string& end, int& status) {
    auto path =
        std::filesystem::temp_directory_path() / ("shell-end-log-" + std::to_string(::getpid()) + "-" + end + ".json");
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = std::string("--gtest_filter=") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    std::vector<std::string> variables{std::string(kEndVariable) + "=" + end,
                                       std::string(kFileVariable) + "=" + path.string()};
    for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    std::vector<std::string> lines;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return lines;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(path);
    return lines;
}

TEST(EngineLog, LinesLoggedBeforeTheProcessExitsAreWritten) {
    if (const char* end = std::getenv(kEndVariable)) LogAndEnd(end, std::getenv(kFileVariable));
    int status = 0;
    auto lines = LinesOfAChildThatEnds("exit", status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_NE(lines.back().find("\"text\":\"line 999\""), std::string::npos) << lines.back();
}

TEST(EngineLog, ASignalHandlerThatEndsTheProcessCanWaitForTheLinesLoggedBefore) {
    if (const char* end = std::getenv(kEndVariable)) LogAndEnd(end, std::getenv(kFileVariable));
    int status = 0;
    auto lines = LinesOfAChildThatEnds("signal", status);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR2);
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_NE(lines.back().find("\"text\":\"line 999\""), std::string::npos) << lines.back();
}
