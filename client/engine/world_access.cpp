/*
 * Builds the set of functions through which the engine reaches the map: a tile lookup, the list of
 * character places and a setter for Ankil's places. THARVIK_HAVE_WORLD decides which version of
 * `default_world_access` is compiled; both fill all three functions, so callers need not test for
 * an empty one.
 */
#include "client/engine/world_access.h"

#ifdef THARVIK_HAVE_WORLD
#include "world/map_generator.h"
#endif

namespace tharvik::client {

std::vector<TilePos> positions_from_list(const WireValue& list) {
  std::vector<TilePos> out;
  for (const WireValue& p : list.as_list()) {
    const WireList& xyz = p.as_list();
    if (xyz.size() < 2 || !xyz[0].is_number() || !xyz[1].is_number()) continue;
    // The floor starts at 7 and changes only if a third number is given, so (12, 30) becomes (12,
    // 30, 7).
    TilePos pos{static_cast<int>(xyz[0].as_int()), static_cast<int>(xyz[1].as_int()), 7};
    if (xyz.size() >= 3 && xyz[2].is_number()) pos.z = static_cast<int>(xyz[2].as_int());
    out.push_back(pos);
  }
  return out;
}

#ifdef THARVIK_HAVE_WORLD
WorldAccess default_world_access() {
  namespace mg = map_generator;
  // Comes first because the functions below read the map's data.
  mg::ensure_map_loaded();
  WorldAccess w;
  w.tile = [](int x, int y, int z) {
    const mg::TileData& t = mg::get_tile_data_at(x, y, z);
    return TileRules{t.walkable, t.collision, t.speed};
  };
  // Reads the tables at each call and keeps no copy, so a table changed later shows in the next
  // result.
  w.character_tiles = [] {
    std::vector<TilePos> out;
    for (const std::vector<mg::Position>* list :
         {&mg::BLACKSMITH_LOCATIONS, &mg::MERCHANT_LOCATIONS, &mg::SPELL_MERCHANT_LOCATIONS,
          &mg::GENERAL_MERCHANT_LOCATIONS, &mg::ARMOR_MERCHANT_LOCATIONS, &mg::WEAPON_MERCHANT_LOCATIONS,
          &mg::ANKIL_LOCATIONS, &mg::MELISSA_LOCATIONS, &mg::ORBCOIN_MERCHANT_LOCATIONS,
          &mg::TRAINING_DUMMY_R_LOCS, &mg::TRAINING_DUMMY_H_LOCS, &mg::TRAINING_DUMMY_L_LOCS}) {
      for (const mg::Position& p : *list) out.push_back(TilePos{p.x, p.y, p.z});
    }
    return out;
  };
  w.set_ankil_locations = [](const WireValue& list) {
    std::vector<mg::Position> places;
    for (const TilePos& p : positions_from_list(list)) places.push_back(mg::Position{p.x, p.y, p.z});
    mg::set_ankil_locations(std::move(places));
  };
  return w;
}
#else
// Without the world module every tile is open water or empty space, and nobody stands anywhere.
WorldAccess default_world_access() {
  WorldAccess w;
  // The defaults of `TileRules` are not walkable, colliding and speed 0.
  w.tile = [](int, int, int) { return TileRules{}; };
  w.character_tiles = [] { return std::vector<TilePos>{}; };
  w.set_ankil_locations = [](const WireValue&) {};
  return w;
}
#endif

}  // namespace tharvik::client
