#pragma once
// Loading code modules from bytes.
//
// A module's bytes are written into an anonymous memory file, sealed against any further
// change, and opened by the dynamic loader through /proc/self/fd (resolving every symbol
// at once, so a module that needs something the shell does not export fails here, with
// the loader's text, not later in the middle of a frame). The loader then checks the
// module's entry point and interface version (ModuleInterface.h) and lets the module
// register its component types.
//
// Only bytes whose length and hash were verified may come here (the package manager's
// files): the loader runs the module's code. It still refuses what it can recognise as
// unloadable: a file that is truncated (mapping it could kill the process), bytes that
// are no shared library of this machine (the dynamic loader's own error text), a module
// without the entry point, of another interface version, or whose registration fails.
//
// Debug symbols: a module ships stripped, with its full symbol table in a separate debug
// file (objcopy --only-keep-debug). Given that file's bytes, the loader checks that they
// belong to the module (same build id), keeps them in a second memory file beside it
// (a debugger can read them there: `add-symbol-file /proc/<pid>/fd/<n> -o <load address>`)
// and names the module's functions in the engine's stack traces (CaptureStackTrace).
//
// Memory files stay open until their module is unloaded: the dynamic loader knows loaded
// libraries by path, and the number in /proc/self/fd/N is given out again once closed.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/modules/ModuleInterface.h"

namespace Platform::Modules {

class Module {
public:
    ~Module();  // forgets the module's types, unloads it, closes its memory files
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The name the module gives itself.
    const std::string& Name() const { return name_; }
    const std::vector<std::string>& ComponentTypes() const { return types_; }
    std::uintptr_t LoadAddress() const { return loadAddress_; }
    bool HasDebugSymbols() const { return debugFd_ >= 0; }
    // Where a debugger finds the debug symbols while the module is loaded; empty without.
    std::string DebugSymbolsPath() const;

private:
    friend class ModuleLoader;
    Module() = default;

    std::string name_;
    std::vector<std::string> types_;
    void* handle_ = nullptr;
    int fd_ = -1;
    int debugFd_ = -1;
    std::uintptr_t loadAddress_ = 0;
    std::uint64_t resolverId_ = 0;
};

class ModuleLoader {
public:
    // Loads the module in `moduleBytes`, with its debug symbols when `debugSymbols` is
    // given, and keeps it loaded until UnloadAll. `label` names the bytes in errors and
    // in the process's memory map ("Game.dll"); the module's own name is used once known.
    // Throws ModuleError; nothing of the module stays loaded or registered then.
    static std::shared_ptr<Module> Load(std::span<const std::uint8_t> moduleBytes,
                                        std::optional<std::span<const std::uint8_t>> debugSymbols = std::nullopt,
                                        std::string_view label = "module");

    // The loaded modules, in load order.
    static std::vector<std::shared_ptr<Module>> Loaded();

    // Unloads every module, the last loaded first. Objects created from their component
    // types must be gone by then (the shell calls this after its engine has ended).
    static void UnloadAll();
};

}  // namespace Platform::Modules
