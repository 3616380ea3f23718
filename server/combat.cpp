// Attacks, spells and the experience of a kill.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"
#include "sim/runtime.h"

namespace tharvik::server::rules {

namespace {

// Starts from 1.5 and takes the longer of the two hands. A weapon at zero durability adds nothing,
// while one with no durability field counts as usable because the default is 1.
double weapon_reach(const WireValue& p) {
  double reach = 1.5;
  for (const char* slot : {"hand_r", "hand_l"}) {
    const WireValue& w = p["equipment"][slot];
    if (w.is_map() && get_int(w, "durability", 1) > 0) reach = std::max(reach, get_num(w, "range", 1.5));
  }
  return reach;
}

}  // namespace

// Pays out a dead creature once: xp_processed is set first, so a second call for the same mob
// returns without quest progress or XP. handle_attack and cast_spell both end here.
void award_kill(WorldState& world, Mob& mob, std::int64_t exp) {
  if (mob.xp_processed) return;
  mob.xp_processed = true;
  std::vector<WireValue*> sharers;
  // Leaves out the dead and those not within 30 on the mob's floor. The find stops a player
  // reached twice, as a fighter and through a group, from being paid twice and shrinking the other
  // shares.
  auto add_sharer = [&](const std::string& pid) {
    WireValue* pl = world.players.find(pid);
    if (pl && !get_bool(*pl, "dead") && same_floor_near(*pl, mob.x, mob.y, mob.floor(), 30) &&
        std::find(sharers.begin(), sharers.end(), pl) == sharers.end())
      sharers.push_back(pl);
  };
  // The fighters share, and so do their groups' members nearby.
  for (const auto& pid : mob.combat_participants) {
    add_sharer(pid);
    for (const auto& member : group_members(world, pid)) add_sharer(member);
  }
  // This comes before the XP test, so quest_kill runs even for a creature worth no XP.
  for (WireValue* pl : sharers) quest_kill(*pl, mob);
  if (exp <= 0 || sharers.empty()) return;
  for (WireValue* pl : sharers) {
    // The multiplier applies to that player's share alone, and the floor discards the remainder:
    // 100 XP among three gives 33 at 1.0 and 50 at 1.5.
    auto share = static_cast<std::int64_t>(std::floor(static_cast<double>(exp) * get_num(*pl, "xp_multiplier", 1.0) /
                                                     static_cast<double>(sharers.size())));
    if (share <= 0) continue;
    (*pl)["exp"] = get_int(*pl, "exp") + share;
    notify(*pl, signed_text('+', share, " XP"));
    sf::check_level_up(*pl);
  }
}

void handle_attack(Context& ctx) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead")) return;
  double now = now_s();
  // The factor can only lengthen the one-second wait: 1.5 gives 1.5 s, while 0.5 still gives 1 s.
  double cooldown = 1.0 * std::max(1.0, get_num(*p, "attack_cooldown_factor", 1.0));
  if (now - get_num(*p, "last_attack") < cooldown) return;
  std::int64_t x = get_int(*p, "x"), y = get_int(*p, "y"), z = get_int(*p, "z", 7);
  if (get_bool(sf::get_server_tile_data(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)), "safe_zone")) {
    notify(*p, "Zona segura: sem combate.");
    return;
  }
  double reach = weapon_reach(*p);
  // The creature in front of the player wins; otherwise the nearest in reach.
  static const std::unordered_map<std::string, std::pair<int, int>> FACING = {
      {"UP", {0, -1}}, {"DOWN", {0, 1}}, {"LEFT", {-1, 0}}, {"RIGHT", {1, 0}}, {"UP_LEFT", {-1, -1}},
      {"UP_RIGHT", {1, -1}}, {"DOWN_LEFT", {-1, 1}}, {"DOWN_RIGHT", {1, 1}}};
  auto face = FACING.count(get_str(*p, "direction")) ? FACING.at(get_str(*p, "direction")) : std::pair<int, int>{0, 1};
  Mob* best = nullptr;
  double best_d = 1e18;
  for (const auto& id : ctx.world.grid.query_nearby(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z))) {
    Mob* m = ctx.world.mobs.find(id);
    if (!m || m->dead || m->hp <= 0 || m->floor() != z) continue;
    if (m->is_shadow && m->owner_id && *m->owner_id == ctx.player_id) continue;
    double dx = static_cast<double>(m->x - x), dy = static_cast<double>(m->y - y);
    double d2 = dx * dx + dy * dy;
    // Both sides are squared, so no root is needed. Reach 1.5 gives 2.25: a diagonal neighbour at
    // 2 can be hit, a creature two tiles straight ahead at 4 cannot.
    if (d2 > reach * reach) continue;
    // A real squared distance is at least 0, so -1 beats them all.
    if (m->x == x + face.first && m->y == y + face.second) d2 = -1;
    // Equal distances go to the lower map_seq, which keeps the choice independent of the order in
    // which the grid returns ids.
    if (d2 < best_d || (d2 == best_d && best && m->map_seq < best->map_seq)) {
      best = m;
      best_d = d2;
    }
  }
  (*p)["last_attack"] = now;
  (*p)["state"] = "attack";
  (*p)["last_action_time"] = now;
  // last_attack is already set, so a swing at nothing costs the cooldown too.
  if (!best) return;
  double power = std::max(1.0, get_num(*p, "attack_power", 7));
  // Power 7 rolls between 5.95 and 8.05 and rounds to 6, 7 or 8; a hit is worth at least 1.
  auto dmg = static_cast<std::int64_t>(std::max(1.0, std::round(power * sim_rng().uniform(0.85, 1.15))));
  std::int64_t exp = best->take_damage(dmg, ctx.player_id);
  // A negative result means the blow was blocked, so it must leave here before the kill test
  // below.
  if (exp < 0) {
    notify(*p, best->name + " bloqueou!");
    return;
  }
  notify(*p, "Dano " + std::to_string(dmg) + " em " + best->name);
  if (best->hp <= 0) {
    best->dead = true;
    award_kill(ctx.world, *best, exp > 0 ? exp : best->exp_reward.value_or(0));
  }
}

// Effects follow the keys in the spell's record, so one cast may heal, buff and damage together.
// Cooldown and mana are both checked before either is changed: a cast refused for one of them
// costs nothing.
void cast_spell(Context& ctx, WireValue& p, const std::string& spell, const WireValue& target) {
  int level = static_cast<int>(get_int(p["learned_spells"], spell, 0));
  auto rec = sf::spell_level(spell, level);
  if (!rec) return;
  double now = now_s();
  double cooldown = get_num(*rec, "cooldown", 1.0);
  if (now - get_num(p["cooldowns"], spell, 0) < cooldown) return;
  double cost = get_num(*rec, "mana_cost");
  if (get_num(p, "mana") < cost) return notify(p, "Mana insuficiente.");
  p["mana"] = get_num(p, "mana") - cost;
  p["cooldowns"][spell] = now;
  p["state"] = "cast";
  p["last_action_time"] = now;
  std::int64_t px = get_int(p, "x"), py = get_int(p, "y"), pz = get_int(p, "z", 7);
  if (has_key(*rec, "percent")) {
    // percent is used as a fraction of max_hp: 0.25 of 200 heals 50, and the min below stops hp
    // from passing max_hp.
    double heal = get_num(p, "max_hp") * get_num(*rec, "percent");
    p["hp"] = std::min(get_num(p, "max_hp"), get_num(p, "hp") + heal);
    ctx.world.effects.push_back(WireValue::map({{"type", "sprite"}, {"asset", "heal"}, {"x", px}, {"y", py}, {"z", pz}, {"start_time", now}}));
  }
  if (has_key(*rec, "defense_bonus")) add_buff(p, "defense", get_num(*rec, "defense_bonus"), get_num(*rec, "duration", 10));
  if (has_key(*rec, "agility_bonus")) add_buff(p, "agility", get_num(*rec, "agility_bonus"), get_num(*rec, "duration", 10));
  if (has_key(*rec, "base_damage")) {
    // Without a target of two numbers, the blast is centred on the caster.
    std::int64_t tx = px, ty = py;
    if (target.is_list() && target.size() == 2 && target.as_list()[0].is_number() && target.as_list()[1].is_number()) {
      tx = target.as_list()[0].as_int();
      ty = target.as_list()[1].as_int();
    }
    if (std::abs(tx - px) > 8 || std::abs(ty - py) > 8) return;
    double dmg = get_num(*rec, "base_damage") + get_num(p, "intelligence", 1) * 2;
    ctx.world.effects.push_back(WireValue::map({{"type", "projectile"}, {"asset", "fireball"}, {"start_x", px}, {"start_y", py},
                                                {"end_x", tx}, {"end_y", ty}, {"start_time", now}, {"duration", 0.4},
                                                {"direction", get_str(p, "direction", "UP")}, {"z", pz}}));
    ctx.world.effects.push_back(WireValue::map({{"type", "sprite"}, {"asset", "explosion"}, {"x", tx}, {"y", ty}, {"z", pz},
                                                {"radius", 1}, {"start_time", now}}));
    for (const auto& id : ctx.world.grid.query_nearby(static_cast<double>(tx), static_cast<double>(ty), static_cast<double>(pz))) {
      Mob* m = ctx.world.mobs.find(id);
      // Only creatures on the caster's floor and in the 3 by 3 square around the target tile are
      // hit.
      if (!m || m->dead || m->floor() != pz || std::abs(m->x - tx) > 1 || std::abs(m->y - ty) > 1) continue;
      if (m->is_shadow && m->owner_id && *m->owner_id == ctx.player_id) continue;
      std::int64_t exp = m->take_damage(static_cast<std::int64_t>(dmg), ctx.player_id);
      if (m->hp <= 0) {
        m->dead = true;
        award_kill(ctx.world, *m, exp > 0 ? exp : m->exp_reward.value_or(0));
      }
    }
  }
}

}  // namespace tharvik::server::rules
