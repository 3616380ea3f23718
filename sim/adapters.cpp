/*
 * Copies the map generator's spawn, boss, blocking and training dummy positions into one
 * WorldData, and hands over level requirements and the item library from the database module. Tile
 * lookups are not copied: they stay a callable that asks the generator each time. Two build
 * switches decide what is compiled in; without them the world stays as its constructor leaves it
 * and the two persistence functions return nullopt.
 */
#include "sim/adapters.h"

#include <limits>

#ifdef THARVIK_HAVE_WORLD
#include "world/map_generator.h"
#include "world/utils.h"
#endif
#ifdef THARVIK_HAVE_PERSISTENCE
#include "persistence/database.h"
#endif

namespace tharvik {

std::shared_ptr<const WorldData> world_data_from_map_generator() {
  auto w = std::make_shared<WorldData>();
#ifdef THARVIK_HAVE_WORLD
  namespace mg = map_generator;
  mg::ensure_map_loaded();
  w->get_tile_data_at = [](std::int64_t x, std::int64_t y, std::int64_t z) {
    return mg::get_tile_data_at(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)).to_wire();
  };
  for (const auto& o : utils::STATIC_OBJECTS) w->static_objects.emplace(std::string(o.name), o.walkable);
  auto pos = [](const mg::Position& p) { return SpawnPos{p.x, p.y, p.z}; };
  for (const auto& [key, list] : mg::SPAWN_POINTS.lists) {
    // Indexing creates the key, so a spawn list with no points still appears, empty.
    auto& out = w->spawn_lists[key];
    for (const auto& p : list) out.push_back(pos(p));
  }
  for (const auto& [key, p] : mg::SPAWN_POINTS.singles) w->boss_points[key] = pos(p);
  // Training dummies are entered twice: here as blocked positions and below in the list of their
  // own kind.
  for (const auto* list :
       {&mg::BLACKSMITH_LOCATIONS, &mg::MERCHANT_LOCATIONS, &mg::SPELL_MERCHANT_LOCATIONS,
        &mg::CRYSTAL_MERCHANT_LOCATIONS, &mg::GENERAL_MERCHANT_LOCATIONS, &mg::ANKIL_LOCATIONS,
        &mg::ARMOR_MERCHANT_LOCATIONS, &mg::WEAPON_MERCHANT_LOCATIONS, &mg::MELISSA_LOCATIONS,
        &mg::ORBCOIN_MERCHANT_LOCATIONS, &mg::TRAINING_DUMMY_R_LOCS, &mg::TRAINING_DUMMY_H_LOCS,
        &mg::TRAINING_DUMMY_L_LOCS})
    for (const auto& p : *list) w->blocking_positions.insert(pos(p));
  for (const auto& p : mg::TRAINING_DUMMY_R_LOCS) w->training_dummy_r.push_back(pos(p));
  for (const auto& p : mg::TRAINING_DUMMY_H_LOCS) w->training_dummy_h.push_back(pos(p));
  for (const auto& p : mg::TRAINING_DUMMY_L_LOCS) w->training_dummy_l.push_back(pos(p));
#endif
  return w;
}

std::optional<LevelRows> persistence_levels() {
#ifdef THARVIK_HAVE_PERSISTENCE
  auto raw = database::get_levels_data();  // throws when no database is reachable
  LevelRows out;
  out.reserve(raw.size());
  // Widened so the comparison runs in unsigned 128 bits: 2^63 is above top and becomes 2^63 - 1,
  // while 2^63 - 1 itself passes unchanged.
  constexpr auto top = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  // Requirements past 64 bits are out of any player's reach; they saturate.
  for (const auto& [lvl, xp] : raw) out.emplace_back(lvl, xp > top ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(xp));
  return out;
#else
  return std::nullopt;
#endif
}

std::optional<WireValue> persistence_items() {
#ifdef THARVIK_HAVE_PERSISTENCE
  return database::get_all_items_library();
#else
  return std::nullopt;
#endif
}

}  // namespace tharvik
