#pragma once
// The engine's log: three levels and any number of sinks. Writing is safe from any
// thread; each line reaches every sink whole. A line may name the engine object it is
// about (its context: the actor of a cutscene clip that cannot walk, say).
//
// The console sink is a terminal's: control characters in a line are written as visible
// escapes there (see TerminalText.h). The other sinks keep the exact text.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Object.h"

namespace Platform::Engine {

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

class Log {
public:
    static void Write(LogLevel level, std::string_view text, const LogContext& context = {});
    static void Info(std::string_view text, const LogContext& context = {}) { Write(LogLevel::Info, text, context); }
    static void Warning(std::string_view text, const LogContext& context = {}) {
        Write(LogLevel::Warning, text, context);
    }
    static void Error(std::string_view text, const LogContext& context = {}) { Write(LogLevel::Error, text, context); }

    static void AddSink(std::shared_ptr<LogSink> sink);
    static void RemoveSink(const std::shared_ptr<LogSink>& sink);
    static void ClearSinks();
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

// One JSON object per line: {"level":"info","text":"..."}, the text exactly as logged,
// and "context" with the context's name after it when the line has one.
// Throws std::runtime_error when the file cannot be opened.
std::shared_ptr<LogSink> MakeJsonFileSink(const std::string& path);

}  // namespace Platform::Engine
