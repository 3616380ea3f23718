#include "sim/utils.h"

#include <cmath>
#include <stdexcept>

namespace tharvik::utils {

namespace {

// Cut toward zero. Values far beyond any world (and NaN, as 0) saturate at +-2^62, so that the
// neighbouring cells of a query never overflow.
std::int64_t truncate(double v) {
  constexpr double LIMIT = 4611686018427387904.0;  // 2^62
  if (std::isnan(v)) return 0;
  if (v >= LIMIT) return static_cast<std::int64_t>(LIMIT);
  if (v <= -LIMIT) return -static_cast<std::int64_t>(LIMIT);
  return static_cast<std::int64_t>(v);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::size_t SpatialGrid::CellHash::operator()(const CellKey& k) const noexcept {
  std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<std::uint64_t>(k.y) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
  h ^= static_cast<std::uint64_t>(k.z) + 0x85EBCA77C2B2AE63ULL + (h << 6) + (h >> 2);
  return static_cast<std::size_t>(h);
}

SpatialGrid::SpatialGrid(std::int64_t cell_size_) : cell_size(cell_size_) {
  if (cell_size < 1) throw std::invalid_argument("SpatialGrid cell size must be at least 1");
}

SpatialGrid::CellKey SpatialGrid::_get_cell_coords(double x, double y, double z) const {
  return {floor_div(truncate(x), cell_size), floor_div(truncate(y), cell_size), truncate(z)};
}

void SpatialGrid::add_or_update(std::string_view entity_id, double x, double y, double z) {
  const CellKey key = _get_cell_coords(x, y, z);
  auto it = entity_positions.find(entity_id);
  if (it != entity_positions.end() && it->second == key) return;
  grid[key].emplace(entity_id);
  if (it != entity_positions.end()) {
    auto cell = grid.find(it->second);
    if (cell != grid.end()) {
      if (auto id = cell->second.find(entity_id); id != cell->second.end()) cell->second.erase(id);
      if (cell->second.empty()) grid.erase(cell);
    }
    it->second = key;
  } else {
    entity_positions.emplace(std::string(entity_id), key);
  }
}

void SpatialGrid::remove(std::string_view entity_id) {
  auto it = entity_positions.find(entity_id);
  if (it == entity_positions.end()) return;
  const CellKey key = it->second;
  entity_positions.erase(it);
  auto cell = grid.find(key);
  if (cell == grid.end()) return;
  if (auto id = cell->second.find(entity_id); id != cell->second.end()) cell->second.erase(id);
  if (cell->second.empty()) grid.erase(cell);
}

SpatialGrid::IdSet SpatialGrid::query_nearby(double x, double y, double z) const {
  const CellKey c = _get_cell_coords(x, y, z);
  IdSet out;
  for (std::int64_t dx = -1; dx <= 1; ++dx)
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      auto cell = grid.find(CellKey{c.x + dx, c.y + dy, c.z});
      if (cell != grid.end()) out.insert(cell->second.begin(), cell->second.end());
    }
  return out;
}

}  // namespace tharvik::utils
