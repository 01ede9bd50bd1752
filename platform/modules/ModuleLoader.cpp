#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "platform/engine/Diagnostics.h"
#include "platform/modules/ElfImage.h"
#include "platform/modules/Modules.h"

namespace Platform::Modules {
namespace {

// Lets the memory file's pages be mapped executable where the kernel distinguishes it;
// glibc 2.36's headers do not have the name yet.
#ifndef MFD_EXEC
constexpr unsigned kMfdExec = 0x0010U;
#else
constexpr unsigned kMfdExec = MFD_EXEC;
#endif

std::vector<std::shared_ptr<Module>>& LoadedModules() {
    static std::vector<std::shared_ptr<Module>> modules;
    return modules;
}

// Memory files of modules that the dynamic loader keeps mapped after they were closed
// (a library with unique symbols cannot be unloaded). Their numbers must never be given
// out again: the loader would take a new module at that path for the resident one.
std::vector<int>& ResidentFiles() {
    static std::vector<int> files;
    return files;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (auto byte : bytes) text += fmt::format("{:02x}", byte);
    return text.empty() ? "none" : text;
}

// An anonymous memory file holding `bytes`, sealed so that nothing can change, grow or
// shrink it once written (the dynamic loader maps these very pages).
int CreateSealedMemoryFile(const std::string& name, std::span<const std::uint8_t> bytes) {
    // The name only labels the file in the process's memory map; the kernel takes 249 bytes.
    auto label = name.substr(0, 200);
    int fd = ::memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | kMfdExec);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) throw ModuleError(fmt::format("Cannot create a memory file for {}: {}", name, std::strerror(errno)));
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            int error = errno;
            ::close(fd);
            throw ModuleError(fmt::format("Cannot write the memory file for {}: {}", name, std::strerror(error)));
        }
        written += static_cast<std::size_t>(count);
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        int error = errno;
        ::close(fd);
        throw ModuleError(fmt::format("Cannot seal the memory file for {}: {}", name, std::strerror(error)));
    }
    return fd;
}

std::string LoaderError() {
    const char* text = ::dlerror();
    return text ? text : "unknown error of the dynamic loader";
}

}  // namespace

// --- ModuleRegistrar ---

void ModuleRegistrar::RegisterComponent(std::string typeName, Engine::ComponentTypes::Factory factory) {
    if (typeName.empty() || !factory) {
        throw ModuleError(fmt::format("Module {} registers a component type without a name or a factory", moduleName_));
    }
    if (!Engine::ComponentTypes::TryRegister(typeName, std::move(factory))) {
        throw ModuleError(
            fmt::format("Module {} registers the component type \"{}\", which exists already", moduleName_, typeName));
    }
    registered_.push_back(std::move(typeName));
}

void ModuleRegistrar::UnregisterAll() {
    for (auto& name : registered_) Engine::ComponentTypes::Unregister(name);
    registered_.clear();
}

// --- Module ---

std::string Module::DebugSymbolsPath() const {
    if (debugFd_ < 0) return {};
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(debugFd_);
}

Module::~Module() {
    for (auto& type : types_) Engine::ComponentTypes::Unregister(type);
    if (resolverId_ != 0) Engine::RemoveFrameNameResolver(resolverId_);
    bool resident = false;
    if (handle_) {
        ::dlclose(handle_);
        if (void* again = ::dlopen(FdPath(fd_).c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(again);
            resident = true;
        }
    }
    if (fd_ >= 0) {
        if (resident) {
            ResidentFiles().push_back(fd_);
        } else {
            ::close(fd_);
        }
    }
    if (debugFd_ >= 0) ::close(debugFd_);
}

// --- ModuleLoader ---

std::shared_ptr<Module> ModuleLoader::Load(std::span<const std::uint8_t> moduleBytes,
                                           std::optional<std::span<const std::uint8_t>> debugSymbols,
                                           std::string_view label) {
    std::string what(label.empty() ? "module" : label);
    if (auto problem = Elf::FindMappingProblem(moduleBytes)) {
        throw ModuleError(fmt::format("Cannot load module {}: {}", what, *problem));
    }

    // The debug symbols are read first: a module is not run with symbols that cannot be
    // used or that belong to another build.
    std::shared_ptr<const Elf::SymbolTable> symbols;
    if (debugSymbols) {
        try {
            symbols = std::make_shared<const Elf::SymbolTable>(Elf::ReadSymbolTable(*debugSymbols));
        } catch (const Elf::ElfError& e) {
            throw ModuleError(fmt::format("Cannot load the debug symbols of {}: {}", what, e.what()));
        }
        auto moduleId = Elf::BuildId(moduleBytes);
        if (moduleId != symbols->buildId) {
            throw ModuleError(
                fmt::format("The debug symbols given for {} belong to another build (build id {}, the "
                            "module's is {})",
                            what, Hex(symbols->buildId), Hex(moduleId)));
        }
    }

    std::shared_ptr<Module> module(new Module());
    module->name_ = what;
    module->fd_ = CreateSealedMemoryFile(what, moduleBytes);
    auto path = FdPath(module->fd_);
    ::dlerror();
    module->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle_) throw ModuleError(fmt::format("Cannot load module {}: {}", what, LoaderError()));

    link_map* map = nullptr;
    if (::dlinfo(module->handle_, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        throw ModuleError(fmt::format("Cannot load module {}: {}", what, LoaderError()));
    }
    module->loadAddress_ = static_cast<std::uintptr_t>(map->l_addr);

    // The entry point must be the module's own, not a symbol of a library it depends on.
    void* entry = ::dlsym(module->handle_, ModuleEntryPointName);
    Dl_info where{};
    if (!entry || ::dladdr(entry, &where) == 0 || !where.dli_fname || path != where.dli_fname) {
        throw ModuleError(
            fmt::format("Cannot load module {}: it is no code module of this shell (it has no entry "
                        "point {})",
                        what, ModuleEntryPointName));
    }
    auto* description = reinterpret_cast<ModuleEntryPoint>(entry)();
    if (!description || description->magic != ModuleMagic) {
        throw ModuleError(fmt::format("Cannot load module {}: its entry point {} gives no module description", what,
                                      ModuleEntryPointName));
    }
    if (description->interfaceVersion != ModuleInterfaceVersion) {
        throw ModuleError(
            fmt::format("Cannot load module {}: it was built against version {} of the shell's module "
                        "interface, but this shell has version {}; rebuild the module against this shell",
                        what, description->interfaceVersion, ModuleInterfaceVersion));
    }
    if (description->name && *description->name) module->name_ = description->name;
    if (!description->registerTypes) {
        throw ModuleError(fmt::format("Cannot load module {}: its description has no registration", module->name_));
    }

    if (symbols) {
        module->debugFd_ = CreateSealedMemoryFile(what + ".debug", *debugSymbols);
        auto base = module->loadAddress_;
        module->resolverId_ =
            Engine::AddFrameNameResolver([symbols, base](std::uintptr_t address) -> std::optional<std::string> {
                if (address < base) return std::nullopt;
                auto* function = symbols->Find(address - base);
                if (!function) return std::nullopt;
                return function->name;
            });
    }

    ModuleRegistrar registrar(module->name_);
    try {
        description->registerTypes(registrar);
    } catch (const ModuleError&) {
        registrar.UnregisterAll();
        throw;
    } catch (const std::exception& e) {
        registrar.UnregisterAll();
        throw ModuleError(fmt::format("Module {} failed to register its types: {}", module->name_, e.what()));
    } catch (...) {
        registrar.UnregisterAll();
        throw ModuleError(fmt::format("Module {} failed to register its types", module->name_));
    }
    module->types_ = registrar.RegisteredTypes();
    LoadedModules().push_back(module);
    return module;
}

std::vector<std::shared_ptr<Module>> ModuleLoader::Loaded() { return LoadedModules(); }

void ModuleLoader::UnloadAll() {
    auto& modules = LoadedModules();
    while (!modules.empty()) {
        auto last = std::move(modules.back());
        modules.pop_back();
        last.reset();
    }
}

}  // namespace Platform::Modules
