// The engine's view of the world data: tile rules for the local step check and the places of
// the non-player characters. Prediction goes through this so tests can hand it a small map.
#pragma once

#include <functional>
#include <vector>

#include "protocol/wire_value.h"

namespace tharvik::client {

struct TileRules {
  bool walkable = false;
  bool collision = true;
  double speed = 0.0;
};

struct TilePos {
  int x = 0;
  int y = 0;
  int z = 7;
  friend bool operator==(const TilePos&, const TilePos&) = default;
};

struct WorldAccess {
  // Tile rules at (x, y, z); never fails (open water or empty space when nothing is there).
  std::function<TileRules(int x, int y, int z)> tile;
  // Every character tile of the ground floor (merchants, quest givers, training dummies).
  std::function<std::vector<TilePos>()> character_tiles;
  // Replaces the quest giver Ankil's places with the list of the initial state.
  std::function<void(const WireValue& list)> set_ankil_locations;
};

// Positions given as lists (x, y) or (x, y, z); a missing floor is 7, malformed entries are skipped.
std::vector<TilePos> positions_from_list(const WireValue& list);

// The world module's tables and tile lookup (all water when the program is built without it).
WorldAccess default_world_access();

}  // namespace tharvik::client
