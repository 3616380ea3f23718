// Creatures that keep a chosen target for a focus time (the generals Aredan and Zarion, and the
// Mage Servant): shared targeting, regeneration, blocking, patrol and the one-step move.
#pragma once

#include <optional>
#include <string>

#include "sim/mob.h"
#include "sim/mob_common.h"

namespace tharvik {

class FocusMob : public Mob {
 public:
  FocusMob(std::int64_t x, std::int64_t y);

  std::int64_t take_damage(std::int64_t amount, std::optional<std::string> attacker_id = std::nullopt) override;
  // Chooses a target among the valid ones (random with the kind's chance, else the nearest).
  std::optional<Target> pick_smart_target(WireMap& players, MobMap& mobs, const NeighbourIndex* index = nullptr);
  std::optional<Target> find_target(WireMap& players, MobMap& mobs, const NeighbourIndex* index = nullptr) {
    return pick_smart_target(players, mobs, index);
  }
  // Faces and takes one step when the destination is inside, passable and free.
  void apply_movement(int dx, int dy, int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players,
                      MobMap& mobs, const NeighbourIndex* index = nullptr);
  void patrol_behavior(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
                       const NeighbourIndex* index = nullptr);

  std::int64_t spawn_x = 0, spawn_y = 0;
  double max_roam_dist = 0;
  std::int64_t regen_rate = 0;
  double regen_delay = 0;
  double last_regen_tick = 0;
  double last_damage_taken = 0;
  double block_chance = 0;
  std::optional<std::string> target_id;
  std::uint32_t target_slot = UINT32_MAX;  // where the index last filed the target player
  double focus_end_time = 0;
  double min_focus_time = 0, max_focus_time = 0;
  double focus_drop_chance = 0;
  double random_pick_chance = 0;
  int patrol_stays = 2;

 protected:
  virtual bool valid_player(const PlayerRef& p, WireMap& players) const;
  virtual bool valid_mob(const Mob& m) const;
  // Whether only shadows can be valid creature targets (a wild caster, the generals).
  virtual bool shadow_targets_only() const { return true; }
  std::optional<Target> pick_in(const Sight& s);
  // Runs the shared focus step; returns the focused target, if any.
  std::optional<Target> focus(const Sight& s, double now);
  void move_by(int dx, int dy, int w, int h, const TileLookup& tile, const Sight& s);
  void patrol(int w, int h, const TileLookup& tile, const Sight& s);
  WireShape wire_shape() const override {
    WireShape s;
    s.roam_radius = false;
    return s;
  }
  void write_fields(WireMap& m) const override;
};

}  // namespace tharvik
