#pragma once
// The engine's log: three levels and any number of sinks. Writing is safe from any
// thread; each line reaches every sink whole.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Engine {

enum class LogLevel { Info, Warning, Error };

const char* LevelName(LogLevel level);  // "info", "warning", "error"

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Write(LogLevel level, std::string_view text) = 0;
};

class Log {
public:
    static void Write(LogLevel level, std::string_view text);
    static void Info(std::string_view text) { Write(LogLevel::Info, text); }
    static void Warning(std::string_view text) { Write(LogLevel::Warning, text); }
    static void Error(std::string_view text) { Write(LogLevel::Error, text); }

    static void AddSink(std::shared_ptr<LogSink> sink);
    static void RemoveSink(const std::shared_ptr<LogSink>& sink);
    static void ClearSinks();
};

struct LogLine {
    LogLevel level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Keeps every line in memory; tests read it line by line.
class MemorySink : public LogSink {
public:
    void Write(LogLevel level, std::string_view text) override;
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

// Human-readable lines on the standard error stream.
std::shared_ptr<LogSink> MakeConsoleSink();

// One JSON object per line: {"level":"info","text":"..."}, the text exactly as logged.
// Throws std::runtime_error when the file cannot be opened.
std::shared_ptr<LogSink> MakeJsonFileSink(const std::string& path);

}  // namespace Platform::Engine
