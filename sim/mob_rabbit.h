// Rabbit: wanders, never chases; bites what stands next to it (the step gives it reach 1.0).
#pragma once

#include "sim/mob.h"

namespace tharvik {

class Rabbit : public Mob {
 public:
  Rabbit(std::int64_t x, std::int64_t y);
  void update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
              const NeighbourIndex* index = nullptr) override;
  WireList get_loot() override;

 protected:
  WireShape wire_shape() const override {
    WireShape s;
    s.vision_radius = false;
    return s;
  }
};

}  // namespace tharvik
