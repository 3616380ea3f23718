// Lobo de Gelo: an ordinary hunter.
#pragma once

#include "sim/mob_hunter.h"

namespace tharvik {

class WolfIce : public Hunter {
 public:
  WolfIce(std::int64_t x, std::int64_t y);
  WireList get_loot() override;
  static const HunterSpec SPEC;
};

}  // namespace tharvik
