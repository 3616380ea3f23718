// Esqueleto: an ordinary hunter.
#pragma once

#include "sim/mob_hunter.h"

namespace tharvik {

class Skeleton : public Hunter {
 public:
  Skeleton(std::int64_t x, std::int64_t y);
  static const HunterSpec SPEC;
  static const std::vector<LootTier> LOOT;

  std::int64_t damage_base = 40;  // carried on the record, not used by the rules

 protected:
  void write_fields(WireMap& m) const override { m.set("damage_base", damage_base); }
};

}  // namespace tharvik
