#include "sim/mob_wolf_ice.h"

namespace tharvik {

const HunterSpec WolfIce::SPEC = {
    "Lobo de Gelo", "wolf_ice", 400, 50, 2.0, 150, 300, 3,
    std::nullopt,
    25, 11, 1.1,
    0.8, 5.0, 0.6, 1.5, 1.0, 2};

WolfIce::WolfIce(std::int64_t x_, std::int64_t y_) : Hunter(x_, y_, SPEC) {}

WireList WolfIce::get_loot() {
  if (is_shadow) return {};
  static const std::vector<LootTier> tiers = {
      {0.5, {"Gold", "Escudo de Madeira", "Espada de Ferro", "Potion de Vida Grande"}},
      {0.8, {"Potion de Mana", "Potion de Vida"}},
      {0.95, {"Gold"}}};
  return roll_loot(tiers);
}

}  // namespace tharvik
