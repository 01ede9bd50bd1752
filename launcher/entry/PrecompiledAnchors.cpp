// The precompiled anchors: the generic instances and asset classes that the code modules
// need and that must exist in the shell's own binary. Building them once at creation is
// what keeps them there; the objects are dropped at once.
#include "launcher/EntryComponent.h"
#include "launcher/anchors/AotClassReference.h"
#include "launcher/anchors/GenericReference.h"

namespace Quilar::Harrowmoss::Static {

void EntryComponent::RunPrecompiledAnchors() {
    GenericReference generic;
    AotClassReference classes;
}

}  // namespace Quilar::Harrowmoss::Static
