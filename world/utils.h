// World constants and the two catalogues shared by the client and the rules library: the tile
// kinds by numeric id and the walkability of overlay objects by name (from world/tile_table.h).
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "protocol/wire_value.h"
#include "world/tile_table.h"

namespace tharvik::utils {

inline constexpr int MAP_WIDTH = 6000;   // tiles along x (0 ... 5999)
inline constexpr int MAP_HEIGHT = 6000;  // tiles along y
inline constexpr int BASE_TILE_SIZE = 32;  // pixels per tile at zoom 1
inline constexpr int MAX_INVENTORY_SLOTS = 25;
inline constexpr int MAX_STACK = 50;

struct TileType : tile_table::TileRow {
  // The catalogue entry as a map: name, walkable, speed, damage, safe_zone, then is_indoor
  // and bg when the kind has them.
  WireValue to_wire() const;
};

inline constexpr std::size_t TILE_TYPE_COUNT = tile_table::TILE_ROWS.size();

// Indexed by the kind's numeric id (0 ... 80).
extern const std::array<TileType, TILE_TYPE_COUNT> TILE_TYPES;

// The kind with this id, or null.
const TileType* find_tile_type(int id);
// The first kind with exactly this name, or null.
const TileType* find_tile_type(std::string_view name);

// Walkability of overlay objects by name. An object listed as not walkable blocks its tile;
// a name that is not listed does not block.
using StaticObject = tile_table::ObjectRow;
inline constexpr std::size_t STATIC_OBJECT_COUNT = tile_table::OBJECT_ROWS.size();
extern const std::array<StaticObject, STATIC_OBJECT_COUNT> STATIC_OBJECTS;

// Whether the object is listed, and if so whether it can be walked over.
std::optional<bool> static_object_walkable(std::string_view name);
// True exactly when the object is listed as not walkable.
inline bool static_object_blocks(std::string_view name) {
  auto w = static_object_walkable(name);
  return w.has_value() && !*w;
}

// Seconds one straight step takes: the server's pace and the client's prediction both come
// from here so they cannot drift apart. `speed_factor` must be positive (the caller applies
// its own guard); a tile speed that is not positive counts as 0.1.
inline double step_delay_seconds(double agility, double tile_speed, double stamina, double speed_factor) {
  const double base = std::max(0.05, 0.5 - agility * 0.015);
  const double speed = tile_speed > 0.0 ? tile_speed : 0.1;
  const double exhaustion = stamina <= 0.0 ? 2.0 : 1.0;
  return base / speed * exhaustion * (1.0 / speed_factor) + 0.01;
}

}  // namespace tharvik::utils
