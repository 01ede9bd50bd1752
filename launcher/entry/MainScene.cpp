// The code modules, the main scene, and the startup view kept over it until the game
// code closes it.
#include "launcher/EntryComponent.h"
#include "launcher/StaticLanguage.h"
#include "launcher/StaticTools.h"

namespace Quilar::Harrowmoss::Static {

using ::Platform::Engine::GameObject;
using ::Platform::Engine::Ref;

std::optional<std::vector<Ref<GameObject>>> EntryComponent::_startupViewRoots;

void EntryComponent::KeepStartupViewUntilLogin() {
    std::vector<Ref<GameObject>> roots;
    if (auto scene = Owner().scene()) roots = scene->GetRootGameObjects();
    for (auto& root : roots) GameObject::DontDestroyOnLoad(root);
    _startupViewRoots = std::move(roots);
}

void EntryComponent::CloseStartupView() {
    if (auto* instance = _instance.Get(); instance && instance->gameObject()) {
        instance->_displayProgress = 1;
        instance->RefreshProgress(1, StaticLanguage::Translate("CheckVersionEnteringGame"));
    }
    StaticTools::Info("Close startup loading view");
    if (!_startupViewRoots) {
        StaticTools::Info("Startup loading view already closed");
        return;
    }
    // Taken first: destroying the roots destroys this component's object too.
    auto roots = std::move(*_startupViewRoots);
    _startupViewRoots.reset();
    for (auto& root : roots) {
        if (root) GameObject::Destroy(root);
    }
    _instance.Reset();
}

}  // namespace Quilar::Harrowmoss::Static
