// [General] Zarion: the strongest general; runs at a target far away, patrols slowly without one.
#pragma once

#include "sim/mob_focus.h"

namespace tharvik {

class Zarion : public FocusMob {
 public:
  Zarion(std::int64_t x, std::int64_t y);
  void update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
              const NeighbourIndex* index = nullptr) override;
  WireList get_loot() override;
  double base_move_interval = 0.45;

 protected:
  void write_fields(WireMap& m) const override;
};

}  // namespace tharvik
