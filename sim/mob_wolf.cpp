/*
 * Gives the wolf its fixed stats and loot tiers; the constructor hands SPEC to Hunter, and SPEC
 * points at LOOT instead of copying it.
 */
#include "sim/mob_wolf.h"

namespace tharvik {

const std::vector<LootTier> Wolf::LOOT = {
    {0.5, {"Gold", "Escudo de Madeira", "Espada de Ferro", "Potion de Vida Grande"}},
    {0.8, {"Potion de Mana", "Potion de Vida"}},
    {0.95, {"Gold"}}};

const HunterSpec Wolf::SPEC = {
    "Lobo", "wolf", 200, 25, 1.5, 100, 120, 3,
    std::nullopt,
    20, 11, 1.3,
    0.8, 5.0, 0.6, 1.5, 1.0, 2,
    &LOOT};

Wolf::Wolf(std::int64_t x_, std::int64_t y_) : Hunter(x_, y_, SPEC) {}

}  // namespace tharvik
