// The world step: creatures, deaths and returns to town, regeneration, damage over time, respawns.
#include <algorithm>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"
#include "world/utils.h"

namespace tharvik::server::rules {

// Creatures move first, then houses, shadows and training, and only then is each player's health
// judged, so damage dealt earlier in the step can kill within it.
void world_step(WorldState& world) {
  double now = now_s();
  std::vector<sf::RespawnRequest> requests;
  sf::mob_updater_step(world.mobs, world.players, world.loot, requests, world.effects, utils::MAP_WIDTH,
                       utils::MAP_HEIGHT, world.grid);
  // Only queued here; spawn_due creates the creature once its time has come.
  for (auto& r : requests) world.respawns.push_back(Respawn{r.time, r.type});
  check_houses(world, now);
  shadows_step(world);
  training_step(world);

  for (auto& e : world.players) {
    WireValue& p = e.value;
    // A copy taken before any change, so both timeouts below test the state the player entered the
    // step with.
    const std::string state = get_str(p, "state", "idle");
    if (state == "walk" && now > get_num(p, "last_move") + get_num(p, "move_dur", 0.5)) p["state"] = "idle";
    if ((state == "attack" || state == "cast") && now > get_num(p, "last_action_time") + 0.5) p["state"] = "idle";
    refresh_quests(p);  // collected items and owned shadows
    // A record without hp counts as alive. Death and return are branches of one test, so they
    // can't happen in the same step: a player who dies at 100.0 returns in the first step from
    // 105.0 on.
    if (!get_bool(p, "dead") && get_num(p, "hp", 1) <= 0) {
      p["dead"] = true;
      p["state"] = "dead";
      p["death_time"] = now;
      p["hp"] = 0;
      notify(p, "VOCÊ MORREU!");
    } else if (get_bool(p, "dead") && now - get_num(p, "death_time", now) >= 5.0) {
      // Back in town after a short wait, whole again.
      auto [cx, cy, cz] = sf::main_city();
      p["x"] = cx;
      p["y"] = cy;
      p["z"] = cz;
      p["dead"] = false;
      p["state"] = "idle";
      p["hp"] = get_num(p, "max_hp", 100);
      p["mana"] = get_num(p, "max_mana");
      p.as_map().erase("death_time");
      // The grid keeps its own positions, so it has to be told about the jump to town.
      world.grid.add_or_update(e.key, cx, cy, cz);
      notify(p, "Você renasceu na cidade.");
    }
  }
  // Comes after the player loop so that a death in this step ends the player's trade at once.
  check_trades(world);
  // Effects live for their flight time plus a moment, then go.
  auto& fx = world.effects;
  // Effects without a start time are stamped first, as their age is counted from it.
  for (auto& e : fx)
    if (!has_key(e, "start_time")) e["start_time"] = now;
  // An effect of duration 0.2 goes after 1.5 seconds, one of 3 after 3.5.
  fx.erase(std::remove_if(fx.begin(), fx.end(), [&](const WireValue& e) {
             return now - get_num(e, "start_time", now) > std::max(1.0, get_num(e, "duration", 0)) + 0.5;
           }), fx.end());
}

void regenerate(WorldState& world, double elapsed) {
  double now = now_s();
  // A long gap between calls counts as five seconds at most.
  double ticks = std::min(5.0, elapsed);
  for (auto& e : world.players) {
    WireValue& p = e.value;
    if (get_bool(p, "dead")) continue;
    // Buffs and damage over time.
    auto& effects = p["active_effects"].as_list();
    bool changed = false;
    // Backwards, so erasing an effect doesn't skip the one after it.
    for (std::size_t i = effects.size(); i-- > 0;) {
      WireValue& fx = effects[i];
      if (get_str(fx, "type") == "buff") {
        // A buff without an expiry gets a default in the future and stays.
        if (get_num(fx, "expires", now + 1) <= now) {
          effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(i));
          changed = true;
        }
      } else if (has_key(fx, "damage_per_tick")) {
        // At most one tick per call, however much time has passed. With ticks_left at 3, the third
        // tick brings it to 0 and removes the effect; without the field, the first one does.
        if (now - get_num(fx, "last_tick") >= 1.0) {
          if (!get_bool(p, "is_god")) p["hp"] = get_num(p, "hp") - get_num(fx, "damage_per_tick");
          fx["last_tick"] = now;
          fx["ticks_left"] = get_int(fx, "ticks_left", 1) - 1;
          if (get_int(fx, "ticks_left") <= 0) effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    // Has to precede the reading of the maxima below, which an expired buff may have raised.
    if (changed) sf::recalculate_stats(p);
    double max_hp = get_num(p, "max_hp", 100), max_mana = get_num(p, "max_mana");
    p["hp"] = std::min(max_hp, get_num(p, "hp") + get_num(p, "hp_regen_rate", 0.5) * ticks);
    if (max_mana > 0) p["mana"] = std::min(max_mana, get_num(p, "mana") + get_num(p, "mana_regen_rate", 1.0) * ticks);
    double max_stamina = std::max(1.0, get_num(p, "vitality", 1) * 50.0);
    double stamina = get_num(p, "stamina", 100);
    bool moving = now - get_num(p, "last_move") < 1.0;
    stamina += moving ? -get_num(p, "total_stamina_drain") * ticks : 2.0 * ticks;
    // Stamina already above the maximum is kept but can't grow: with vitality 1 the maximum is 50,
    // yet a resting player at 100 stays at 100.
    p["stamina"] = std::clamp(stamina, 0.0, std::max(max_stamina, get_num(p, "stamina", 100)));
    p["last_regen"] = now;
    // Harmful ground: lava, bonfires.
    WireValue tile = sf::get_server_tile_data(get_num(p, "x"), get_num(p, "y"), get_num(p, "z", 7));
    double dmg = get_num(tile, "damage");
    // Taken once per call and not scaled by the elapsed time. Reaching zero only lowers hp;
    // world_step declares the death.
    if (dmg > 0 && !get_bool(tile, "safe_zone") && !get_bool(p, "is_god")) {
      p["hp"] = get_num(p, "hp") - dmg;
      p["last_env_dmg"] = now;
      notify(p, signed_text('-', static_cast<int>(dmg), " (Terreno)"));
    }
  }
}

void spawn_due(WorldState& world, double now) {
  auto& q = world.respawns;
  for (std::size_t i = 0; i < q.size();) {
    if (q[i].time > now) {
      ++i;
      continue;
    }
    // Copied because the erase below removes the entry. The index then stays put, as the next
    // request has moved into it.
    std::string type = q[i].type;
    q.erase(q.begin() + static_cast<std::ptrdiff_t>(i));
    // When no creature comes back, the request is already gone and isn't tried again.
    if (auto mob = sf::respawn(type)) {
      world.grid.add_or_update(mob->id, mob->x, mob->y, mob->floor());
      world.mobs.insert(mob);
    }
  }
}

}  // namespace tharvik::server::rules
