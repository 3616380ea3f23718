/*
 * Sets up a boss on top of LeashedBoss, adding its stats, a poison on hit, a time stamp on damage
 * and its own loot table.
 */
#include "sim/mob_scorpion.h"

namespace tharvik {

Scorpion::Scorpion(std::int64_t x_, std::int64_t y_) : LeashedBoss(x_, y_) {
  name = "Rei Escorpiao";
  // The step matches this exact text to clear scorpion_alive on death, so the two must change
  // together.
  type = "scorpion";
  hp = max_hp = 7000;
  damage = 160;
  attack_range = 2.0;
  exp_reward = 3000;
  respawn_time = 300;
  level = 25;
  can_be_shadow = false;
  vision_radius = 12;
  move_interval = 1.5;
  max_roam_dist = 15;
  regen_rate = 80;
  regen_delay = 4.0;
  on_hit_effect = OnHitEffect{"Veneno Mortal", 15, 4.0};
  possible_drops = {"Adaga Scorpion R", "Adaga Scorpion L", "Gold", "Potion de Vida Grande"};
}

// The time is stamped before apply_hit and whatever the hit's outcome.
std::int64_t Scorpion::take_damage(std::int64_t amount, std::optional<std::string> attacker_id) {
  last_damage_taken = sim_now();
  return apply_hit(amount, attacker_id);
}

// One roll: 5% a single dagger of the two with 1000 to 2000 gold, 35% potion, food, crystal and
// sword, 60% the larger gold pile.
WireList Scorpion::get_loot() {
  if (is_shadow) return {};
  Rng& r = sim_rng();
  double roll = r.random();
  if (roll < 0.05) {
    static const std::vector<std::string> daggers = {"Adaga Scorpion R", "Adaga Scorpion L"};
    WireList out;
    out.push_back(WireValue::list({"Gold", r.randint(1000, 2000)}));
    out.emplace_back(r.choice(daggers));
    out.emplace_back("Potion de Vida Grande");
    out.emplace_back("Cristal de Explosao");
    return out;
  }
  if (roll < 0.4)
    return {WireValue("Potion de Vida Grande"), WireValue("Comida"), WireValue("Cristal de Max HP LVL1"),
            WireValue("Espada de Ferro")};
  return {WireValue::list({"Gold", r.randint(2000, 4000)}), WireValue("Comida"), WireValue("Espada de Madeira"),
          WireValue("Cristal de Agilidade")};
}

}  // namespace tharvik
