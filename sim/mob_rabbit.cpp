/*
 * Moves a rabbit one step at a time, once move_interval has passed since last_move. A shadow heads
 * for a living owner more than 4 tiles away; otherwise the rabbit wanders at random. Each turn
 * also sets the wait before the next one.
 */
#include "sim/mob_rabbit.h"

#include "sim/mob_common.h"
#include "sim/mob_hunter.h"

namespace tharvik {

Rabbit::Rabbit(std::int64_t x_, std::int64_t y_) : Mob(x_, y_) {
  name = "Rabbit";
  type = "rabbit";
  hp = max_hp = 25;
  damage = 5;
  attack_range = 0.0;
  exp_reward = 12;
  respawn_time = 60;
  level = 1;
  roam_radius = 10;
  home_x = x_;
  home_y = y_;
  move_interval = 1.5;
  can_be_shadow = true;
}

void Rabbit::update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
                    const NeighbourIndex* index) {
  if (dead) return;
  double now = sim_now();
  if (!(now - last_move > move_interval)) return;
  Sight s{players, mobs, index};
  int dx = 0, dy = 0;
  PlayerRef owner;
  if (is_shadow && owner_id && find_player(players, *owner_id, owner) && !owner.dead &&
      distance(static_cast<double>(x), static_cast<double>(y), owner.x, owner.y) > 4.0) {
    dx = sign(owner.x - static_cast<double>(x));
    dy = sign(owner.y - static_cast<double>(y));
    direction = hunter_facing(dx, dy);
    move_interval = 0.8;
  } else {
    std::string d = draw_wander(2);
    if (d != "STAY") {
      dir_step(d, dx, dy);
      direction = d;
    }
    // A fresh wait each turn keeps rabbits from moving in unison.
    move_interval = sim_rng().uniform(1.5, 3.0);
  }
  std::int64_t nx = x + dx, ny = y + dy;
  if (inside_map(nx, ny, map_width, map_height)) {
    // The roaming area is a square: with home_x 100 and radius 10, x = 110 is allowed and 111
    // refused. Returning here leaves last_move alone, so a refused rabbit draws again on the next
    // update.
    if (!is_shadow && roam_radius && home_x && home_y &&
        (std::abs(nx - *home_x) > *roam_radius || std::abs(ny - *home_y) > *roam_radius))
      return;
    step_into(*this, dx, dy, map_width, map_height, tile_lookup, s);
  }
  last_move = now;
}

WireList Rabbit::get_loot() {
  if (is_shadow) return {};
  static const std::vector<LootTier> tiers = {
      {0.5, {"Gold", "Escudo de Madeira", "Espada de Madeira"}},
      {0.8, {"Potion de Mana", "Potion de Vida"}},
      {0.9, {"Gold"}}};
  return roll_loot(tiers);
}

}  // namespace tharvik
