// The message vocabulary after the handshake: what the client sends (`ClientCommand`: a bare
// text, a pair [name, argument], or a map with "cmd") and the types of what the game server
// sends back (`ServerMessage`: a map with "type", or a state message with "players").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/wire_value.h"

namespace tharvik::commands {

// Bare texts
inline constexpr std::string_view PING = "PING";      // F key on a corpse's loot window
inline constexpr std::string_view PICKUP = "PICKUP";
inline constexpr std::string_view ATTACK = "ATTACK";
inline constexpr std::string_view PING_PREFIX = "PING_";
// Never sent: it only stops the client's own sender.
inline constexpr std::string_view QUIT = "QUIT";

// "PING_" followed by the time in seconds with its fraction, as the round-trip probe.
WireValue ping_probe(double client_time);
// The time of a probe, or absent when the text is not one.
std::optional<double> parse_ping_probe(std::string_view text);

// Pair command names
inline constexpr std::string_view SEND_CHAT = "SEND_CHAT";
inline constexpr std::string_view BUY_HOUSE = "BUY_HOUSE";
inline constexpr std::string_view INVITE_PLAYER = "INVITE_PLAYER";
inline constexpr std::string_view ANSWER_INVITE = "ANSWER_INVITE";
inline constexpr std::string_view LEAVE_GROUP = "LEAVE_GROUP";
inline constexpr std::string_view KICK_PLAYER = "KICK_PLAYER";
inline constexpr std::string_view TRADE_INVITE = "TRADE_INVITE";
inline constexpr std::string_view TRADE_ACCEPT = "TRADE_ACCEPT";
inline constexpr std::string_view TRADE_ADD_ITEM = "TRADE_ADD_ITEM";
inline constexpr std::string_view TRADE_REMOVE_ITEM = "TRADE_REMOVE_ITEM";
inline constexpr std::string_view TRADE_SET_GOLD = "TRADE_SET_GOLD";
inline constexpr std::string_view TRADE_TOGGLE_LOCK = "TRADE_TOGGLE_LOCK";
inline constexpr std::string_view TRADE_CONFIRM = "TRADE_CONFIRM";
inline constexpr std::string_view TRADE_CANCEL = "TRADE_CANCEL";
inline constexpr std::string_view USE_ITEM = "USE_ITEM";
inline constexpr std::string_view UNEQUIP = "UNEQUIP";
inline constexpr std::string_view DROP_ITEM = "DROP_ITEM";
inline constexpr std::string_view MOVE_TO_BAG = "MOVE_TO_BAG";
inline constexpr std::string_view MOVE_FROM_BAG = "MOVE_FROM_BAG";
inline constexpr std::string_view LOOT_CORPSE = "LOOT_CORPSE";
inline constexpr std::string_view SET_HOTBAR = "SET_HOTBAR";
inline constexpr std::string_view USE_HOTKEY = "USE_HOTKEY";
inline constexpr std::string_view DISTRIBUTE_POINTS = "DISTRIBUTE_POINTS";
inline constexpr std::string_view TOGGLE_MANA = "TOGGLE_MANA";
inline constexpr std::string_view CHANGE_CLASS = "CHANGE_CLASS";
inline constexpr std::string_view BUY_ITEM = "BUY_ITEM";
inline constexpr std::string_view SELL_ITEM = "SELL_ITEM";
inline constexpr std::string_view REPAIR_ITEM = "REPAIR_ITEM";
inline constexpr std::string_view ACCEPT_QUEST = "ACCEPT_QUEST";
inline constexpr std::string_view ABANDON_QUEST = "ABANDON_QUEST";
inline constexpr std::string_view TITLE_SWAP_RESPONSE = "TITLE_SWAP_RESPONSE";
inline constexpr std::string_view INTERACT_NPC = "INTERACT_NPC";
inline constexpr std::string_view INTERACT_TILE = "INTERACT_TILE";
inline constexpr std::string_view GET_MY_HOUSES = "GET_MY_HOUSES";
inline constexpr std::string_view HOUSE_TRANSACTION = "HOUSE_TRANSACTION";
inline constexpr std::string_view TRY_CAPTURE = "TRY_CAPTURE";
inline constexpr std::string_view DISMISS_CAPTURE = "DISMISS_CAPTURE";
inline constexpr std::string_view SUMMON_SHADOW = "SUMMON_SHADOW";
inline constexpr std::string_view RELEASE_SHADOW = "RELEASE_SHADOW";
inline constexpr std::string_view RECALL_SHADOW = "RECALL_SHADOW";
inline constexpr std::string_view TRAINING_ACTION = "TRAINING_ACTION";

// Map commands ("cmd")
inline constexpr std::string_view MOVE = "MOVE";
inline constexpr std::string_view DRAG_LOOT = "DRAG_LOOT";
inline constexpr std::string_view GM_ACTION = "GM_ACTION";

// Game-master actions ("action" of GM_ACTION).
namespace gm {
inline constexpr std::string_view GET_PLAYER_LIST = "GET_PLAYER_LIST";
inline constexpr std::string_view SPECTATE = "SPECTATE";
inline constexpr std::string_view STOP_SPECTATE = "STOP_SPECTATE";
inline constexpr std::string_view TELEPORT_TO = "TELEPORT_TO";
inline constexpr std::string_view PULL_PLAYER = "PULL_PLAYER";
inline constexpr std::string_view KICK_PLAYER = "KICK_PLAYER";
inline constexpr std::string_view BAN_PLAYER = "BAN_PLAYER";
inline constexpr std::string_view RELOAD_PLAYER = "RELOAD_PLAYER";
inline constexpr std::string_view SPAWN_MOB = "SPAWN_MOB";
inline constexpr std::string_view GIVE_ITEM = "GIVE_ITEM";
inline constexpr std::string_view SET_CLASS = "SET_CLASS";
inline constexpr std::string_view TOGGLE_GOD = "TOGGLE_GOD";
inline constexpr std::string_view TOGGLE_INVISIBLE = "TOGGLE_INVISIBLE";
inline constexpr std::string_view CLEAR_AREA = "CLEAR_AREA";
inline constexpr std::string_view TRIGGER_AUTOSAVE = "TRIGGER_AUTOSAVE";
}  // namespace gm

// Chat channels and answers used as arguments.
inline constexpr std::string_view CHANNEL_GLOBAL = "global";
inline constexpr std::string_view CHANNEL_GROUP = "group";
inline constexpr std::string_view YES = "YES";
inline constexpr std::string_view NO = "NO";

// Generic forms
// [name, argument]; an absent argument is nil.
WireValue pair(std::string_view name, WireValue argument = {});
// {"cmd": name, fields...} in the given order.
WireValue map_command(std::string_view cmd, std::initializer_list<std::pair<std::string_view, WireValue>> fields = {});

// Pair commands, one builder each (indices count from 0; slots are "1".."9", "0")
WireValue send_chat(std::string_view text, std::string_view channel);
WireValue buy_house();
WireValue invite_player(std::string_view player_name);
WireValue answer_invite(bool yes);
WireValue leave_group();
WireValue kick_player(std::string_view player_name);
WireValue trade_invite(std::string_view player_name);
WireValue trade_accept(bool yes);
WireValue trade_add_item(std::int64_t inventory_index, std::int64_t quantity);
WireValue trade_remove_item(std::int64_t offer_index, std::int64_t quantity);
WireValue trade_set_gold(std::int64_t amount);
WireValue trade_toggle_lock();
WireValue trade_confirm();
WireValue trade_cancel();
WireValue use_item(std::int64_t inventory_index);
WireValue unequip(std::string_view slot);
WireValue drop_item(std::int64_t inventory_index, std::int64_t quantity);
WireValue move_to_bag(std::int64_t inventory_index, std::string_view bag_unique_id, std::int64_t quantity);
WireValue move_from_bag(std::int64_t bag_index, std::string_view bag_unique_id, std::int64_t quantity);
WireValue loot_corpse(std::int64_t corpse_loot_index, std::int64_t contents_index);
// An absent name clears the slot.
WireValue set_hotbar(std::string_view slot, std::optional<std::string_view> item_or_spell);
// The tile under the mouse, or absent (no own player): the target travels as nil.
WireValue use_hotkey(std::string_view slot, std::optional<std::pair<std::int64_t, std::int64_t>> tile);
WireValue distribute_points(std::int64_t strength, std::int64_t intelligence, std::int64_t agility,
                            std::int64_t vitality);
WireValue toggle_mana();
WireValue change_class(std::string_view class_name);
WireValue buy_item(const WireValue& product_id, std::int64_t quantity);
WireValue sell_item(std::int64_t inventory_index, std::int64_t quantity);
WireValue repair_item(std::int64_t inventory_index);
WireValue accept_quest(std::string_view quest_id);
WireValue abandon_quest(std::string_view quest_id);
WireValue title_swap_response(bool yes);
WireValue interact_npc();
WireValue interact_tile(std::int64_t x, std::int64_t y);
WireValue get_my_houses();
// action "RENT" or "BUY"; house_id as the offer gave it.
WireValue house_transaction(std::string_view action, const WireValue& house_id);
WireValue try_capture();
WireValue dismiss_capture();
WireValue summon_shadow(std::string_view shadow_unique_id);
WireValue release_shadow(std::string_view shadow_unique_id);
WireValue recall_shadow(std::string_view shadow_or_creature_id);
WireValue training_set_wand(std::int64_t inventory_index);
WireValue training_toggle_auto(std::string_view training_dummy_id);
WireValue training_remove_wand();

// Map commands
WireValue move(std::int64_t seq, std::string_view dir, int dx, int dy);
WireValue drag_loot(std::int64_t loot_index, std::int64_t tx, std::int64_t ty, std::int64_t orig_x,
                    std::int64_t orig_y, std::int64_t qty);
// {"cmd": "GM_ACTION", "action": action, fields...}
WireValue gm_action(std::string_view action,
                    std::initializer_list<std::pair<std::string_view, WireValue>> fields = {});
WireValue gm_with_target(std::string_view action, std::string_view target);  // SPECTATE, TELEPORT_TO, ...
WireValue gm_spawn_mob(std::string_view mob_name);
WireValue gm_give_item(std::string_view item_name, std::int64_t qty);
WireValue gm_set_class(std::string_view target_class);

// Reading a command (the game server's side)
struct ClientCommand {
  enum class Form { Text, Pair, Map };
  Form form = Form::Text;
  std::string name;  // the text, the pair's name, or the map's "cmd"
  WireValue argument;  // the pair's argument, or the whole map; nil for a text
};
// Absent when the value has none of the three forms.
std::optional<ClientCommand> parse_client_command(const WireValue& message);

}  // namespace tharvik::commands

namespace tharvik::server_messages {

inline constexpr std::string_view MOVE_ACK = "MOVE_ACK";
inline constexpr std::string_view MOVE_REJECT = "MOVE_REJECT";
inline constexpr std::string_view PONG = "PONG";
inline constexpr std::string_view KICK = "KICK";
inline constexpr std::string_view SPECTATE_START = "SPECTATE_START";
inline constexpr std::string_view SPECTATE_END = "SPECTATE_END";
inline constexpr std::string_view GM_DATA = "GM_DATA";
inline constexpr std::string_view HOUSE_OFFER_POPUP = "HOUSE_OFFER_POPUP";
inline constexpr std::string_view MY_HOUSES_DATA = "MY_HOUSES_DATA";

inline constexpr std::string_view GM_SUBTYPE_PLAYER_LIST = "PLAYER_LIST";
inline constexpr std::string_view KICK_DEFAULT_REASON = "Desconhecido";

// What a received message is.
enum class Kind { State, Typed, Other };
Kind classify(const WireValue& message);
// The "type" of a typed message; empty otherwise.
std::string_view message_type(const WireValue& message);

// Builders for the game server's side.
WireValue move_ack(std::int64_t seq);
WireValue move_reject(std::int64_t seq, std::int64_t x, std::int64_t y, std::string_view reason);
WireValue pong(double ts);
WireValue kick(std::string_view reason);
WireValue spectate_start(std::string_view target_id, std::string_view target_name);
WireValue spectate_end();
WireValue gm_player_list(WireValue entries);
WireValue house_offer_popup(const WireValue& house_id, std::string_view name, std::int64_t rent_price,
                            std::int64_t buy_price);
WireValue my_houses_data(WireValue entries);

}  // namespace tharvik::server_messages
