// Named reads of the world-state records with their documented defaults. Records stay open
// maps: these functions only read, so unknown keys travel untouched.
#pragma once

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "protocol/records.h"
#include "protocol/wire_value.h"

namespace tharvik::records {

// Stands in wherever a position has no floor, both in z and in TilePos, so the two agree.
inline constexpr std::int64_t GROUND_FLOOR = 7;
inline constexpr std::int64_t MAX_STACK = 50;
inline constexpr std::size_t MAX_INVENTORY_SLOTS = 25;
inline constexpr std::size_t MAX_GROUP_MEMBERS = 10;

// True when every listed key is present; a record missing a required key is malformed.
inline bool has_keys(const WireValue& rec, std::initializer_list<std::string_view> keys) {
  // A value that isn't a map fails even when the key list is empty.
  if (!rec.is_map()) return false;
  // Only presence is tested, not the type of the value, so a record can pass and still make a
  // getter fall back.
  for (std::string_view k : keys)
    if (!rec.contains(k)) return false;
  return true;
}

// Any record that stands on the map.
inline std::int64_t x(const WireValue& r) { return get_int(r, "x"); }
// Unlike z, x and y name no default of their own; the well_formed checks for players, mobs, loot
// and doors require both keys.
inline std::int64_t y(const WireValue& r) { return get_int(r, "y"); }
// A record without "z" is taken to be on floor 7.
inline std::int64_t z(const WireValue& r) { return get_int(r, "z", GROUND_FLOOR); }

// WorldSnapshot: containers default to empty
namespace snapshot {
// The container getters return references instead of copies. They point into the snapshot, so it
// has to stay alive and unchanged while they are in use; don't call them on a temporary.
inline const WireMap& players(const WireValue& s) { return s["players"].as_map(); }
inline const WireMap& mobs(const WireValue& s) { return s["mobs"].as_map(); }
inline const WireList& loot(const WireValue& s) { return s["loot"].as_list(); }
inline const WireList& effects(const WireValue& s) { return s["effects"].as_list(); }
inline const WireList& doors(const WireValue& s) { return s["doors"].as_list(); }
inline const WireList& group_data(const WireValue& s) { return s["group_data"].as_list(); }
inline const WireList& new_chats(const WireValue& s) { return s["new_chats"].as_list(); }
// A missing group id and an explicit nil both mean no group.
inline bool in_group(const WireValue& s) { return !s["my_group_id"].is_nil(); }
// Returned as the raw wire value, so no type is assumed for the id.
inline const WireValue& my_group_id(const WireValue& s) { return s["my_group_id"]; }
// This and the next two return null when the key is missing. A key that is present with nil gives
// a valid pointer to a nil value, so callers must test for both.
inline const WireValue* my_invite(const WireValue& s) { return s.find("my_invite"); }
inline const WireValue* trade_invite(const WireValue& s) { return s.find("trade_invite"); }
inline const WireValue* trade_data(const WireValue& s) { return s.find("trade_data"); }
}  // namespace snapshot

// An Ankil position: (x, y) or (x, y, z); two numbers mean the ground floor.
struct TilePos {
  // The defaults matter: position_of overwrites only the coordinates the list holds.
  std::int64_t x = 0, y = 0, z = GROUND_FLOOR;
  // Compares the floor as well. Since a missing floor is filled in as 7, (3, 4) and (3, 4, 7) are
  // equal, while (3, 4, 6) differs from both.
  friend bool operator==(const TilePos&, const TilePos&) = default;
};
// Fills the coordinates in order and keeps the defaults for the rest: an empty list gives (0, 0,
// 7) and a list of 5 and 9 gives (5, 9, 7). Elements after the third are ignored.
inline TilePos position_of(const WireValue& list) {
  const WireList& l = list.as_list();
  TilePos p;
  if (l.size() > 0) p.x = l[0].as_int();
  if (l.size() > 1) p.y = l[1].as_int();
  // The ground floor is passed again as the fallback of the read, for a third element that is
  // present but can't be read as an integer.
  if (l.size() > 2) p.z = l[2].as_int(GROUND_FLOOR);
  return p;
}

// PlayerRecord
namespace player {
// Covers the keys whose getters name no default, such as username, hp and max_hp, so check it
// before relying on those. Everything else in the record may be missing.
inline bool well_formed(const WireValue& p) {
  return has_keys(p, {"username", "x", "y", "dead", "hp", "max_hp", "mana", "max_mana"});
}
inline std::string username(const WireValue& p) { return get_str(p, "username"); }
// The key is "class", a reserved word in C++, hence the longer function name.
inline std::string player_class(const WireValue& p) { return get_str(p, "class", "Humano"); }
inline std::string skin(const WireValue& p) { return get_str(p, "skin", "player_m1"); }
// Null when the title is missing, nil or not a text, so a non-null result can be read as text
// without another check.
inline const WireValue* title(const WireValue& p) {
  const WireValue* t = p.find("title");
  return t && t->is_text() ? t : nullptr;
}
inline std::int64_t gm_rank(const WireValue& p) { return get_int(p, "gm_rank", 0); }
inline bool is_vip(const WireValue& p) { return get_bool(p, "is_vip", false); }
inline double vip_expires_at(const WireValue& p) { return get_num(p, "vip_expires_at", 0); }
// The neutral factor is 1.0; a default of 0 would wipe out whatever is multiplied by it.
inline double xp_multiplier(const WireValue& p) { return get_num(p, "xp_multiplier", 1.0); }
inline std::int64_t orbcoins(const WireValue& p) { return get_int(p, "orbcoins", 0); }
inline bool is_banned(const WireValue& p) { return get_bool(p, "is_banned", false); }
inline std::string server_name(const WireValue& p) { return get_str(p, "server_name", "Vesper (EUA)"); }
// The default is the default game server address, a setting the caller passes.
inline std::string server_ip(const WireValue& p, std::string_view default_address) {
  return get_str(p, "server_ip", default_address);
}

// Players and mobs share the defaults "DOWN" and "idle", so a record without these fields faces
// down and stands still.
inline std::string direction(const WireValue& p) { return get_str(p, "direction", "DOWN"); }
inline std::string state(const WireValue& p) { return get_str(p, "state", "idle"); }
inline bool dead(const WireValue& p) { return get_bool(p, "dead", false); }
inline std::int64_t move_seq(const WireValue& p) { return get_int(p, "move_seq", 0); }
inline bool movement_locked(const WireValue& p) { return get_bool(p, "movement_locked", false); }
inline double next_step_unlock(const WireValue& p) { return get_num(p, "next_step_unlock", 0); }
inline double last_move(const WireValue& p) { return get_num(p, "last_move", 0); }

// Levels and the four attributes below start at 1, not 0, when absent.
inline std::int64_t level(const WireValue& p) { return get_int(p, "level", 1); }
inline std::int64_t exp(const WireValue& p) { return get_int(p, "exp", 0); }
// The default of 100 keeps a progress ratio such as exp / next_level_exp defined when the key is
// missing. A stored 0 is returned as it is, so a caller that divides still has to check.
inline std::int64_t next_level_exp(const WireValue& p) { return get_int(p, "next_level_exp", 100); }
inline std::int64_t stat_points(const WireValue& p) { return get_int(p, "stat_points", 0); }
inline std::int64_t strength(const WireValue& p) { return get_int(p, "strength", 1); }
inline std::int64_t intelligence(const WireValue& p) { return get_int(p, "intelligence", 1); }
inline std::int64_t agility(const WireValue& p) { return get_int(p, "agility", 1); }
inline std::int64_t vitality(const WireValue& p) { return get_int(p, "vitality", 1); }
// Like the snapshot containers, this and the other map and list getters for players return
// references into the record, valid only as long as it is.
inline const WireMap& proficiencies(const WireValue& p) { return p["proficiencies"].as_map(); }
inline const WireMap& learned_spells(const WireValue& p) { return p["learned_spells"].as_map(); }
inline const WireMap& quests(const WireValue& p) { return p["quests"].as_map(); }
inline const WireList& shadows(const WireValue& p) { return p["shadows"].as_list(); }
inline const WireList& ankil_offers(const WireValue& p) { return p["ankil_offers"].as_list(); }

// Health and mana are read as doubles, so fractions survive; rounding is left to the caller.
inline double hp(const WireValue& p) { return get_num(p, "hp"); }
// well_formed guarantees the key, not a positive value, so check for 0 before dividing by it.
inline double max_hp(const WireValue& p) { return get_num(p, "max_hp"); }
inline double mana(const WireValue& p) { return get_num(p, "mana"); }
inline double max_mana(const WireValue& p) { return get_num(p, "max_mana"); }
inline bool show_mana_bar(const WireValue& p) { return get_bool(p, "show_mana_bar", false); }
// An absent stamina reads as 100, so a record without the field doesn't look exhausted.
inline double stamina(const WireValue& p) { return get_num(p, "stamina", 100); }
inline std::int64_t gold(const WireValue& p) { return get_int(p, "gold", 0); }
inline double attack_power(const WireValue& p) { return get_num(p, "attack_power", 0); }
inline double defense(const WireValue& p) { return get_num(p, "defense", 0); }
// Falls back to the base attribute: with agility 12 and no total the result is 12.0, and with
// neither key it is 1.0, from agility's own default.
inline double total_agility(const WireValue& p) {
  return get_num(p, "total_agility", static_cast<double>(agility(p)));
}
inline double max_weight(const WireValue& p) { return get_num(p, "max_weight", 10); }
inline double current_weight(const WireValue& p) { return get_num(p, "current_weight", 0); }
inline double total_stamina_drain(const WireValue& p) { return get_num(p, "total_stamina_drain", 0); }
// Both factors default to 1.0, which leaves the speed or cooldown they scale unchanged.
inline double move_speed_factor(const WireValue& p) { return get_num(p, "move_speed_factor", 1.0); }
inline double attack_cooldown_factor(const WireValue& p) { return get_num(p, "attack_cooldown_factor", 1.0); }

inline const WireList& inventory(const WireValue& p) { return p["inventory"].as_list(); }
inline const WireMap& equipment(const WireValue& p) { return p["equipment"].as_map(); }
inline const WireMap& outfit(const WireValue& p) { return p["outfit"].as_map(); }
inline const WireMap& hotbar(const WireValue& p) { return p["hotbar"].as_map(); }
inline bool training_active(const WireValue& p) { return get_bool(p, "training_active", false); }

inline const WireMap& cooldowns(const WireValue& p) { return p["cooldowns"].as_map(); }
inline const WireMap& item_cooldowns(const WireValue& p) { return p["item_cooldowns"].as_map(); }
inline const WireList& active_effects(const WireValue& p) { return p["active_effects"].as_list(); }
inline bool is_invisible(const WireValue& p) { return get_bool(p, "is_invisible", false); }
inline bool is_god(const WireValue& p) { return get_bool(p, "is_god", false); }
inline const WireList& notifications(const WireValue& p) { return p["notifications"].as_list(); }
inline std::string chat_msg(const WireValue& p) { return get_str(p, "chat_msg", ""); }
inline double chat_timer(const WireValue& p) { return get_num(p, "chat_timer", 0); }
}  // namespace player

// MobRecord (the fields the client reads)
namespace mob {
// Only the position is required. Type, name and health can be missing from a mob that passes, so
// their getters may return fallbacks.
inline bool well_formed(const WireValue& m) { return has_keys(m, {"x", "y"}); }
inline std::string type(const WireValue& m) { return get_str(m, "type"); }
inline std::string name(const WireValue& m) { return get_str(m, "name"); }
inline double hp(const WireValue& m) { return get_num(m, "hp"); }
inline double max_hp(const WireValue& m) { return get_num(m, "max_hp"); }
inline std::string direction(const WireValue& m) { return get_str(m, "direction", "DOWN"); }
inline std::string state(const WireValue& m) { return get_str(m, "state", "idle"); }
inline bool is_shadow(const WireValue& m) { return get_bool(m, "is_shadow", false); }
// Unlike the plain find getters of the snapshot, this folds an explicit nil into null, so one null
// check tells whether there is an owner.
inline const WireValue* owner_id(const WireValue& m) {
  const WireValue* o = m.find("owner_id");
  return o && !o->is_nil() ? o : nullptr;
}
}  // namespace mob

// ItemRecord
namespace item {
inline bool well_formed(const WireValue& i) { return has_keys(i, {"name"}); }
inline std::string name(const WireValue& i) { return get_str(i, "name"); }
inline std::string type(const WireValue& i) { return get_str(i, "type"); }
// An item without a quantity counts as one. A stored 0 stays 0.
inline std::int64_t quantity(const WireValue& i) { return get_int(i, "quantity", 1); }
inline std::string image_path(const WireValue& i) { return get_str(i, "image_path", "item"); }
// Without a sprite name the item's own name is used, so an item called "Torch" looks for the
// sprite "Torch".
inline std::string sprite_name(const WireValue& i) { return get_str(i, "sprite_name", name(i)); }
inline double weight(const WireValue& i) { return get_num(i, "weight", 0); }
inline std::int64_t price(const WireValue& i) { return get_int(i, "price", 0); }
inline std::int64_t repair_cost(const WireValue& i) { return get_int(i, "repair_cost", 0); }
inline double hp_bonus(const WireValue& i) { return get_num(i, "hp_bonus", 0); }
inline double atk_bonus(const WireValue& i) { return get_num(i, "atk_bonus", 0); }
inline double def_bonus(const WireValue& i) { return get_num(i, "def_bonus", 0); }
inline double agi_bonus(const WireValue& i) { return get_num(i, "agi_bonus", 0); }
inline double stamina_cost(const WireValue& i) { return get_num(i, "stamina_cost", 0); }
inline const WireList& contents(const WireValue& i) { return i["contents"].as_list(); }
// The default applies to any item, container or not, so a capacity of 10 doesn't show that the
// item can hold something.
inline std::int64_t capacity(const WireValue& i) { return get_int(i, "capacity", 10); }
// An exact, case-sensitive match on the name; a corpse that carries another name isn't recognised.
inline bool is_corpse(const WireValue& i) { return get_str(i, "name") == "Corpse"; }
// Worn at durability 0: broken, gives no bonus. Items without durability never break.
inline bool broken(const WireValue& i) { return has_key(i, "durability") && get_int(i, "durability") <= 0; }
}  // namespace item

// LootEntry
namespace loot {
inline bool well_formed(const WireValue& l) { return has_keys(l, {"x", "y", "item"}); }
// Gold lies on the ground as the bare text "Gold" in place of an item record. A record whose
// "name" is "Gold" is not counted as gold.
inline bool is_gold(const WireValue& l) {
  const WireValue& i = l["item"];
  // The type is tested first, so the text is read only from a value that is one.
  return i.is_text() && i.as_text() == "Gold";
}
// May be a text or an item record, so ask is_gold before using the item getters on it.
inline const WireValue& item(const WireValue& l) { return l["item"]; }
// Kept in the loot entry beside the item and separate from the item's own quantity, which defaults
// to 1 where this defaults to 0.
inline std::int64_t amount(const WireValue& l) { return get_int(l, "amount", 0); }
inline double drop_time(const WireValue& l) { return get_num(l, "drop_time", 0); }
}  // namespace loot

// VisualEffect
namespace effect {
// Position is not part of the check, so an effect can pass without "x" and "y".
inline bool well_formed(const WireValue& e) { return has_keys(e, {"asset"}); }
inline bool is_projectile(const WireValue& e) { return get_str(e, "type") == "projectile"; }
inline std::string asset(const WireValue& e) { return get_str(e, "asset"); }
inline std::int64_t radius(const WireValue& e) { return get_int(e, "radius", 0); }
// Effects default to "UP", while players and mobs default to "DOWN".
inline std::string direction(const WireValue& e) { return get_str(e, "direction", "UP"); }
inline double start_time(const WireValue& e) { return get_num(e, "start_time", 0); }
inline double duration(const WireValue& e) { return get_num(e, "duration", 0); }
}  // namespace effect

// DoorRecord
namespace door {
// The door state must be present to pass; the default in open only matters for records that were
// not checked, which then read as closed.
inline bool well_formed(const WireValue& d) { return has_keys(d, {"x", "y", "open"}); }
inline std::string dir(const WireValue& d) { return get_str(d, "dir", "HORIZONTAL"); }
inline bool open(const WireValue& d) { return get_bool(d, "open", false); }
}  // namespace door

// The smaller records
namespace quest {
// The default title: the id with underscores as spaces and each word capitalised.
inline std::string default_title(std::string_view id) {
  // Works on a copy, changed in place. The id "kill_10_RATS" becomes "Kill 10 Rats".
  std::string t(id);
  // True while the next letter would begin a word.
  bool start = true;
  for (char& c : t) {
    if (c == '_') c = ' ';
    // The cast is needed because the cctype functions have undefined behaviour for negative
    // values, which a plain char can hold.
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      // Letters inside a word are lowered as well, so "RATS" becomes "Rats".
      c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
      start = false;
    } else {
      // Any character that isn't a letter starts a new word, digits included: "2nd_hunt" becomes
      // "2Nd Hunt".
      start = true;
    }
  }
  return t;
}
// The id is passed separately to build the fallback. That title is computed on each call, even
// when the record has its own.
inline std::string progress_title(const WireValue& q, std::string_view id) {
  return get_str(q, "title", default_title(id));
}
inline std::string status(const WireValue& q) { return get_str(q, "status"); }
// Takes the quest's definition, as is_daily does, and not the progress record that progress_title
// reads.
inline std::string definition_description(const WireValue& d) { return get_str(d, "description", "Sem descrição."); }
inline bool is_daily(const WireValue& d) { return get_str(d, "type") == "daily"; }
}  // namespace quest

namespace house_offer {
inline bool well_formed(const WireValue& h) { return has_keys(h, {"house_id"}); }
inline std::string name(const WireValue& h) { return get_str(h, "name", "Casa"); }
// A missing price reads as 0, which can't be told from a stored 0.
inline std::int64_t rent_price(const WireValue& h) { return get_int(h, "rent_price", 0); }
inline std::int64_t buy_price(const WireValue& h) { return get_int(h, "buy_price", 0); }
}  // namespace house_offer

namespace property {
inline std::string name(const WireValue& p) { return get_str(p, "name", "Casa Desconhecida"); }
inline std::string city(const WireValue& p) { return get_str(p, "city", "Main City"); }
// Hides the general records::x inside this namespace. The default is an explicit 0, as there is no
// well_formed check for properties.
inline std::int64_t x(const WireValue& p) { return get_int(p, "x", 0); }
inline std::int64_t y(const WireValue& p) { return get_int(p, "y", 0); }
inline std::string rent_period(const WireValue& p) { return get_str(p, "rent_period", "permanent"); }
// Exactly "monthly" counts as rented. A missing period reads as "permanent", so such a property is
// not rented.
inline bool rented(const WireValue& p) { return rent_period(p) == "monthly"; }
inline std::int64_t rent_price(const WireValue& p) { return get_int(p, "rent_price", 0); }
inline std::int64_t buy_price(const WireValue& p) { return get_int(p, "buy_price", 0); }
inline double paid_until(const WireValue& p) { return get_num(p, "paid_until", 0); }
}  // namespace property

// An entry of the items library: "name" defaults to its key.
inline std::string library_item_name(const WireValue& entry, std::string_view key) {
  return get_str(entry, "name", key);
}

// The reason of a "KICK" message.
inline std::string kick_reason(const WireValue& msg) { return get_str(msg, "reason", "Desconhecido"); }

}  // namespace tharvik::records
