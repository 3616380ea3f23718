// The world map: loading custom_map.json into its tables, tile lookup by (x, y, z), stairs,
// spawn areas and the places of the non-player characters.
//
// The tables are written only while the map loads, before any other use, and are read-only
// afterwards; that is what lets the client's logic and render threads look tiles up at once
// without a lock. Every position the file names (and every stair tile) gets its tile data
// built at load time into one flat table; all other positions share two default records.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire_value.h"

namespace tharvik::map_generator {

// A whole-tile position; z is the floor (7 is the ground).
struct Position {
  int x = 0;
  int y = 0;
  int z = 7;
  friend auto operator<=>(const Position&, const Position&) = default;
  WireValue to_wire() const;  // [x, y, z]
};

// What lies at a position. The views point into the loaded map and stay valid for the life
// of the process; records are shared by every caller and never change.
struct TileData {
  std::string_view name;
  std::span<const std::string_view> overlays;
  bool walkable = false;
  bool collision = true;  // always the opposite of walkable
  double speed = 0.0;     // multiplier of walking speed; 0 for impassable ground
  double damage = 0.0;
  bool safe_zone = false;
  bool is_indoor = false;

  // The map form: name, overlays, walkable, collision, speed, damage, safe_zone, is_indoor.
  WireValue to_wire() const;
};

// Movement rules of a tile as the file gives them ("physics" member).
struct TilePhysics {
  std::optional<bool> w;
  std::optional<double> d;
  std::optional<double> s;
  bool d_is_int = false;
  bool s_is_int = false;
  bool empty = true;  // the object had no members at all
};

// One tile object of the map file, as read, stored compactly: names are interned, lists and
// physics records shared. Members of an unknown name, or of a type other than the format
// gives, are kept as their JSON text.
class MapTile {
 public:
  std::optional<std::string_view> base() const;
  bool has_overlays() const { return overlays_ != NONE; }
  std::span<const std::string_view> overlays() const;  // empty when absent
  std::optional<bool> safe_zone() const;
  std::optional<bool> is_indoor() const;
  const TilePhysics* physics() const;  // null when the tile has no "physics" object
  std::optional<std::string_view> mob() const;
  // The kept members as one JSON object text; empty when there are none.
  std::string_view extra_json() const;

  // The tile object as a map: the known members first, then the kept ones.
  WireValue to_wire() const;

 private:
  friend struct MapBuilder;
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  static constexpr std::uint32_t NO_BASE = 0x0FFFFFFFu;
  enum Flag : std::uint32_t { HAS_SAFE = 1, SAFE = 2, HAS_INDOOR = 4, INDOOR = 8 };
  std::uint32_t base_id() const { return base_flags_ & NO_BASE; }
  std::uint32_t flags() const { return base_flags_ >> 28; }
  void set_base(std::uint32_t id) { base_flags_ = (base_flags_ & ~NO_BASE) | id; }
  void set_flags(std::uint32_t f) { base_flags_ = (base_flags_ & NO_BASE) | (f << 28); }
  std::uint32_t mob_id() const;
  std::uint32_t extra_id() const;

  // Sixteen bytes a tile: a million-tile map is read into memory as is.
  std::uint32_t base_flags_ = NO_BASE;  // name id in the low 28 bits, flags in the top 4
  std::uint32_t overlays_ = NONE;       // overlay list id
  std::uint32_t physics_ = NONE;        // physics record id
  std::uint32_t rare_ = NONE;           // mob and kept members, which few tiles have
};

// `CUSTOM_MAP_DATA`: position -> tile object as read, iterated in file order.
class CustomMapData {
 public:
  struct Entry {
    Position pos;
    MapTile tile;
  };
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const MapTile* find(int x, int y, int z = 7) const;
  bool contains(int x, int y, int z = 7) const { return find(x, y, z) != nullptr; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  // Bytes held by the stored entries and their shared pools (memory reports).
  std::size_t memory_bytes() const;

 private:
  friend struct MapBuilder;
  std::vector<Entry> entries_;
};

struct MobSpawn {
  int x = 0;
  int y = 0;
  int z = 7;
  std::string mob_type;
  WireValue to_wire() const;  // {x, y, z, mob_type}
};

// `SPAWN_POINTS`: spawn key -> positions. List keys hold every tile marked with them; keys
// ending in "boss" (and "main_city") hold one position.
struct SpawnPoints {
  std::map<std::string, std::vector<Position>, std::less<>> lists;
  std::map<std::string, Position, std::less<>> singles;

  bool contains(std::string_view key) const;
  // The list of a list key; an empty list for any other key.
  const std::vector<Position>& list(std::string_view key) const;
  // The position of a single-position key, or null when absent.
  const Position* single(std::string_view key) const;
  WireValue to_wire() const;  // lists as lists of [x, y, z], singles as [x, y, z]
};

// The list keys every SPAWN_POINTS starts with (each an empty list).
extern const std::vector<std::string_view> SPAWN_LIST_KEYS;

// Loads the map file once per process and prints what happened; later calls do nothing.
// Call it (or any lookup) before reading the tables.
void load_custom_map(const std::string& path = "custom_map.json");
// The same with the default file in the working directory.
void ensure_map_loaded();

// Tile data at a position; coordinates are cut toward zero. Never absent: positions the map
// does not name are water on floor 7 and empty space on every other floor.
const TileData& get_tile_data_at(double x, double y, double z = 7);

extern const CustomMapData& CUSTOM_MAP_DATA;
extern const std::vector<MobSpawn>& CUSTOM_MOB_SPAWNS;
extern const SpawnPoints& SPAWN_POINTS;

// Stair links (the game server performs the move) and the sprites drawn on some stair tiles.
extern const std::map<Position, Position> STAIRS_MAP;
extern const std::map<Position, std::string_view> STAIRS_VISUALS;

extern const std::vector<Position> BLACKSMITH_LOCATIONS;
extern const std::vector<Position> MERCHANT_LOCATIONS;
extern const std::vector<Position> SPELL_MERCHANT_LOCATIONS;
extern const std::vector<Position> CRYSTAL_MERCHANT_LOCATIONS;
extern const std::vector<Position> GENERAL_MERCHANT_LOCATIONS;
extern const std::vector<Position> ARMOR_MERCHANT_LOCATIONS;
extern const std::vector<Position> WEAPON_MERCHANT_LOCATIONS;
extern const std::vector<Position> ORBCOIN_MERCHANT_LOCATIONS;
extern const std::vector<Position> FLOOR_MERCHANT_LOCATIONS;
extern const std::vector<Position> DECORATION_MERCHANT_LOCATIONS;
extern const std::vector<Position> MELISSA_LOCATIONS;

// Empty until the client sets it from the initial state; replaced once, by the network
// thread, before the logic and render threads start.
extern const std::vector<Position>& ANKIL_LOCATIONS;
void set_ankil_locations(std::vector<Position> locations);

// The training dummies' lists of SPAWN_POINTS (the same lists, not copies).
extern const std::vector<Position>& TRAINING_DUMMY_H_LOCS;
extern const std::vector<Position>& TRAINING_DUMMY_L_LOCS;
extern const std::vector<Position>& TRAINING_DUMMY_R_LOCS;

namespace testing {
// Forgets everything loaded and loads another file. Only while no other thread uses the
// module: every TileData reference handed out before becomes invalid.
void reload_custom_map(const std::string& path);
// Forgets everything loaded (the tables as before any load), under the same condition.
void clear_map();
// Bytes held by the lookup table and the built tile data.
std::size_t lookup_memory_bytes();
}  // namespace testing

}  // namespace tharvik::map_generator
