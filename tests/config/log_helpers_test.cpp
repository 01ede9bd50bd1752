/*
 * Checks what the StaticLog helpers write by opening a memory log before the calls and reading its
 * lines back afterwards.
 */
#include <gtest/gtest.h>

#include "config/StaticLog.h"
#include "platform/engine/Diagnostics.h"
#include "platform/engine/Log.h"

using namespace Quilar::Harrowmoss::Static;
using Platform::Engine::LogLevel;
using Platform::Engine::ScopedMemoryLog;

TEST(LogHelpers, PassTextThroughUnchangedAtTheirLevel) {
    ScopedMemoryLog log;
    StaticLog::Info("");
    StaticLog::Warning("w");
    // A line break inside the text does not split it: three calls give three entries.
    StaticLog::Error("line one\nline two");
    EXPECT_EQ(log->Lines(),
              (std::vector<Platform::Engine::LogLine>{
                  {LogLevel::Info, ""}, {LogLevel::Warning, "w"}, {LogLevel::Error, "line one\nline two"}}));
}

TEST(LogHelpers, ExceptionWritesOneErrorLineWithKindMessageAndTheTraceOfATracedError) {
    ScopedMemoryLog log;
    try {
        throw std::out_of_range("index 7");
    } catch (const std::exception& e) {
        StaticLog::Exception(e);
    }
    // The pointer hides the error's static type, so its kind and message have to be recovered from
    // it.
    StaticLog::Exception(std::make_exception_ptr(Platform::Engine::TracedError("traced")));
    auto lines = log->Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (auto& line : lines) {
        EXPECT_EQ(line.level, LogLevel::Error);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(line.text.rfind("Caught an error: ", 0), 0u);
        EXPECT_NE(line.text.find(", stack trace:\n "), std::string::npos);
    }
    // An error that does not carry where it was raised gets an empty trace.
    EXPECT_EQ(lines[0].text, "Caught an error: std::out_of_range: index 7, stack trace:\n ");
    // Only the start is compared, because the frames that follow depend on the build.
    EXPECT_EQ(lines[1].text.rfind("Caught an error: Platform::Engine::TracedError: traced\n  at ", 0), 0u);
}
