/*
 * Turns typed calls into the wire values a client and a game server exchange, and sorts received
 * values back into their forms. Apart from the ping probe, which is a bare text, the client
 * builders go through pair, giving [name, argument], or map_command, giving a map led by "cmd";
 * the server builders go through typed, which leads with "type". On the receiving side
 * parse_client_command splits a command into name and argument, and classify tells state messages
 * from typed ones. No state is kept between calls, so what ties the two ends together is the
 * spelling of the keys and the order of list elements.
 */
#include "protocol/commands.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tharvik::commands {

namespace {
// Yes and no travel as the texts "YES" and "NO", not as a wire boolean.
WireValue answer(bool yes) { return WireValue(yes ? YES : NO); }
WireValue duo(WireValue a, WireValue b) { return WireValue::list({std::move(a), std::move(b)}); }
WireValue trio(WireValue a, WireValue b, WireValue c) {
  return WireValue::list({std::move(a), std::move(b), std::move(c)});
}
// A map whose first entry names it (a command's "cmd", a reply's "type"), then the fields.
WireValue tagged_map(std::string_view key, std::string_view tag,
                     std::initializer_list<std::pair<std::string_view, WireValue>> fields) {
  WireMap m;
  // One more than the fields, for the naming entry set below.
  m.reserve(fields.size() + 1);
  m.set(key, WireValue(tag));
  // The elements of an initializer_list are const, so the values are copied into the map, not
  // moved.
  for (const auto& [k, v] : fields) m.set(k, v);
  return WireValue(std::move(m));
}
}  // namespace

WireValue ping_probe(double client_time) {
  // Shortest text that reads back as the same double, always with a fraction ("12.0").
  std::array<char, 64> buf{};
  // Fixed format without a precision gives the shortest digits that round-trip and no exponent. A
  // huge value can need more than 64 characters, and then ec is set.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), client_time, std::chars_format::fixed);
  std::string text(PING_PREFIX);
  // After a failed conversion the buffer content is unspecified, so the appended range is made
  // empty.
  text.append(buf.data(), ec == std::errc() ? end : buf.data());
  // A whole number comes out of to_chars without a point: 12 gives "PING_12", which becomes
  // "PING_12.0". The prefix holds no point, so searching the whole text is enough.
  if (text.find('.') == std::string::npos) text += ".0";
  return WireValue(std::move(text));
}

std::optional<double> parse_ping_probe(std::string_view text) {
  // The size test uses <= so that "PING_" with nothing after it is refused too. The bare command
  // "PING" is shorter than the prefix and is never taken for a probe.
  if (text.size() <= PING_PREFIX.size() || text.substr(0, PING_PREFIX.size()) != PING_PREFIX) return std::nullopt;
  std::string_view num = text.substr(PING_PREFIX.size());
  double v = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  // The number must fill the whole rest, so "PING_12.5x" is refused. from_chars also reads "inf"
  // and "nan", which isfinite keeps out; negative times pass.
  if (ec != std::errc() || end != num.data() + num.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The list has two elements even without an argument, as in ["BUY_HOUSE", nil];
// parse_client_command refuses any other length.
WireValue pair(std::string_view name, WireValue argument) { return duo(WireValue(name), std::move(argument)); }

WireValue map_command(std::string_view cmd, std::initializer_list<std::pair<std::string_view, WireValue>> fields) {
  return tagged_map("cmd", cmd, fields);
}

// Two values still make one argument, a nested list: ["SEND_CHAT", ["hi", "global"]].
WireValue send_chat(std::string_view text, std::string_view channel) {
  return pair(SEND_CHAT, duo(WireValue(text), WireValue(channel)));
}
WireValue buy_house() { return pair(BUY_HOUSE); }
WireValue invite_player(std::string_view player_name) { return pair(INVITE_PLAYER, WireValue(player_name)); }
WireValue answer_invite(bool yes) { return pair(ANSWER_INVITE, answer(yes)); }
WireValue leave_group() { return pair(LEAVE_GROUP); }
WireValue kick_player(std::string_view player_name) { return pair(KICK_PLAYER, WireValue(player_name)); }
WireValue trade_invite(std::string_view player_name) { return pair(TRADE_INVITE, WireValue(player_name)); }
WireValue trade_accept(bool yes) { return pair(TRADE_ACCEPT, answer(yes)); }
// Position alone tells the two numbers apart: index 3 and quantity 10 travel as ["TRADE_ADD_ITEM",
// [3, 10]].
WireValue trade_add_item(std::int64_t inventory_index, std::int64_t quantity) {
  return pair(TRADE_ADD_ITEM, duo(inventory_index, quantity));
}
WireValue trade_remove_item(std::int64_t offer_index, std::int64_t quantity) {
  return pair(TRADE_REMOVE_ITEM, duo(offer_index, quantity));
}
WireValue trade_set_gold(std::int64_t amount) { return pair(TRADE_SET_GOLD, amount); }
WireValue trade_toggle_lock() { return pair(TRADE_TOGGLE_LOCK); }
WireValue trade_confirm() { return pair(TRADE_CONFIRM); }
WireValue trade_cancel() { return pair(TRADE_CANCEL); }
WireValue use_item(std::int64_t inventory_index) { return pair(USE_ITEM, inventory_index); }
WireValue unequip(std::string_view slot) { return pair(UNEQUIP, WireValue(slot)); }
WireValue drop_item(std::int64_t inventory_index, std::int64_t quantity) {
  return pair(DROP_ITEM, duo(inventory_index, quantity));
}
// The bag id sits between the two numbers, in the same order as the parameters; move_from_bag
// keeps this order with a bag index in front.
WireValue move_to_bag(std::int64_t inventory_index, std::string_view bag_unique_id, std::int64_t quantity) {
  return pair(MOVE_TO_BAG, trio(inventory_index, WireValue(bag_unique_id), quantity));
}
WireValue move_from_bag(std::int64_t bag_index, std::string_view bag_unique_id, std::int64_t quantity) {
  return pair(MOVE_FROM_BAG, trio(bag_index, WireValue(bag_unique_id), quantity));
}
WireValue loot_corpse(std::int64_t corpse_loot_index, std::int64_t contents_index) {
  return pair(LOOT_CORPSE, duo(corpse_loot_index, contents_index));
}
// Without a name the second element is nil but still there, so the argument keeps its two places.
WireValue set_hotbar(std::string_view slot, std::optional<std::string_view> item_or_spell) {
  return pair(SET_HOTBAR, duo(WireValue(slot), item_or_spell ? WireValue(*item_or_spell) : WireValue()));
}
// The tile is a list inside the argument list: slot "1" on tile (10, 12) gives ["USE_HOTKEY",
// ["1", [10, 12]]], and without a tile ["USE_HOTKEY", ["1", nil]].
WireValue use_hotkey(std::string_view slot, std::optional<std::pair<std::int64_t, std::int64_t>> tile) {
  return pair(USE_HOTKEY, duo(WireValue(slot), tile ? duo(tile->first, tile->second) : WireValue()));
}
// The four parameters share one type, so the compiler won't notice two swapped by a caller. On the
// wire they are told apart by key.
WireValue distribute_points(std::int64_t strength, std::int64_t intelligence, std::int64_t agility,
                            std::int64_t vitality) {
  return pair(DISTRIBUTE_POINTS, WireValue::map({{"strength", strength},
                                                 {"intelligence", intelligence},
                                                 {"agility", agility},
                                                 {"vitality", vitality}}));
}
WireValue toggle_mana() { return pair(TOGGLE_MANA); }
WireValue change_class(std::string_view class_name) { return pair(CHANGE_CLASS, WireValue(class_name)); }
WireValue buy_item(const WireValue& product_id, std::int64_t quantity) {
  return pair(BUY_ITEM, duo(product_id, quantity));
}
WireValue sell_item(std::int64_t inventory_index, std::int64_t quantity) {
  return pair(SELL_ITEM, duo(inventory_index, quantity));
}
WireValue repair_item(std::int64_t inventory_index) { return pair(REPAIR_ITEM, inventory_index); }
WireValue accept_quest(std::string_view quest_id) { return pair(ACCEPT_QUEST, WireValue(quest_id)); }
WireValue abandon_quest(std::string_view quest_id) { return pair(ABANDON_QUEST, WireValue(quest_id)); }
WireValue title_swap_response(bool yes) { return pair(TITLE_SWAP_RESPONSE, answer(yes)); }
WireValue interact_npc() { return pair(INTERACT_NPC); }
WireValue interact_tile(std::int64_t x, std::int64_t y) { return pair(INTERACT_TILE, duo(x, y)); }
WireValue get_my_houses() { return pair(GET_MY_HOUSES); }
// The id travels under "hid" here, although house_offer_popup delivers it under "house_id".
WireValue house_transaction(std::string_view action, const WireValue& house_id) {
  return pair(HOUSE_TRANSACTION, WireValue::map({{"action", WireValue(action)}, {"hid", house_id}}));
}
WireValue try_capture() { return pair(TRY_CAPTURE); }
WireValue dismiss_capture() { return pair(DISMISS_CAPTURE); }
WireValue summon_shadow(std::string_view id) { return pair(SUMMON_SHADOW, WireValue(id)); }
WireValue release_shadow(std::string_view id) { return pair(RELEASE_SHADOW, WireValue(id)); }
WireValue recall_shadow(std::string_view id) { return pair(RECALL_SHADOW, WireValue(id)); }
// The three training builders share one command name; the "action" entry in the argument map tells
// them apart.
WireValue training_set_wand(std::int64_t inventory_index) {
  return pair(TRAINING_ACTION, WireValue::map({{"action", "SET_WAND"}, {"inv_idx", inventory_index}}));
}
WireValue training_toggle_auto(std::string_view training_dummy_id) {
  return pair(TRAINING_ACTION, WireValue::map({{"action", "TOGGLE_AUTO"}, {"target_id", WireValue(training_dummy_id)}}));
}
WireValue training_remove_wand() { return pair(TRAINING_ACTION, WireValue::map({{"action", "REMOVE_WAND"}})); }

// This is a map command, so the fields sit beside "cmd" instead of inside an argument. The seq key
// is the same one that move_ack and move_reject carry.
WireValue move(std::int64_t seq, std::string_view dir, int dx, int dy) {
  return map_command(MOVE, {{"seq", seq}, {"dir", WireValue(dir)}, {"dx", dx}, {"dy", dy}});
}
WireValue drag_loot(std::int64_t loot_index, std::int64_t tx, std::int64_t ty, std::int64_t orig_x,
                    std::int64_t orig_y, std::int64_t qty) {
  return map_command(DRAG_LOOT, {{"idx", loot_index},
                                 {"tx", tx},
                                 {"ty", ty},
                                 {"orig_x", orig_x},
                                 {"orig_y", orig_y},
                                 {"qty", qty}});
}
// Starts from a map with "cmd" and "action" and adds the caller's fields afterwards, because an
// initializer_list can't be extended with the extra entry.
WireValue gm_action(std::string_view action, std::initializer_list<std::pair<std::string_view, WireValue>> fields) {
  WireValue v = map_command(GM_ACTION, {{"action", WireValue(action)}});
  // A reference into v, so the fields set through it are part of the returned value.
  WireMap& m = v.as_map();
  for (const auto& [k, x] : fields) m.set(k, x);
  return v;
}
WireValue gm_with_target(std::string_view action, std::string_view target) {
  return gm_action(action, {{"target", WireValue(target)}});
}
WireValue gm_spawn_mob(std::string_view mob_name) { return gm_action(gm::SPAWN_MOB, {{"mob_name", WireValue(mob_name)}}); }
WireValue gm_give_item(std::string_view item_name, std::int64_t qty) {
  return gm_action(gm::GIVE_ITEM, {{"item_name", WireValue(item_name)}, {"qty", qty}});
}
WireValue gm_set_class(std::string_view target_class) {
  return gm_action(gm::SET_CLASS, {{"target_class", WireValue(target_class)}});
}

// Checks the shape only. The name is not compared with the known commands, so an unknown one is
// returned like any other and the caller has to deal with it.
std::optional<ClientCommand> parse_client_command(const WireValue& message) {
  ClientCommand c;
  // Ping probes arrive here too, with the whole text such as "PING_12.5" as the name;
  // parse_ping_probe extracts the time.
  if (message.is_text()) {
    c.form = ClientCommand::Form::Text;
    c.name = message.as_text();
    return c;
  }
  if (message.is_list()) {
    const WireList& l = message.as_list();
    // A list with just a name is refused: a command without an argument must carry an explicit
    // nil.
    if (l.size() != 2 || !l[0].is_text()) return std::nullopt;
    c.form = ClientCommand::Form::Pair;
    c.name = l[0].as_text();
    c.argument = l[1];
    return c;
  }
  if (message.is_map()) {
    // Looked up by key, so "cmd" need not be the first entry.
    const WireValue* cmd = message.find("cmd");
    if (!cmd || !cmd->is_text()) return std::nullopt;
    c.form = ClientCommand::Form::Map;
    c.name = cmd->as_text();
    // The argument is the full message, with "cmd" still in it, so fields are read from it
    // directly.
    c.argument = message;
    return c;
  }
  return std::nullopt;
}

}  // namespace tharvik::commands

namespace tharvik::server_messages {

namespace {
// The types classify recognises; a new typed message must be added here. Keep the size equal to
// the number of names: a spare element would be an empty view, which equals the empty type of a
// state message and would turn it into Typed.
constexpr std::array<std::string_view, 9> HANDLED = {MOVE_ACK,       MOVE_REJECT, PONG,
                                                     KICK,           SPECTATE_START, SPECTATE_END,
                                                     GM_DATA,        HOUSE_OFFER_POPUP, MY_HOUSES_DATA};

WireValue typed(std::string_view type, std::initializer_list<std::pair<std::string_view, WireValue>> fields) {
  return commands::tagged_map("type", type, fields);
}
}  // namespace

// The view points into the message's own text, so the message must outlive it.
std::string_view message_type(const WireValue& message) {
  const WireValue* t = message.find("type");
  return t && t->is_text() ? std::string_view(t->as_text()) : std::string_view();
}

// A known type wins over "players". A map with an unknown type still counts as State if it has
// "players", and as Other if not.
Kind classify(const WireValue& message) {
  if (!message.is_map()) return Kind::Other;
  std::string_view t = message_type(message);
  for (std::string_view h : HANDLED)
    if (t == h) return Kind::Typed;
  if (message.contains("players")) return Kind::State;
  return Kind::Other;
}

WireValue move_ack(std::int64_t seq) { return typed(MOVE_ACK, {{"seq", seq}}); }
WireValue move_reject(std::int64_t seq, std::int64_t x, std::int64_t y, std::string_view reason) {
  return typed(MOVE_REJECT, {{"seq", seq}, {"x", x}, {"y", y}, {"reason", WireValue(reason)}});
}
WireValue pong(double ts) { return typed(PONG, {{"ts", ts}}); }
// records::kick_reason reads this same "reason" key on the client.
WireValue kick(std::string_view reason) { return typed(KICK, {{"reason", WireValue(reason)}}); }
WireValue spectate_start(std::string_view target_id, std::string_view target_name) {
  return typed(SPECTATE_START, {{"target_id", WireValue(target_id)}, {"target_name", WireValue(target_name)}});
}
WireValue spectate_end() { return typed(SPECTATE_END, {}); }
// GM_DATA carries a second tag: "subtype" says how "data" is to be read.
WireValue gm_player_list(WireValue entries) {
  return typed(GM_DATA, {{"subtype", WireValue(GM_SUBTYPE_PLAYER_LIST)}, {"data", std::move(entries)}});
}
// These keys are the ones the records::house_offer readers look up, so rename them in both places
// together.
WireValue house_offer_popup(const WireValue& house_id, std::string_view name, std::int64_t rent_price,
                            std::int64_t buy_price) {
  return typed(HOUSE_OFFER_POPUP,
               {{"house_id", house_id}, {"name", WireValue(name)}, {"rent_price", rent_price}, {"buy_price", buy_price}});
}
WireValue my_houses_data(WireValue entries) { return typed(MY_HOUSES_DATA, {{"data", std::move(entries)}}); }

}  // namespace tharvik::server_messages
