/*
 * Bridges the server's handlers and the simulation library: most functions here convert argument
 * or result types and pass the call on. Forwards to a namesake are written with `tharvik::`,
 * because the bare name would find the function of this namespace and call itself. The lookups
 * read the library tables, so load_libraries comes first; items_lib_bytes in particular keeps for
 * good what it encodes on its first call. Setting Ankil's places also reloads the world data that
 * the tile check and the world set-up read.
 */
#include "server/sim_glue.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "protocol/records.h"
#include "protocol/server_protocol.h"
#include "sim/items.h"
#include "sim/levels.h"
#include "sim/mob_updater.h"
#include "sim/system_functions.h"
#include "world/map_generator.h"
#include "world/utils.h"

namespace tharvik::server::glue {

namespace mg = map_generator;

bool load_libraries() {
  LoadResult r = load_module_state();
  if (!r.ok) {
    std::printf("[SERVER] spells.json inválido: %s\n", r.error.c_str());
    return false;
  }
  std::printf("[SERVER] Bibliotecas: %zu níveis, %zu itens, %zu magias.\n", LEVELS_XP.size(),
              GAME_ITEMS_LIB.size(), SPELLS_LIB.size());
  return true;
}

// A file that can't be opened and one that isn't valid JSON both give an empty result, but only
// the second prints a message.
std::optional<WireValue> json_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string error;
  auto v = wire_from_json_text(ss.str(), &error);
  if (!v) std::printf("[SERVER] %s inválido: %s\n", path.c_str(), error.c_str());
  return v;
}

// `positions` must be a list of lists. An entry with fewer than two values, or whose first two
// aren't numbers, is skipped; a missing or non-numeric third value means floor 7, so [100, 200]
// becomes (100, 200, 7).
void set_ankil_locations(const WireValue& positions) {
  std::vector<mg::Position> out;
  for (const auto& p : positions.as_list()) {
    const auto& l = p.as_list();
    if (l.size() < 2 || !l[0].is_number() || !l[1].is_number()) continue;
    out.push_back(mg::Position{static_cast<int>(l[0].as_int()), static_cast<int>(l[1].as_int()),
                               l.size() > 2 && l[2].is_number() ? static_cast<int>(l[2].as_int()) : 7});
  }
  // Stored before the reload below, which has to see the new places.
  mg::set_ankil_locations(std::move(out));
  // The rules library's view of the world includes Ankil's places as blocking tiles.
  set_world_data(load_world_data());
}

void initialize_world(MobMap& mobs, WireList& loot, int width, int height) {
  tharvik::initialize_world(mobs, loot, world_data(), width, height);
}

void mob_updater_step(MobMap& mobs, WireMap& players, WireList& loot, std::vector<RespawnRequest>& respawns,
                      WireList& effects, int width, int height, utils::SpatialGrid& grid) {
  WireList queue;
  static const WireValue NO_GROUPS;
  tharvik::mob_updater_step(mobs, players, loot, queue, effects, NO_GROUPS, width, height, SPAWN_FUNCTIONS(),
                            LEVELS_XP, grid);
  // Requests are appended, so those already in the caller's list stay there.
  for (const auto& r : queue) respawns.push_back(RespawnRequest{get_num(r, "time"), get_str(r, "type")});
}

WireValue get_server_tile_data(double x, double y, double z) {
  return tharvik::get_server_tile_data(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y),
                                       static_cast<std::int64_t>(z));
}

bool is_character_tile(std::int64_t x, std::int64_t y) {
  return world_data().blocking_positions.count(SpawnPos{x, y, 7}) > 0;
}

std::tuple<std::int64_t, std::int64_t, std::int64_t> main_city() {
  if (const mg::Position* p = mg::SPAWN_POINTS.single("main_city")) return {p->x, p->y, p->z};
  return {3369, 2260, 7};
}

std::optional<Pos> stairs_destination(std::int64_t x, std::int64_t y, std::int64_t z) {
  auto it = mg::STAIRS_MAP.find(mg::Position{static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)});
  if (it == mg::STAIRS_MAP.end()) return std::nullopt;
  return Pos{it->second.x, it->second.y, it->second.z};
}

std::optional<WireValue> create_item_instance(std::string_view name) { return tharvik::create_item_instance(name); }
bool add_item_to_inventory(WireValue& player, WireValue& item) { return tharvik::add_item_to_inventory(player, item); }
void recalculate_stats(WireValue& player) { tharvik::recalculate_stats(player); }
void check_level_up(WireValue& player) { tharvik::check_level_up(player); }

bool spell_exists(const std::string& name) { return SPELLS_LIB.contains(name); }

std::optional<WireValue> spell_level(const std::string& name, int level) {
  const WireValue& levels = SPELLS_LIB[name]["levels"];
  if (!levels.is_list() || levels.size() == 0 || level < 1) return std::nullopt;
  // Levels count from 1, and those past the end use the last record: with three records, level 2
  // reads index 1 and level 5 reads index 2.
  std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(level), levels.size()) - 1;
  const WireValue& rec = levels.as_list()[i];
  if (!rec.is_map()) return std::nullopt;
  return rec;
}

bool is_class(const std::string& name) {
  for (const auto& c : POSSIBLE_CLASSES)
    if (c == name) return true;
  return false;
}

std::shared_ptr<Mob> spawn_by_type(const std::string& type, std::int64_t x, std::int64_t y, std::int64_t z) {
  if (type == "hydra" || type == "scorpion" || type == "aredan" || type == "zarion") return nullptr;  // bosses keep their spots
  auto mob = make_mob(type, x, y);
  if (mob) mob->z = z;
  return mob;
}

std::shared_ptr<Mob> respawn(const std::string& type) {
  const auto& fns = SPAWN_FUNCTIONS();
  auto it = fns.find(type);
  // The spawn function takes no arguments, so the caller has no say in the place; an unknown type
  // gives null.
  return it == fns.end() ? nullptr : it->second();
}

const std::string& items_lib_bytes() {
  // The fallback byte 0x80 is MessagePack's empty map, so the frame stays readable even if
  // encoding fails.
  static const std::string bytes = server_protocol::serialize_data(GAME_ITEMS_LIB.is_map() ? GAME_ITEMS_LIB : WireValue(WireMap{}))
                                       .value_or(std::string("\x80", 1));
  return bytes;
}

}  // namespace tharvik::server::glue
