#include "platform/engine/Diagnostics.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace Platform::Engine {
namespace {

std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "binary(mangled+0x1f) [0x...]" -> "demangled"
std::string FrameName(const char* raw) {
    std::string text(raw);
    auto open = text.find('(');
    auto plus = text.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
        return Demangle(text.substr(open + 1, plus - open - 1).c_str());
    }
    return text;
}

}  // namespace

std::string CaptureStackTrace(int skip) {
    void* frames[64];
    int count = ::backtrace(frames, 64);
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    std::string trace;
    for (int i = 1 + skip; i < count; ++i) {
        if (!trace.empty()) trace += '\n';
        trace += "  at ";
        trace += symbols ? FrameName(symbols.get()[i]) : std::string("?");
    }
    return trace;
}

TracedError::TracedError(const std::string& message) : std::runtime_error(message), trace_(CaptureStackTrace(1)) {}

std::string FailureDescription::FullText() const {
    std::string text = kind + ": " + message;
    if (!trace.empty()) text += "\n" + trace;
    return text;
}

FailureDescription Describe(std::exception_ptr failure) {
    FailureDescription description;
    if (!failure) {
        description.kind = "unknown";
        description.message = "no failure";
        return description;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return Describe(e);
    } catch (...) {
        auto* type = abi::__cxa_current_exception_type();
        description.kind = type ? Demangle(type->name()) : "unknown";
        description.message = "an error that is not a standard exception";
        description.trace = CaptureStackTrace(1);
    }
    return description;
}

FailureDescription Describe(const std::exception& failure) {
    FailureDescription description;
    description.kind = Demangle(typeid(failure).name());
    description.message = failure.what();
    if (auto* traced = dynamic_cast<const TracedError*>(&failure)) {
        description.trace = traced->StackTrace();
    } else {
        description.trace = CaptureStackTrace(1);
    }
    return description;
}

}  // namespace Platform::Engine
