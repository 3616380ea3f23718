/*
 * Drives the ordinary hunters from a HunterSpec: the constructor copies the starting stats, while
 * update and get_loot read the rest through spec_. Once move_interval has passed, update picks a
 * target, then settles one step and the wait before the next. Wild hunters chase players or wander
 * near home. Shadows prefer creatures, then players other than their owner, and otherwise trail
 * the owner.
 */
#include "sim/mob_hunter.h"

namespace tharvik {

// Only the address of spec is kept, so it must outlive the hunter.
Hunter::Hunter(std::int64_t x_, std::int64_t y_, const HunterSpec& spec) : Mob(x_, y_), spec_(&spec) {
  name = spec.name;
  type = spec.type;
  hp = max_hp = spec.hp;
  damage = spec.damage;
  attack_range = spec.attack_range;
  exp_reward = spec.exp_reward;
  respawn_time = spec.respawn_time;
  level = spec.level;
  on_hit_effect = spec.on_hit;
  can_be_shadow = true;
  home_x = x_;
  home_y = y_;
  roam_radius = spec.roam_radius;
  vision_radius = spec.vision_radius;
  move_interval = spec.first_move_interval;
}

std::optional<Target> Hunter::player_target(const Sight& s) {
  if (!vision_radius) return std::nullopt;
  double r = static_cast<double>(*vision_radius);
  return nearest_player(s, static_cast<double>(x), static_cast<double>(y), r, [&](const PlayerRef& p) {
    return !(is_shadow && owner_id && p.id == *owner_id);
  });
}

std::optional<Target> Hunter::mob_target(const Sight& s) {
  if (!vision_radius) return std::nullopt;
  double r = static_cast<double>(*vision_radius);
  // Two creatures without an owner compare equal and so ignore each other, as do two shadows of
  // one owner.
  return nearest_mob(s, static_cast<double>(x), static_cast<double>(y), r,
                     [&](Mob& m) { return &m != this && m.owner_id != owner_id; });
}

std::optional<Target> Hunter::find_player_target(WireMap& players, MobMap& mobs, const NeighbourIndex* index) {
  return player_target(Sight{players, mobs, index});
}

std::optional<Target> Hunter::find_mob_target(WireMap& players, MobMap& mobs, const NeighbourIndex* index) {
  return mob_target(Sight{players, mobs, index});
}

void Hunter::update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
                    const NeighbourIndex* index) {
  if (dead) return;
  double now = sim_now();
  if (!(now - last_move > move_interval)) return;
  Sight s{players, mobs, index};
  const HunterSpec& k = *spec_;

  std::optional<Target> target;
  if (is_shadow) {
    target = mob_target(s);
    if (!target) target = player_target(s);
  } else {
    target = player_target(s);
  }

  int dx = 0, dy = 0;
  bool chasing = false;
  if (target) {
    dx = sign(target->x - static_cast<double>(x));
    dy = sign(target->y - static_cast<double>(y));
    direction = hunter_facing(dx, dy);
    move_interval = k.chase_interval;
    chasing = true;
  } else if (is_shadow) {
    PlayerRef owner;
    if (!owner_id || !find_player(players, *owner_id, owner) || owner.dead) {
      last_move = now;  // an abandoned shadow stands still
      return;
    }
    if (distance(static_cast<double>(x), static_cast<double>(y), owner.x, owner.y) > k.follow_distance) {
      dx = sign(owner.x - static_cast<double>(x));
      dy = sign(owner.y - static_cast<double>(y));
      direction = hunter_facing(dx, dy);
      move_interval = k.follow_interval;
    } else {
      move_interval = k.idle_interval;
      // Near its owner a shadow steps about 3 times in 10. With zero stays the draw is a real
      // direction, so it can be stored as the facing.
      if (sim_rng().random() < 0.3) {
        std::string d = draw_wander(0);
        dir_step(d, dx, dy);
        direction = d;
      }
    }
  }

  // A wild hunter on its target's own tile also lands here, its step being 0, 0. It then wanders
  // with chasing still true, so the roam limit does not apply.
  if (!is_shadow && dx == 0 && dy == 0) {
    std::string d = draw_wander(k.wander_stays);
    if (d != "STAY") {
      dir_step(d, dx, dy);
      direction = d;
    }
    move_interval = k.wander_interval;
  }

  std::int64_t nx = x + dx, ny = y + dy;
  if (inside_map(nx, ny, map_width, map_height)) {
    // The limit is a square around home: with home_x 100 and roam_radius 25, x may run from 75 to
    // 125. A chase may leave it.
    if (!is_shadow && !chasing && roam_radius && home_x && home_y &&
        (std::abs(nx - *home_x) > *roam_radius || std::abs(ny - *home_y) > *roam_radius))
      return;  // refused: decide again at the next call without waiting
    step_into(*this, dx, dy, map_width, map_height, tile_lookup, s);
  }
  last_move = now;
}

WireList Hunter::get_loot() {
  if (is_shadow) return {};
  return roll_loot(*spec_->loot);
}

// One roll serves all tiers, so bounds must ascend as running totals: with 0.5, 0.8 and 0.95, a
// roll of 0.6 takes the second tier and 0.97 gives nothing.
WireList roll_loot(const std::vector<LootTier>& tiers) {
  double r = sim_rng().random();
  for (const auto& t : tiers) {
    if (r < t.bound) {
      WireList out;
      for (const char* n : t.names) out.emplace_back(n);
      return out;
    }
  }
  return {};
}

}  // namespace tharvik
