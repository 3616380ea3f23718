// The creature interface shared by every kind, the creature map, and what a creature may look at
// while it decides (players, other creatures, and an optional neighbourhood index).
//
// Entry points the game server uses:
//   class Mob
//     virtual void update(int map_width, int map_height, const TileLookup& tile_lookup,
//                         WireMap& players, MobMap& mobs, const NeighbourIndex* index = nullptr);
//     virtual std::int64_t take_damage(std::int64_t amount,
//                                      std::optional<std::string> attacker_id = std::nullopt);
//     virtual WireList get_loot();   // texts, or ["Gold", amount] pairs
//     WireValue to_wire() const;      // the creature record: every field of the kind
//   class MobMap                      // creature id -> creature, in insertion order
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/records.h"
#include "protocol/wire_value.h"

namespace tharvik {

class Mob;
class MobMap;
class NeighbourIndex;

// The tile record at (x, y) on floor 7 (`get_server_tile_data` with x and y).
using TileLookup = std::function<WireValue(std::int64_t x, std::int64_t y)>;

struct OnHitEffect {
  std::string name;
  std::int64_t damage_per_tick = 0;
  double duration = 0;
  WireValue to_wire() const;
};

// Damage over time on a creature.
struct DotEffect {
  std::string name;
  std::int64_t damage_per_tick = 0;
  std::int64_t ticks_left = 0;
  double last_tick = 0;
  WireValue to_wire() const;
};

class Mob {
 public:
  Mob(std::int64_t x, std::int64_t y);
  virtual ~Mob() = default;
  Mob(const Mob&) = default;
  Mob& operator=(const Mob&) = default;

  // One decision step; changes nothing but this creature. With `index` the neighbourhood
  // questions are answered from it (same answers as the full scans, faster).
  virtual void update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players,
                      MobMap& mobs, const NeighbourIndex* index = nullptr) = 0;
  // Applies a hit; returns `exp_reward` when dead after it, 0 otherwise (-1: blocked, some kinds).
  virtual std::int64_t take_damage(std::int64_t amount, std::optional<std::string> attacker_id = std::nullopt);
  virtual WireList get_loot() { return {}; }
  // Effect requests the step moves into the world's effects (Mage Servant); nullptr for others.
  virtual std::vector<WireValue>* visual_requests() { return nullptr; }

  // Every field of the kind, base fields first, then `extra_fields` (keys the server adds).
  virtual WireValue to_wire() const;

  // The fields every step reads come first, so that a pass over many creatures touches as few
  // cache lines of each as it can.
  std::int64_t x = 0, y = 0;
  // Where the step's neighbourhood index filed this creature. A copy starts unfiled, and an
  // assignment keeps the target's filing: it tells where that object sits, not what it holds.
  struct IndexFiling {
    std::uint64_t gen = 0;  // the index generation it was filed in; 0: never
    std::uint64_t cell = 0;
    std::uint64_t tile = 0;  // the tile's key, under which the index counts it
    bool shadow = false;  // also filed among the shadows
    IndexFiling() = default;
    IndexFiling(const IndexFiling&) {}
    IndexFiling& operator=(const IndexFiling&) { return *this; }
  } indexed;
  bool dead = false;
  bool is_shadow = false;
  // How many bytes from its start a step of this kind reads, which the step asks the memory for
  // ahead of use: the common fields, or more for a kind that reads its own fields at every step.
  static constexpr std::uint16_t COMMON_STEP_BYTES = 384;
  std::uint16_t step_bytes = COMMON_STEP_BYTES;
  double move_interval = 1.0;
  double last_move = 0;
  double last_atk = 0;
  std::int64_t hp = 0;
  std::int64_t damage = 0;
  std::optional<std::int64_t> z;  // 7 when never set
  std::optional<double> attack_range;
  // Where the step last filed this creature in a grid: an unchanged creature is not refiled,
  // which spares the grid a lookup per creature per step. Valid only within the step's filing
  // epoch for that grid, and reset when the grid's log shows the server moved or removed it.
  struct Filing {
    std::uint64_t epoch = 0;    // unique to one grid and the time the step trusted it; 0: none
    const Mob* self = nullptr;  // a copied creature (new id) is filed afresh
    std::int64_t x = 0, y = 0, z = 0;  // a position and floor in the cell it was filed in
  } filed;
  // Position in the creature map's order (set by MobMap); ties in target choice go to the lower.
  std::uint64_t map_seq = 0;
  std::optional<std::vector<DotEffect>> active_effects;
  // Then what a creature reads when it decides a move: these lines come after the ones above.
  std::optional<std::int64_t> home_x, home_y;
  std::optional<std::int64_t> roam_radius;
  std::optional<std::int64_t> vision_radius;
  std::string direction = "DOWN";
  std::optional<std::string> owner_id;

  std::string id;
  std::string name;
  std::string type;
  std::int64_t max_hp = 0;
  std::optional<std::int64_t> exp_reward;
  std::optional<std::int64_t> respawn_time;
  std::int64_t level = 1;
  bool can_be_shadow = false;
  std::optional<std::string> shadow_unique_id;
  std::vector<std::string> combat_participants;  // a set: each id once, in first-hit order
  std::optional<std::string> last_attacker_id;
  bool xp_processed = false;
  std::optional<OnHitEffect> on_hit_effect;
  WireMap extra_fields;

  std::int64_t floor() const { return z.value_or(7); }

 protected:
  // Which optional fields this kind carries on the wire.
  struct WireShape {
    bool attack_range = true, shadow_unique_id = true, home = true, roam_radius = true,
         vision_radius = true, on_hit_effect = true;
  };
  virtual WireShape wire_shape() const { return {}; }
  // Kind-specific fields, appended after the common ones.
  virtual void write_fields(WireMap&) const {}
  // The common body of a hit: hp down, attacker recorded, exp when dead.
  std::int64_t apply_hit(std::int64_t amount, const std::optional<std::string>& attacker_id);
};

class MobMap {
 public:
  using Ptr = std::shared_ptr<Mob>;
  // Files the creature under its `id`; a known id keeps its place and gets the new object.
  void insert(Ptr mob);
  void set(const std::string& key, Ptr mob);
  Mob* find(std::string_view key) const;
  Ptr get(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);
  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  void clear();

  // The entries in map order (a copy: safe to change the map while walking it).
  std::vector<std::pair<std::string, Ptr>> entries() const;
  // The creatures in map order, without their keys (cheaper); `key_of` finds a creature's key.
  std::vector<Ptr> values() const;
  void values_into(std::vector<Ptr>& out) const;
  const std::string* key_of(const Mob& m) const;
  template <class F>
  void for_each(F&& f) const {  // f(const std::string& key, Mob& mob), in map order
    for (const auto& s : slots_)
      if (s.mob) f(s.key, *s.mob);
  }
  // f(Mob&) in map order, without the keys; touches only the map's own storage until f runs.
  template <class F>
  void for_each_mob(F&& f) const {
    for (const auto& s : slots_)
      if (s.mob) f(*s.mob);
  }

  // This map object, distinct from every other one (a copy gets its own), and how many creatures
  // have left it (erased, replaced, cleared): what lets an index kept between steps trust its
  // filings. Insertions need no count: a new creature is seen unfiled.
  std::uint64_t stamp() const { return stamp_.value; }
  std::uint64_t removals() const { return removals_; }

 private:
  struct Stamp {
    std::uint64_t value = next();
    Stamp() = default;
    Stamp(const Stamp&) {}
    Stamp& operator=(const Stamp&) { return *this; }
    static std::uint64_t next();
  };
  struct Slot {
    std::string key;
    Ptr mob;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void compact();
  std::vector<Slot> slots_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> pos_;
  std::size_t live_ = 0;
  std::uint64_t next_seq_ = 1;
  Stamp stamp_;
  std::uint64_t removals_ = 0;
};

// A player as a creature sees it.
struct PlayerRef {
  std::string_view id;
  WireValue* rec = nullptr;
  double x = 0, y = 0;
  bool dead = false;
  bool text_key = true;     // filed under a text key (what a lookup by name finds)
  std::uint32_t order = 0;  // position in the player map
  std::uint32_t slot = 0;   // position among the players a neighbourhood index filed
};

// Reads a player record's position; false for a record without a numeric x and y (malformed,
// never a target nor an obstacle).
bool read_player(std::string_view id, WireValue& rec, std::uint32_t order, PlayerRef& out);

// A floor-blind neighbourhood index over the players and creatures of one step. It is kept
// between steps: `sync` refiles only the creatures that moved, arrived or changed sides since,
// and rebuilds from scratch when the map is another one or lost creatures the step did not
// remove itself. Creatures are refiled with `moved` after each update and unfiled with `forget`
// before the step erases them; dead ones stay filed and are filtered by their flag.
class NeighbourIndex {
 public:
  static constexpr std::int64_t CELL = 16;
  // Files everything afresh, for one use: the creatures keep no record of it.
  void build(WireMap& players, MobMap& mobs);
  // Brings the index up to date with the maps; `all` holds every creature of `mobs`, in map order.
  // Only one index may be kept this way over a set of creatures (the step's): the filing is theirs.
  void sync(WireMap& players, MobMap& mobs, const std::vector<Mob*>& all);
  void moved(Mob& mob);
  void forget(Mob& mob);
  // The step erased the creatures it forgot: the map's count of removals is accounted for.
  void settle(const MobMap& mobs) {
    if (mobs.stamp() == map_stamp_) map_removals_ = mobs.removals();
  }

  // Visit every player / creature that may lie within `r` of (cx, cy) (a superset), unordered.
  template <class F>
  void visit_players(double cx, double cy, double r, F&& f) const {
    if (box_w_ > 0) {
      const std::int64_t x0 = std::max(cell_of(cx - r), box_x_), x1 = std::min(cell_of(cx + r), box_x_ + box_w_ - 1);
      const std::int64_t y0 = std::max(cell_of(cy - r), box_y_), y1 = std::min(cell_of(cy + r), box_y_ + box_h_ - 1);
      for (std::int64_t i = x0; i <= x1; ++i)
        for (std::int64_t j = y0; j <= y1; ++j) {
          const auto c = static_cast<std::size_t>((i - box_x_) * box_h_ + (j - box_y_));
          for (std::uint32_t k = box_start_[c]; k < box_start_[c + 1]; ++k) f(box_players_[k]);
        }
      return;
    }
    for_cells(cx, cy, r, [&](std::uint64_t key) {
      if (const auto* cell = player_cells_.find(key))
        for (auto i : *cell) f(players_[i]);
    });
  }
  template <class F>
  void visit_mobs(double cx, double cy, double r, F&& f) const {
    for_cells(cx, cy, r, [&](std::uint64_t key) {
      if (const auto* cell = mob_cells_.find(key))
        for (const MobEntry& e : cell->items) f(*e.mob);
    });
  }
  // Only the shadows among the creatures (most worlds have few or none).
  template <class F>
  void visit_shadows(double cx, double cy, double r, F&& f) const {
    if (shadows_ == 0) return;
    for_cells(cx, cy, r, [&](std::uint64_t key) {
      if (const auto* cell = shadow_cells_.find(key))
        for (Mob* m : *cell) f(*m);
    });
  }

  // The player the index filed at `slot` when it is the one named `id` (a creature keeps the slot
  // of its target to skip the lookup by name), else nullptr.
  const PlayerRef* player_at(std::uint32_t slot, std::string_view id) const {
    if (slot >= players_.size()) return nullptr;
    const PlayerRef& p = players_[slot];
    return p.text_key && p.id == id ? &p : nullptr;
  }

  // Whether a creature may stand on (x, y): false means no filed creature does. A kept index
  // knows the tile of every creature it filed (dead ones too, so this is a superset); a one-off
  // index, which no move updates, always answers true.
  bool tile_maybe_taken(std::int64_t x, std::int64_t y) const {
    if (gen_ == 0) return true;
    const MobCell* cell = mob_cells_.find(cell_key_of(x, y));
    return cell && cell->marked(tile_key(x, y));
  }
  // A living creature other than `self` stands at exactly (x, y). A kept index looks only at the
  // creatures it filed on that tile; a one-off index at every creature of the cell.
  bool creature_at(const Mob& self, std::int64_t x, std::int64_t y) const;

  static std::int64_t cell_of(double v) {
    double c = std::floor(v / static_cast<double>(CELL));
    return c > 2e9 ? 2000000000 : (c < -2e9 ? -2000000000 : static_cast<std::int64_t>(c));
  }
  static std::uint64_t key(std::int64_t cx, std::int64_t cy) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) |
           static_cast<std::uint32_t>(cy);
  }
  // cell_of for a whole coordinate: a shift where the division is exact, which is every tile
  // of a real map.
  static std::int64_t cell_of_tile(std::int64_t v) {
    static_assert(CELL == 16);
    constexpr std::int64_t EXACT = std::int64_t{1} << 34;
    return v > -EXACT && v < EXACT ? v >> 4 : cell_of(static_cast<double>(v));
  }
  static std::uint64_t cell_key_of(std::int64_t x, std::int64_t y) { return key(cell_of_tile(x), cell_of_tile(y)); }
  static std::uint64_t cell_key(const Mob& m) { return cell_key_of(m.x, m.y); }
  // The key a tile is counted under: its low 32 bits each way. Tiles 2^32 apart share a key,
  // so the counts still cover every creature.
  static std::uint64_t tile_key(std::int64_t x, std::int64_t y) { return key(x, y); }

 private:
  template <class G>
  void for_cells(double cx, double cy, double r, G&& g) const {
    std::int64_t x0 = cell_of(cx - r), x1 = cell_of(cx + r), y0 = cell_of(cy - r), y1 = cell_of(cy + r);
    for (std::int64_t i = x0; i <= x1; ++i)
      for (std::int64_t j = y0; j <= y1; ++j) g(key(i, j));
  }
  // A creature as its cell lists it, with the key of the tile it was filed on: who stands on a
  // tile is then read from the list, without a visit to each creature of the cell.
  struct MobEntry {
    Mob* mob;
    std::uint64_t tile;
  };
  // The creatures filed in one cell, and a mark for each of its 16 x 16 tiles (by the low bits
  // of the tile's coordinates) on which at least one of them is filed.
  struct MobCell {
    std::vector<MobEntry> items;
    std::array<std::uint64_t, 4> marks{};

    static unsigned bit(std::uint64_t tile) { return static_cast<unsigned>((tile >> 28 & 0xf0) | (tile & 15)); }
    bool marked(std::uint64_t tile) const { return marks[bit(tile) >> 6] >> (bit(tile) & 63) & 1; }
    void clear() {
      items.clear();
      marks = {};
    }
    void add(Mob* m, std::uint64_t tile) {
      items.push_back({m, tile});
      marks[bit(tile) >> 6] |= std::uint64_t{1} << (bit(tile) & 63);
    }
    // Takes `m` off the list, or gives it `tile` instead when `retile`; nothing for a creature
    // not listed here.
    void remove(const Mob* m) { change(m, false, 0); }
    void retile(const Mob* m, std::uint64_t tile) { change(m, true, tile); }

   private:
    void change(const Mob* m, bool retile, std::uint64_t tile);
  };
  // An open-addressing table from cell key to a bucket of entries (a container with `clear`).
  template <class Bucket>
  class CellTable {
   public:
    void clear() {
      if (slots_.empty()) assign(1024);
      for (auto& sl : slots_)
        if (sl.used) {
          sl.used = false;
          sl.items.clear();
        }
      std::fill(seen_.begin(), seen_.end(), 0);
      used_ = 0;
    }
    Bucket* find(std::uint64_t k) {
      if (slots_.empty()) return nullptr;
      std::size_t h = mix(k);
      if (!(seen_[(h >> 32) & seen_mask_ >> 6] >> (h >> 26 & 63) & 1)) return nullptr;  // never filed
      std::size_t mask = slots_.size() - 1;
      for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        if (!slots_[i].used) return nullptr;
        if (slots_[i].key == k) return &slots_[i].items;
      }
    }
    const Bucket* find(std::uint64_t k) const { return const_cast<CellTable*>(this)->find(k); }
    Bucket& get(std::uint64_t k) {
      if (slots_.empty()) assign(1024);
      if ((used_ + 1) * 2 > slots_.size()) grow();
      std::size_t h = mix(k);
      seen_[(h >> 32) & seen_mask_ >> 6] |= std::uint64_t{1} << (h >> 26 & 63);
      std::size_t mask = slots_.size() - 1;
      for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        if (!slots_[i].used) {
          slots_[i].used = true;
          slots_[i].key = k;
          ++used_;
          return slots_[i].items;
        }
        if (slots_[i].key == k) return slots_[i].items;
      }
    }
    void reserve(std::size_t n) {
      std::size_t want = 1024;
      while (want < n * 2) want *= 2;
      if (slots_.size() < want) {
        auto old = std::move(slots_);
        assign(want);
        used_ = 0;
        for (auto& sl : old)
          if (sl.used) get(sl.key) = std::move(sl.items);
      }
    }

   private:
    struct Slot {
      std::uint64_t key = 0;
      bool used = false;
      Bucket items;
    };
    static std::size_t mix(std::uint64_t k) {
      k ^= k >> 33;
      k *= 0xff51afd7ed558ccdULL;
      k ^= k >> 33;
      return static_cast<std::size_t>(k);
    }
    void grow() { reserve(slots_.size()); }
    void assign(std::size_t n) {
      slots_.assign(n, Slot{});
      seen_.assign(n / 8, 0);  // eight bits a slot
      seen_mask_ = n * 8 - 1;
    }
    std::vector<Slot> slots_;
    // One bit per hashed key ever filed since the last clear: most questions are about empty
    // cells, and this answers them without walking the probe chain.
    std::vector<std::uint64_t> seen_;
    std::size_t seen_mask_ = 0;
    std::size_t used_ = 0;
  };

  void file_players(WireMap& players);
  void file_all(WireMap& players, MobMap& mobs, bool keep);
  void refile(Mob& m);
  static void unlist(CellTable<std::vector<Mob*>>& table, std::uint64_t cell, const Mob* m);

  std::vector<PlayerRef> players_;
  // Players stand in few cells of the map: where their cells are dense enough, the index lays
  // out the box of cells they span, each cell's players side by side (no hashing to find a
  // cell), else files them in `player_cells_`. A box width of 0: no box.
  std::int64_t box_x_ = 0, box_y_ = 0, box_w_ = 0, box_h_ = 0;
  std::vector<std::uint32_t> box_start_;  // per cell of the box, its first in box_players_; then the end
  std::vector<PlayerRef> box_players_;    // copies of players_, cell after cell
  std::uint64_t gen_ = 0;  // this filing generation (unique across indices); 0: nothing filed
  std::uint64_t map_stamp_ = 0, map_removals_ = 0;
  CellTable<std::vector<std::uint32_t>> player_cells_;
  CellTable<MobCell> mob_cells_;
  CellTable<std::vector<Mob*>> shadow_cells_;
  std::size_t shadows_ = 0;
};

// What a creature looks at during `update`: the full maps, and the index when one is given.
struct Sight {
  WireMap& players;
  MobMap& mobs;
  const NeighbourIndex* index = nullptr;

  // f(PlayerRef&) for every readable player possibly within r of (cx, cy); r < 0: all of them.
  template <class F>
  void players_near(double cx, double cy, double r, F&& f) const {
    if (index && r >= 0) {
      index->visit_players(cx, cy, r, [&](const PlayerRef& p) {
        PlayerRef copy = p;
        f(copy);
      });
      return;
    }
    std::uint32_t order = 0;
    for (auto& e : players) {
      PlayerRef p;
      if (read_player(e.key, e.value, order++, p)) f(p);
    }
  }
  template <class F>
  void mobs_near(double cx, double cy, double r, F&& f) const {
    if (index && r >= 0) {
      index->visit_mobs(cx, cy, r, f);
      return;
    }
    mobs.for_each([&](const std::string&, Mob& m) { f(m); });
  }
  // f(Mob&) for every shadow possibly within r of (cx, cy).
  template <class F>
  void shadows_near(double cx, double cy, double r, F&& f) const {
    if (index && r >= 0) {
      index->visit_shadows(cx, cy, r, f);
      return;
    }
    mobs.for_each([&](const std::string&, Mob& m) {
      if (m.is_shadow) f(m);
    });
  }
  // A living player or a living creature other than `self` stands at exactly (x, y) (any floor).
  bool occupied(const Mob& self, std::int64_t x, std::int64_t y) const;
};

// Asks the processor for the first `lines` cache lines of the object at p ahead of its use: a
// walk over creatures scattered on the heap waits on memory, not on its own work.
inline void prefetch_lines(const void* p, int lines) {
  const char* c = static_cast<const char*>(p);
  for (int i = 0; i < lines; ++i) __builtin_prefetch(c + 64 * i);
}

double distance(double x1, double y1, double x2, double y2);
inline int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
// The tile is walkable and not a safe zone.
bool tile_passable(const WireValue& tile);
// Whether a creature may step on (x, y) of floor 7: get_server_tile_data's "walkable" and not its
// "safe_zone", read without building the record. `is_server_tile_lookup` tells a lookup made by
// server_tile_lookup, for which this is the same question asked faster (system_functions.cpp).
bool server_tile_passable(std::int64_t x, std::int64_t y);
bool is_server_tile_lookup(const TileLookup& lookup);
inline bool passable_at(const TileLookup& lookup, std::int64_t x, std::int64_t y) {
  return is_server_tile_lookup(lookup) ? server_tile_passable(x, y) : tile_passable(lookup(x, y));
}

}  // namespace tharvik
