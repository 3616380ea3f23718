// The tile kinds and blocking objects the sample world uses, with the movement values the game
// fixes for them. The generator writes explicit "physics" from these so that the client's
// prediction (which reads only the base tile) and the server's check agree.
#pragma once
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "world/tile_table.h"

namespace tharvik_data {

struct TileKind {
  std::string_view name;
  bool walkable;
  double speed;
  double damage;
};

namespace detail {
constexpr std::size_t blocking_count() {
  std::size_t n = 0;
  for (const auto& o : tharvik::tile_table::OBJECT_ROWS) n += o.walkable ? 0 : 1;
  return n;
}
}  // namespace detail

// The game's own tile table (world/tile_table.h), as the generator reads it.
inline constexpr auto TILE_KINDS = [] {
  std::array<TileKind, tharvik::tile_table::TILE_ROWS.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& r = tharvik::tile_table::TILE_ROWS[i];
    out[i] = {r.name, r.walkable, r.speed, static_cast<double>(r.damage)};
  }
  return out;
}();

// Overlay names that block movement: the "not walkable" half of the game's object table.
inline constexpr auto BLOCKING_OBJECTS = [] {
  std::array<std::string_view, detail::blocking_count()> out{};
  std::size_t n = 0;
  for (const auto& o : tharvik::tile_table::OBJECT_ROWS)
    if (!o.walkable) out[n++] = o.name;
  return out;
}();

// Base names that are not in the tile table but that the map uses: a roof and the cellar rock.
inline constexpr TileKind EXTRA_KINDS[] = {{"roof", false, 0.0, 0}, {"floor", true, 1.0, 0}};

inline const TileKind* find_kind(std::string_view name) {
  for (const auto& k : TILE_KINDS)
    if (name == k.name) return &k;
  for (const auto& k : EXTRA_KINDS)
    if (name == k.name) return &k;
  return nullptr;
}

inline bool blocks(std::string_view overlay) {
  return std::find(std::begin(BLOCKING_OBJECTS), std::end(BLOCKING_OBJECTS), overlay) !=
         std::end(BLOCKING_OBJECTS);
}

inline std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Lower case with underscores and spaces removed: how the client keys pictures.
inline std::string fold(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c != '_' && c != ' ') r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// What the loader derives for a tile that has no "physics" member.
inline bool name_rule_walkable(std::string_view base) {
  std::string l = lower(base);
  return l.find("water") == std::string::npos && l.find("border") == std::string::npos &&
         l.find("empty") == std::string::npos;
}
inline bool name_rule_indoor(std::string_view base) {
  std::string l = lower(base);
  return l.find("indoor") != std::string::npos || l.find("wood") != std::string::npos ||
         l.find("chez") != std::string::npos;
}

}  // namespace tharvik_data
