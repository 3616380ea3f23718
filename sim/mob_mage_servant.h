// Servos Magos: a caster that keeps its distance and throws an area fire spell.
#pragma once

#include <vector>

#include "sim/mob_focus.h"

namespace tharvik {

class MageServant : public FocusMob {
 public:
  MageServant(std::int64_t x, std::int64_t y);
  void update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
              const NeighbourIndex* index = nullptr) override;
  WireList get_loot() override;
  std::vector<WireValue>* visual_requests() override { return &visual_requests_; }
  // The area fire spell at the impact tile (tx, ty).
  void cast_song_of_fire(double tx, double ty, WireMap& players, MobMap& mobs, const TileLookup& tile_lookup,
                         const NeighbourIndex* index = nullptr);

  std::int64_t spell_base_damage = 170;
  std::int64_t intelligence = 50;
  std::int64_t spell_radius = 5;
  double spell_max_range = 15.0;
  double spell_cooldown = 4.0;
  double spell_dot_percent = 0.3;

 protected:
  bool valid_player(const PlayerRef& p, WireMap& players) const override;
  bool valid_mob(const Mob& m) const override;
  WireShape wire_shape() const override {
    WireShape s;
    s.attack_range = false;
    s.shadow_unique_id = false;
    s.home = false;
    s.roam_radius = false;
    return s;
  }
  void write_fields(WireMap& m) const override;

 private:
  // The owner's non-empty group, or nil.
  WireValue owner_group(WireMap& players) const;
  std::vector<WireValue> visual_requests_;
};

}  // namespace tharvik
