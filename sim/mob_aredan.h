// [General] Aredan Vermillion: switches between melee and ranged by distance and chance.
#pragma once

#include "sim/mob_focus.h"

namespace tharvik {

class Aredan : public FocusMob {
 public:
  Aredan(std::int64_t x, std::int64_t y);
  void update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
              const NeighbourIndex* index = nullptr) override;
  WireList get_loot() override;
  std::string mode = "MELEE";

 protected:
  void write_fields(WireMap& m) const override;
};

}  // namespace tharvik
