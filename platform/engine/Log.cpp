#include "platform/engine/Log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/engine/TerminalText.h"

namespace Platform::Engine {
namespace Detail {

// Lines on their way to the writer sinks beyond which a thread that logs waits for room:
// memory stays bounded when lines come faster than a terminal or a disk takes them.
constexpr std::size_t kMaxWaitingLines = 1 << 16;
constexpr std::size_t kMaxWaitingBytes = std::size_t{16} << 20;
// After a run of lines the log's thread stays awake this long and then takes whatever
// came meanwhile: while lines keep coming, nobody who logs has to wake it (a wake-up costs
// the thread that logs several microseconds, many times what the line costs). A line
// that comes to a sleeping thread wakes it and is written at once.
constexpr auto kLingerTime = std::chrono::microseconds(200);

// The log's own thread: it takes the lines in the order they were logged and writes them
// to every writer sink, a run of lines at a time, flushing each sink after a run.
class LogWriter {
public:
    ~LogWriter() { Stop(); }

    // The caller holds the log's lock, so lines enter in the order they were logged.
    // Returns the line's number (counting from 1).
    std::uint64_t Push(LogRecord line) {
        std::unique_lock lock(mutex_);
        if (stopped_ || !thread_.joinable()) {
            // No thread to hand the line to (the process is exiting): it is written here.
            ++pushed_;
            for (auto& sink : sinks_) WriteNow(*sink, line);
            written_ = pushed_.load();
            return pushed_;
        }
        if (!OnWriterThread()) {
            room_.wait(lock, [this] {
                return stopped_ || (waiting_.size() < kMaxWaitingLines && waitingBytes_ < kMaxWaitingBytes);
            });
        }
        waitingBytes_ += line.text.size();
        waiting_.push_back(std::move(line));
        if (idle_) lines_.notify_one();
        return ++pushed_;
    }

    // Until the line with that number (and every line before it) is written.
    void WaitWritten(std::uint64_t number) {
        if (OnWriterThread()) return;
        std::unique_lock lock(mutex_);
        if (written_ >= number || stopped_) return;
        // The thread writes at once rather than lingering.
        urgent_ = true;
        lines_.notify_one();
        written_cv_.wait(lock, [&] { return written_ >= number || stopped_; });
    }

    // Async-signal-safe (atomics and nanosleep only): waits, at most `limit`, until the
    // thread has written the lines logged so far; it goes on writing while a signal
    // handler runs on another thread.
    void AwaitWrittenFromSignal(std::chrono::milliseconds limit) const {
        if (!running_.load() || OnWriterThread()) return;
        auto last = pushed_.load();
        timespec step{0, 1000 * 1000};
        for (long waited = 0; written_.load() < last && waited < limit.count(); ++waited) ::nanosleep(&step, nullptr);
    }

    void Flush() {
        std::uint64_t last;
        {
            std::lock_guard lock(mutex_);
            last = pushed_;
        }
        WaitWritten(last);
    }

    void Add(std::shared_ptr<LogWriterSink> sink) {
        std::unique_lock lock(mutex_);
        // Only lines logged from now on are the new sink's.
        WaitIdle(lock);
        sinks_.push_back(std::move(sink));
        if (!thread_.joinable() && !stopped_) {
            thread_ = std::thread([this] { Run(); });
            threadId_ = thread_.get_id();
            running_ = true;
        }
    }

    // Once every line logged before is written to it. False when it was not there.
    bool Remove(const std::shared_ptr<LogSink>& sink) {
        std::unique_lock lock(mutex_);
        if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) return false;
        WaitIdle(lock);
        auto found = std::find(sinks_.begin(), sinks_.end(), sink);
        if (found == sinks_.end()) return false;
        sinks_.erase(found);
        return true;
    }

    void Clear() {
        std::unique_lock lock(mutex_);
        WaitIdle(lock);
        sinks_.clear();
    }

    // Writes what waits and ends the thread; from then on lines are written as they come.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) {
                stopped_ = true;
                return;
            }
            stopping_ = true;
        }
        lines_.notify_one();
        if (OnWriterThread()) {
            thread_.detach();  // a sink that ends the process: the thread ends with it
        } else {
            thread_.join();
        }
    }

private:
    bool OnWriterThread() const { return std::this_thread::get_id() == threadId_; }

    void WaitIdle(std::unique_lock<std::mutex>& lock) {
        if (OnWriterThread() || written_ == pushed_ || stopped_) return;
        urgent_ = true;
        lines_.notify_one();
        written_cv_.wait(lock, [this] { return written_ == pushed_ || stopped_; });
    }

    static void WriteNow(LogWriterSink& sink, const LogRecord& line) {
        std::lock_guard writing(sink.writing_);
        try {
            sink.WriteRecord(line);
            sink.FlushRecords();
        } catch (...) {
            // A sink that cannot write loses the line; the log itself goes on.
        }
    }

    void Run() {
        std::vector<LogRecord> run;
        std::vector<std::shared_ptr<LogWriterSink>> sinks;
        std::unique_lock lock(mutex_);
        bool lingered = true;
        for (;;) {
            if (waiting_.empty()) {
                if (stopping_) {
                    // Everything is written; later lines are written by those who log them.
                    stopped_ = true;
                    running_ = false;
                    room_.notify_all();
                    written_cv_.notify_all();
                    return;
                }
                if (lingered) {
                    idle_ = true;
                    lines_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
                    idle_ = false;
                } else {
                    lines_.wait_for(lock, kLingerTime, [this] { return urgent_ || stopping_; });
                    urgent_ = false;
                    lingered = waiting_.empty();
                }
                continue;
            }
            lingered = false;
            run.swap(waiting_);
            waitingBytes_ = 0;
            sinks = sinks_;
            room_.notify_all();
            lock.unlock();
            for (auto& sink : sinks) {
                std::lock_guard writing(sink->writing_);
                for (const auto& line : run) {
                    try {
                        sink->WriteRecord(line);
                    } catch (...) {
                        // As in WriteNow: the line is lost for this sink only.
                    }
                }
                try {
                    sink->FlushRecords();
                } catch (...) {
                }
            }
            auto count = run.size();
            run.clear();
            sinks.clear();
            lock.lock();
            written_ += count;
            written_cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable lines_;       // the thread waits for lines
    std::condition_variable room_;        // those who log wait for room
    std::condition_variable written_cv_;  // those who flush wait for lines written
    std::vector<LogRecord> waiting_;
    std::size_t waitingBytes_ = 0;
    // Changed under the lock; atomic for a signal handler, which may not take it.
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> written_{0};
    std::vector<std::shared_ptr<LogWriterSink>> sinks_;
    std::thread thread_;
    std::thread::id threadId_;
    std::atomic<bool> running_{false};
    // The thread waits for a first line (and must be woken for it).
    bool idle_ = false;
    // Someone waits for lines to be written: no lingering.
    bool urgent_ = false;
    bool stopping_ = false;
    bool stopped_ = false;
};

}  // namespace Detail

namespace {

// The writer, for a signal handler, which must not start a static's construction.
std::atomic<Detail::LogWriter*> signalWriter{nullptr};

// The sinks. Destroyed at the process's exit: the writer first (declared last), which
// writes what is still waiting.
struct Sinks {
    std::mutex mutex;
    std::vector<std::shared_ptr<LogSink>> list;
    std::size_t writerSinks = 0;
    Detail::LogWriter writer;

    Sinks() { signalWriter = &writer; }
    ~Sinks() { signalWriter = nullptr; }
};
Sinks& AllSinks() {
    static Sinks sinks;
    return sinks;
}

spdlog::level::level_enum SpdlogLevel(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return spdlog::level::info;
        case LogLevel::Warning: return spdlog::level::warn;
        case LogLevel::Error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

class ConsoleSink : public LogWriterSink {
public:
    ConsoleSink()
        : logger_(spdlog::stderr_color_mt("shell-console-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
        logger_->set_pattern("%H:%M:%S.%e %^%-7l%$ %v");
        logger_->set_level(spdlog::level::info);
    }
    ~ConsoleSink() override { spdlog::drop(logger_->name()); }
    void WriteRecord(const LogRecord& line) override {
        // Lines carry text from servers and packages: nothing in them may drive the terminal.
        auto shown = EscapeForTerminal(line.text);
        logger_->log(line.time, spdlog::source_loc{}, SpdlogLevel(line.level), shown);
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
};

// "2026-01-31T08:15:02.041Z"; the text of the second is kept, lines come many a second.
class UtcMilliseconds {
public:
    const std::string& Text(std::chrono::system_clock::time_point time) {
        auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(time).time_since_epoch().count();
        auto second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
        auto millis = static_cast<int>(ms - second * 1000);
        if (second != second_ || text_.empty()) {
            auto seconds = static_cast<std::time_t>(second);
            std::tm utc{};
            gmtime_r(&seconds, &utc);
            char buffer[32];
            std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
            text_ = buffer;
            text_ += ".000Z";
            second_ = second;
        }
        auto at = text_.size() - 4;
        text_[at] = static_cast<char>('0' + millis / 100);
        text_[at + 1] = static_cast<char>('0' + millis / 10 % 10);
        text_[at + 2] = static_cast<char>('0' + millis % 10);
        return text_;
    }

private:
    std::int64_t second_ = 0;
    std::string text_;
};

class JsonFileSink : public LogWriterSink {
public:
    explicit JsonFileSink(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
        if (!file_) throw std::runtime_error("cannot open log file " + path + ": " + std::strerror(errno));
    }
    ~JsonFileSink() override { std::fclose(file_); }
    void WriteRecord(const LogRecord& line) override {
        nlohmann::ordered_json object = {
            {"time", time_.Text(line.time)}, {"level", LevelName(line.level)}, {"text", line.text}};
        if (line.context) object["context"] = *line.context;
        // Replace rather than fail on text that is not UTF-8: a log line is never lost.
        auto out = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out.push_back('\n');
        std::fwrite(out.data(), 1, out.size(), file_);
    }
    void FlushRecords() override { std::fflush(file_); }

private:
    std::FILE* file_;
    UtcMilliseconds time_;
};

}  // namespace

void LogWriterSink::Write(LogLevel level, std::string_view text, const LogContext& context) {
    LogRecord line{level, std::string(text), LogContextName(context), std::chrono::system_clock::now()};
    std::lock_guard writing(writing_);
    WriteRecord(line);
    FlushRecords();
}

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
    }
    return "info";
}

std::optional<std::string> LogContextName(const LogContext& context) {
    auto object = context.Lock();
    if (!object) return std::nullopt;
    if (auto* gameObject = dynamic_cast<const GameObject*>(object.get())) return gameObject->name();
    if (auto* component = dynamic_cast<const Component*>(object.get())) {
        if (auto owner = component->gameObject()) return owner->name();
    }
    return std::nullopt;
}

void Log::Write(LogLevel level, std::string_view text, const LogContext& context) {
    auto& sinks = AllSinks();
    std::uint64_t number = 0;
    {
        std::lock_guard lock(sinks.mutex);
        for (auto& sink : sinks.list) sink->Write(level, text, context);
        if (sinks.writerSinks > 0) {
            number = sinks.writer.Push(
                {level, std::string(text), LogContextName(context), std::chrono::system_clock::now()});
        }
    }
    if (number != 0 && level == LogLevel::Error) sinks.writer.WaitWritten(number);
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
    auto& sinks = AllSinks();
    std::lock_guard lock(sinks.mutex);
    if (auto writer = std::dynamic_pointer_cast<LogWriterSink>(sink)) {
        sinks.writer.Add(std::move(writer));
        ++sinks.writerSinks;
        return;
    }
    sinks.list.push_back(std::move(sink));
}

void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
    auto& sinks = AllSinks();
    std::lock_guard lock(sinks.mutex);
    if (sinks.writer.Remove(sink)) {
        --sinks.writerSinks;
        return;
    }
    std::erase(sinks.list, sink);
}

void Log::ClearSinks() {
    auto& sinks = AllSinks();
    std::lock_guard lock(sinks.mutex);
    sinks.list.clear();
    sinks.writer.Clear();
    sinks.writerSinks = 0;
}

void Log::Flush() { AllSinks().writer.Flush(); }

void Log::AwaitWrittenFromSignal(std::chrono::milliseconds limit) {
    if (auto* writer = signalWriter.load()) writer->AwaitWrittenFromSignal(limit);
}

void MemorySink::Write(LogLevel level, std::string_view text, const LogContext& context) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(text), context});
}

std::vector<LogLine> MemorySink::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> MemorySink::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (auto& line : lines_) texts.push_back(line.text);
    return texts;
}

std::vector<LogLine> MemorySink::StartingWith(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<LogLine> found;
    for (auto& line : lines_) {
        if (line.text.starts_with(prefix)) found.push_back(line);
    }
    return found;
}

bool MemorySink::Contains(LogLevel level, std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const LogLine& l) { return l.level == level && l.text == text; });
}

void MemorySink::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::shared_ptr<LogSink> MakeConsoleSink() { return std::make_shared<ConsoleSink>(); }

std::shared_ptr<LogSink> MakeJsonFileSink(const std::string& path) { return std::make_shared<JsonFileSink>(path); }

}  // namespace Platform::Engine
