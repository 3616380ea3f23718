// The leashed bosses (Hydra, Scorpion): regenerate when left alone, walk back when pulled too far
// from their spawn, close in on the nearest player or shadow only until it is within reach.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/mob.h"
#include "sim/mob_common.h"

namespace tharvik {

class LeashedBoss : public Mob {
 public:
  LeashedBoss(std::int64_t x, std::int64_t y);
  void update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
              const NeighbourIndex* index = nullptr) override;
  // Nearest living player within sight; a living shadow replaces it only when strictly nearer.
  std::optional<Target> find_target(WireMap& players, MobMap& mobs, const NeighbourIndex* index = nullptr);

  std::int64_t spawn_x = 0, spawn_y = 0;
  double max_roam_dist = 0;
  std::int64_t regen_rate = 0;
  double regen_delay = 0;
  double last_damage_taken = 0;
  double last_regen_tick = 0;
  std::optional<double> block_chance;
  std::vector<std::string> possible_drops;

 protected:
  std::optional<Target> target_in(const Sight& s);
  void regenerate(double now);
  WireShape wire_shape() const override {
    WireShape s;
    s.roam_radius = false;
    return s;
  }
  void write_fields(WireMap& m) const override;
};

}  // namespace tharvik
