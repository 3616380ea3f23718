/*
 * Gives the ice wolf its own fixed stats; SPEC reaches Hunter through the constructor and carries
 * the address of LOOT, not a copy.
 */
#include "sim/mob_wolf_ice.h"

namespace tharvik {

const std::vector<LootTier> WolfIce::LOOT = {
    {0.5, {"Gold", "Escudo de Madeira", "Espada de Ferro", "Potion de Vida Grande"}},
    {0.8, {"Potion de Mana", "Potion de Vida"}},
    {0.95, {"Gold"}}};

const HunterSpec WolfIce::SPEC = {
    "Lobo de Gelo", "wolf_ice", 400, 50, 2.0, 150, 300, 3,
    std::nullopt,
    25, 11, 1.1,
    0.8, 5.0, 0.6, 1.5, 1.0, 2,
    &LOOT};

WolfIce::WolfIce(std::int64_t x_, std::int64_t y_) : Hunter(x_, y_, SPEC) {}

}  // namespace tharvik
