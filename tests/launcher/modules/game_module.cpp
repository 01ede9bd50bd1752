// Code modules for the launcher's tests (see ../CMakeLists.txt): each registers one
// component type, GAME_TYPE, whose first frame logs "<GAME_NAME> component started", so
// a test sees that the main scene could create it.
#include <string>

#include "platform/engine/Log.h"
#include "platform/engine/Object.h"
#include "platform/modules/ModuleInterface.h"

namespace {

class GameProbe : public Platform::Engine::Component {
public:
    void Start() override { Platform::Engine::Log::Info(std::string(GAME_NAME) + " component started"); }
};

void RegisterTypes(Platform::Modules::ModuleRegistrar& registrar) { registrar.RegisterComponent<GameProbe>(GAME_TYPE); }

}  // namespace

QUILAR_MODULE(GAME_NAME, RegisterTypes)
