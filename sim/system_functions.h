// The rules library's module state and world population.
//
// Entry points (all on the game server's event-loop thread):
//   LoadResult load_module_state();                       // once, before anything else
//   WireValue get_server_tile_data(std::int64_t x, std::int64_t y, std::int64_t z = 7);
//   void initialize_world(MobMap& mobs, WireList& loot_items, const WorldData& map_gen_ref,
//                         int map_width, int map_height);
//   std::shared_ptr<Mob> spawn_rabbit() ... spawn_ant();  // nullptr when nothing was placed
//   std::shared_ptr<Mob> spawn_hydra(), spawn_scorpion(), spawn_aredan(), spawn_zarion();
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/wire_value.h"
#include "sim/mob.h"

namespace tharvik {

// ---- module state -------------------------------------------------------------------------

inline const std::vector<std::string> POSSIBLE_CLASSES = {"Guerreiro", "Mago", "Arqueiro", "Necromante"};
inline constexpr double GOLD_WEIGHT = 0.0001;

extern bool hydra_alive;
extern bool scorpion_alive;
extern bool aredan_alive;
extern bool zarion_alive;

// Level -> experience needed to reach the next level. Dense levels live in a vector (the table
// has a million rows), others in a map.
class LevelTable {
 public:
  void set(std::int64_t level, std::int64_t xp);
  std::optional<std::int64_t> find(std::int64_t level) const;
  std::int64_t get(std::int64_t level, std::int64_t fallback) const { return find(level).value_or(fallback); }
  bool contains(std::int64_t level) const { return find(level).has_value(); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear();

 private:
  static constexpr std::int64_t DENSE_LIMIT = 1 << 24;
  static constexpr std::int64_t MISSING = -1;
  std::vector<std::int64_t> dense_;
  std::unordered_map<std::int64_t, std::int64_t> sparse_;
  std::size_t count_ = 0;
};

extern LevelTable LEVELS_XP;
extern WireValue GAME_ITEMS_LIB;  // map item name -> template, in file order
extern WireValue SPELLS_LIB;      // map spell name -> spell record

using LevelRows = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (level, experience)

// Where the module state comes from; the defaults read the persistence module and
// `spells.json` in the working directory.
struct ModuleSources {
  // Each may throw or answer absent on failure; the library then stays empty.
  std::function<std::optional<LevelRows>()> get_levels_data;
  std::function<std::optional<WireValue>()> get_all_items_library;
  std::string spells_path = "spells.json";
};
ModuleSources default_module_sources();

struct LoadResult {
  bool ok = true;
  std::string error;  // set when `spells.json` exists but cannot be read as a JSON object
};
// Fills LEVELS_XP, GAME_ITEMS_LIB and SPELLS_LIB. A broken spells file is the one failure that
// must stop the start: the caller ends with `error`.
LoadResult load_module_state(const ModuleSources& sources);
LoadResult load_module_state();

// JSON text to a wire value (objects keep their order); absent when the text is not JSON.
std::optional<WireValue> wire_from_json_text(const std::string& text, std::string* error = nullptr);

// ---- world data ---------------------------------------------------------------------------

struct SpawnPos {
  std::int64_t x = 0, y = 0, z = 7;
  friend auto operator<=>(const SpawnPos&, const SpawnPos&) = default;
};

// The world data this module reads: tile lookup, blocking overlays, spawn points and the
// NPC positions that block creatures. Filled from the world-data module at start (or by tests).
struct WorldData {
  // `get_tile_data_at`: the tile record at (x, y, z); never changed through this view.
  std::function<WireValue(std::int64_t, std::int64_t, std::int64_t)> get_tile_data_at;
  // `STATIC_OBJECTS`: overlay name -> walkable.
  std::unordered_map<std::string, bool> static_objects;
  // `SPAWN_POINTS` list keys ("wolf", ..., "training_dummy_r"/"_h"/"_l") and boss keys.
  std::map<std::string, std::vector<SpawnPos>> spawn_lists;
  std::map<std::string, SpawnPos> boss_points;
  // Every position of the NPC lists that block the server's tiles (merchants, Melissa, dummies).
  std::set<SpawnPos> blocking_positions;
  std::vector<SpawnPos> training_dummy_r, training_dummy_h, training_dummy_l;
};

// The process-wide world view used by the tile lookup and the spawn functions.
const WorldData& world_data();
void set_world_data(std::shared_ptr<const WorldData> data);
// The view built from the world-data module (water everywhere when it is not linked).
std::shared_ptr<const WorldData> load_world_data();

WireValue get_server_tile_data(std::int64_t x, std::int64_t y, std::int64_t z = 7);
// The lookup creatures receive: floor 7.
TileLookup server_tile_lookup();
// server_tile_passable and is_server_tile_lookup (its typed fast path) are declared in sim/mob.h.

// ---- population ---------------------------------------------------------------------------

// `map_gen_ref` gives the spawn lists and dummy positions to walk; the spawn functions (here and
// at respawn) place creatures from `world_data()`, so pass that same view.
void initialize_world(MobMap& mobs, WireList& loot_items, const WorldData& map_gen_ref, int map_width,
                      int map_height);

using MobFactory = std::shared_ptr<Mob> (*)(std::int64_t x, std::int64_t y);
std::shared_ptr<Mob> _spawn_helper(const std::string& mob_key, MobFactory mob_class);

std::shared_ptr<Mob> spawn_rabbit();
std::shared_ptr<Mob> spawn_wolf();
std::shared_ptr<Mob> spawn_wolf_ice();
std::shared_ptr<Mob> spawn_skeleton();
std::shared_ptr<Mob> spawn_bear();
std::shared_ptr<Mob> spawn_bear_ice();
std::shared_ptr<Mob> spawn_mage_servant();
std::shared_ptr<Mob> spawn_naja();
std::shared_ptr<Mob> spawn_ant();
std::shared_ptr<Mob> spawn_hydra();
std::shared_ptr<Mob> spawn_scorpion();
std::shared_ptr<Mob> spawn_aredan();
std::shared_ptr<Mob> spawn_zarion();

// Creature type ("wolf", "hydra", ...) -> its spawn function, for respawn requests.
const std::map<std::string, std::shared_ptr<Mob> (*)()>& SPAWN_FUNCTIONS();
// A creature of the given type at (x, y); nullptr for an unknown type.
std::shared_ptr<Mob> make_mob(const std::string& type, std::int64_t x, std::int64_t y);

}  // namespace tharvik
