/*
 * Sets up the world, moves characters in and out of it, and routes each player command to its
 * handler. load_world has to succeed first, as it fills the libraries, mobs and grid the rest
 * relies on. enter_world then puts a saved or new record among the live players, where handlers
 * change it in place, and leave_world takes it out again for the caller. Handlers do not send
 * anything themselves: they queue replies, messages, chat lines and joint saves in the shared
 * pending() store, which the take_ functions empty.
 */
#include "server/rules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "protocol/records.h"
#include "server/backend.h"
#include "server/rules_support.h"
#include "world/utils.h"

namespace tharvik::server::rules {

// ---- world set-up

bool load_world(WorldState& world, const ServerConfig&) {
  mg::load_custom_map("custom_map.json");
  // Opened before anything else that can need it: the house seeding below already goes through the
  // backend. Failure here or in the libraries stops the start.
  if (!backend::open_sync()) {
    std::printf("[SERVER] Banco de dados indisponível; o servidor não pode iniciar.\n");
    return false;
  }
  // Quests, by contrast, are optional: without quests.json, or with a section of the wrong type,
  // the world still loads and keeps its current values.
  if (!sf::load_libraries()) return false;
  // Quest library and Ankil's places: our own file of the sample world.
  if (auto q = sf::json_file("quests.json")) {
    if ((*q)["quests"].is_map()) world.quests_lib = (*q)["quests"];
    if ((*q)["ankil_locations"].is_list()) world.ankil_locations = (*q)["ankil_locations"];
    if ((*q)["houses"].is_list()) backend::seed_houses((*q)["houses"]);
  }
  sf::set_ankil_locations(world.ankil_locations);
  sf::initialize_world(world.mobs, world.loot, utils::MAP_WIDTH, utils::MAP_HEIGHT);
  // The grid knows only what is registered with it, so each mob just created is entered here under
  // its id.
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
  // Potions are listed three times because each pass creates one item. A name that yields no item
  // is skipped, and the character simply starts without it.
  for (const char* start : {"Potion de Vida", "Potion de Vida", "Potion de Vida", "Comida", "Espada de Madeira"}) {
    if (auto item = sf::create_item_instance(start)) sf::add_item_to_inventory(p, std::move(*item));
  }
  return p;
}

// Works on its own copy of the record and hands it to world.players last, so the live table never
// holds a half-prepared character.
void enter_world(WorldState& world, const std::string& player_id, WireValue record) {
  record["id"] = player_id;
  record.as_map().erase("group_id");  // groups end with the session that formed them
  if (!record["notifications"].is_list()) record["notifications"] = WireValue(WireList{});
  if (!record["active_effects"].is_list()) record["active_effects"] = WireValue(WireList{});
  // Steps are numbered from 1, so 0 means that no step of this session has been taken yet.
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
  // Comes before the hp check, which fills up from max_hp: a character saved with 0 hp then gets
  // the recalculated maximum.
  sf::recalculate_stats(record);
  if (get_num(record, "hp") <= 0) record["hp"] = get_num(record, "max_hp", 100);
  world.grid.add_or_update(player_id, get_int(record, "x"), get_int(record, "y"), get_int(record, "z", 7));
  notify(record, "Bem-vindo a Tharvik, " + get_str(record, "username") + "!");
  world.players.set(player_id, std::move(record));
}

// Returns the record as it should outlive the session, or an empty value if the player is not in
// the world.
WireValue leave_world(WorldState& world, const std::string& player_id) {
  if (!world.players.find(player_id)) return {};
  // Group and trades are closed while the player is still in the table, and the record is copied
  // only afterwards, so whatever they change in it is kept.
  group_player_gone(world, player_id);
  end_trades_of(world, player_id);
  WireValue record = *world.players.find(player_id);
  world.players.erase(player_id);
  world.grid.remove(player_id);
  // The live entry is gone by now, so shadows and training make their last changes on the copy
  // that is returned.
  shadows_leave(world, player_id, record);
  training_leave(record);
  record.as_map().erase("id");
  return record;
}

// The id may be stored as text or as an integer; both come out as text, so 7 and "7" name the same
// group. A player without one gives nullopt.
std::optional<std::string> group_of(const WorldState& world, const std::string& player_id) {
  const WireValue& g = world.players.get(player_id)["group_id"];
  if (g.is_text()) return g.as_text();
  if (g.is_int()) return std::to_string(g.as_int());
  return std::nullopt;
}

// Each of these four hands over its queue and leaves an empty one behind, so nothing is delivered
// twice.
std::vector<WireValue> take_replies(WorldState&) { return std::exchange(pending().replies, {}); }
std::vector<std::pair<std::string, WireValue>> take_outbox(WorldState&) { return std::exchange(pending().outbox, {}); }
std::vector<ChatLine> take_chats(WorldState&) { return std::exchange(pending().chats, {}); }
std::vector<std::vector<WireValue>> take_joint_saves(WorldState&) { return std::exchange(pending().joint_saves, {}); }

// ---- the command table: every command a player may send, by form and name. Each handler
// lives in its feature's file and validates its arguments against the live record itself.

namespace {

using Handler = void (*)(Context&, const WireValue&);

// The number starts after the five characters of "PING_" and must fill the rest of the text.
// "PING_12.5" is answered with 12.5, while "PING_", "PING_12x" and "PING_inf" get no answer.
void handle_ping(Context&, const std::string& t) {
  char* end = nullptr;
  double ts = std::strtod(t.c_str() + 5, &end);
  if (end && *end == '\0' && end != t.c_str() + 5 && std::isfinite(ts))
    pending().replies.push_back(WireValue::map({{"type", "PONG"}, {"ts", ts}}));
}

// Bare texts.
const std::unordered_map<std::string, void (*)(Context&)> TEXT_COMMANDS = {
    {"ATTACK", handle_attack},
    {"PICKUP", handle_pickup},
};

// Maps with "cmd".
const std::unordered_map<std::string, Handler> MAP_COMMANDS = {
    {"MOVE", handle_move},
    {"DRAG_LOOT", handle_drag_loot},
    {"GM_ACTION", handle_gm},
};

// Pairs (name, argument).
const std::unordered_map<std::string, Handler> PAIR_COMMANDS = {
    {"SEND_CHAT", handle_chat},
    {"USE_ITEM", handle_use_item},
    {"UNEQUIP", handle_unequip},
    {"DROP_ITEM", handle_drop},
    {"MOVE_TO_BAG", handle_move_to_bag},
    {"MOVE_FROM_BAG", handle_move_from_bag},
    {"LOOT_CORPSE", handle_loot_corpse},
    {"SET_HOTBAR", handle_set_hotbar},
    {"USE_HOTKEY", handle_use_hotkey},
    {"DISTRIBUTE_POINTS", handle_distribute},
    {"CHANGE_CLASS", handle_change_class},
    {"TOGGLE_MANA", handle_toggle_mana},

    // Shops and the blacksmith (shops.cpp).
    {"BUY_ITEM", handle_buy},
    {"SELL_ITEM", handle_sell},
    {"REPAIR_ITEM", handle_repair},

    // Trade (trade.cpp).
    {"TRADE_INVITE", handle_trade_invite},
    {"TRADE_ACCEPT", handle_trade_accept},
    {"TRADE_ADD_ITEM", handle_trade_add},
    {"TRADE_REMOVE_ITEM", handle_trade_remove},
    {"TRADE_SET_GOLD", handle_trade_set_gold},
    {"TRADE_TOGGLE_LOCK", handle_trade_toggle_lock},
    {"TRADE_CONFIRM", handle_trade_confirm},
    {"TRADE_CANCEL", handle_trade_cancel},

    // Groups (groups.cpp).
    {"INVITE_PLAYER", handle_invite_player},
    {"ANSWER_INVITE", handle_answer_invite},
    {"LEAVE_GROUP", handle_leave_group},
    {"KICK_PLAYER", handle_kick_player},

    // Quests and NPC dialogues (quests.cpp).
    {"INTERACT_NPC", handle_interact_npc},
    {"ACCEPT_QUEST", handle_accept_quest},
    {"ABANDON_QUEST", handle_abandon_quest},
    {"TITLE_SWAP_RESPONSE", handle_title_swap_response},

    // Houses (houses.cpp).
    {"BUY_HOUSE", handle_buy_house},
    {"HOUSE_TRANSACTION", handle_house_transaction},
    {"GET_MY_HOUSES", handle_get_my_houses},

    // Shadows (shadows.cpp).
    {"TRY_CAPTURE", handle_try_capture},
    {"DISMISS_CAPTURE", handle_dismiss_capture},
    {"SUMMON_SHADOW", handle_summon_shadow},
    {"RECALL_SHADOW", handle_recall_shadow},
    {"RELEASE_SHADOW", handle_release_shadow},

    // Training (training.cpp).
    {"TRAINING_ACTION", handle_training_action},
};

}  // namespace

// The form of the command picks the table: text, map with "cmd", or a pair of name and argument. A
// name is found only in the table of its own form, and anything unknown or malformed is dropped
// without a reply.
void handle_command(Context& ctx, const WireValue& command) {
  // Handlers work on the live record, so commands from a player not in the world stop here.
  if (!player_of(ctx)) return;
  if (command.is_text()) {
    const std::string& t = command.as_text();
    if (t.rfind("PING_", 0) == 0) return handle_ping(ctx, t);
    if (auto it = TEXT_COMMANDS.find(t); it != TEXT_COMMANDS.end()) it->second(ctx);
    return;
  }
  if (command.is_map()) {
    const WireValue& cmd = get_field(command, "cmd");
    if (!cmd.is_text()) return;
    // Map handlers receive the whole map and pick out their own fields; pair handlers below get
    // only the second element.
    if (auto it = MAP_COMMANDS.find(cmd.as_text()); it != MAP_COMMANDS.end()) it->second(ctx, command);
    return;
  }
  if (!command.is_list() || command.size() != 2 || !command.as_list()[0].is_text()) return;
  if (auto it = PAIR_COMMANDS.find(command.as_list()[0].as_text()); it != PAIR_COMMANDS.end())
    it->second(ctx, command.as_list()[1]);
}
}  // namespace tharvik::server::rules
