#pragma once
// The contract between the shell and a code module.
//
// A code module is a shared library built against the interface that the shell
// executable exports (the headers of this tree; the executable exports their symbols, so
// a module links against nothing of the shell itself and binds to the running shell when
// it is loaded). The module exports one entry point, the C function `QuilarModuleEntry`,
// without arguments, that returns the module's description:
//
//   magic             ModuleMagic, so that a stray symbol of that name is not taken for one
//   interfaceVersion  the ModuleInterfaceVersion the module was compiled against
//   name              the module's own name, for log lines and errors
//   registerTypes     called once with a registrar, through which the module registers its
//                     component types; scenes can name them from then on
//
// The loader reads the description and refuses a module whose interface version is not
// its own before it runs any of the module's code but the entry point itself (and the
// module's static constructors, run by the dynamic loader: keep them free of work).
//
// Write a module's entry point with QUILAR_MODULE in one of its source files:
//
//   void RegisterTypes(Platform::Modules::ModuleRegistrar& registrar) {
//       registrar.RegisterComponent<GameMain>("GameMain");
//   }
//   QUILAR_MODULE("Quilar.Demo.Game", RegisterTypes)
//
// Keep the module's own code out of the dynamic symbol table (an anonymous namespace, or
// hidden visibility): only the entry point needs exporting, and the shell's own symbols
// must not be replaced by a module's.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/Scene.h"

namespace Platform::Modules {

// The version of the interface that the shell exports to code modules. Raise it whenever
// a change to that interface (a class layout, a signature, a removed symbol, the meaning
// of a call) would break a module compiled against the previous headers.
inline constexpr std::uint32_t ModuleInterfaceVersion = 1;

// "QMOD" in the description's first four bytes.
inline constexpr std::uint32_t ModuleMagic = 0x444F4D51;

// Name of the exported entry point.
inline constexpr const char* ModuleEntryPointName = "QuilarModuleEntry";

// A module cannot be loaded, or refused to register.
class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ModuleRegistrar;

// The description a module's entry point returns. Its first two members keep their
// place in every interface version, so that any shell can read them.
struct ModuleDescription {
    std::uint32_t magic;
    std::uint32_t interfaceVersion;
    const char* name;
    void (*registerTypes)(ModuleRegistrar& registrar);
};

using ModuleEntryPoint = const ModuleDescription* (*)();

// What a module's registration reaches. Registered types belong to the module: they are
// forgotten again when it is unloaded, or when its registration fails.
class ModuleRegistrar {
public:
    explicit ModuleRegistrar(std::string moduleName) : moduleName_(std::move(moduleName)) {}
    ModuleRegistrar(const ModuleRegistrar&) = delete;
    ModuleRegistrar& operator=(const ModuleRegistrar&) = delete;

    // Registers a component type with the engine. Throws ModuleError when a type of that
    // name exists already (the shell's, or another module's): a module never replaces one.
    void RegisterComponent(std::string typeName, Engine::ComponentTypes::Factory factory);
    template <class T>
    void RegisterComponent(std::string typeName) {
        RegisterComponent(std::move(typeName), [] { return std::make_shared<T>(); });
    }

    const std::string& ModuleName() const { return moduleName_; }
    const std::vector<std::string>& RegisteredTypes() const { return registered_; }
    // Forgets every type registered through this registrar.
    void UnregisterAll();

private:
    std::string moduleName_;
    std::vector<std::string> registered_;
};

}  // namespace Platform::Modules

// Defines the module's entry point. `moduleName` is a text literal; `registerFunction`
// is a function taking a ModuleRegistrar&.
#define QUILAR_MODULE(moduleName, registerFunction)                                                                  \
    extern "C" __attribute__((visibility("default"))) const ::Platform::Modules::ModuleDescription*                  \
    QuilarModuleEntry() {                                                                                            \
        static const ::Platform::Modules::ModuleDescription description{::Platform::Modules::ModuleMagic,            \
                                                                        ::Platform::Modules::ModuleInterfaceVersion, \
                                                                        moduleName, &registerFunction};              \
        return &description;                                                                                         \
    }
