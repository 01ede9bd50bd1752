/*
 * Turns failures and call stacks into readable text. Describe takes the kind from the error's
 * dynamic type and copies a trace only from a TracedError, which captured it during its own
 * construction. CaptureStackTrace names a frame by asking the registered resolvers and falls back
 * to the text of backtrace_symbols. The resolver list is shared between threads and guarded by its
 * mutex.
 */
#include "platform/engine/Diagnostics.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Platform::Engine {
namespace {

std::string Demangle(const char* name) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free. A name it cannot demangle, such
    // as the plain C name main, is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "binary(mangled+0x1f) [0x...]" -> "demangled"
std::string FrameName(const char* raw) {
    std::string text(raw);
    auto open = text.find('(');
    auto plus = text.find('+', open == std::string::npos ? 0 : open);
    // In "app(+0x1f)" the plus directly follows the parenthesis, so there is no name to take and
    // the raw text is kept.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
        return Demangle(text.substr(open + 1, plus - open - 1).c_str());
    }
    return text;
}

struct Resolvers {
    std::mutex mutex;
    // Ids are not reused, so removing one a second time cannot hit a later resolver.
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const FrameNameResolver>>> list;
};

Resolvers& FrameResolvers() {
    static Resolvers resolvers;
    return resolvers;
}

// Hands out a copy so that resolvers run without the lock: one may add or remove resolvers itself
// without a deadlock. The shared pointers keep a removed resolver alive until a trace in progress
// is done with it, so it may still be called shortly after its removal.
std::vector<std::shared_ptr<const FrameNameResolver>> CurrentResolvers() {
    auto& resolvers = FrameResolvers();
    std::lock_guard lock(resolvers.mutex);
    std::vector<std::shared_ptr<const FrameNameResolver>> current;
    for (auto& [id, resolver] : resolvers.list) current.push_back(resolver);
    return current;
}

}  // namespace

std::uint64_t AddFrameNameResolver(FrameNameResolver resolver) {
    auto& resolvers = FrameResolvers();
    std::lock_guard lock(resolvers.mutex);
    auto id = resolvers.nextId++;
    resolvers.list.emplace_back(id, std::make_shared<const FrameNameResolver>(std::move(resolver)));
    return id;
}

void RemoveFrameNameResolver(std::uint64_t id) {
    auto& resolvers = FrameResolvers();
    std::lock_guard lock(resolvers.mutex);
    std::erase_if(resolvers.list, [id](const auto& entry) { return entry.first == id; });
}

std::string CaptureStackTrace(int skip) {
    void* frames[64];
    int count = ::backtrace(frames, 64);
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    auto resolvers = CurrentResolvers();
    std::string trace;
    // Frame 0 is this function itself. With skip 1 and 10 captured frames, the trace shows frames
    // 2 to 9; skipped frames count towards the limit of 64.
    for (int i = 1 + skip; i < count; ++i) {
        if (!trace.empty()) trace += '\n';
        trace += "  at ";
        // Frames hold return addresses: the call itself is the byte before, which keeps a
        // call at the very end of a function inside that function.
        auto address = reinterpret_cast<std::uintptr_t>(frames[i]) - 1;
        std::optional<std::string> resolved;
        for (auto& resolver : resolvers) {
            // The assignment is intended: the first resolver with an answer wins.
            if ((resolved = (*resolver)(address))) break;
        }
        if (resolved) {
            trace += Demangle(resolved->c_str());
        } else {
            trace += symbols ? FrameName(symbols.get()[i]) : std::string("?");
        }
    }
    return trace;
}

// Skipping one frame leaves this constructor out of the trace.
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
        // An exception_ptr can be examined only by throwing it again; catching by reference keeps
        // the dynamic type for the other overload.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return Describe(e);
    } catch (...) {
        auto* type = abi::__cxa_current_exception_type();
        description.kind = type ? Demangle(type->name()) : "unknown";
        description.message = "an error that is not a standard exception";
    }
    return description;
}

FailureDescription Describe(const std::exception& failure) {
    FailureDescription description;
    description.kind = Demangle(typeid(failure).name());
    description.message = failure.what();
    if (auto* traced = dynamic_cast<const TracedError*>(&failure)) description.trace = traced->StackTrace();
    return description;
}

}  // namespace Platform::Engine
