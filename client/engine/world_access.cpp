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
    TilePos pos{static_cast<int>(xyz[0].as_int()), static_cast<int>(xyz[1].as_int()), 7};
    if (xyz.size() >= 3 && xyz[2].is_number()) pos.z = static_cast<int>(xyz[2].as_int());
    out.push_back(pos);
  }
  return out;
}

#ifndef THARVIK_HAVE_WORLD
// Without the world module every tile is open water or empty space, and nobody stands anywhere.
WorldAccess default_world_access() {
  WorldAccess w;
  w.tile = [](int, int, int) { return TileRules{}; };
  w.character_tiles = [] { return std::vector<TilePos>{}; };
  w.set_ankil_locations = [](const WireValue&) {};
  return w;
}
#endif

}  // namespace tharvik::client
