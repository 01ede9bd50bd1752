/*
 * Builds two tile objects and shows them to an optional observer; the constructors do this at
 * once, and the overloads without an observer pass an empty one.
 */
#include "launcher/anchors/AotClassReference.h"

#include "platform/tilemap/RuleTile.h"

namespace Quilar::Harrowmoss::Static {

AotClassReference::AotClassReference() : AotClassReference(AnchorObserver{}) {}

AotClassReference::AotClassReference(const AnchorObserver& observer) { ReferenceTilemap(observer); }

void AotClassReference::ReferenceTilemap() { ReferenceTilemap(AnchorObserver{}); }

void AotClassReference::ReferenceTilemap(const AnchorObserver& observer) {
    {
        // The inner block drops this tile before the next is built.
        const ::Platform::Tilemap::RuleTile tile;
        ShowAnchor(observer, tile);
    }
    const ::Platform::Tilemap::RuleOverrideTile overrideTile;
    ShowAnchor(observer, overrideTile);
}

}  // namespace Quilar::Harrowmoss::Static
