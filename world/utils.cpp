/*
 * Builds the game's runtime copies of the two constexpr tables and answers lookups on them, tiles
 * by id or name and overlay objects by name, and turns a tile kind into a wire map.
 */
#include "world/utils.h"

namespace tharvik::utils {

namespace {

constexpr std::array<TileType, TILE_TYPE_COUNT> tile_types() {
  std::array<TileType, TILE_TYPE_COUNT> out{};
  // TileType adds no data, so assigning the base part copies the whole row; keeping index i
  // preserves the numeric id.
  for (std::size_t i = 0; i < TILE_TYPE_COUNT; ++i) static_cast<tile_table::TileRow&>(out[i]) = tile_table::TILE_ROWS[i];
  return out;
}

}  // namespace

const std::array<TileType, TILE_TYPE_COUNT> TILE_TYPES = tile_types();
const std::array<StaticObject, STATIC_OBJECT_COUNT> STATIC_OBJECTS = tile_table::OBJECT_ROWS;

WireValue TileType::to_wire() const {
  WireMap m;
  m.set("name", std::string(name));
  m.set("walkable", walkable);
  m.set("speed", speed);
  m.set("damage", damage);
  m.set("safe_zone", safe_zone);
  // Tests presence, not value: a stored false is still sent, and an absent one leaves the key out.
  if (is_indoor) m.set("is_indoor", *is_indoor);
  if (bg) m.set("bg", *bg);
  return WireValue(std::move(m));
}

const TileType* find_tile_type(int id) {
  // Ids 0 to 80 pass; -1 and 81 both give null.
  if (id < 0 || static_cast<std::size_t>(id) >= TILE_TYPES.size()) return nullptr;
  return &TILE_TYPES[static_cast<std::size_t>(id)];
}

const TileType* find_tile_type(std::string_view name) {
  for (const auto& t : TILE_TYPES)
    if (t.name == name) return &t;
  return nullptr;
}

std::optional<bool> static_object_walkable(std::string_view name) {
  // Fifty short names: a linear scan beats building a hash table.
  for (const auto& o : STATIC_OBJECTS)
    if (o.name == name) return o.walkable;
  return std::nullopt;
}

}  // namespace tharvik::utils
