#pragma once
// Describing failures for the log: the failure's kind, message and a stack trace.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace Platform::Engine {

// The call stack of the calling thread, one frame per line ("  at symbol"), innermost
// first, leaving out `skip` frames of its own callers.
std::string CaptureStackTrace(int skip = 0);

// Names for code that the dynamic symbol table does not name: a code module loaded with
// its debug symbols names its own functions this way. A resolver gets the address of an
// instruction and answers the (mangled or plain) name of the function that holds it, or
// nothing when the address is not its code. Resolvers are asked before the dynamic symbol
// table, in the order they were added; they may be called from any thread.
using FrameNameResolver = std::function<std::optional<std::string>(std::uintptr_t address)>;
std::uint64_t AddFrameNameResolver(FrameNameResolver resolver);
void RemoveFrameNameResolver(std::uint64_t id);

// Errors that remember the stack where they were made. Only they are described with a
// trace: the stack at the place an error is described (a log helper, the main loop's
// report) says nothing about where it was raised, so other errors (transport, HTTP,
// storage, ...) are described by kind and message alone.
class TracedError : public std::runtime_error {
public:
    explicit TracedError(const std::string& message);
    const std::string& StackTrace() const { return trace_; }

private:
    std::string trace_;
};

struct FailureDescription {
    std::string kind;     // the error's type, demangled ("std::runtime_error")
    std::string message;  // what() of it
    std::string trace;    // where it was raised; empty for an error that does not say
    // "kind: message", followed by the trace on the next lines when there is one.
    std::string FullText() const;
};

FailureDescription Describe(std::exception_ptr failure);
FailureDescription Describe(const std::exception& failure);

}  // namespace Platform::Engine
