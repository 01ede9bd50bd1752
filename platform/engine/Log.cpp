#include "platform/engine/Log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/engine/TerminalText.h"

namespace Platform::Engine {
namespace {

struct Sinks {
    std::mutex mutex;
    std::vector<std::shared_ptr<LogSink>> list;
};
Sinks& AllSinks() {
    static Sinks sinks;
    return sinks;
}

class ConsoleSink : public LogSink {
public:
    ConsoleSink()
        : logger_(spdlog::stderr_color_mt("shell-console-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
        logger_->set_pattern("%H:%M:%S.%e %^%-7l%$ %v");
        logger_->set_level(spdlog::level::info);
    }
    ~ConsoleSink() override { spdlog::drop(logger_->name()); }
    void Write(LogLevel level, std::string_view text, const LogContext&) override {
        // Lines carry text from servers and packages: nothing in them may drive the terminal.
        auto shown = EscapeForTerminal(text);
        switch (level) {
            case LogLevel::Info: logger_->info("{}", shown); break;
            case LogLevel::Warning: logger_->warn("{}", shown); break;
            case LogLevel::Error: logger_->error("{}", shown); break;
        }
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
};

class JsonFileSink : public LogSink {
public:
    explicit JsonFileSink(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
        if (!file_) throw std::runtime_error("cannot open log file " + path + ": " + std::strerror(errno));
    }
    ~JsonFileSink() override { std::fclose(file_); }
    void Write(LogLevel level, std::string_view text, const LogContext& context) override {
        nlohmann::ordered_json line = {{"level", LevelName(level)}, {"text", std::string(text)}};
        if (auto name = LogContextName(context)) line["context"] = *name;
        // Replace rather than fail on text that is not UTF-8: a log line is never lost.
        auto out = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out.push_back('\n');
        std::fwrite(out.data(), 1, out.size(), file_);
        std::fflush(file_);
    }

private:
    std::FILE* file_;
};

}  // namespace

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
    std::lock_guard lock(sinks.mutex);
    for (auto& sink : sinks.list) sink->Write(level, text, context);
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
    auto& sinks = AllSinks();
    std::lock_guard lock(sinks.mutex);
    sinks.list.push_back(std::move(sink));
}

void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
    auto& sinks = AllSinks();
    std::lock_guard lock(sinks.mutex);
    std::erase(sinks.list, sink);
}

void Log::ClearSinks() {
    auto& sinks = AllSinks();
    std::lock_guard lock(sinks.mutex);
    sinks.list.clear();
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
