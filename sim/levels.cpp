/*
 * Turns a player's experience into levels and works out the stats that follow from level,
 * attributes, class, buffs and carried items. check_level_up recalculates after each level gained,
 * and the recalculation may in turn raise spells. Everything is read from and written to one
 * record, where adding a key can move entries, so values are copied or looked up again around
 * writes. Stats start from the base attributes each time, so repeated calls do not pile up
 * bonuses.
 */
#include "sim/levels.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "protocol/records.h"
#include "sim/runtime.h"
#include "sim/system_functions.h"

namespace tharvik {

namespace {
// Stands in for a level with no entry in LEVELS_XP, both as the requirement to pass it and as the
// next_level_exp stored in the record.
constexpr std::int64_t MISSING_LEVEL_XP = 999999;
// Level-ups one call may grant. A stored record with absurd experience (or a level table with
// requirements of 0) would otherwise keep the game server's loop levelling for hours; what is
// left over is granted by the next call.
constexpr int MAX_LEVEL_UPS_PER_CALL = 1000;

void notify(WireValue& p, std::string text) { p["notifications"].as_list().emplace_back(std::move(text)); }

// p[to] = p[from] through a copy: inserting a missing `to` may grow the map and free the entry
// a reference to `from` would point to.
void copy_entry(WireValue& p, std::string_view to, std::string_view from) {
  WireValue v = static_cast<const WireValue&>(p)[from];
  p[to] = std::move(v);
}

bool is_one_of(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}
}  // namespace

void check_level_up(WireValue& p) {
  // Each pass spends one requirement: 250 exp against 100 leaves 150, which is then held against
  // the next level's requirement.
  for (int gained = 0; gained < MAX_LEVEL_UPS_PER_CALL; ++gained) {
    std::int64_t level = get_int(p, "level", 1);
    std::int64_t req = LEVELS_XP.get(level, MISSING_LEVEL_XP);
    std::int64_t exp = get_int(p, "exp", 0);
    if (exp < req) return;
    level += 1;
    p["exp"] = exp - req;
    p["level"] = level;
    p["stat_points"] = get_int(p, "stat_points", 0) + 5;
    notify(p, "LEVEL UP! (" + std::to_string(level) + ")");

    // Runs before recalculate_stats, so the new class decides at once whether there is mana. Just
    // the step to exactly 5 draws a class, and only for a "Humano".
    if (level == 5 && get_str(p, "class", "Humano") == "Humano") {
      const std::string& cls = sim_rng().choice(POSSIBLE_CLASSES);
      p["class"] = cls;
      notify(p, "#DESPERTOU");
      notify(p, "Classe: " + cls);
    }

    recalculate_stats(p);
    // Refilled after the recalculation, since both maxima depend on the new level.
    copy_entry(p, "hp", "max_hp");
    copy_entry(p, "mana", "max_mana");

    std::string cls = get_str(p, "class", "Humano");
    if (!static_cast<const WireValue&>(p)["learned_spells"].is_map()) p["learned_spells"] = WireValue(WireMap{});
    auto learn = [&](const char* spell) {
      // Looked up on each call: notify may add to p and move the map that a kept reference would
      // point to.
      WireMap& learned = p["learned_spells"].as_map();
      if (learned.contains(spell)) return;
      learned.set(spell, 1);
      notify(p, std::string("Nova Magia: ") + spell + "!");
    };
    bool caster = is_one_of(cls, {"Mago", "Necromante"});
    // Thresholds are minimums, so a character who passed one without the spell learns it at a
    // later level-up. Learning comes after recalculate_stats, so a new spell stays at level 1
    // until a later recalculation.
    if (level >= 6 && caster) learn("Cura Total");
    if (level >= 7 && cls == "Necromante") learn("Invocacao Das Sombras");
    if (level >= 7 && caster) learn("Defesa Perfeita");
    if (level >= 10 && caster) learn("Aceleracao");
    if (cls == "Mago" && level >= 15) learn("Raio de Luz");
    if (cls == "Mago" && level >= 30) learn("Cancao do Fogo");
  }
}

void recalculate_stats(WireValue& p) {
  const WireValue& c = p;
  std::int64_t level = get_int(c, "level", 1);
  double strength = get_num(c, "strength", 1), intelligence = get_num(c, "intelligence", 1);
  double agility = get_num(c, "agility", 1), vitality = get_num(c, "vitality", 1);
  std::string cls = get_str(c, "class", "Humano");
  double lvl = static_cast<double>(level);

  // Level 10 with vitality 8 gives 100 + 200 + 80 = 380 before buffs and equipment.
  double max_hp = 100 + 20 * lvl + 10 * vitality;
  double max_mana = 0;
  if (is_one_of(cls, {"Humano", "Guerreiro", "Arqueiro"})) {
    p["max_mana"] = 0;
    p["mana"] = 0;
    p["show_mana_bar"] = false;
  } else {
    // A class outside the three above has mana, unknown names included. Level 10 with intelligence
    // 20 gives 100 + 50 + 200 = 350.
    max_mana = 100 + 5 * lvl + 10 * intelligence;
    p["max_mana"] = max_mana;
    p["show_mana_bar"] = true;
  }
  p["hp_regen_rate"] = 0.5 + 0.1 * vitality + 0.1 * lvl;
  p["mana_regen_rate"] = max_mana == 0 ? 0.0 : 1.0 + 0.1 * intelligence + 0.05 * vitality + 0.2 * lvl;
  double attack_power = 5 + 2 * strength;
  double defense = 0.5 * lvl + 0.5 * agility + 0.25 * strength;
  double total_agility = agility;

  // Sums go to locals while the lists are walked, as writing to p inside the loop could move the
  // list. An agility buff raises total_agility but not defense, which was worked out from base
  // agility.
  for (const auto& e : c["active_effects"].as_list()) {
    if (!e.is_map() || get_str(e, "type") != "buff") continue;
    std::string stat = get_str(e, "stat");
    double v = get_num(e, "value", 0);
    if (stat == "defense") defense += v;
    else if (stat == "agility") total_agility += v;
    else if (stat == "attack_power") attack_power += v;
    else if (stat == "max_hp") max_hp += v;
  }

  p["next_level_exp"] = LEVELS_XP.get(level, MISSING_LEVEL_XP);
  double max_weight = 5 * strength;
  double weight = static_cast<double>(get_int(c, "gold", 0)) * GOLD_WEIGHT;
  double stamina = 0;
  int hydra_pieces = 0;
  for (const auto& e : c["equipment"].as_map()) {
    const WireValue& item = e.value;
    if (!item.is_map()) continue;
    weight += get_num(item, "weight", 0);
    stamina += get_num(item, "stamina_cost", 0);
    // A broken item still weighs and drains stamina, but gives no bonus and does not count as a
    // Hydra piece. Without a durability field an item counts as whole.
    if (get_num(item, "durability", 1) > 0) {
      max_hp += get_num(item, "hp_bonus", 0);
      attack_power += get_num(item, "atk_bonus", 0);
      defense += get_num(item, "def_bonus", 0);
      total_agility += get_num(item, "agi_bonus", 0);
      if (get_str(item, "name").find("Hydra") != std::string::npos) ++hydra_pieces;
    }
  }
  for (const auto& item : c["inventory"].as_list()) {
    if (!item.is_map()) continue;
    weight += get_num(item, "weight", 0);
    // Bags are opened one level deep: a bag inside a bag adds its own weight, not that of its
    // contents.
    if (get_str(item, "type") == "bag")
      for (const auto& inner : item["contents"].as_list()) weight += get_num(inner, "weight", 0);
  }
  double excess = std::max(0.0, weight - max_weight);
  // Strength 10 allows 50; carrying 80 gives a penalty of 0.3, hence a speed factor of 0.7 and a
  // cooldown factor of 1.3. Speed stops falling at 0.1, while the cooldown keeps growing.
  double penalty = excess / 100.0;
  if (hydra_pieces >= 7) max_hp += 100;

  p["attack_power"] = attack_power;
  p["defense"] = defense;
  p["total_agility"] = total_agility;
  p["max_weight"] = max_weight;
  p["current_weight"] = weight;
  p["total_stamina_drain"] = stamina;
  p["move_speed_factor"] = std::max(0.1, 1.0 - penalty);
  p["attack_cooldown_factor"] = 1.0 + penalty;
  // Whole numbers stay integers on the wire when they are whole (and within the integers'
  // range: a record's huge stats must not overflow the conversion).
  auto whole = [](double v) { return v > -9.2e18 && v < 9.2e18 && v == std::trunc(v); };
  if (whole(max_hp))
    p["max_hp"] = static_cast<std::int64_t>(max_hp);
  else
    p["max_hp"] = max_hp;
  // A fractional max_mana keeps the double already written above.
  if (whole(max_mana))
    p["max_mana"] = static_cast<std::int64_t>(max_mana);
  // This only lowers hp, for instance after equipment with an hp_bonus comes off; refilling is
  // left to check_level_up.
  if (get_num(c, "hp", 0) > get_num(c, "max_hp", 0)) copy_entry(p, "hp", "max_hp");
  check_spell_evolution(p);
}

void check_spell_evolution(WireValue& p) {
  const WireValue* learned = static_cast<const WireValue&>(p).find("learned_spells");
  if (!learned || !learned->is_map()) return;
  double intelligence = get_num(p, "intelligence", 0);
  // Gathered first, because storing and notifying change the maps being walked.
  std::vector<std::pair<std::string, std::int64_t>> raised;
  for (const auto& e : learned->as_map()) {
    const WireValue* spell = SPELLS_LIB.find(e.key);
    if (!spell) continue;
    const WireList& levels = (*spell)["levels"].as_list();
    std::int64_t n = e.value.as_int(0);
    if (n < 0 || n >= static_cast<std::int64_t>(levels.size())) continue;
    // Spell levels count from 1 but the list from 0, so entry n describes level n + 1: a spell at
    // level 2 is checked against the third entry. A spell rises at most one level per call, and
    // one already at its last level was skipped above.
    const WireValue& next = levels[static_cast<std::size_t>(n)];
    if (intelligence >= get_num(next, "req_int", 0)) raised.emplace_back(e.key, n + 1);
  }
  for (auto& [name, lvl] : raised) {
    p["learned_spells"].as_map().set(name, lvl);
    notify(p, name + " evoluiu para Nvl " + std::to_string(lvl) + "!");
  }
}

}  // namespace tharvik
