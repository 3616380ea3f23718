/*
 * Files entity ids under coarse cells so that neighbours are found without scanning everyone. Two
 * maps mirror each other, cell to ids and id to cell: adding and removing change both together,
 * while a query reads only the first. Moves and removals go into the change log; a copied or
 * assigned grid takes a new stamp instead, which tells a reader that the log alone no longer
 * explains the difference.
 */
#include "sim/utils.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

namespace tharvik::utils {

namespace {

// One counter serves all grids, starting at 1. Relaxed order is enough because only the number's
// uniqueness matters.
std::uint64_t next_layout_stamp() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}


}  // namespace

std::size_t SpatialGrid::CellHash::operator()(const CellKey& k) const noexcept {
  std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<std::uint64_t>(k.y) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
  h ^= static_cast<std::uint64_t>(k.z) + 0x85EBCA77C2B2AE63ULL + (h << 6) + (h >> 2);
  return static_cast<std::size_t>(h);
}

SpatialGrid::SpatialGrid(std::int64_t cell_size_) : cell_size(cell_size_), layout_stamp_(next_layout_stamp()) {
  if (cell_size < 1) throw std::invalid_argument("SpatialGrid cell size must be at least 1");
}

// The public references are left out of the list so that their default initialisers bind them to
// this object's own maps; a defaulted copy would refer to the source's.
SpatialGrid::SpatialGrid(const SpatialGrid& o)
    : cell_size(o.cell_size), grid_(o.grid_), entity_positions_(o.entity_positions_), layout_stamp_(next_layout_stamp()) {}

SpatialGrid::SpatialGrid(SpatialGrid&& o) noexcept
    : cell_size(o.cell_size),
      grid_(std::move(o.grid_)),
      entity_positions_(std::move(o.entity_positions_)),
      layout_stamp_(next_layout_stamp()) {
  o.layout_stamp_ = next_layout_stamp();
}

SpatialGrid& SpatialGrid::operator=(const SpatialGrid& o) {
  if (this != &o) {
    cell_size = o.cell_size;
    grid_ = o.grid_;
    entity_positions_ = o.entity_positions_;
    layout_stamp_ = next_layout_stamp();
  }
  return *this;
}

SpatialGrid& SpatialGrid::operator=(SpatialGrid&& o) noexcept {
  if (this != &o) {
    cell_size = o.cell_size;
    grid_ = std::move(o.grid_);
    entity_positions_ = std::move(o.entity_positions_);
    layout_stamp_ = next_layout_stamp();
    o.layout_stamp_ = next_layout_stamp();
  }
  return *this;
}

void SpatialGrid::note_change(std::string_view id) {
  // With 4096 ids logged, the next change is not recorded itself: the new stamp covers it.
  if (changed_.size() >= CHANGE_LOG_LIMIT) {
    changed_.clear();
    layout_stamp_ = next_layout_stamp();
    return;
  }
  changed_.emplace_back(id);
}

void SpatialGrid::add_or_update(std::string_view entity_id, double x, double y, double z) {
  const CellKey key = _get_cell_coords(x, y, z);
  auto it = entity_positions_.find(entity_id);
  if (it != entity_positions_.end() && it->second == key) return;
  // The new cell gets its copy of the id before the old cell's copy is erased, so `entity_id` may
  // be a view of the old one.
  grid_[key].emplace(entity_id);
  if (it != entity_positions_.end()) {
    auto cell = grid_.find(it->second);
    if (cell != grid_.end()) {
      if (auto id = cell->second.find(entity_id); id != cell->second.end()) cell->second.erase(id);
      if (cell->second.empty()) grid_.erase(cell);
    }
    it->second = key;
    note_change(it->first);
  } else {
    entity_positions_.emplace(std::string(entity_id), key);
  }
}

void SpatialGrid::remove(std::string_view entity_id) {
  auto it = entity_positions_.find(entity_id);
  if (it == entity_positions_.end()) return;
  // The cell first: `entity_id` may be a view of the key about to be erased.
  if (auto cell = grid_.find(it->second); cell != grid_.end()) {
    if (auto id = cell->second.find(entity_id); id != cell->second.end()) cell->second.erase(id);
    if (cell->second.empty()) grid_.erase(cell);
  }
  note_change(it->first);
  entity_positions_.erase(it);
}

SpatialGrid::IdSet SpatialGrid::query_nearby(double x, double y, double z) const {
  const CellKey c = _get_cell_coords(x, y, z);
  IdSet out;
  for (std::int64_t dx = -1; dx <= 1; ++dx)
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      // At cell size 20, (45, 5) lies in cell (2, 0), so x from 20 up to 80 is covered; nothing is
      // filtered by distance.
      auto cell = grid_.find(CellKey{c.x + dx, c.y + dy, c.z});
      if (cell != grid_.end()) out.insert(cell->second.begin(), cell->second.end());
    }
  return out;
}

}  // namespace tharvik::utils
