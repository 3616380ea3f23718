// Training dummy: a practice target that never dies and never attacks.
#pragma once

#include "sim/mob.h"

namespace tharvik {

// Stands still and takes no part in combat: update only tops hp back up, take_damage ignores the
// hit, and get_loot is empty. The render position, state and animation fields declared here exist
// to be sent by to_wire.
class TrainingDummy : public Mob {
 public:
  TrainingDummy(std::int64_t x, std::int64_t y, const std::string& orientation = "h");
  void update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
              const NeighbourIndex* index = nullptr) override;
  std::int64_t take_damage(std::int64_t amount, std::optional<std::string> attacker_id = std::nullopt) override;
  WireList get_loot() override { return {}; }
  WireValue to_wire() const override;

  double render_x = 0, render_y = 0;
  std::string state = "idle";
  bool is_moving = false;
  std::int64_t anim_frame = 0;
};

}  // namespace tharvik
