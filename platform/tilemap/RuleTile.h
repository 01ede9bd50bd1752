#pragma once
// Tile assets of the tile-map extension: the rule tile, which picks its sprite from the
// tiles around it, and the rule-override tile, which reuses a rule tile's rules with its
// own sprites.
//
// These are asset data as the authoring tools save them: sprites and prefabs are named
// (an empty name is none), and cell positions are integer grid cells with y pointing up.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

namespace Platform::Tilemap {

// What a tile contributes to the map's collider.
enum class ColliderType { None, Sprite, Grid };

// The base of every tile asset.
class TileBase {
public:
    virtual ~TileBase() = default;
    std::string name;
};

class RuleTile : public TileBase {
public:
    // What a rule requires of one neighbouring cell.
    enum class Neighbor { This, NotThis };

    // How a rule's sprites are used.
    enum class OutputSprite { Single, Random, Animation };

    // Which orientations of its pattern a rule also matches.
    enum class Transform { Fixed, Rotated, MirrorX, MirrorY, MirrorXY };

    struct NeighborRule {
        // Relative to the cell being drawn; cells a rule does not name may hold anything.
        glm::ivec3 position{0, 0, 0};
        Neighbor neighbor = Neighbor::This;
        bool operator==(const NeighborRule&) const = default;
    };

    struct TilingRule {
        int id = 0;
        std::vector<NeighborRule> neighbors;
        std::vector<std::string> sprites;
        std::string gameObject;
        OutputSprite output = OutputSprite::Single;
        // Frames per second of an animation, chosen between these two.
        float minAnimationSpeed = 1;
        float maxAnimationSpeed = 1;
        // Noise scale of the random sprite choice.
        float perlinScale = 0.5f;
        ColliderType colliderType = ColliderType::Sprite;
        Transform ruleTransform = Transform::Fixed;
        // Random output only: also turn or mirror the chosen sprite at random.
        bool randomTransform = false;
        bool operator==(const TilingRule&) const = default;
    };

    // The orientation in which a rule matched: its pattern (and so its sprite) turned
    // counter-clockwise by `rotation` degrees (0, 90, 180 or 270) after mirroring.
    struct Match {
        // Points into `tilingRules`: valid until the rules change.
        const TilingRule* rule = nullptr;
        int rotation = 0;
        bool mirrorX = false;
        bool mirrorY = false;
    };

    // Used where no rule matches.
    std::string defaultSprite;
    std::string defaultGameObject;
    ColliderType defaultColliderType = ColliderType::Sprite;
    // Tried in order; the first rule that matches decides.
    std::vector<TilingRule> tilingRules;

    // The first rule whose neighbour requirements all hold, in the first orientation its
    // transform allows (the pattern as authored first); none when no rule matches.
    // `holdsThisTile` answers for a cell relative to the one being drawn.
    std::optional<Match> FindMatch(const std::function<bool(glm::ivec3 offset)>& holdsThisTile) const;
};

class RuleOverrideTile : public TileBase {
public:
    template <class T>
    struct Override {
        T original;
        // Empty: the original is kept.
        T replacement;
        bool operator==(const Override&) const = default;
    };

    // The rule tile whose rules this tile uses; none draws nothing of its own.
    std::shared_ptr<const RuleTile> tile;
    std::vector<Override<std::string>> sprites;
    std::vector<Override<std::string>> gameObjects;

    // The sprite or prefab drawn in place of `original`.
    std::string SpriteFor(const std::string& original) const;
    std::string GameObjectFor(const std::string& original) const;

    // The rule tile as this tile draws: the base tile's rules and defaults with every
    // sprite and prefab replaced by its override. Without a base tile, an empty tile.
    RuleTile Resolve() const;
};

}  // namespace Platform::Tilemap
