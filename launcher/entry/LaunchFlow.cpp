// The launch flow: the SDK gate that the build profile asks for, then the start-up proper.
#include "launcher/EntryComponent.h"
#include "platform/engine/Awaitables.h"

namespace Quilar::Harrowmoss::Static {

void EntryComponent::StartLaunchFlow() { ::Platform::Engine::RunAndForget(AsyncStart()); }

::Platform::Tasks::Task<void> EntryComponent::AsyncStart() {
    auto self = Self<EntryComponent>();
    // The start-up steps (update check, packages, code modules, main scene) run here; this
    // build has none yet, so the startup view stays as the first frame left it.
    co_return;
}

}  // namespace Quilar::Harrowmoss::Static
