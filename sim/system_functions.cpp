/*
 * Loads the level, item and spell tables, answers what a tile is and whether it can be walked on,
 * and creates creatures on suitable tiles. Spawning reads the lazily loaded world data, draws
 * positions from sim_rng and tests them with get_server_tile_data; the boss flags are shared state
 * that limits each boss to one spawn while its flag is set. initialize_world ties these together,
 * and load_module_state has to run before it, because ambient loot is chosen from GAME_ITEMS_LIB.
 */
#include "sim/system_functions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "protocol/records.h"
#include "sim/items.h"
#include "sim/mob_ant.h"
#include "sim/mob_aredan.h"
#include "sim/mob_bear.h"
#include "sim/mob_bear_ice.h"
#include "sim/mob_dummy.h"
#include "sim/mob_hydra.h"
#include "sim/mob_mage_servant.h"
#include "sim/mob_naja.h"
#include "sim/mob_rabbit.h"
#include "sim/mob_scorpion.h"
#include "sim/mob_skeleton.h"
#include "sim/mob_wolf.h"
#include "sim/mob_wolf_ice.h"
#include "sim/mob_zarion.h"
#include "sim/runtime.h"
#include "sim/adapters.h"

namespace tharvik {

// While one of these is true, spawn_boss refuses to create that boss; a successful spawn sets it.
bool hydra_alive = false;
bool scorpion_alive = false;
bool aredan_alive = false;
bool zarion_alive = false;

LevelTable LEVELS_XP;
WireValue GAME_ITEMS_LIB = WireValue(WireMap{});
WireValue SPELLS_LIB = WireValue(WireMap{});

// ---- level table --------------------------------------------------------------------------

void LevelTable::set(std::int64_t level, std::int64_t xp) {
  // Small non-negative levels live in a vector indexed by level, the rest in a map. Storing level
  // 10 in an empty table grows the vector to 11 slots, with 0 to 9 marked MISSING and count_ at 1.
  if (level >= 0 && level < DENSE_LIMIT && xp >= 0) {
    auto i = static_cast<std::size_t>(level);
    if (dense_.size() <= i) dense_.resize(i + 1, MISSING);
    if (dense_[i] == MISSING) ++count_;
    dense_[i] = xp;
    return;
  }
  // A negative xp cannot stay in the vector, so the old slot is vacated first; otherwise find,
  // which looks there first, would keep returning the old value. The count drops here and rises
  // again with the map insertion.
  if (level >= 0 && level < DENSE_LIMIT && static_cast<std::size_t>(level) < dense_.size() &&
      dense_[static_cast<std::size_t>(level)] != MISSING) {
    dense_[static_cast<std::size_t>(level)] = MISSING;
    --count_;
  }
  if (sparse_.insert_or_assign(level, xp).second) ++count_;
}

// A MISSING slot is not an answer yet: the level may still be in the map, for instance with a
// negative xp.
std::optional<std::int64_t> LevelTable::find(std::int64_t level) const {
  if (level >= 0 && static_cast<std::uint64_t>(level) < dense_.size()) {
    std::int64_t v = dense_[static_cast<std::size_t>(level)];
    if (v != MISSING) return v;
  }
  auto it = sparse_.find(level);
  if (it != sparse_.end()) return it->second;
  return std::nullopt;
}

void LevelTable::clear() {
  dense_.clear();
  sparse_.clear();
  count_ = 0;
}

// ---- JSON ---------------------------------------------------------------------------------

namespace {
// The wire decoder's nesting bound: a deeper text is refused like one that is not JSON,
// rather than running the server out of stack.
constexpr int MAX_JSON_DEPTH = 64;

WireValue from_json(const nlohmann::ordered_json& j, int depth = 0) {
  // The outermost container has depth 0, so 64 nested arrays or objects are accepted and the 65th
  // throws. Scalars are exempt because they do not recurse.
  if (j.is_structured() && depth >= MAX_JSON_DEPTH) throw std::runtime_error("JSON nested too deeply");
  switch (j.type()) {
    case nlohmann::json::value_t::null: return {};
    case nlohmann::json::value_t::boolean: return WireValue(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return WireValue(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return WireValue(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return WireValue(j.get<double>());
    case nlohmann::json::value_t::string: return WireValue(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      WireList l;
      l.reserve(j.size());
      for (const auto& e : j) l.push_back(from_json(e, depth + 1));
      return WireValue(std::move(l));
    }
    case nlohmann::json::value_t::object: {
      WireMap m;
      m.reserve(j.size());
      // The ordered JSON type iterates keys in the order of the text, so entries are set in that
      // order too.
      for (auto it = j.begin(); it != j.end(); ++it) m.set(it.key(), from_json(it.value(), depth + 1));
      return WireValue(std::move(m));
    }
    default: return {};
  }
}
}  // namespace

std::optional<WireValue> wire_from_json_text(const std::string& text, std::string* error) {
  try {
    // Syntax errors and the depth limit both surface as exceptions and end in the same empty
    // result, with the message copied only if the caller passed a place for it.
    return from_json(nlohmann::ordered_json::parse(text));
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

// ---- module load --------------------------------------------------------------------------

ModuleSources default_module_sources() {
  ModuleSources s;
  // Without the persistence module both libraries stay empty, as when the database is away.
  s.get_levels_data = []() -> std::optional<LevelRows> { return persistence_levels(); };
  s.get_all_items_library = []() -> std::optional<WireValue> { return persistence_items(); };
  return s;
}

// Each table is emptied before its source is asked, so a reload that fails leaves it empty instead
// of keeping old data. Failures of the level and item sources are swallowed; only a bad spells
// file is reported through the result.
LoadResult load_module_state(const ModuleSources& sources) {
  LEVELS_XP.clear();
  try {
    if (sources.get_levels_data) {
      if (auto levels = sources.get_levels_data()) {
        for (const auto& [lvl, xp] : *levels) LEVELS_XP.set(lvl, xp);
        // Level 0 gets a default of 100 whenever the source answered, even with no rows; without
        // an answer the table stays empty.
        if (!LEVELS_XP.contains(0)) LEVELS_XP.set(0, 100);
      }
    }
  } catch (...) {
    // An exception may arrive after some rows were stored, so the partial table is dropped.
    LEVELS_XP.clear();
  }

  GAME_ITEMS_LIB = WireValue(WireMap{});
  try {
    if (sources.get_all_items_library) {
      if (auto items = sources.get_all_items_library(); items && items->is_map()) GAME_ITEMS_LIB = *items;
    }
  } catch (...) {
    GAME_ITEMS_LIB = WireValue(WireMap{});
  }

  SPELLS_LIB = WireValue(WireMap{});
  std::ifstream in(sources.spells_path, std::ios::binary);
  // A spells file that cannot be opened is not an error: the library just stays empty.
  if (in) {
    std::stringstream buf;
    buf << in.rdbuf();
    std::string err;
    auto spells = wire_from_json_text(buf.str(), &err);
    if (!spells || !spells->is_map()) {
      LoadResult r;
      r.ok = false;
      // Text that parsed but is not an object leaves err empty, hence the separate wording.
      r.error = "[SYSTEM] Erro ao carregar " + sources.spells_path + ": " + (spells ? "not a JSON object" : err);
      std::printf("%s\n", r.error.c_str());
      return r;
    }
    SPELLS_LIB = std::move(*spells);
  }
  return {};
}

LoadResult load_module_state() { return load_module_state(default_module_sources()); }

// ---- world data and tiles -----------------------------------------------------------------

namespace {
std::shared_ptr<const WorldData>& world_slot() {
  static std::shared_ptr<const WorldData> w;
  return w;
}

WireValue water_tile(std::int64_t z) {
  // Only level 7 is named water; other heights get "empty", and both names count as void for
  // spawning.
  return WireValue::map({{"name", z == 7 ? "water" : "empty"},
                         {"walkable", false},
                         {"collision", true},
                         {"speed", 0.0},
                         {"safe_zone", false},
                         {"is_indoor", false},
                         {"overlays", WireValue::list()},
                         {"damage", 0}});
}

std::string lower(std::string s) {
  // The cast to unsigned char is required because std::tolower is undefined for negative values,
  // which accented bytes can be where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_void_name(const WireValue& tile) {
  // A tile without a name is read as "empty" and therefore counts as void.
  std::string n = lower(get_str(tile, "name", "empty"));
  return n == "water" || n == "empty" || n == "void" || n == "air";
}
}  // namespace

const WorldData& world_data() {
  auto& w = world_slot();
  // Loaded on first use, and again after set_world_data was given null. The returned reference
  // must not be kept across set_world_data, which may release the data behind it.
  if (!w) w = load_world_data();
  return *w;
}

void set_world_data(std::shared_ptr<const WorldData> data) { world_slot() = std::move(data); }

std::shared_ptr<const WorldData> load_world_data() { return world_data_from_map_generator(); }

WireValue get_server_tile_data(std::int64_t x, std::int64_t y, std::int64_t z) {
  const WorldData& w = world_data();
  WireValue tile = w.get_tile_data_at ? w.get_tile_data_at(x, y, z) : water_tile(z);
  if (!tile.is_map()) tile = water_tile(z);
  bool walkable = get_bool(tile, "walkable", true);
  // Overlays can only take walkability away, so they are skipped for a tile that is already
  // blocked. A name absent from static_objects does not block.
  if (walkable) {
    for (const auto& o : tile["overlays"].as_list()) {
      if (!o.is_text()) continue;
      auto it = w.static_objects.find(o.as_text());
      if (it != w.static_objects.end() && !it->second) {
        walkable = false;
        break;
      }
    }
  }
  if (z == 7 && !w.blocking_positions.empty() && w.blocking_positions.count(SpawnPos{x, y, 7})) walkable = false;
  // The record is shared with its source until written; write only when the answer differs.
  const WireValue* stored = static_cast<const WireValue&>(tile).find("walkable");
  // A missing or non-boolean "walkable" is written as well, so callers find a real boolean in the
  // returned record.
  if (!stored || !stored->is_bool() || stored->as_bool() != walkable) tile["walkable"] = walkable;
  return tile;
}

// Any change to the walkability rules in get_server_tile_data must be repeated here, or the two
// answers drift apart. Unlike the "walkable" flag, this answer also refuses safe zones.
bool server_tile_passable(std::int64_t x, std::int64_t y) {
  // The same answer as reading "walkable" and "safe_zone" off get_server_tile_data(x, y, 7),
  // without copying the record to write its "walkable": only reads.
  const WorldData& w = world_data();
  if (!w.get_tile_data_at) return false;  // water
  const WireValue tile = w.get_tile_data_at(x, y, 7);
  // The full lookup replaces an answer that is not a map with a water tile, which is not walkable,
  // so refusing here agrees with it.
  if (!tile.is_map() || !get_bool(tile, "walkable", true)) return false;
  for (const auto& o : tile["overlays"].as_list()) {
    if (!o.is_text()) continue;
    auto it = w.static_objects.find(o.as_text());
    if (it != w.static_objects.end() && !it->second) return false;
  }
  if (!w.blocking_positions.empty() && w.blocking_positions.count(SpawnPos{x, y, 7})) return false;
  return !get_bool(tile, "safe_zone", false);
}

namespace {
WireValue server_tile_at(std::int64_t x, std::int64_t y) { return get_server_tile_data(x, y, 7); }
}  // namespace

// Wraps the plain function pointer directly; is_server_tile_lookup depends on that exact stored
// type.
TileLookup server_tile_lookup() { return TileLookup(&server_tile_at); }

bool is_server_tile_lookup(const TileLookup& lookup) {
  // target() yields null unless the stored callable is exactly this pointer type, so a lambda that
  // merely forwards to server_tile_at is not recognised.
  auto* fn = lookup.target<WireValue (*)(std::int64_t, std::int64_t)>();
  return fn && *fn == &server_tile_at;
}

// ---- spawning -----------------------------------------------------------------------------

namespace {
// Turns each constructor into a plain function with one common signature, so creature classes can
// sit in tables of MobFactory.
template <class T>
std::shared_ptr<Mob> make(std::int64_t x, std::int64_t y) {
  return std::make_shared<T>(x, y);
}

// Density is the number of spawn points per creature, so a larger value means fewer creatures.
struct SpawnRow {
  const char* key;
  std::shared_ptr<Mob> (*fn)();
  std::int64_t density;
};

// Bosses are left out because this table drives bulk spawning; initialize_world calls each boss
// function once by itself.
const std::vector<SpawnRow>& spawners() {
  static const std::vector<SpawnRow> rows = {
      {"rabbit", spawn_rabbit, 40},  {"wolf", spawn_wolf, 40},
      {"wolf_ice", spawn_wolf_ice, 70}, {"skeleton", spawn_skeleton, 50},
      {"bear", spawn_bear, 70},      {"bear_ice", spawn_bear_ice, 70},
      {"mage_servant", spawn_mage_servant, 90}, {"naja", spawn_naja, 90},
      {"ant", spawn_ant, 90}};
  return rows;
}

// Names kept out of the ambient loot, compared exactly and with case.
const std::vector<std::string>& forbidden_items() {
  static const std::vector<std::string> names = {
      "Corpse", "Gold", "Bag", "Cristal de Max HP LVL1", "Cristal de Max HP LVL2", "Cristal de Explosao",
      "Cristal de Defesa", "Cristal de Agilidade", "Cristal de Ataque", "Espada de lava", "Flecha de Jade",
      "Training Wand Bow", "Training Wand Sword", "Training Wand Dagger", "Training Wand Fist",
      "Runa do Renascimento", "Runa Augmentum Damni", "Runa Vitare Casum", "Runa Status Servare",
      "Runa Alter Class", "Vermillion Blade", "Adaga Scorpion R", "Adaga Scorpion L", "Peitoral de Hydra",
      "Calca de Hydra", "Botas de Hydra R", "Botas de Hydra L", "Elmo de Hydra", "Braco de Hydra L",
      "Braco de Hydra R", "Mesa de Madeira"};
  return names;
}

// Places the boss exactly on its configured point, with no random offset or tile check. A missing
// point returns null and leaves the flag untouched, so a later call can still succeed.
std::shared_ptr<Mob> spawn_boss(const char* key, bool& flag, MobFactory factory) {
  const auto& pts = world_data().boss_points;
  auto it = pts.find(key);
  if (flag || it == pts.end()) return nullptr;
  flag = true;
  auto m = factory(it->second.x, it->second.y);
  m->z = it->second.z;
  return m;
}
}  // namespace

// Tries up to ten random positions around random spawn points and creates the creature on the
// first suitable tile. It returns null for an unknown key, an empty list or ten misses, so callers
// must check the result; the empty test also protects choice, which needs at least one element.
std::shared_ptr<Mob> _spawn_helper(const std::string& mob_key, MobFactory mob_class) {
  const auto& lists = world_data().spawn_lists;
  auto it = lists.find(mob_key);
  if (it == lists.end() || it->second.empty() || !mob_class) return nullptr;
  const auto& points = it->second;
  Rng& r = sim_rng();
  for (int attempt = 0; attempt < 10; ++attempt) {
    const SpawnPos& p = r.choice(points);
    // Each axis moves by -5 to 5, so a point covers an 11 by 11 square; a point at x 100 gives 95
    // to 105.
    std::int64_t rx = p.x + r.randint(-5, 5);
    std::int64_t ry = p.y + r.randint(-5, 5);
    std::int64_t rz = p.z;
    WireValue tile = get_server_tile_data(rx, ry, rz);
    // Void names are refused even if the record claims to be walkable.
    if (is_void_name(tile)) continue;
    if (get_bool(tile, "walkable", false) && !get_bool(tile, "safe_zone", false)) {
      auto m = mob_class(rx, ry);
      // The factory takes only x and y, so the height is set afterwards.
      m->z = rz;
      return m;
    }
  }
  return nullptr;
}

std::shared_ptr<Mob> spawn_rabbit() { return _spawn_helper("rabbit", make<Rabbit>); }
std::shared_ptr<Mob> spawn_wolf() { return _spawn_helper("wolf", make<Wolf>); }
std::shared_ptr<Mob> spawn_wolf_ice() { return _spawn_helper("wolf_ice", make<WolfIce>); }
std::shared_ptr<Mob> spawn_skeleton() { return _spawn_helper("skeleton", make<Skeleton>); }
std::shared_ptr<Mob> spawn_bear() { return _spawn_helper("bear", make<Bear>); }
std::shared_ptr<Mob> spawn_bear_ice() { return _spawn_helper("bear_ice", make<BearIce>); }
std::shared_ptr<Mob> spawn_mage_servant() { return _spawn_helper("mage_servant", make<MageServant>); }
std::shared_ptr<Mob> spawn_naja() { return _spawn_helper("naja", make<Naja>); }
std::shared_ptr<Mob> spawn_ant() { return _spawn_helper("ant", make<Ant>); }
std::shared_ptr<Mob> spawn_hydra() { return spawn_boss("hydra_boss", hydra_alive, make<Hydra>); }
std::shared_ptr<Mob> spawn_scorpion() { return spawn_boss("scorpion_boss", scorpion_alive, make<Scorpion>); }
std::shared_ptr<Mob> spawn_aredan() { return spawn_boss("aredan_boss", aredan_alive, make<Aredan>); }
std::shared_ptr<Mob> spawn_zarion() { return spawn_boss("zarion_boss", zarion_alive, make<Zarion>); }

// The boss entries still obey their flags, so a function found here can return null.
const std::map<std::string, std::shared_ptr<Mob> (*)()>& SPAWN_FUNCTIONS() {
  static const std::map<std::string, std::shared_ptr<Mob> (*)()> fns = {
      {"rabbit", spawn_rabbit},     {"wolf", spawn_wolf},       {"wolf_ice", spawn_wolf_ice},
      {"skeleton", spawn_skeleton}, {"bear", spawn_bear},       {"bear_ice", spawn_bear_ice},
      {"mage_servant", spawn_mage_servant}, {"naja", spawn_naja}, {"ant", spawn_ant},
      {"hydra", spawn_hydra},       {"scorpion", spawn_scorpion}, {"aredan", spawn_aredan},
      {"zarion", spawn_zarion}};
  return fns;
}

// Builds a creature at the given place without spawn points, tile checks or boss flags, and does
// not set z. An unknown type gives null.
std::shared_ptr<Mob> make_mob(const std::string& type, std::int64_t x, std::int64_t y) {
  static const std::map<std::string, MobFactory> classes = {
      {"rabbit", make<Rabbit>},     {"wolf", make<Wolf>},       {"wolf_ice", make<WolfIce>},
      {"skeleton", make<Skeleton>}, {"bear", make<Bear>},       {"bear_ice", make<BearIce>},
      {"mage_servant", make<MageServant>}, {"naja", make<Naja>}, {"ant", make<Ant>},
      {"hydra", make<Hydra>},       {"scorpion", make<Scorpion>}, {"aredan", make<Aredan>},
      {"zarion", make<Zarion>}};
  auto it = classes.find(type);
  return it == classes.end() ? nullptr : it->second(x, y);
}

void initialize_world(MobMap& mobs, WireList& loot_items, const WorldData& map_gen_ref, int map_width,
                      int map_height) {
  std::printf("[SYSTEM] Inicializando mundo e spawns...\n");
  // Counts come from map_gen_ref, but the spawn functions take positions from world_data(), so
  // both must describe the same world for them to agree.
  for (const auto& row : spawners()) {
    auto it = map_gen_ref.spawn_lists.find(row.key);
    if (it == map_gen_ref.spawn_lists.end()) continue;
    // At density 40, 4000 points give 100 creatures, while 800 points give 20, which is raised to
    // the minimum of 30. Failed spawns are not retried, so the final number can be lower.
    std::int64_t count = std::max<std::int64_t>(30, static_cast<std::int64_t>(it->second.size()) / row.density);
    for (std::int64_t i = 0; i < count; ++i)
      if (auto m = row.fn()) mobs.insert(std::move(m));
  }
  for (auto fn : {spawn_hydra, spawn_scorpion, spawn_aredan, spawn_zarion})
    if (auto m = fn()) mobs.insert(std::move(m));

  // Dummies stand exactly on their listed positions, without a tile check.
  auto place_dummies = [&](const std::vector<SpawnPos>& locs, const char* orient) {
    for (const auto& p : locs) {
      auto d = std::make_shared<TrainingDummy>(p.x, p.y, orient);
      d->z = p.z;
      mobs.insert(std::move(d));
    }
  };
  place_dummies(map_gen_ref.training_dummy_r, "r");
  place_dummies(map_gen_ref.training_dummy_h, "h");
  place_dummies(map_gen_ref.training_dummy_l, "l");

  std::printf("[SYSTEM] Gerando loot ambiental...\n");
  std::vector<std::string> valid;
  const auto& forbidden = forbidden_items();
  for (const auto& e : GAME_ITEMS_LIB.as_map()) {
    if (std::find(forbidden.begin(), forbidden.end(), e.key) != forbidden.end()) continue;
    // Drops every item whose name contains "Livro" anywhere, on top of the exact names above.
    if (e.key.view().find("Livro") != std::string_view::npos) continue;
    valid.push_back(std::string(e.key));
  }
  Rng& r = sim_rng();
  double now = sim_now();
  // This counts attempts, not items: unsuitable tiles and items that cannot be created use up a
  // turn.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Keeps loot 100 tiles from the edges. On a map 150 wide the range is reversed, 100 to 50, and
    // MersenneRng then answers 100.
    std::int64_t lx = r.randint(100, map_width - 100);
    std::int64_t ly = r.randint(100, map_height - 100);
    WireValue tile = get_server_tile_data(lx, ly, 7);
    // The empty check has to come before choice, which would otherwise index into an empty list.
    if (!get_bool(tile, "walkable", false) || is_void_name(tile) || valid.empty()) continue;
    auto item = create_item_instance(r.choice(valid));
    if (!item) continue;
    loot_items.push_back(WireValue::map({{"x", lx}, {"y", ly}, {"z", 7}, {"item", std::move(*item)}, {"drop_time", now}}));
  }
  std::printf("[SYSTEM] Mundo inicializado. Mobs ativos: %zu\n", mobs.size());
}

}  // namespace tharvik
