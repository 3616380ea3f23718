// Rei Escorpiao: leashed boss with a short reach and a deadly poison.
#pragma once

#include "sim/mob_boss.h"

namespace tharvik {

class Scorpion : public LeashedBoss {
 public:
  Scorpion(std::int64_t x, std::int64_t y);
  std::int64_t take_damage(std::int64_t amount, std::optional<std::string> attacker_id = std::nullopt) override;
  WireList get_loot() override;
};

}  // namespace tharvik
