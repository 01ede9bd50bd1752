// The precompiled anchors: generic instantiations that the code modules need and that
// must exist in the shell's own binary.
#include "launcher/EntryComponent.h"

namespace Quilar::Harrowmoss::Static {

// This build carries no anchor types yet; they are constructed here, in creation order,
// once they exist.
void EntryComponent::RunPrecompiledAnchors() {}

}  // namespace Quilar::Harrowmoss::Static
