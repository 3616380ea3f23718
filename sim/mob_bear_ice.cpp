/*
 * Supplies the stats and loot table that Hunter runs on for the polar bear.
 */
#include "sim/mob_bear_ice.h"

namespace tharvik {

const std::vector<LootTier> BearIce::LOOT = {
    {0.5, {"Gold", "Espada de Ferro", "Potion de Vida Grande", "Potion de Mana Grande"}},
    {0.8, {"Potion de Vida", "Potion de Mana"}},
    {0.95, {"Gold"}}};

// Hunter keeps the address of this spec, so it needs static lifetime.
const HunterSpec BearIce::SPEC = {
    "Urso Polar", "bear_ice", 1500, 130, 1.8, 600, 60, 25,
    std::nullopt,
    30, 12, 1.5,
    1.0, 5.0, 0.8, 1.6, 1.4, 3,
    &LOOT};

BearIce::BearIce(std::int64_t x_, std::int64_t y_) : Hunter(x_, y_, SPEC) {}

}  // namespace tharvik
