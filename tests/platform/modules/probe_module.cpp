// A small code module for the loader's tests, built in several variants (see
// CMakeLists.txt): PROBE_NAME and PROBE_TYPE name the module and its component type;
// the other switches make it faulty in one way each.
#include <stdexcept>
#include <string>

#include "platform/engine/Diagnostics.h"
#include "platform/engine/Log.h"
#include "platform/engine/Object.h"
#include "platform/modules/ModuleInterface.h"

#ifdef PROBE_UNDEFINED
// Nothing defines this: the dynamic loader must refuse the module.
void FunctionTheShellDoesNotHave();
#endif

namespace {

// Deliberately not inlined and not exported: only the debug symbols can name it.
[[gnu::noinline]] void ThrowFromProbeDepths(const std::string& why) {
    throw Platform::Engine::TracedError("probe failure: " + why);
}

class ProbeComponent : public Platform::Engine::Component {
public:
    void Awake() override {
#ifdef PROBE_UNDEFINED
        FunctionTheShellDoesNotHave();
#endif
        Platform::Engine::Log::Info(std::string("probe awake: ") + PROBE_NAME);
    }
    void Start() override { ThrowFromProbeDepths("started"); }
};

[[maybe_unused]] void RegisterTypes(Platform::Modules::ModuleRegistrar& registrar) {
    registrar.RegisterComponent<ProbeComponent>(PROBE_TYPE);
#ifdef PROBE_DUPLICATE
    registrar.RegisterComponent<ProbeComponent>("TakenType");
#endif
#ifdef PROBE_FAILING
    throw std::runtime_error("the probe refuses to register");
#endif
}

}  // namespace

#if defined(PROBE_STALE)
// What a module compiled against the next interface version would export.
extern "C" __attribute__((visibility("default"))) const Platform::Modules::ModuleDescription* QuilarModuleEntry() {
    static const Platform::Modules::ModuleDescription description{
        Platform::Modules::ModuleMagic, Platform::Modules::ModuleInterfaceVersion + 1, PROBE_NAME, &RegisterTypes};
    return &description;
}
#elif !defined(PROBE_NO_ENTRY)
QUILAR_MODULE(PROBE_NAME, RegisterTypes)
#endif
