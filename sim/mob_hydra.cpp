/*
 * Sets the Hydra's stats on LeashedBoss, which supplies movement and healing, and adds blocking
 * and loot. take_damage also keeps the clock that LeashedBoss reads before regenerating.
 */
#include "sim/mob_hydra.h"

namespace tharvik {

Hydra::Hydra(std::int64_t x_, std::int64_t y_) : LeashedBoss(x_, y_) {
  name = "Hydra Antiga";
  type = "hydra";
  hp = max_hp = 5000;
  damage = 80;
  attack_range = 4.0;
  exp_reward = 2000;
  respawn_time = 180;
  level = 20;
  can_be_shadow = false;
  vision_radius = 15;
  move_interval = 2.0;
  max_roam_dist = 20;
  regen_rate = 50;
  regen_delay = 1.5;
  block_chance = 0.2;
  on_hit_effect = OnHitEffect{"Veneno de Hydra", 5, 5.0};
  possible_drops = {"Peitoral de Hydra", "Calca de Hydra", "Botas de Hydra R", "Botas de Hydra L",
                    "Elmo de Hydra",     "Braco de Hydra L", "Braco de Hydra R"};
}

std::int64_t Hydra::take_damage(std::int64_t amount, std::optional<std::string> attacker_id) {
  // Stamped before the block roll, so even a blocked hit, which returns -1 and costs no hp,
  // postpones healing by regen_delay.
  last_damage_taken = sim_now();
  if (sim_rng().random() < block_chance.value_or(0.0)) return -1;
  return apply_hit(amount, attacker_id);
}

WireList Hydra::get_loot() {
  if (is_shadow) return {};
  Rng& r = sim_rng();
  double roll = r.random();
  // One roll picks the band: 50 percent for a random name from possible_drops plus gold and two
  // fixed items, 20 percent for each of the next two bands, 10 percent for nothing.
  if (roll < 0.5) {
    WireList out;
    if (!possible_drops.empty()) out.emplace_back(r.choice(possible_drops));
    out.push_back(WireValue::list({"Gold", r.randint(1000, 2000)}));
    out.emplace_back("Potion de Vida Grande");
    out.emplace_back("Espada de lava");
    return out;
  }
  if (roll < 0.7) return {WireValue("Potion de Vida Grande"), WireValue("Escudo de Madeira"), WireValue("Espada de Madeira")};
  if (roll < 0.9)
    return {WireValue::list({"Gold", r.randint(1000, 3000)}), WireValue("Potion de Mana"), WireValue("Potion de Vida"),
            WireValue("Cristal de Agilidade")};
  return {};
}

}  // namespace tharvik
