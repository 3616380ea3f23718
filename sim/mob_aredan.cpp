/*
 * Runs a creature that chooses between a ranged and a melee stance on each living update with a
 * target. The target's distance and a random roll set mode, attack range and damage, and the
 * movement after them reads the range just set. Without a target it returns to melee range and
 * patrols.
 */
#include "sim/mob_aredan.h"

namespace tharvik {

Aredan::Aredan(std::int64_t x_, std::int64_t y_) : FocusMob(x_, y_) {
  name = "[General] Aredan Vermillion";
  type = "aredan";
  hp = max_hp = 9000;
  damage = 200;
  attack_range = 2.0;
  exp_reward = 5000;
  respawn_time = 300;
  level = 30;
  vision_radius = 15;
  move_interval = 1.0;
  max_roam_dist = 20;
  regen_rate = 100;
  regen_delay = 3.0;
  block_chance = 0.15;
  min_focus_time = 4.0;
  max_focus_time = 8.0;
  focus_drop_chance = 0.1;
  random_pick_chance = 0.3;
  patrol_stays = 3;
  on_hit_effect = OnHitEffect{"Ferida Aberta", 45, 5.0};
  home_x = x_;
  home_y = y_;
}

void Aredan::update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
                    const NeighbourIndex* index) {
  if (dead) return;
  double now = sim_now();
  Sight s{players, mobs, index};
  auto target = focus(s, now);
  bool due = now - last_move > move_interval;
  if (target) {
    double d = target->dist;
    // Drawn even when distance alone decides, so each step with a target takes this one number
    // from the shared generator.
    double roll = sim_rng().random();
    if (d > 2.0 || roll < 0.3) {
      mode = "RANGED";
      attack_range = 10.0;
      damage = 200;
    } else {
      mode = "MELEE";
      attack_range = 2.0;
      damage = 150;
    }
    if (due) {
      int dx = 0, dy = 0;
      // At distance 6 the stance is ranged with range 10, so it holds its ground; it closes in
      // only beyond 10, and never in melee.
      if (d > *attack_range) {
        dx = sign(target->x - static_cast<double>(x));
        dy = sign(target->y - static_cast<double>(y));
      }
      move_by(dx, dy, map_width, map_height, tile_lookup, s);
      last_move = now;
    }
  } else {
    mode = "MELEE";
    attack_range = 2.0;
    if (due) {
      patrol(map_width, map_height, tile_lookup, s);
      last_move = now;
    }
  }
}

WireList Aredan::get_loot() {
  if (is_shadow) return {};
  Rng& r = sim_rng();
  // One roll is tested against rising bounds: 0.85 passes 0.1 and 0.8 and lands in the third set,
  // while 0.9 or more drops nothing.
  double roll = r.random();
  if (roll < 0.1)
    return {WireValue::list({"Gold", r.randint(2000, 3000)}), WireValue("Potion de Vida Grande"),
            WireValue("Vermillion Blade"), WireValue("Bag"), WireValue("Runa Augmentum Damni")};
  if (roll < 0.8)
    return {WireValue("Potion de Vida Grande"), WireValue("Espada de lava"), WireValue("Cristal de Max HP LVL2"),
            WireValue("Cristal de Explosao")};
  if (roll < 0.9)
    return {WireValue::list({"Gold", r.randint(3000, 9000)}), WireValue("Escudo de Madeira"),
            WireValue("Espada de Madeira"), WireValue("Potion de Mana"), WireValue("Potion de Vida"),
            WireValue("Cristal de Agilidade")};
  return {};
}

void Aredan::write_fields(WireMap& m) const {
  FocusMob::write_fields(m);
  m.set("mode", mode);
}

}  // namespace tharvik
