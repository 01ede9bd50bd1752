#pragma once
// The asset classes that the game's content needs compiled into the shell: creating one
// instance of each keeps their code in the shell's build.

#include "launcher/anchors/AnchorObserver.h"

namespace Quilar::Harrowmoss::Static {

class AotClassReference {
public:
    AotClassReference();
    explicit AotClassReference(const AnchorObserver& observer);

    // One rule tile, then one rule-override tile, each dropped at once.
    void ReferenceTilemap();
    void ReferenceTilemap(const AnchorObserver& observer);
};

}  // namespace Quilar::Harrowmoss::Static
