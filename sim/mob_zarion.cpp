/*
 * Drives one boss creature: each update picks a target through focus, then either steps towards it
 * or patrols, both held back by the time since last_move. The pace is rewritten on every living
 * update, so base_move_interval, not move_interval, holds the close-range speed. Loot is one
 * guaranteed gold entry plus one of three tiers, and shadows yield nothing.
 */
#include "sim/mob_zarion.h"

namespace tharvik {

Zarion::Zarion(std::int64_t x_, std::int64_t y_) : FocusMob(x_, y_) {
  name = "[General] Zarion";
  type = "zarion";
  hp = max_hp = 65000;
  damage = 1450;
  attack_range = 1.6;
  exp_reward = 150000;
  respawn_time = 1200;
  level = 125;
  vision_radius = 20;
  move_interval = 0.45;
  max_roam_dist = 30;
  regen_rate = 350;
  regen_delay = 2.5;
  block_chance = 0.25;
  min_focus_time = 5.0;
  max_focus_time = 10.0;
  focus_drop_chance = 0.2;
  random_pick_chance = 0.0;
  patrol_stays = 2;
  on_hit_effect = OnHitEffect{"Ácido Concentrado", 180, 8.0};
  home_x = x_;
  home_y = y_;
}

void Zarion::update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
                    const NeighbourIndex* index) {
  if (dead) return;
  double now = sim_now();
  Sight s{players, mobs, index};
  auto target = focus(s, now);
  if (target) {
    double d = target->dist;
    // A dist of 3.5 gives 0.25 between steps, while exactly 3.0 keeps the base 0.45, so the chase
    // slows down near the target.
    move_interval = d > 3.0 ? 0.25 : base_move_interval;
    if (now - last_move > move_interval) {
      int dx = 0, dy = 0;
      if (d > attack_range.value_or(1.6)) {
        dx = sign(target->x - static_cast<double>(x));
        dy = sign(target->y - static_cast<double>(y));
      }
      move_by(dx, dy, map_width, map_height, tile_lookup, s);
      // The timer restarts even when the target is already in range and dx and dy are both 0.
      last_move = now;
    }
  } else {
    move_interval = 1.0;
    if (now - last_move > move_interval) {
      patrol(map_width, map_height, tile_lookup, s);
      last_move = now;
    }
  }
}

WireList Zarion::get_loot() {
  if (is_shadow) return {};
  Rng& r = sim_rng();
  WireList out;
  out.push_back(WireValue::list({"Gold", r.randint(15000, 30000)}));
  // One roll picks one tier: below 0.5 the first, from 0.5 to below 0.9 the second (40%),
  // otherwise the third (10%).
  double roll = r.random();
  if (roll < 0.5) {
    out.push_back(WireValue::list({"Gold", r.randint(3000, 9000)}));
    for (const char* n : {"Escudo de Madeira", "Espada de Madeira", "Potion de Mana", "Potion de Vida",
                          "Cristal de Agilidade"})
      out.emplace_back(n);
  } else if (roll < 0.9) {
    for (const char* n : {"Potion de Vida Grande", "Espada de lava", "Cristal de Max HP LVL2", "Cristal de Explosao"})
      out.emplace_back(n);
  } else {
    out.push_back(WireValue::list({"Gold", r.randint(2000, 3000)}));
    for (const char* n : {"Potion de Vida Grande", "Vermillion Blade", "Bag", "Runa Augmentum Damni"})
      out.emplace_back(n);
  }
  return out;
}

void Zarion::write_fields(WireMap& m) const {
  FocusMob::write_fields(m);
  m.set("base_move_interval", base_move_interval);
}

}  // namespace tharvik
