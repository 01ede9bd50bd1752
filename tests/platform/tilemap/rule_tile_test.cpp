/*
 * Checks how a rule tile picks a rule and orientation from the neighbouring cells that hold the
 * same tile, and how an override tile redraws a base tile's rules with other sprites and objects.
 * The matching tests need no map: they pass FindMatch a predicate that says whether the cell at an
 * offset holds the tile. EndPiece supplies a lopsided two-cell rule, so turning or mirroring it
 * asks for a different pattern.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <tuple>

#include "platform/tilemap/RuleTile.h"

using namespace Platform::Tilemap;
using Neighbor = RuleTile::Neighbor;

namespace {

// An end piece: this tile to the right (+x), none above (+y).
RuleTile::TilingRule EndPiece(RuleTile::Transform transform) {
    RuleTile::TilingRule rule;
    rule.id = 7;
    rule.neighbors = {{{1, 0, 0}, Neighbor::This}, {{0, 1, 0}, Neighbor::NotThis}};
    rule.sprites = {"end"};
    rule.ruleTransform = transform;
    return rule;
}

}  // namespace

TEST(RuleTile, MatchesTheFirstRuleInTheFirstOrientationItsTransformAllows) {
    using T = RuleTile::Transform;
    struct Case {
        const char* what;
        T transform;
        std::set<std::tuple<int, int>> neighbours;  // cells holding this tile
        bool matches;
        int rotation;
        bool mirrorX, mirrorY;
    };
    // Several rows hold an extra tile to rule out an earlier orientation. In "rotated 270", (-1,
    // 0) satisfies the 180 turn's This cell, but (0, -1) breaks its NotThis cell. At 270 the rule
    // wants (0, -1) held and (1, 0) free, which fits; (-1, 0) is then not a cell it asks about.
    const Case cases[] = {
        {"as authored", T::Fixed, {{1, 0}}, true, 0, false, false},
        {"fixed does not turn", T::Fixed, {{0, 1}}, false, 0, false, false},
        {"a NotThis cell holding the tile", T::Fixed, {{1, 0}, {0, 1}}, false, 0, false, false},
        // Turned a quarter counter-clockwise: +x goes to +y, +y to -x.
        {"rotated 90", T::Rotated, {{0, 1}}, true, 90, false, false},
        {"rotated 180", T::Rotated, {{-1, 0}}, true, 180, false, false},
        {"rotated 270", T::Rotated, {{0, -1}, {-1, 0}}, true, 270, false, false},
        {"mirrored in x", T::MirrorX, {{-1, 0}}, true, 0, true, false},
        {"mirror x does not turn", T::MirrorX, {{0, 1}}, false, 0, false, false},
        {"mirrored in both", T::MirrorXY, {{-1, 0}, {0, 1}}, true, 0, true, true},
        {"mirror y keeps x", T::MirrorY, {{1, 0}, {0, 1}}, true, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RuleTile tile;
        tile.tilingRules = {EndPiece(c.transform)};
        auto match = tile.FindMatch([&](glm::ivec3 offset) { return c.neighbours.count({offset.x, offset.y}) > 0; });
        ASSERT_EQ(match.has_value(), c.matches);
        if (!match) continue;
        // The match points at the rule inside the tile and not at a copy, so the tile and its rule
        // list must stay in place while the match is used.
        EXPECT_EQ(match->rule, &tile.tilingRules[0]);
        EXPECT_EQ(match->rotation, c.rotation);
        EXPECT_EQ(match->mirrorX, c.mirrorX);
        EXPECT_EQ(match->mirrorY, c.mirrorY);
    }
}

TEST(RuleTile, EarlierRulesWinAndARuleWithoutNeighboursAlwaysMatches) {
    RuleTile tile;
    // The rule without neighbours is a catch-all and has to come last; placed first, it would hide
    // rule 7.
    tile.tilingRules = {EndPiece(RuleTile::Transform::Fixed), RuleTile::TilingRule{.id = 9}};
    auto lonely = tile.FindMatch([](glm::ivec3) { return false; });
    ASSERT_TRUE(lonely);
    EXPECT_EQ(lonely->rule->id, 9);
    // Both rules fit here, so the id 7 comes from list order alone.
    auto end = tile.FindMatch([](glm::ivec3 offset) { return offset == glm::ivec3{1, 0, 0}; });
    EXPECT_EQ(end->rule->id, 7);
    // With no rules there is no match, even when every cell holds the tile.
    EXPECT_FALSE(RuleTile{}.FindMatch([](glm::ivec3) { return true; }));
}

TEST(RuleOverrideTile, DrawsItsBaseRulesWithItsOwnSprites) {
    auto base = std::make_shared<RuleTile>();
    base->defaultSprite = "grass";
    base->defaultGameObject = "tuft";
    base->defaultColliderType = ColliderType::Grid;
    base->tilingRules = {EndPiece(RuleTile::Transform::Rotated)};
    base->tilingRules[0].sprites = {"end", "grass"};
    base->tilingRules[0].gameObject = "tuft";

    RuleOverrideTile snow;
    snow.name = "snow";
    snow.tile = base;
    snow.sprites = {{"grass", "snow"}, {"end", ""}};  // an empty replacement keeps the original
    snow.gameObjects = {{"tuft", "drift"}};

    EXPECT_EQ(snow.SpriteFor("grass"), "snow");
    EXPECT_EQ(snow.SpriteFor("end"), "end");
    // A name without an entry passes through unchanged.
    EXPECT_EQ(snow.SpriteFor("rock"), "rock");
    auto drawn = snow.Resolve();
    EXPECT_EQ(drawn.name, "snow");
    EXPECT_EQ(drawn.defaultSprite, "snow");
    EXPECT_EQ(drawn.defaultGameObject, "drift");
    // The override has no collider entry of its own here, so the base's value carries over.
    EXPECT_EQ(drawn.defaultColliderType, ColliderType::Grid);
    ASSERT_EQ(drawn.tilingRules.size(), 1u);
    EXPECT_EQ(drawn.tilingRules[0].sprites, (std::vector<std::string>{"end", "snow"}));
    EXPECT_EQ(drawn.tilingRules[0].gameObject, "drift");
    EXPECT_EQ(drawn.tilingRules[0].neighbors, base->tilingRules[0].neighbors);
    // The base tile itself is untouched.
    EXPECT_EQ(base->tilingRules[0].sprites[1], "grass");

    // Without a base tile, Resolve gives a tile with no rules and does not fail on the null
    // pointer.
    RuleOverrideTile empty;
    EXPECT_TRUE(empty.Resolve().tilingRules.empty());
}
