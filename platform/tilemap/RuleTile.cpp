/*
 * Finds the rule and orientation that fit a cell's surroundings, and builds the rule tile that an
 * override tile stands for. The search takes rules in list order and, within each, its
 * orientations in order. Each neighbour offset is mirrored and turned before the caller's callback
 * is asked about it, so no map is read here. Sprite and prefab overrides share one lookup by name,
 * and Resolve applies it to a copy of the base tile.
 */
#include "platform/tilemap/RuleTile.h"

namespace Platform::Tilemap {

namespace {

struct Orientation {
    int rotation;
    bool mirrorX;
    bool mirrorY;
};

// The orientations a rule is tried in, the authored one first.
std::vector<Orientation> OrientationsOf(RuleTile::Transform transform) {
    using T = RuleTile::Transform;
    switch (transform) {
        case T::Fixed: return {{0, false, false}};
        case T::Rotated: return {{0, false, false}, {90, false, false}, {180, false, false}, {270, false, false}};
        case T::MirrorX: return {{0, false, false}, {0, true, false}};
        case T::MirrorY: return {{0, false, false}, {0, false, true}};
        case T::MirrorXY: return {{0, false, false}, {0, true, false}, {0, false, true}, {0, true, true}};
    }
    return {{0, false, false}};
}

// Mirrors first, then turns counter-clockwise in quarter steps, leaving z alone: with rotation
// 180, (1, 0) becomes (0, 1) and then (-1, 0).
glm::ivec3 Orient(glm::ivec3 p, const Orientation& o) {
    if (o.mirrorX) p.x = -p.x;
    if (o.mirrorY) p.y = -p.y;
    for (int turn = 0; turn < o.rotation / 90; ++turn) p = {-p.y, p.x, p.z};
    return p;
}

bool Holds(const RuleTile::TilingRule& rule, const Orientation& o,
           const std::function<bool(glm::ivec3)>& holdsThisTile) {
    for (const auto& requirement : rule.neighbors) {
        bool same = holdsThisTile(Orient(requirement.position, o));
        if (same != (requirement.neighbor == RuleTile::Neighbor::This)) return false;
    }
    // A rule without requirements gets here at once, in its first orientation, so no rule listed
    // after it is ever reached.
    return true;
}

std::string Replace(const std::vector<RuleOverrideTile::Override<std::string>>& overrides,
                    const std::string& original) {
    for (const auto& entry : overrides) {
        // An entry with an empty replacement does not end the search: a later entry for the same
        // name can still supply one.
        if (entry.original == original && !entry.replacement.empty()) return entry.replacement;
    }
    return original;
}

}  // namespace

std::optional<RuleTile::Match> RuleTile::FindMatch(const std::function<bool(glm::ivec3 offset)>& holdsThisTile) const {
    for (const auto& rule : tilingRules) {
        for (const auto& orientation : OrientationsOf(rule.ruleTransform)) {
            if (Holds(rule, orientation, holdsThisTile))
                return Match{&rule, orientation.rotation, orientation.mirrorX, orientation.mirrorY};
        }
    }
    return std::nullopt;
}

std::string RuleOverrideTile::SpriteFor(const std::string& original) const { return Replace(sprites, original); }

std::string RuleOverrideTile::GameObjectFor(const std::string& original) const {
    return Replace(gameObjects, original);
}

RuleTile RuleOverrideTile::Resolve() const {
    RuleTile resolved;
    resolved.name = name;
    if (!tile) return resolved;
    resolved.defaultSprite = SpriteFor(tile->defaultSprite);
    resolved.defaultGameObject = GameObjectFor(tile->defaultGameObject);
    resolved.defaultColliderType = tile->defaultColliderType;
    resolved.tilingRules = tile->tilingRules;
    // `resolved` has its own copy of the rules, so renaming here leaves the shared base tile as it
    // was.
    for (auto& rule : resolved.tilingRules) {
        for (auto& sprite : rule.sprites) sprite = SpriteFor(sprite);
        rule.gameObject = GameObjectFor(rule.gameObject);
    }
    return resolved;
}

}  // namespace Platform::Tilemap
