/*
 * Defines a poisonous Hunter purely as data: stats, on-hit effect and three loot tiers, which SPEC
 * points to and the constructor passes on.
 */
#include "sim/mob_naja.h"

namespace tharvik {

const std::vector<LootTier> Naja::LOOT = {
    {0.6, {"Gold"}},
    {0.9, {"Gold", "Potion de Vida"}},
    {2.0, {"Gold", "Potion de Vida", "Cristal de Veneno"}}};

const HunterSpec Naja::SPEC = {
    "Naja", "naja", 350, 175, 1.5, 280, 45, 35,
    OnHitEffect{"Veneno de Naja", 100, 5.0},
    20, 10, 1.2,
    0.6, 4.0, 0.6, 1.2, 1.5, 2,
    &LOOT};

Naja::Naja(std::int64_t x_, std::int64_t y_) : Hunter(x_, y_, SPEC) {}

}  // namespace tharvik
