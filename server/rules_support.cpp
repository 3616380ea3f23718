// Helpers every feature file uses.
#include "server/rules_support.h"

#include <algorithm>
#include <ctime>

#include "persistence/database.h"
#include "protocol/records.h"
#include "server/sim_glue.h"
#include "sim/runtime.h"

namespace tharvik::server::rules {

// One set for the whole process: the server has a single event-loop thread.
Pending& pending() {
  // The function-local static is built on the first call and lives until the process ends, so each
  // caller adds to the same lists.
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
  // The sign is printed as given, so n should be a magnitude: '-' with -5 would read "--5".
  std::string s(1, sign);
  s += std::to_string(n);
  s += suffix;
  return s;
}

void notify(WireValue& player, std::string text) { player["notifications"].as_list().push_back(WireValue(std::move(text))); }

// Whole-number argument of a command, or absent when it is not an integer in range.
std::optional<std::int64_t> int_arg(const WireValue& v, std::int64_t lo, std::int64_t hi) {
  // Both bounds are inclusive, so a caller asking for 1 to 100 accepts 1 and 100 and gets nothing
  // for 0 or 101.
  if (!v.is_int()) return std::nullopt;
  // An unsigned value above the signed range must not wrap around to a small negative one.
  if (v.type() == WireType::UInt && v.as_uint() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  std::int64_t i = v.as_int();
  if (i < lo || i > hi) return std::nullopt;
  return i;
}

// A missing, zero or negative quantity counts as one, so a stack taken from the list is worth at
// least one item.
std::int64_t qty_of(const WireValue& item) { return std::max<std::int64_t>(1, get_int(item, "quantity", 1)); }

// Compares squared distances, which needs no square root. With reach 1.5 a diagonal neighbour
// passes (1 + 1 = 2 against 2.25) and a tile two steps away does not (4). A record without z
// counts as being on floor 7.
bool same_floor_near(const WireValue& a, std::int64_t x, std::int64_t y, std::int64_t z, double reach) {
  if (get_int(a, "z", 7) != z) return false;
  double dx = static_cast<double>(get_int(a, "x") - x), dy = static_cast<double>(get_int(a, "y") - y);
  return dx * dx + dy * dy <= reach * reach;
}

std::string full_date_now() {
  // The clock's value is read as seconds since the Unix epoch and shown in the server's local time
  // zone, not UTC.
  std::time_t t = static_cast<std::time_t>(now_s());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d/%m %H:%M", &tm);
  return buf;
}

bool character_tile(std::int64_t x, std::int64_t y, std::int64_t z) {
  // Floors other than 7 are refused before the map is asked, since the lookup below takes no
  // floor.
  if (z != 7) return false;
  return sf::is_character_tile(x, y);
}

WireValue* player_of(Context& ctx) { return ctx.world.players.find(ctx.player_id); }

WireList& inventory_of(WireValue& p) { return p["inventory"].as_list(); }

// An empty uid matches nothing, so a bag without an id cannot be picked by accident. The pointer
// leads into the inventory list; look it up again after adding or removing entries.
WireValue* bag_by_uid(WireValue& p, const std::string& uid) {
  for (auto& it : inventory_of(p))
    if (get_str(it, "type") == "bag" && get_str(it, "unique_id") == uid && !uid.empty()) return &it;
  return nullptr;
}

// Splits `qty` off an inventory-like list entry; the entry goes away when all of it is taken.
WireValue take_from(WireList& list, std::size_t idx, std::int64_t qty) {
  // Taking 3 of 10 leaves 7 in the list and returns a copy with 3. Asking for 10 or more returns
  // the whole entry, so the result can hold less than qty. idx must be in range and qty at least
  // 1, as neither is checked here.
  WireValue item = list[idx];
  std::int64_t have = qty_of(item);
  if (qty >= have) {
    // Entries behind idx move down by one, so indexes a caller kept from before no longer fit.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(idx));
    return item;
  }
  list[idx]["quantity"] = have - qty;
  item["quantity"] = qty;
  return item;
}

void drop_on_ground(WorldState& world, WireValue item, std::int64_t x, std::int64_t y, std::int64_t z,
                    const std::string& owner_id) {
  // The lid links the ground entry to its row in drop_owner, which holds the key made from the
  // username, not the player id. It is given only when the owner is found in the world; otherwise
  // the entry lies there without one.
  WireValue entry = WireValue::map({{"x", x}, {"y", y}, {"z", z}, {"item", std::move(item)}, {"drop_time", now_s()}});
  if (const WireValue* owner = owner_id.empty() ? nullptr : world.players.find(owner_id)) {
    std::int64_t lid = world.next_lid++;
    entry["lid"] = lid;
    world.drop_owner[lid] = database::name_key(get_str(*owner, "username"));
  }
  world.loot.push_back(std::move(entry));
}

// Only raises a flag; nothing is written during this call.
void save_soon() { pending().save_soon = true; }

// Stores the end as an absolute time on the now_s() clock. A second buff on the same stat is
// appended beside the first, not merged with it.
void add_buff(WireValue& p, const std::string& stat, double value, double duration) {
  auto& effects = p["active_effects"].as_list();
  effects.push_back(WireValue::map({{"type", "buff"}, {"stat", stat}, {"value", value}, {"expires", now_s() + duration}}));
  sf::recalculate_stats(p);
}


// Walks the players in turn and stops at the first match, so the cost grows with the number in the
// world. id_out is written only on a match and may be null.
WireValue* player_by_name(WorldState& world, const std::string& name, std::string* id_out) {
  for (auto& e : world.players) {
    if (database::same_character(get_str(e.value, "username"), name)) {
      if (id_out) *id_out = e.key;
      return &e.value;
    }
  }
  return nullptr;
}

}  // namespace tharvik::server::rules
