#include "server/rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <unordered_map>
#include <unordered_set>


#include "protocol/records.h"
#include "protocol/server_protocol.h"
#include "server/backend.h"
#include "server/msgpack_raw.h"
#include "server/sim_glue.h"
#include "sim/runtime.h"
#include "world/map_generator.h"
#include "world/utils.h"

namespace tharvik::server::rules {

namespace sp = server_protocol;
namespace sf = glue;
namespace mg = map_generator;

namespace {

// Messages produced while handling one command or one step, taken by the server afterwards.
struct Pending {
  std::vector<WireValue> replies;
  std::vector<std::pair<std::string, WireValue>> outbox;
  std::vector<ChatLine> chats;
};
Pending& pending() {
  static Pending p;
  return p;
}

double now_s() { return sim_now(); }

const std::vector<std::string> EQUIP_SLOTS = {"head",  "chest", "legs",  "feet_l", "feet_r",
                                              "arm_l", "arm_r", "hand_l", "hand_r"};
const std::vector<std::string> OUTFIT_SLOTS = {"outfit_head", "outfit_left", "outfit_chest",
                                               "outfit_right", "outfit_legs", "outfit_feet"};

bool is_slot(const std::string& s) {
  return std::find(EQUIP_SLOTS.begin(), EQUIP_SLOTS.end(), s) != EQUIP_SLOTS.end() ||
         std::find(OUTFIT_SLOTS.begin(), OUTFIT_SLOTS.end(), s) != OUTFIT_SLOTS.end();
}

// "+12 XP", "-5 (Terreno)": built by appending, which spares gcc 12 a false overlap warning
// that `"+" + std::to_string(n)` raises.
std::string signed_text(char sign, std::int64_t n, const char* suffix) {
  std::string s(1, sign);
  s += std::to_string(n);
  s += suffix;
  return s;
}

void notify(WireValue& player, std::string text) { player["notifications"].as_list().push_back(WireValue(std::move(text))); }

// Whole-number argument of a command, or absent when it is not an integer in range.
std::optional<std::int64_t> int_arg(const WireValue& v, std::int64_t lo, std::int64_t hi) {
  if (!v.is_int()) return std::nullopt;
  std::int64_t i = v.as_int();
  if (i < lo || i > hi) return std::nullopt;
  return i;
}

std::int64_t qty_of(const WireValue& item) { return std::max<std::int64_t>(1, get_int(item, "quantity", 1)); }

bool same_floor_near(const WireValue& a, std::int64_t x, std::int64_t y, std::int64_t z, double reach) {
  if (get_int(a, "z", 7) != z) return false;
  double dx = static_cast<double>(get_int(a, "x") - x), dy = static_cast<double>(get_int(a, "y") - y);
  return dx * dx + dy * dy <= reach * reach;
}

std::string full_date_now() {
  std::time_t t = static_cast<std::time_t>(now_s());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d/%m %H:%M", &tm);
  return buf;
}

bool character_tile(std::int64_t x, std::int64_t y, std::int64_t z) {
  if (z != 7) return false;
  return sf::is_character_tile(x, y);
}

}  // namespace

// ---- world set-up

bool load_world(WorldState& world, const ServerConfig&) {
  mg::load_custom_map("custom_map.json");
  if (!backend::open_sync()) {
    std::printf("[SERVER] Banco de dados indisponível; o servidor não pode iniciar.\n");
    return false;
  }
  if (!sf::load_libraries()) return false;
  // Quest library and Ankil's places: our own file of the sample world.
  if (auto q = sf::json_file("quests.json")) {
    if ((*q)["quests"].is_map()) world.quests_lib = (*q)["quests"];
    if ((*q)["ankil_locations"].is_list()) world.ankil_locations = (*q)["ankil_locations"];
    if ((*q)["houses"].is_list()) backend::seed_houses((*q)["houses"]);
  }
  sf::set_ankil_locations(world.ankil_locations);
  sf::initialize_world(world.mobs, world.loot, utils::MAP_WIDTH, utils::MAP_HEIGHT);
  world.mobs.for_each([&](const std::string& id, Mob& m) { world.grid.add_or_update(id, m.x, m.y, m.floor()); });
  return true;
}

WireValue new_character(long long account_id, const std::string& name, const std::string& world_name,
                        const ServerConfig& config) {
  auto [cx, cy, cz] = sf::main_city();
  WireValue p = WireValue::map({
      {"user_id", account_id}, {"username", name}, {"skin", "player_m1"}, {"class", "Humano"},
      {"level", 1}, {"exp", 0}, {"stat_points", 0}, {"x", cx}, {"y", cy}, {"z", cz},
      {"direction", "DOWN"}, {"hp", 140}, {"max_hp", 140}, {"mana", 0}, {"max_mana", 0},
      {"strength", 1}, {"intelligence", 1}, {"agility", 1}, {"vitality", 1}, {"stamina", 100},
      {"gold", 100}, {"orbcoins", 0}, {"server_name", world_name}, {"server_ip", config.public_address},
      {"dead", false}, {"show_mana_bar", false}, {"is_banned", false}, {"gm_rank", 0},
  });
  p["inventory"] = WireValue(WireList{});
  p["equipment"] = WireValue(WireMap{});
  for (const char* start : {"Potion de Vida", "Potion de Vida", "Potion de Vida", "Comida", "Espada de Madeira"}) {
    if (auto item = sf::create_item_instance(start)) sf::add_item_to_inventory(p, std::move(*item));
  }
  return p;
}

void enter_world(WorldState& world, const std::string& player_id, WireValue record) {
  record["id"] = player_id;
  if (!record["notifications"].is_list()) record["notifications"] = WireValue(WireList{});
  if (!record["active_effects"].is_list()) record["active_effects"] = WireValue(WireList{});
  record["move_seq"] = 0;
  record["state"] = get_bool(record, "dead") ? "dead" : "idle";
  // A character saved dead comes back standing in town.
  if (get_bool(record, "dead") || get_num(record, "hp", 1) <= 0) {
    auto [cx, cy, cz] = sf::main_city();
    record["x"] = cx;
    record["y"] = cy;
    record["z"] = cz;
    record["dead"] = false;
    record["state"] = "idle";
  }
  sf::recalculate_stats(record);
  if (get_num(record, "hp") <= 0) record["hp"] = get_num(record, "max_hp", 100);
  world.grid.add_or_update(player_id, get_int(record, "x"), get_int(record, "y"), get_int(record, "z", 7));
  notify(record, "Bem-vindo a Tharvik, " + get_str(record, "username") + "!");
  world.players.set(player_id, std::move(record));
}

WireValue leave_world(WorldState& world, const std::string& player_id) {
  WireValue* p = world.players.find(player_id);
  if (!p) return {};
  WireValue record = *p;
  world.players.erase(player_id);
  world.grid.remove(player_id);
  record.as_map().erase("id");
  return record;
}

std::optional<std::string> group_of(const WorldState& world, const std::string& player_id) {
  const WireValue& g = world.players.get(player_id)["group_id"];
  if (g.is_text()) return g.as_text();
  if (g.is_int()) return std::to_string(g.as_int());
  return std::nullopt;
}

std::vector<WireValue> take_replies(WorldState&) { return std::exchange(pending().replies, {}); }
std::vector<std::pair<std::string, WireValue>> take_outbox(WorldState&) { return std::exchange(pending().outbox, {}); }
std::vector<ChatLine> take_chats(WorldState&) { return std::exchange(pending().chats, {}); }

// ---- movement

double step_delay(const WireValue& p) {
  double agility = get_num(p, "total_agility", get_num(p, "agility", 1));
  double speed = mg::get_tile_data_at(get_num(p, "x"), get_num(p, "y"), get_num(p, "z", 7)).speed;
  double factor = get_num(p, "move_speed_factor", 1.0);
  return utils::step_delay_seconds(agility, speed, get_num(p, "stamina", 100), factor > 0 ? factor : 1.0);
}

namespace {

WireValue move_reject(std::int64_t seq, const WireValue& p, const char* reason) {
  return WireValue::map({{"type", "MOVE_REJECT"}, {"seq", seq}, {"x", get_int(p, "x")}, {"y", get_int(p, "y")},
                         {"reason", reason}});
}

bool step_blocked(std::int64_t x, std::int64_t y, std::int64_t z) {
  if (x < 0 || y < 0 || x >= utils::MAP_WIDTH || y >= utils::MAP_HEIGHT) return true;
  WireValue tile = sf::get_server_tile_data(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
  return !get_bool(tile, "walkable", true) || get_bool(tile, "collision", false);
}

void handle_move(Context& ctx, const WireValue& cmd) {
  auto seq = int_arg(cmd["seq"], 1, INT64_MAX);
  auto dx = int_arg(cmd["dx"], -1, 1);
  auto dy = int_arg(cmd["dy"], -1, 1);
  if (!seq || !dx || !dy || (*dx == 0 && *dy == 0)) return;  // malformed: dropped unanswered
  WireValue& p = ctx.world.players.find(ctx.player_id) ? *ctx.world.players.find(ctx.player_id) : ctx.world.players[ctx.player_id];
  auto& out = pending().replies;
  if (get_bool(p, "dead")) return out.push_back(move_reject(*seq, p, "dead"));
  if (get_bool(p, "movement_locked")) return out.push_back(move_reject(*seq, p, "root"));
  double now = now_s();
  if (now < ctx.next_step_at - ctx.config.move_tolerance) return out.push_back(move_reject(*seq, p, "cooldown"));

  std::int64_t x = get_int(p, "x"), y = get_int(p, "y"), z = get_int(p, "z", 7);
  std::int64_t tx = x + *dx, ty = y + *dy;
  bool diagonal = *dx != 0 && *dy != 0;
  if (character_tile(tx, ty, z) || (diagonal && (character_tile(x + *dx, y, z) || character_tile(x, y + *dy, z))) ||
      step_blocked(tx, ty, z))
    return out.push_back(move_reject(*seq, p, "blocked"));

  double delay = step_delay(p) * (diagonal ? 1.41 : 1.0);
  ctx.next_step_at = std::max(now, ctx.next_step_at) + delay;
  static const char* DIRS[3][3] = {{"UP_LEFT", "UP", "UP_RIGHT"}, {"LEFT", "DOWN", "RIGHT"}, {"DOWN_LEFT", "DOWN", "DOWN_RIGHT"}};
  p["x"] = tx;
  p["y"] = ty;
  p["direction"] = DIRS[*dy + 1][*dx + 1];
  p["move_seq"] = *seq;
  p["last_move"] = now;
  p["move_dur"] = delay;
  p["state"] = "walk";
  p["training_active"] = false;
  if (auto dest = sf::stairs_destination(tx, ty, z)) {
    p["x"] = dest->x;
    p["y"] = dest->y;
    p["z"] = dest->z;
  }
  ctx.world.grid.add_or_update(ctx.player_id, get_int(p, "x"), get_int(p, "y"), get_int(p, "z", 7));
  out.push_back(WireValue::map({{"type", "MOVE_ACK"}, {"seq", *seq}}));
}

}  // namespace

// ---- items, combat, chat and the rest of the commands

namespace {

WireValue* player_of(Context& ctx) { return ctx.world.players.find(ctx.player_id); }

WireList& inventory_of(WireValue& p) { return p["inventory"].as_list(); }

WireValue* bag_by_uid(WireValue& p, const std::string& uid) {
  for (auto& it : inventory_of(p))
    if (get_str(it, "type") == "bag" && get_str(it, "unique_id") == uid && !uid.empty()) return &it;
  return nullptr;
}

// Splits `qty` off an inventory-like list entry; the entry goes away when all of it is taken.
WireValue take_from(WireList& list, std::size_t idx, std::int64_t qty) {
  WireValue item = list[idx];
  std::int64_t have = qty_of(item);
  if (qty >= have) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(idx));
    return item;
  }
  list[idx]["quantity"] = have - qty;
  item["quantity"] = qty;
  return item;
}

void drop_on_ground(WorldState& world, WireValue item, std::int64_t x, std::int64_t y, std::int64_t z) {
  world.loot.push_back(WireValue::map({{"x", x}, {"y", y}, {"z", z}, {"item", std::move(item)}, {"drop_time", now_s()}}));
}

double weapon_reach(const WireValue& p) {
  double reach = 1.5;
  for (const char* slot : {"hand_r", "hand_l"}) {
    const WireValue& w = p["equipment"][slot];
    if (w.is_map() && get_int(w, "durability", 1) > 0) reach = std::max(reach, get_num(w, "range", 1.5));
  }
  return reach;
}

void award_kill(WorldState& world, Mob& mob, std::int64_t exp) {
  if (exp <= 0 || mob.xp_processed) return;
  mob.xp_processed = true;
  std::vector<WireValue*> sharers;
  for (const auto& pid : mob.combat_participants) {
    WireValue* pl = world.players.find(pid);
    if (pl && !get_bool(*pl, "dead") && same_floor_near(*pl, mob.x, mob.y, mob.floor(), 30)) sharers.push_back(pl);
  }
  if (sharers.empty()) return;
  for (WireValue* pl : sharers) {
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
    if (d2 > reach * reach) continue;
    if (m->x == x + face.first && m->y == y + face.second) d2 = -1;
    if (d2 < best_d || (d2 == best_d && best && m->map_seq < best->map_seq)) {
      best = m;
      best_d = d2;
    }
  }
  (*p)["last_attack"] = now;
  (*p)["state"] = "attack";
  (*p)["last_action_time"] = now;
  if (!best) return;
  double power = std::max(1.0, get_num(*p, "attack_power", 7));
  auto dmg = static_cast<std::int64_t>(std::max(1.0, std::round(power * sim_rng().uniform(0.85, 1.15))));
  std::int64_t exp = best->take_damage(dmg, ctx.player_id);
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

void handle_pickup(Context& ctx) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead")) return;
  std::int64_t x = get_int(*p, "x"), y = get_int(*p, "y"), z = get_int(*p, "z", 7);
  auto& loot = ctx.world.loot;
  for (std::size_t i = loot.size(); i-- > 0;) {
    WireValue& e = loot[i];
    if (get_int(e, "x") != x || get_int(e, "y") != y || get_int(e, "z", 7) != z || has_key(e, "house_id")) continue;
    const WireValue& item = e["item"];
    if (item.is_text() && item.as_text() == "Gold") {
      std::int64_t amount = std::max<std::int64_t>(0, get_int(e, "amount"));
      (*p)["gold"] = get_int(*p, "gold") + amount;
      notify(*p, "+" + std::to_string(amount) + " Gold");
      loot.erase(loot.begin() + static_cast<std::ptrdiff_t>(i));
      sf::recalculate_stats(*p);
      return;
    }
    if (!item.is_map() || get_str(item, "name") == "Corpse") continue;
    WireValue copy = item;
    std::string name = get_str(copy, "name");
    if (sf::add_item_to_inventory(*p, copy)) {
      loot.erase(loot.begin() + static_cast<std::ptrdiff_t>(i));
      notify(*p, "Pegou " + name);
    } else {
      e["item"] = copy;  // what did not fit stays on the ground
      notify(*p, "Inventário cheio.");
    }
    sf::recalculate_stats(*p);
    return;
  }
}

void handle_drop(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_list() || arg.size() != 2) return;
  auto& inv = inventory_of(*p);
  auto idx = int_arg(arg.as_list()[0], 0, static_cast<std::int64_t>(inv.size()) - 1);
  if (!idx) return;
  auto qty = int_arg(arg.as_list()[1], 1, qty_of(inv[static_cast<std::size_t>(*idx)]));
  if (!qty) return;
  WireValue item = take_from(inv, static_cast<std::size_t>(*idx), *qty);
  drop_on_ground(ctx.world, std::move(item), get_int(*p, "x"), get_int(*p, "y"), get_int(*p, "z", 7));
  sf::recalculate_stats(*p);
}

void handle_drag_loot(Context& ctx, const WireValue& cmd) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead")) return;
  auto& loot = ctx.world.loot;
  auto idx = int_arg(cmd["idx"], 0, static_cast<std::int64_t>(loot.size()) - 1);
  auto tx = int_arg(cmd["tx"], 0, utils::MAP_WIDTH - 1), ty = int_arg(cmd["ty"], 0, utils::MAP_HEIGHT - 1);
  if (!idx || !tx || !ty) return;
  WireValue& e = loot[static_cast<std::size_t>(*idx)];
  std::int64_t ox = get_int(e, "x"), oy = get_int(e, "y"), z = get_int(e, "z", 7);
  if (get_int(cmd, "orig_x", ox) != ox || get_int(cmd, "orig_y", oy) != oy || has_key(e, "house_id")) return;
  if (!same_floor_near(*p, ox, oy, z, 1.5)) return;                      // the player must stand by it
  if (std::abs(*tx - ox) > 6 || std::abs(*ty - oy) > 6) return;           // and it moves at most 6 tiles
  if (step_blocked(*tx, *ty, z)) return;
  std::int64_t have = e["item"].is_map() ? qty_of(e["item"]) : 1;
  std::int64_t qty = std::clamp<std::int64_t>(get_int(cmd, "qty", have), 1, have);
  if (e["item"].is_map() && qty < have) {
    WireValue part = e["item"];
    part["quantity"] = qty;
    e["item"]["quantity"] = have - qty;
    drop_on_ground(ctx.world, std::move(part), *tx, *ty, z);
  } else {
    e["x"] = *tx;
    e["y"] = *ty;
  }
}

void handle_loot_corpse(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_list() || arg.size() != 2) return;
  auto& loot = ctx.world.loot;
  auto ci = int_arg(arg.as_list()[0], 0, static_cast<std::int64_t>(loot.size()) - 1);
  if (!ci) return;
  WireValue& e = loot[static_cast<std::size_t>(*ci)];
  if (!e["item"].is_map() || get_str(e["item"], "name") != "Corpse") return;
  if (!same_floor_near(*p, get_int(e, "x"), get_int(e, "y"), get_int(e, "z", 7), 1.5)) return;
  auto& contents = e["item"]["contents"].as_list();
  auto ii = int_arg(arg.as_list()[1], 0, static_cast<std::int64_t>(contents.size()) - 1);
  if (!ii) return;
  WireValue item = contents[static_cast<std::size_t>(*ii)];
  if (item.is_text() && item.as_text() == "Gold") return;
  if (sf::add_item_to_inventory(*p, item)) contents.erase(contents.begin() + *ii);
  else contents[static_cast<std::size_t>(*ii)] = item;
  sf::recalculate_stats(*p);
}

void add_buff(WireValue& p, const std::string& stat, double value, double duration) {
  auto& effects = p["active_effects"].as_list();
  effects.push_back(WireValue::map({{"type", "buff"}, {"stat", stat}, {"value", value}, {"expires", now_s() + duration}}));
  sf::recalculate_stats(p);
}

void handle_use_item(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead")) return;
  auto& inv = inventory_of(*p);
  auto idx = int_arg(arg, 0, static_cast<std::int64_t>(inv.size()) - 1);
  if (!idx) return;
  auto i = static_cast<std::size_t>(*idx);
  WireValue& item = inv[i];
  std::string type = get_str(item, "type"), name = get_str(item, "name");
  double now = now_s();
  auto consume = [&]() {
    (*p)["item_cooldowns"][name] = now;
    take_from(inv, i, 1);
  };
  if (now - get_num((*p)["item_cooldowns"], name, 0) < 0.5) return;
  if (type == "potion" || type == "food" || type == "consumable") {
    std::string effect = get_str(item, "effect_type", type == "food" ? "hp" : "");
    double value = get_num(item, "value", type == "food" ? 20 : 0);
    if (effect == "hp") (*p)["hp"] = std::min(get_num(*p, "max_hp", 100), get_num(*p, "hp") + value);
    else if (effect == "mana") (*p)["mana"] = std::min(get_num(*p, "max_mana"), get_num(*p, "mana") + value);
    else if (effect == "stamina") (*p)["stamina"] = std::min(get_num(*p, "vitality", 1) * 50.0, get_num(*p, "stamina") + value);
    else return;
    consume();
  } else if (type == "cristal") {
    std::string stat = get_str(item, "stat_affected");
    if (stat != "defense" && stat != "agility" && stat != "attack_power" && stat != "max_hp") return;
    double value = get_num(item, "value"), duration = get_num(item, "duration", 60);
    consume();
    add_buff(*p, stat, value, duration);
    notify(*p, name + " ativado!");
  } else if (type == "scroll") {
    std::string spell = get_str(item, "spell_reference");
    if (spell.empty() || !sf::spell_exists(spell)) return;
    if ((*p)["learned_spells"].contains(spell)) return notify(*p, "Você já conhece " + spell + ".");
    (*p)["learned_spells"][spell] = 1;
    consume();
    notify(*p, "Nova Magia: " + spell + "!");
  } else if (has_key(item, "slot") && is_slot(get_str(item, "slot"))) {
    std::string slot = get_str(item, "slot");
    WireValue worn = take_from(inv, i, 1);
    WireValue& eq = (*p)["equipment"];
    WireValue previous = eq[slot];
    eq[slot] = std::move(worn);
    if (previous.is_map() && !sf::add_item_to_inventory(*p, previous))
      drop_on_ground(ctx.world, previous, get_int(*p, "x"), get_int(*p, "y"), get_int(*p, "z", 7));
    sf::recalculate_stats(*p);
  }
}

void handle_unequip(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text() || !is_slot(arg.as_text())) return;
  WireValue& eq = (*p)["equipment"];
  WireValue item = eq[arg.as_text()];
  if (!item.is_map()) return;
  if (!sf::add_item_to_inventory(*p, item)) return notify(*p, "Inventário cheio.");
  eq.as_map().erase(arg.as_text());
  sf::recalculate_stats(*p);
}

void handle_move_to_bag(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_list() || arg.size() != 3 || !arg.as_list()[1].is_text()) return;
  auto& inv = inventory_of(*p);
  auto idx = int_arg(arg.as_list()[0], 0, static_cast<std::int64_t>(inv.size()) - 1);
  if (!idx) return;
  std::string uid = arg.as_list()[1].as_text();
  WireValue& item = inv[static_cast<std::size_t>(*idx)];
  if (get_str(item, "type") == "bag") return;  // no bags inside bags
  auto qty = int_arg(arg.as_list()[2], 1, qty_of(item));
  WireValue* bag = bag_by_uid(*p, uid);
  if (!qty || !bag) return;
  auto& contents = (*bag)["contents"].as_list();
  if (static_cast<std::int64_t>(contents.size()) >= get_int(*bag, "capacity", 10)) return notify(*p, "Mochila cheia.");
  WireValue moved = take_from(inv, static_cast<std::size_t>(*idx), *qty);
  // The bag pointer may have moved when the inventory shrank.
  bag = bag_by_uid(*p, uid);
  (*bag)["contents"].as_list().push_back(std::move(moved));
}

void handle_move_from_bag(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_list() || arg.size() != 3 || !arg.as_list()[1].is_text()) return;
  WireValue* bag = bag_by_uid(*p, arg.as_list()[1].as_text());
  if (!bag) return;
  auto& contents = (*bag)["contents"].as_list();
  auto idx = int_arg(arg.as_list()[0], 0, static_cast<std::int64_t>(contents.size()) - 1);
  if (!idx) return;
  auto qty = int_arg(arg.as_list()[2], 1, qty_of(contents[static_cast<std::size_t>(*idx)]));
  if (!qty) return;
  WireValue item = take_from(contents, static_cast<std::size_t>(*idx), *qty);
  if (!sf::add_item_to_inventory(*p, item)) {
    WireValue* again = bag_by_uid(*p, arg.as_list()[1].as_text());
    if (again) (*again)["contents"].as_list().push_back(item);
    notify(*p, "Inventário cheio.");
  }
}

void handle_set_hotbar(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_list() || arg.size() != 2 || !arg.as_list()[0].is_text()) return;
  const std::string& slot = arg.as_list()[0].as_text();
  if (slot.size() != 1 || slot[0] < '0' || slot[0] > '9') return;
  const WireValue& what = arg.as_list()[1];
  if (what.is_nil()) (*p)["hotbar"].as_map().erase(slot);
  else if (what.is_text() && what.as_text().size() <= 80) (*p)["hotbar"][slot] = what.as_text();
}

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
    double heal = get_num(p, "max_hp") * get_num(*rec, "percent");
    p["hp"] = std::min(get_num(p, "max_hp"), get_num(p, "hp") + heal);
    ctx.world.effects.push_back(WireValue::map({{"type", "sprite"}, {"asset", "heal"}, {"x", px}, {"y", py}, {"z", pz}, {"start_time", now}}));
  }
  if (has_key(*rec, "defense_bonus")) add_buff(p, "defense", get_num(*rec, "defense_bonus"), get_num(*rec, "duration", 10));
  if (has_key(*rec, "agility_bonus")) add_buff(p, "agility", get_num(*rec, "agility_bonus"), get_num(*rec, "duration", 10));
  if (has_key(*rec, "base_damage")) {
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

void handle_use_hotkey(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_list() || arg.size() != 2 || !arg.as_list()[0].is_text()) return;
  std::string what = get_str((*p)["hotbar"], arg.as_list()[0].as_text());
  if (what.empty()) return;
  if ((*p)["learned_spells"].contains(what)) return cast_spell(ctx, *p, what, arg.as_list()[1]);
  auto& inv = inventory_of(*p);
  for (std::size_t i = 0; i < inv.size(); ++i)
    if (get_str(inv[i], "name") == what) return handle_use_item(ctx, WireValue(static_cast<std::int64_t>(i)));
}

void handle_distribute(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_map()) return;
  std::int64_t total = 0;
  for (const char* k : {"strength", "intelligence", "agility", "vitality"}) {
    const WireValue& v = arg[k];
    if (v.is_nil()) continue;
    auto n = int_arg(v, 0, 100000);
    if (!n) return;
    total += *n;
  }
  if (total <= 0 || total > get_int(*p, "stat_points")) return;
  for (const char* k : {"strength", "intelligence", "agility", "vitality"})
    if (arg[k].is_int()) (*p)[k] = get_int(*p, k, 1) + arg[k].as_int();
  (*p)["stat_points"] = get_int(*p, "stat_points") - total;
  sf::recalculate_stats(*p);
}

void handle_change_class(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text()) return;
  const std::string& cls = arg.as_text();
  if (!sf::is_class(cls) || cls == get_str(*p, "class")) return;
  auto& inv = inventory_of(*p);
  for (std::size_t i = 0; i < inv.size(); ++i) {
    if (get_str(inv[i], "name") != "Runa Alter Class") continue;
    take_from(inv, i, 1);
    (*p)["class"] = cls;
    notify(*p, "Classe: " + cls);
    sf::recalculate_stats(*p);
    return;
  }
  notify(*p, "Você precisa de uma Runa Alter Class.");
}

void handle_chat(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_list() || arg.size() != 2 || !arg.as_list()[0].is_text()) return;
  std::string text = arg.as_list()[0].as_text();
  std::string channel = arg.as_list()[1].is_text() ? arg.as_list()[1].as_text() : "global";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::size_t start = text.find_first_not_of(" \n\r\t");
  if (start == std::string::npos) return;
  text = text.substr(start);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (text.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
    text.resize(cut);
  }
  if (channel != "global" && channel != "group") return;
  auto gid = group_of(ctx.world, ctx.player_id);
  if (channel == "group" && !gid) return notify(*p, "Você não está em um grupo.");
  double now = now_s();
  (*p)["chat_msg"] = text;
  (*p)["chat_timer"] = now;
  WireValue line = WireValue::map({{"username", get_str(*p, "username")}, {"text", text}, {"channel", channel},
                                   {"full_date", full_date_now()}});
  if (channel == "group") line["group_id"] = *gid;
  pending().chats.push_back(ChatLine{get_str(*p, "username"), text, channel, channel == "group" ? gid : std::nullopt, line});
}

WireValue* player_by_name(WorldState& world, const std::string& name, std::string* id_out = nullptr) {
  for (auto& e : world.players) {
    if (get_str(e.value, "username") == name) {
      if (id_out) *id_out = e.key;
      return &e.value;
    }
  }
  return nullptr;
}

void handle_gm(Context& ctx, const WireValue& cmd) {
  WireValue* p = player_of(ctx);
  if (!p) return;
  std::int64_t rank = get_int(*p, "gm_rank");
  std::string action = get_str(cmd, "action");
  static const std::unordered_map<std::string, int> NEEDS = {
      {"GET_PLAYER_LIST", 1}, {"SPECTATE", 1}, {"STOP_SPECTATE", 1}, {"TELEPORT_TO", 1}, {"TOGGLE_INVISIBLE", 1},
      {"PULL_PLAYER", 2},     {"KICK_PLAYER", 2}, {"SPAWN_MOB", 2},  {"GIVE_ITEM", 2},  {"SET_CLASS", 2},
      {"TOGGLE_GOD", 2},      {"CLEAR_AREA", 2},  {"TRIGGER_AUTOSAVE", 2}, {"BAN_PLAYER", 3}, {"RELOAD_PLAYER", 3}};
  auto need = NEEDS.find(action);
  if (need == NEEDS.end() || rank < need->second) return;  // not allowed: nothing happens
  auto& replies = pending().replies;
  std::string target = get_str(cmd, "target");
  std::string target_id;
  if (action == "GET_PLAYER_LIST") {
    WireList list;
    for (auto& e : ctx.world.players)
      list.push_back(WireValue::map({{"username", get_str(e.value, "username")}, {"level", get_int(e.value, "level", 1)},
                                     {"id", e.key}}));
    replies.push_back(WireValue::map({{"type", "GM_DATA"}, {"subtype", "PLAYER_LIST"}, {"data", WireValue(std::move(list))}}));
  } else if (action == "SPECTATE") {
    if (WireValue* t = player_by_name(ctx.world, target, &target_id)) {
      (*p)["spectating"] = target_id;
      replies.push_back(WireValue::map({{"type", "SPECTATE_START"}, {"target_id", target_id}, {"target_name", get_str(*t, "username")}}));
    }
  } else if (action == "STOP_SPECTATE") {
    p->as_map().erase("spectating");
    replies.push_back(WireValue::map({{"type", "SPECTATE_END"}}));
  } else if (action == "TELEPORT_TO" || action == "PULL_PLAYER") {
    WireValue* t = player_by_name(ctx.world, target, &target_id);
    if (!t) return;
    WireValue& from = action == "TELEPORT_TO" ? *t : *p;
    WireValue& mover = action == "TELEPORT_TO" ? *p : *t;
    const std::string& mover_id = action == "TELEPORT_TO" ? ctx.player_id : target_id;
    for (const char* k : {"x", "y", "z"}) mover[k] = get_int(from, k, 7);
    ctx.world.grid.add_or_update(mover_id, get_int(mover, "x"), get_int(mover, "y"), get_int(mover, "z", 7));
  } else if (action == "KICK_PLAYER" || action == "BAN_PLAYER") {
    WireValue* t = player_by_name(ctx.world, target, &target_id);
    if (!t) return;
    if (action == "BAN_PLAYER") {
      (*t)["is_banned"] = true;
      (*t)["ban_reason"] = get_str(cmd, "reason", "Banido por um GM.");
    }
    pending().outbox.emplace_back(target_id, WireValue::map({{"type", "KICK"}, {"reason", action == "BAN_PLAYER" ? "Banido." : "Expulso por um GM."}}));
  } else if (action == "SPAWN_MOB") {
    if (auto mob = sf::spawn_by_type(get_str(cmd, "mob_name"), get_int(*p, "x") + 1, get_int(*p, "y"), get_int(*p, "z", 7))) {
      ctx.world.grid.add_or_update(mob->id, mob->x, mob->y, mob->floor());
      ctx.world.mobs.insert(mob);
    }
  } else if (action == "GIVE_ITEM") {
    auto qty = int_arg(cmd["qty"], 1, 1000);
    if (!qty) return;
    auto item = sf::create_item_instance(get_str(cmd, "item_name"));
    if (!item) return notify(*p, "Item não existe.");
    (*item)["quantity"] = *qty;
    if (!sf::add_item_to_inventory(*p, *item)) notify(*p, "Inventário cheio.");
    sf::recalculate_stats(*p);
  } else if (action == "SET_CLASS") {
    std::string cls = get_str(cmd, "target_class");
    if (sf::is_class(cls) || cls == "Humano") {
      (*p)["class"] = cls;
      sf::recalculate_stats(*p);
    }
  } else if (action == "TOGGLE_GOD") {
    (*p)["is_god"] = !get_bool(*p, "is_god");
  } else if (action == "TOGGLE_INVISIBLE") {
    (*p)["is_invisible"] = !get_bool(*p, "is_invisible");
  } else if (action == "CLEAR_AREA") {
    auto& loot = ctx.world.loot;
    loot.erase(std::remove_if(loot.begin(), loot.end(), [&](const WireValue& e) {
                 return !has_key(e, "house_id") && same_floor_near(*p, get_int(e, "x"), get_int(e, "y"), get_int(e, "z", 7), 10);
               }), loot.end());
  }
}

}  // namespace

void handle_command(Context& ctx, const WireValue& command) {
  if (!player_of(ctx)) return;
  if (command.is_text()) {
    const std::string& t = command.as_text();
    if (t.rfind("PING_", 0) == 0) {
      char* end = nullptr;
      double ts = std::strtod(t.c_str() + 5, &end);
      if (end && *end == '\0' && end != t.c_str() + 5 && std::isfinite(ts))
        pending().replies.push_back(WireValue::map({{"type", "PONG"}, {"ts", ts}}));
    } else if (t == "ATTACK") {
      handle_attack(ctx);
    } else if (t == "PICKUP") {
      handle_pickup(ctx);
    }
    return;
  }
  if (command.is_map()) {
    const std::string& cmd = get_field(command, "cmd").as_text();
    if (cmd == "MOVE") handle_move(ctx, command);
    else if (cmd == "DRAG_LOOT") handle_drag_loot(ctx, command);
    else if (cmd == "GM_ACTION") handle_gm(ctx, command);
    return;
  }
  if (!command.is_list() || command.size() != 2 || !command.as_list()[0].is_text()) return;
  const std::string& name = command.as_list()[0].as_text();
  const WireValue& arg = command.as_list()[1];
  WireValue* p = player_of(ctx);
  if (name == "SEND_CHAT") handle_chat(ctx, arg);
  else if (name == "USE_ITEM") handle_use_item(ctx, arg);
  else if (name == "UNEQUIP") handle_unequip(ctx, arg);
  else if (name == "DROP_ITEM") handle_drop(ctx, arg);
  else if (name == "MOVE_TO_BAG") handle_move_to_bag(ctx, arg);
  else if (name == "MOVE_FROM_BAG") handle_move_from_bag(ctx, arg);
  else if (name == "LOOT_CORPSE") handle_loot_corpse(ctx, arg);
  else if (name == "SET_HOTBAR") handle_set_hotbar(ctx, arg);
  else if (name == "USE_HOTKEY") handle_use_hotkey(ctx, arg);
  else if (name == "DISTRIBUTE_POINTS") handle_distribute(ctx, arg);
  else if (name == "CHANGE_CLASS") handle_change_class(ctx, arg);
  else if (name == "TOGGLE_MANA") (*p)["show_mana_bar"] = !get_bool(*p, "show_mana_bar");
  // Trade, groups, quests, houses, merchants, shadows and training are answered by nothing yet.
}

// ---- the world step

void world_step(WorldState& world) {
  double now = now_s();
  std::vector<sf::RespawnRequest> requests;
  sf::mob_updater_step(world.mobs, world.players, world.loot, requests, world.effects, utils::MAP_WIDTH,
                       utils::MAP_HEIGHT, world.grid);
  for (auto& r : requests) world.respawns.push_back(Respawn{r.time, r.type});

  for (auto& e : world.players) {
    WireValue& p = e.value;
    const std::string state = get_str(p, "state", "idle");
    if (state == "walk" && now > get_num(p, "last_move") + get_num(p, "move_dur", 0.5)) p["state"] = "idle";
    if ((state == "attack" || state == "cast") && now > get_num(p, "last_action_time") + 0.5) p["state"] = "idle";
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
      world.grid.add_or_update(e.key, cx, cy, cz);
      notify(p, "Você renasceu na cidade.");
    }
  }
  // Effects live for their flight time plus a moment, then go.
  auto& fx = world.effects;
  for (auto& e : fx)
    if (!has_key(e, "start_time")) e["start_time"] = now;
  fx.erase(std::remove_if(fx.begin(), fx.end(), [&](const WireValue& e) {
             return now - get_num(e, "start_time", now) > std::max(1.0, get_num(e, "duration", 0)) + 0.5;
           }), fx.end());
}

void regenerate(WorldState& world, double elapsed) {
  double now = now_s();
  double ticks = std::min(5.0, elapsed);
  for (auto& e : world.players) {
    WireValue& p = e.value;
    if (get_bool(p, "dead")) continue;
    // Buffs and damage over time.
    auto& effects = p["active_effects"].as_list();
    bool changed = false;
    for (std::size_t i = effects.size(); i-- > 0;) {
      WireValue& fx = effects[i];
      if (get_str(fx, "type") == "buff") {
        if (get_num(fx, "expires", now + 1) <= now) {
          effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(i));
          changed = true;
        }
      } else if (has_key(fx, "damage_per_tick")) {
        if (now - get_num(fx, "last_tick") >= 1.0) {
          if (!get_bool(p, "is_god")) p["hp"] = get_num(p, "hp") - get_num(fx, "damage_per_tick");
          fx["last_tick"] = now;
          fx["ticks_left"] = get_int(fx, "ticks_left", 1) - 1;
          if (get_int(fx, "ticks_left") <= 0) effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    if (changed) sf::recalculate_stats(p);
    double max_hp = get_num(p, "max_hp", 100), max_mana = get_num(p, "max_mana");
    p["hp"] = std::min(max_hp, get_num(p, "hp") + get_num(p, "hp_regen_rate", 0.5) * ticks);
    if (max_mana > 0) p["mana"] = std::min(max_mana, get_num(p, "mana") + get_num(p, "mana_regen_rate", 1.0) * ticks);
    double max_stamina = std::max(1.0, get_num(p, "vitality", 1) * 50.0);
    double stamina = get_num(p, "stamina", 100);
    bool moving = now - get_num(p, "last_move") < 1.0;
    stamina += moving ? -get_num(p, "total_stamina_drain") * ticks : 2.0 * ticks;
    p["stamina"] = std::clamp(stamina, 0.0, std::max(max_stamina, get_num(p, "stamina", 100)));
    p["last_regen"] = now;
    // Harmful ground: lava, bonfires.
    WireValue tile = sf::get_server_tile_data(get_num(p, "x"), get_num(p, "y"), get_num(p, "z", 7));
    double dmg = get_num(tile, "damage");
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
    std::string type = q[i].type;
    q.erase(q.begin() + static_cast<std::ptrdiff_t>(i));
    if (auto mob = sf::respawn(type)) {
      world.grid.add_or_update(mob->id, mob->x, mob->y, mob->floor());
      world.mobs.insert(mob);
    }
  }
}

// ---- state messages

namespace {

// Fields a player record carries only to its own client.
const std::unordered_set<std::string> PRIVATE_FIELDS = {
    "inventory", "hotbar", "quests", "learned_spells", "cooldowns", "item_cooldowns", "notifications",
    "ankil_offers", "pending_title_swap", "capture_target", "shadows", "user_id", "proficiencies",
    "orbcoins", "gold", "is_banned", "ban_reason", "ban_expires_at", "training_wand", "stat_points",
    "active_effects", "exp", "vip_expires_at", "xp_multiplier", "server_ip", "spectating", "death_time"};

std::uint64_t cell_key(std::int64_t cx, std::int64_t cy, std::int64_t z) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx) & 0xFFFFFF) << 40) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cy) & 0xFFFFFF) << 16) |
         static_cast<std::uint64_t>(z & 0xFFFF);
}
constexpr std::int64_t CELL = 32;

bool floor_visible(std::int64_t viewer_z, std::int64_t z) {
  // Above ground one sees the floors down to the ground; below it, only one's own level.
  if (viewer_z <= 7) return z <= 7 && std::abs(z - viewer_z) <= 2;
  return z == viewer_z;
}

}  // namespace

struct SnapshotCache::Impl {
  WorldState& world;
  const ServerConfig& config;
  // Everything a round's state messages share is read and encoded at most once per round:
  // positions up front, bytes on first use.
  struct PlayerSlot {
    const std::string* id;
    const WireValue* record;
    std::int64_t x, y, z;
    bool invisible;
    std::string bytes;  // the public part of the record
  };
  std::vector<PlayerSlot> players;  // in the world's order
  struct MobSlot {
    Mob* mob;
    std::string bytes;
  };
  std::vector<MobSlot> mobs;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> mob_cells;
  std::vector<std::string> loot_bytes;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> loot_cells;
  struct EffectSlot {
    std::int64_t x, y, z;
    std::string bytes;
  };
  std::vector<EffectSlot> effects;
  // Scratch lists reused from one player's message to the next.
  std::vector<std::uint32_t> seen, mob_ids, loot_ids, fx_ids;

  Impl(WorldState& w, const ServerConfig& c) : world(w), config(c) {
    players.reserve(world.players.size());
    for (const auto& e : world.players) {
      const WireValue& p = e.value;
      players.push_back({&e.key, &p, get_int(p, "x"), get_int(p, "y"), get_int(p, "z", 7), get_bool(p, "is_invisible"), {}});
    }
    mobs.reserve(world.mobs.size());
    world.mobs.for_each([&](const std::string&, Mob& m) {
      if (m.dead) return;
      auto i = static_cast<std::uint32_t>(mobs.size());
      mobs.push_back({&m, {}});
      mob_cells[cell_key(floor_div(m.x), floor_div(m.y), m.floor())].push_back(i);
    });
    loot_bytes.resize(world.loot.size());
    for (std::uint32_t i = 0; i < world.loot.size(); ++i) {
      const WireValue& e = world.loot[i];
      loot_cells[cell_key(floor_div(get_int(e, "x")), floor_div(get_int(e, "y")), get_int(e, "z", 7))].push_back(i);
    }
    effects.reserve(world.effects.size());
    for (const auto& e : world.effects) {
      std::int64_t ex = has_key(e, "x") ? get_int(e, "x") : static_cast<std::int64_t>(get_num(e, "start_x"));
      std::int64_t ey = has_key(e, "y") ? get_int(e, "y") : static_cast<std::int64_t>(get_num(e, "start_y"));
      effects.push_back({ex, ey, get_int(e, "z", 7), {}});
    }
  }
  static std::int64_t floor_div(std::int64_t v) { return v >= 0 ? v / CELL : -((-v + CELL - 1) / CELL); }

  const std::string& mob_bytes(std::uint32_t i) {
    auto& s = mobs[i];
    if (s.bytes.empty()) s.bytes = sp::serialize_data(s.mob->to_wire()).value_or(std::string("\xc0", 1));
    return s.bytes;
  }
  const std::string& loot_entry(std::uint32_t i) {
    if (loot_bytes[i].empty()) loot_bytes[i] = sp::serialize_data(world.loot[i]).value_or(std::string("\xc0", 1));
    return loot_bytes[i];
  }
  const std::string& effect_bytes(std::uint32_t i) {
    auto& s = effects[i];
    if (s.bytes.empty()) s.bytes = sp::serialize_data(world.effects[i]).value_or(std::string("\xc0", 1));
    return s.bytes;
  }
  const std::string& public_player(PlayerSlot& slot) {
    if (!slot.bytes.empty()) return slot.bytes;
    const WireValue& rec = *slot.record;
    WireMap pub;
    pub.reserve(rec.size());
    for (const auto& e : rec.as_map())
      if (!PRIVATE_FIELDS.count(e.key)) pub.set(e.key, e.value);
    return slot.bytes = sp::serialize_data(WireValue(std::move(pub))).value_or(std::string("\xc0", 1));
  }

  template <class F>
  void cells_around(std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>& cells, std::int64_t x,
                    std::int64_t y, std::int64_t z, F&& f) {
    if (cells.empty()) return;
    std::int64_t rx = config.view_radius_x, ry = config.view_radius_y;
    for (std::int64_t fz = std::max<std::int64_t>(0, z - 2); fz <= z + 2; ++fz) {
      if (!floor_visible(z, fz)) continue;
      for (std::int64_t cx = floor_div(x - rx); cx <= floor_div(x + rx); ++cx)
        for (std::int64_t cy = floor_div(y - ry); cy <= floor_div(y + ry); ++cy) {
          auto it = cells.find(cell_key(cx, cy, fz));
          if (it == cells.end()) continue;
          for (auto i : it->second) f(i);
        }
    }
  }
};

SnapshotCache::SnapshotCache(WorldState& world, const ServerConfig& config) : impl_(new Impl(world, config)) {}
SnapshotCache::~SnapshotCache() { delete impl_; }

std::string SnapshotCache::frame_for(const std::string& player_id, const WireList& new_chats, bool initial) {
  Impl& c = *impl_;
  WorldState& world = c.world;
  const WireValue& me = world.players.get(player_id);
  // A game master who spectates sees the world around the watched player.
  const WireValue* centre = &me;
  if (me["spectating"].is_text())
    if (const WireValue* t = world.players.find(me["spectating"].as_text())) centre = t;
  std::int64_t x = get_int(*centre, "x"), y = get_int(*centre, "y"), z = get_int(*centre, "z", 7);
  std::int64_t rx = c.config.view_radius_x, ry = c.config.view_radius_y;
  bool viewer_gm = get_int(me, "gm_rank") > 0;
  auto in_view = [&](std::int64_t ox, std::int64_t oy, std::int64_t oz) {
    return std::abs(ox - x) <= rx && std::abs(oy - y) <= ry && floor_visible(z, oz);
  };

  // First what goes in and how long it is, so that the message is written in one buffer.
  std::string mine = sp::serialize_data(me).value_or(std::string("\xc0", 1));
  std::size_t size = 64 + player_id.size() + mine.size();
  c.seen.clear();
  for (std::uint32_t i = 0; i < c.players.size(); ++i) {
    auto& slot = c.players[i];
    if (slot.record == &me) continue;
    if (slot.invisible && !viewer_gm) continue;
    if (!in_view(slot.x, slot.y, slot.z)) continue;
    c.seen.push_back(i);
    size += 6 + slot.id->size() + c.public_player(slot).size();
  }
  c.mob_ids.clear();
  c.cells_around(c.mob_cells, x, y, z, [&](std::uint32_t i) {
    Mob* m = c.mobs[i].mob;
    if (std::abs(m->x - x) <= rx && std::abs(m->y - y) <= ry) {
      c.mob_ids.push_back(i);
      size += 6 + m->id.size() + c.mob_bytes(i).size();
    }
  });
  c.loot_ids.clear();
  c.cells_around(c.loot_cells, x, y, z, [&](std::uint32_t i) {
    const WireValue& e = world.loot[i];
    if (std::abs(get_int(e, "x") - x) <= rx && std::abs(get_int(e, "y") - y) <= ry) {
      c.loot_ids.push_back(i);
      size += c.loot_entry(i).size();
    }
  });
  std::sort(c.loot_ids.begin(), c.loot_ids.end());  // the client's indices follow the world list's order
  c.fx_ids.clear();
  for (std::uint32_t i = 0; i < c.effects.size(); ++i) {
    const auto& e = c.effects[i];
    if (!in_view(e.x, e.y, e.z)) continue;
    c.fx_ids.push_back(i);
    size += c.effect_bytes(i).size();
  }
  std::string chats = sp::serialize_data(WireValue(new_chats)).value_or(std::string("\x90", 1));
  size += chats.size();
  if (initial) size += 1024 + sf::items_lib_bytes().size();

  std::string out;
  out.reserve(size);
  out.append(sp::HEADER_SIZE, '\0');  // the frame length, filled in at the end
  std::size_t keys = 7 + (initial ? 3 : 0);
  auto group = group_of(world, player_id);
  if (group) ++keys;
  put_map_header(out, keys);

  put_str(out, "players");
  put_map_header(out, c.seen.size() + 1);
  put_str(out, player_id);
  out += mine;
  for (auto i : c.seen) {
    put_str(out, *c.players[i].id);
    out += c.players[i].bytes;
  }

  put_str(out, "mobs");
  put_map_header(out, c.mob_ids.size());
  for (auto i : c.mob_ids) {
    put_str(out, c.mobs[i].mob->id);
    out += c.mobs[i].bytes;
  }

  put_str(out, "loot");
  put_array_header(out, c.loot_ids.size());
  for (auto i : c.loot_ids) out += c.loot_bytes[i];

  put_str(out, "effects");
  put_array_header(out, c.fx_ids.size());
  for (auto i : c.fx_ids) out += c.effects[i].bytes;

  put_str(out, "doors");
  put_array_header(out, 0);
  put_str(out, "group_data");
  put_array_header(out, 0);
  put_str(out, "new_chats");
  out += chats;
  if (group) {
    put_str(out, "my_group_id");
    put_str(out, *group);
  }
  if (initial) {
    put_str(out, "ankil_locations");
    out += sp::serialize_data(world.ankil_locations).value_or(std::string("\x90", 1));
    put_str(out, "quests_lib");
    out += sp::serialize_data(world.quests_lib).value_or(std::string("\x80", 1));
    put_str(out, "items_lib");
    out += sf::items_lib_bytes();
  }
  set_frame_length(out);
  return out;
}

void after_snapshots(WorldState& world) {
  for (auto& e : world.players) {
    WireValue* n = e.value.find("notifications") ? &e.value["notifications"] : nullptr;
    if (n && n->size() > 0) *n = WireValue(WireList{});
  }
}

}  // namespace tharvik::server::rules
