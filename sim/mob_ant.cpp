/*
 * Supplies the constant stats and loot tiers that the shared Hunter behaviour runs on for this
 * creature; no behaviour is overridden here.
 */
#include "sim/mob_ant.h"

namespace tharvik {

const std::vector<LootTier> Ant::LOOT = {
    {0.5, {"Gold"}},
    {0.85, {"Gold"}},
    {2.0, {"Gold", "Potion de Vida"}}};

const HunterSpec Ant::SPEC = {
    "Formiga do Deserto", "ant", 550, 110, 1.4, 320, 45, 28,
    OnHitEffect{"Ácido Corrosivo", 100, 5.0},
    22, 11, 1.2,
    0.7, 4.0, 0.7, 1.3, 1.2, 2,
    &LOOT};

Ant::Ant(std::int64_t x_, std::int64_t y_) : Hunter(x_, y_, SPEC) {}

}  // namespace tharvik
