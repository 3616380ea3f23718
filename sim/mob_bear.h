// Urso: an ordinary hunter.
#pragma once

#include "sim/mob_hunter.h"

namespace tharvik {

class Bear : public Hunter {
 public:
  Bear(std::int64_t x, std::int64_t y);
  static const HunterSpec SPEC;
  static const std::vector<LootTier> LOOT;
};

}  // namespace tharvik
