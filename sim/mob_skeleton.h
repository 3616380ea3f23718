// Esqueleto: an ordinary hunter.
#pragma once

#include "sim/mob_hunter.h"

namespace tharvik {

class Skeleton : public Hunter {
 public:
  Skeleton(std::int64_t x, std::int64_t y);
  WireList get_loot() override;
  static const HunterSpec SPEC;

  std::int64_t damage_base = 40;  // carried on the record, not used by the rules

 protected:
  void write_fields(WireMap& m) const override { m.set("damage_base", damage_base); }
};

}  // namespace tharvik
