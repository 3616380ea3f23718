/*
 * Defines a plain Hunter purely as data: the constructor passes on SPEC, which points to the loot
 * tiers and has no on-hit effect.
 */
#include "sim/mob_skeleton.h"

namespace tharvik {

const std::vector<LootTier> Skeleton::LOOT = {
    {0.5, {"Gold", "Espada de Ferro", "Potion de Vida Grande"}},
    {0.8, {"Potion de Vida"}},
    {0.95, {"Gold"}}};

const HunterSpec Skeleton::SPEC = {
    "Esqueleto", "skeleton", 500, 40, 1.5, 150, 60, 5,
    std::nullopt,
    20, 10, 1.1,
    0.9, 5.0, 0.7, 1.5, 1.2, 2,
    &LOOT};

Skeleton::Skeleton(std::int64_t x_, std::int64_t y_) : Hunter(x_, y_, SPEC) {}

}  // namespace tharvik
