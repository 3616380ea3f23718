// Formiga do Deserto: an ordinary hunter.
#pragma once

#include "sim/mob_hunter.h"

namespace tharvik {

class Ant : public Hunter {
 public:
  Ant(std::int64_t x, std::int64_t y);
  static const HunterSpec SPEC;
  static const std::vector<LootTier> LOOT;
};

}  // namespace tharvik
