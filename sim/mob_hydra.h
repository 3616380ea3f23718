// Hydra Antiga: leashed boss that blocks a fifth of the hits.
#pragma once

#include "sim/mob_boss.h"

namespace tharvik {

class Hydra : public LeashedBoss {
 public:
  Hydra(std::int64_t x, std::int64_t y);
  std::int64_t take_damage(std::int64_t amount, std::optional<std::string> attacker_id = std::nullopt) override;
  WireList get_loot() override;
};

}  // namespace tharvik
