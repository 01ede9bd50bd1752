#pragma once
// The engine's log: three levels and any number of sinks. Writing is safe from any
// thread; each line reaches every sink whole, and every sink sees the lines in one order
// (the order in which they were logged). A line may name the engine object it is about
// (its context: the actor of a cutscene clip that cannot walk, say).
//
// Two kinds of sink. A plain LogSink is written on the thread that logs, before
// Log::Write returns: the memory sink of the tests, which read it at once. A
// LogWriterSink (the console and the JSON file) is formatted and written on the log's
// own thread, so that a line costs the thread that logs it only a copy of its text and
// never a write to a file or a terminal: the main thread logs a line for every file of a
// download. Its lines carry what the line was when it was logged (level, text, the
// context's name, the time) and reach it whole and in order; they are written promptly
// and nothing is dropped (a thread that logs far faster than the lines can be written
// waits for room). Log::Flush waits until every line logged before it is written; an
// error line is written before Log::Write returns, so that the line that explains a
// failure is out even if the process dies next; removing a sink writes its lines first;
// the lines still on their way when the process exits (returning from main or calling
// exit) are written then; and a handler of a signal that ends the process can wait for
// them (AwaitWrittenFromSignal).
//
// The console sink is a terminal's: control characters in a line are written as visible
// escapes there (see TerminalText.h). The other sinks keep the exact text.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Object.h"

namespace Platform::Engine {

namespace Detail {
class LogWriter;
}

enum class LogLevel { Info, Warning, Error };

const char* LevelName(LogLevel level);  // "info", "warning", "error"

// The object a line is about; none for most lines. The log holds it without keeping it
// alive.
using LogContext = Ref<Object>;

// The name of a line's context: an object's own name, a component's object's name;
// none when there is no context or it has been destroyed.
std::optional<std::string> LogContextName(const LogContext& context);

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Write(LogLevel level, std::string_view text, const LogContext& context) = 0;
};

// A line as it was logged: the context as its name at that moment, and the time (the
// system clock) at which it was logged.
struct LogRecord {
    LogLevel level = LogLevel::Info;
    std::string text;
    std::optional<std::string> context;
    std::chrono::system_clock::time_point time;
};

// A sink written on the log's own thread (see the top of this file).
class LogWriterSink : public LogSink {
public:
    // Lines in the order they were logged, one at a time.
    virtual void WriteRecord(const LogRecord& line) = 0;
    // After a run of lines: whatever the sink buffers goes out.
    virtual void FlushRecords() {}
    // For a sink used without the log: writes the line at once on the calling thread.
    void Write(LogLevel level, std::string_view text, const LogContext& context) final;

private:
    friend class Detail::LogWriter;
    // Held while the sink writes, so that writing at once and the log's thread never mix.
    std::mutex writing_;
};

class Log {
public:
    static void Write(LogLevel level, std::string_view text, const LogContext& context = {});
    static void Info(std::string_view text, const LogContext& context = {}) { Write(LogLevel::Info, text, context); }
    static void Warning(std::string_view text, const LogContext& context = {}) {
        Write(LogLevel::Warning, text, context);
    }
    static void Error(std::string_view text, const LogContext& context = {}) { Write(LogLevel::Error, text, context); }

    // A writer sink receives the lines logged after it was added; removing it waits until
    // every line logged before is written to it.
    static void AddSink(std::shared_ptr<LogSink> sink);
    static void RemoveSink(const std::shared_ptr<LogSink>& sink);
    static void ClearSinks();

    // Waits until every line logged before the call is written by the writer sinks (and
    // flushed). Before a program writes to the terminal itself, and on the way out.
    static void Flush();
    // The same from a signal handler that ends the process (a crash): async-signal-safe,
    // it waits at most `limit` for the log's thread, which goes on meanwhile.
    static void AwaitWrittenFromSignal(std::chrono::milliseconds limit);
};

struct LogLine {
    LogLevel level;
    std::string text;
    LogContext context;
    // Lines are equal with the same context object (or both without one).
    bool operator==(const LogLine& other) const {
        return level == other.level && text == other.text && context.SameAs(other.context);
    }
};

// Keeps every line in memory, with its context; tests read it line by line.
class MemorySink : public LogSink {
public:
    void Write(LogLevel level, std::string_view text, const LogContext& context) override;
    std::vector<LogLine> Lines() const;
    std::vector<std::string> Texts() const;
    // Lines whose text starts with `prefix`.
    std::vector<LogLine> StartingWith(std::string_view prefix) const;
    bool Contains(LogLevel level, std::string_view text) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// Installs a MemorySink for the life of the object (tests).
class ScopedMemoryLog {
public:
    ScopedMemoryLog() : sink_(std::make_shared<MemorySink>()) { Log::AddSink(sink_); }
    ~ScopedMemoryLog() { Log::RemoveSink(sink_); }
    ScopedMemoryLog(const ScopedMemoryLog&) = delete;
    ScopedMemoryLog& operator=(const ScopedMemoryLog&) = delete;
    MemorySink& operator*() const { return *sink_; }
    MemorySink* operator->() const { return sink_.get(); }

private:
    std::shared_ptr<MemorySink> sink_;
};

// Human-readable lines on the standard error stream, control characters escaped.
std::shared_ptr<LogSink> MakeConsoleSink();

// One JSON object per line: {"time":"2026-01-31T08:15:02.041Z","level":"info","text":"..."}:
// when the line was logged (UTC, milliseconds), its level, the text exactly as logged, and
// "context" with the context's name after it when the line has one.
// Throws std::runtime_error when the file cannot be opened.
std::shared_ptr<LogSink> MakeJsonFileSink(const std::string& path);

}  // namespace Platform::Engine
