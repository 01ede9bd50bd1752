// The process configuration's storage lives with the configuration types, so that readers
// of the configuration link launcher_config only.
#include "launcher/EntryComponent.h"

namespace Quilar::Harrowmoss::Static {

::Quilar::Harrowmoss::Static::Config::StaticGameConfig EntryComponent::Config{};

}  // namespace Quilar::Harrowmoss::Static
