/*
 * Runs a boss tied to its spawn point. Once move_interval has passed, update picks one step: the
 * walk home outranks the chase, and the chase outranks wandering. Healing runs before that wait,
 * on its own clock, and depends on last_damage_taken, which a derived kind such as Hydra stamps
 * when hit.
 */
#include "sim/mob_boss.h"

namespace tharvik {

LeashedBoss::LeashedBoss(std::int64_t x_, std::int64_t y_) : Mob(x_, y_), spawn_x(x_), spawn_y(y_) {
  home_x = x_;
  home_y = y_;
}

std::optional<Target> LeashedBoss::target_in(const Sight& s) {
  double r = static_cast<double>(vision_radius.value_or(0));
  double cx = static_cast<double>(x), cy = static_cast<double>(y);
  auto p = nearest_player(s, cx, cy, r, [](const PlayerRef&) { return true; });
  auto m = nearest_mob(s, cx, cy, r, [&](Mob& o) { return &o != this && o.is_shadow; });
  return nearer_of(std::move(p), std::move(m));
}

std::optional<Target> LeashedBoss::find_target(WireMap& players, MobMap& mobs, const NeighbourIndex* index) {
  return target_in(Sight{players, mobs, index});
}

void LeashedBoss::regenerate(double now) {
  // Two waits must pass: regen_delay since the last hit and 1.0 since the last heal, so frequent
  // calls cannot speed healing up. With max_hp 5000 and regen_rate 50, hp 4980 becomes 5000, not
  // 5030.
  if (now - last_damage_taken > regen_delay && now - last_regen_tick > 1.0) {
    hp = std::min(max_hp, hp + regen_rate);
    last_regen_tick = now;
  }
}

void LeashedBoss::update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players,
                         MobMap& mobs, const NeighbourIndex* index) {
  if (dead) return;
  double now = sim_now();
  regenerate(now);
  if (!(now - last_move > move_interval)) return;
  Sight s{players, mobs, index};
  auto target = target_in(s);
  int dx = 0, dy = 0;
  double fx = static_cast<double>(x), fy = static_cast<double>(y);
  // Checked before the target, so a boss beyond its leash turns back even with prey in sight.
  if (distance(fx, fy, static_cast<double>(spawn_x), static_cast<double>(spawn_y)) > max_roam_dist) {
    dx = sign(static_cast<double>(spawn_x) - fx);
    dy = sign(static_cast<double>(spawn_y) - fy);
  } else if (target) {
    // Within reach dx and dy stay 0, which keeps both position and facing.
    if (target->dist > attack_range.value_or(1.0)) {
      dx = sign(target->x - fx);
      dy = sign(target->y - fy);
    }
  } else {
    dir_step(draw_wander(2), dx, dy);
  }
  boss_face(*this, dx, dy);
  step_into(*this, dx, dy, map_width, map_height, tile_lookup, s);
  // Stamped even when the step was refused, so a stuck boss also waits a full interval.
  last_move = now;
}

void LeashedBoss::write_fields(WireMap& m) const {
  m.set("spawn_x", spawn_x);
  m.set("spawn_y", spawn_y);
  m.set("max_roam_dist", max_roam_dist);
  m.set("regen_rate", regen_rate);
  m.set("regen_delay", regen_delay);
  m.set("last_damage_taken", last_damage_taken);
  m.set("last_regen_tick", last_regen_tick);
  if (block_chance) m.set("block_chance", *block_chance);
  WireList drops;
  for (const auto& d : possible_drops) drops.emplace_back(d);
  m.set("possible_drops", WireValue(std::move(drops)));
}

}  // namespace tharvik
