/*
 * Supplies the stats and loot table that Hunter runs on for the bear.
 */
#include "sim/mob_bear.h"

namespace tharvik {

// Chances come to 50, 30 and 15 percent, with 5 percent left for no drop.
const std::vector<LootTier> Bear::LOOT = {
    {0.5, {"Gold", "Espada de Ferro", "Potion de Vida Grande", "Potion de Mana Grande"}},
    {0.8, {"Potion de Vida", "Potion de Mana"}},
    {0.95, {"Gold"}}};

const HunterSpec Bear::SPEC = {
    "Urso", "bear", 750, 65, 1.8, 350, 80, 12,
    std::nullopt,
    25, 9, 2.0,
    1.0, 5.0, 0.8, 1.6, 1.4, 3,
    &LOOT};

Bear::Bear(std::int64_t x_, std::int64_t y_) : Hunter(x_, y_, SPEC) {}

}  // namespace tharvik
