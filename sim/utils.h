// Spatial indices of the game server: a hash of entity ids by coarse cell and floor
// (`SpatialGrid`), and a point quadtree over entities for area queries (`QuadTree`, `Rect`).
// Neither locks: both are used from the game server's event-loop thread only.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/records.h"
#include "protocol/wire_value.h"

namespace tharvik::utils {

// An axis-aligned rectangle; y grows downward, so `top` is the smaller y.
struct Rect {
  double x, y, w, h;
  double left, right, top, bottom;

  Rect(double x_, double y_, double w_, double h_)
      : x(x_), y(y_), w(w_), h(h_), left(x_), right(x_ + w_), top(y_), bottom(y_ + h_) {}

  // Edges count as inside: rectangles that only touch intersect.
  bool intersects(const Rect& other) const {
    return !(other.left > right || other.right < left || other.top > bottom || other.bottom < top);
  }
  // The right and bottom edges are outside.
  bool contains_point(double px, double py) const {
    return left <= px && px < right && top <= py && py < bottom;
  }
};

// The position of an entity: a record (map with keys "x" and "y") or any object with x and y
// members.
inline double entity_x(const WireValue& e) { return get_num(e, "x"); }
inline double entity_y(const WireValue& e) { return get_num(e, "y"); }
template <class E>
  requires requires(const E& e) { e.x; e.y; }
double entity_x(const E& e) { return static_cast<double>(e.x); }
template <class E>
  requires requires(const E& e) { e.x; e.y; }
double entity_y(const E& e) { return static_cast<double>(e.y); }

// A point quadtree over entities it does not own: it keeps pointers, so the entities must
// outlive the tree. It only grows; a user that needs current positions builds a new tree.
template <class Entity>
class QuadTree {
 public:
  Rect boundary;
  std::size_t capacity;
  std::vector<Entity*> points;  // in insertion order, at most `capacity`
  bool divided = false;
  std::unique_ptr<QuadTree> northeast, northwest, southeast, southwest;

  explicit QuadTree(const Rect& boundary_, std::size_t capacity_ = 4) : boundary(boundary_), capacity(capacity_) {
    points.reserve(capacity);
  }

  // Whether the entity was stored. Entities already in a node stay there when it divides;
  // only later ones go down.
  bool insert(Entity& entity) {
    const double px = entity_x(entity), py = entity_y(entity);
    return insert_at(entity, px, py);
  }

  void subdivide() {
    const double x = boundary.x, y = boundary.y;
    const double w2 = boundary.w / 2, h2 = boundary.h / 2;
    northeast = std::make_unique<QuadTree>(Rect(x + w2, y, w2, h2), capacity);
    northwest = std::make_unique<QuadTree>(Rect(x, y, w2, h2), capacity);
    southeast = std::make_unique<QuadTree>(Rect(x + w2, y + h2, w2, h2), capacity);
    southwest = std::make_unique<QuadTree>(Rect(x, y + h2, w2, h2), capacity);
    divided = true;
  }

  // Stored entities whose position `range_rect` contains, depth first: a node's own entities,
  // then its children's in the order northwest, northeast, southwest, southeast.
  std::vector<Entity*> query(const Rect& range_rect) const {
    std::vector<Entity*> found;
    query(range_rect, found);
    return found;
  }
  std::vector<Entity*>& query(const Rect& range_rect, std::vector<Entity*>& found) const {
    if (!boundary.intersects(range_rect)) return found;
    for (Entity* e : points)
      if (range_rect.contains_point(entity_x(*e), entity_y(*e))) found.push_back(e);
    if (divided) {
      northwest->query(range_rect, found);
      northeast->query(range_rect, found);
      southwest->query(range_rect, found);
      southeast->query(range_rect, found);
    }
    return found;
  }

 private:
  bool insert_at(Entity& entity, double px, double py) {
    if (!boundary.contains_point(px, py)) return false;
    if (points.size() < capacity) {
      points.push_back(&entity);
      return true;
    }
    if (!divided) subdivide();
    return northeast->insert_at(entity, px, py) || northwest->insert_at(entity, px, py) ||
           southeast->insert_at(entity, px, py) || southwest->insert_at(entity, px, py);
  }
};

namespace detail {
// Cut toward zero. Values far beyond any world (and NaN, as 0) saturate at +-2^62, so that the
// neighbouring cells of a query never overflow.
inline std::int64_t truncate(double v) {
  constexpr double LIMIT = 4611686018427387904.0;  // 2^62
  if (std::isnan(v)) return 0;
  if (v >= LIMIT) return static_cast<std::int64_t>(LIMIT);
  if (v <= -LIMIT) return -static_cast<std::int64_t>(LIMIT);
  return static_cast<std::int64_t>(v);
}

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace detail

// A hash of entity ids (text; player and creature ids share it) by cell and floor.
class SpatialGrid {
 public:
  struct CellKey {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 7;
    bool operator==(const CellKey&) const = default;
  };
  struct CellHash {
    std::size_t operator()(const CellKey& k) const noexcept;
  };
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using IdSet = std::unordered_set<std::string, IdHash, std::equal_to<>>;

  std::int64_t cell_size;

 private:
  std::unordered_map<CellKey, IdSet, CellHash> grid_;
  std::unordered_map<std::string, CellKey, IdHash, std::equal_to<>> entity_positions_;
  std::uint64_t layout_stamp_;
  std::vector<std::string> changed_;  // see changed_ids()
  void note_change(std::string_view id);

 public:
  // Read-only: every change goes through the operations below, so the creature step sees it.
  // A cell key is present only while its set is non-empty.
  const std::unordered_map<CellKey, IdSet, CellHash>& grid = grid_;
  const std::unordered_map<std::string, CellKey, IdHash, std::equal_to<>>& entity_positions = entity_positions_;

  // The cell size must be at least 1.
  explicit SpatialGrid(std::int64_t cell_size_ = 20);
  SpatialGrid(const SpatialGrid& o);
  SpatialGrid& operator=(const SpatialGrid& o);
  SpatialGrid(SpatialGrid&& o) noexcept;
  SpatialGrid& operator=(SpatialGrid&& o) noexcept;

  // Files or refiles an entity; staying in the same cell touches no set.
  void add_or_update(std::string_view entity_id, double x, double y, double z = 7);
  // Forgets an entity; nothing happens for an unknown id.
  void remove(std::string_view entity_id);
  // Ids in the nine cells around (x, y) on floor z, in no particular order.
  IdSet query_nearby(double x, double y, double z = 7) const;

  // What the creature step needs to skip the lookup of creatures that stayed in their cells.
  // The stamp changes when the grid is built, copied or assigned (never the same for two grids)
  // and when the change log overflows. The log holds the ids that went to another cell or were
  // removed since it was last cleared (the step clears it after each step); past
  // `CHANGE_LOG_LIMIT` ids it is dropped and the stamp changes instead.
  static constexpr std::size_t CHANGE_LOG_LIMIT = 4096;
  std::uint64_t layout_stamp() const { return layout_stamp_; }
  const std::vector<std::string>& changed_ids() const { return changed_; }
  void clear_changed_ids() { changed_.clear(); }

  // Each coordinate is cut toward zero, then x and y are divided by the cell size rounding
  // down: x = -1 is in cell -1, x = -0.5 in cell 0.
  CellKey _get_cell_coords(double x, double y, double z = 7) const {
    return {detail::floor_div(detail::truncate(x), cell_size), detail::floor_div(detail::truncate(y), cell_size),
            detail::truncate(z)};
  }
};

}  // namespace tharvik::utils
