// The seven ordinary hunters (ant, bear, polar bear, naja, skeleton, wolf, ice wolf) share one
// behaviour; each kind is this class with its own constants and loot table.
#pragma once

#include <optional>
#include <string>

#include "sim/mob.h"
#include "sim/mob_common.h"

namespace tharvik {

// Draws r in [0, 1) and returns the names of the first tier whose bound r is below.
struct LootTier {
  double bound;  // > 1 for "otherwise"
  std::vector<const char*> names;
};
WireList roll_loot(const std::vector<LootTier>& tiers);

struct HunterSpec {
  const char* name;
  const char* type;
  std::int64_t hp, damage;
  double attack_range;
  std::int64_t exp_reward, respawn_time, level;
  std::optional<OnHitEffect> on_hit;
  std::int64_t roam_radius, vision_radius;
  double first_move_interval;
  double chase_interval, follow_distance, follow_interval, idle_interval, wander_interval;
  int wander_stays;
  const std::vector<LootTier>* loot;  // what a non-shadow drops
};

class Hunter : public Mob {
 public:
  Hunter(std::int64_t x, std::int64_t y, const HunterSpec& spec);
  void update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
              const NeighbourIndex* index = nullptr) override;
  // A roll on the kind's loot table; a shadow drops nothing.
  WireList get_loot() override;
  // Nearest living player within sight (a shadow skips its owner); ties to the earlier.
  std::optional<Target> find_player_target(WireMap& players, MobMap& mobs, const NeighbourIndex* index = nullptr);
  // Nearest living creature within sight other than itself with a different owner.
  std::optional<Target> find_mob_target(WireMap& players, MobMap& mobs, const NeighbourIndex* index = nullptr);

  const HunterSpec& spec() const { return *spec_; }

 private:
  std::optional<Target> player_target(const Sight& s);
  std::optional<Target> mob_target(const Sight& s);
  const HunterSpec* spec_;
};

}  // namespace tharvik
