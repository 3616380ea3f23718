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

  std::string id;
  std::string name;
  std::string type;
  std::int64_t x = 0, y = 0;
  std::optional<std::int64_t> z;  // 7 when never set
  std::int64_t hp = 0, max_hp = 0;
  std::int64_t damage = 0;
  std::optional<double> attack_range;
  std::optional<std::int64_t> exp_reward;
  std::optional<std::int64_t> respawn_time;
  std::int64_t level = 1;
  bool dead = false;
  std::string direction = "DOWN";
  bool can_be_shadow = false;
  bool is_shadow = false;
  std::optional<std::string> owner_id;
  std::optional<std::string> shadow_unique_id;
  std::vector<std::string> combat_participants;  // a set: each id once, in first-hit order
  std::optional<std::string> last_attacker_id;
  bool xp_processed = false;
  std::optional<std::int64_t> home_x, home_y;
  std::optional<std::int64_t> roam_radius;
  std::optional<std::int64_t> vision_radius;
  double move_interval = 1.0;
  double last_move = 0;
  double last_atk = 0;
  std::optional<OnHitEffect> on_hit_effect;
  std::optional<std::vector<DotEffect>> active_effects;
  WireMap extra_fields;

  std::int64_t floor() const { return z.value_or(7); }
  // Position in the creature map's order (set by MobMap); ties in target choice go to the lower.
  std::uint64_t map_seq = 0;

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
  template <class F>
  void for_each(F&& f) const {  // f(const std::string& key, Mob& mob), in map order
    for (const auto& s : slots_)
      if (s.mob) f(s.key, *s.mob);
  }

 private:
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
};

// A player as a creature sees it.
struct PlayerRef {
  std::string_view id;
  WireValue* rec = nullptr;
  double x = 0, y = 0;
  bool dead = false;
  std::uint32_t order = 0;  // position in the player map
};

// Reads a player record's position; false for a record without a numeric x and y (malformed,
// never a target nor an obstacle).
bool read_player(std::string_view id, WireValue& rec, std::uint32_t order, PlayerRef& out);

// A floor-blind neighbourhood index over the players and creatures of one step. Creatures are
// refiled with `moved` after each update; dead ones stay filed and are filtered by their flag.
class NeighbourIndex {
 public:
  static constexpr std::int64_t CELL = 16;
  void build(WireMap& players, MobMap& mobs);
  void moved(Mob& mob, std::int64_t old_x, std::int64_t old_y);

  // Visit every player / creature that may lie within `r` of (cx, cy) (a superset), unordered.
  template <class F>
  void visit_players(double cx, double cy, double r, F&& f) const {
    for_cells(cx, cy, r, [&](std::uint64_t key) {
      auto it = player_cells_.find(key);
      if (it != player_cells_.end())
        for (auto i : it->second) f(players_[i]);
    });
  }
  template <class F>
  void visit_mobs(double cx, double cy, double r, F&& f) const {
    for_cells(cx, cy, r, [&](std::uint64_t key) {
      auto it = mob_cells_.find(key);
      if (it != mob_cells_.end())
        for (Mob* m : it->second) f(*m);
    });
  }

  static std::int64_t cell_of(double v);
  static std::uint64_t key(std::int64_t cx, std::int64_t cy) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) |
           static_cast<std::uint32_t>(cy);
  }

 private:
  template <class G>
  void for_cells(double cx, double cy, double r, G&& g) const {
    std::int64_t x0 = cell_of(cx - r), x1 = cell_of(cx + r), y0 = cell_of(cy - r), y1 = cell_of(cy + r);
    for (std::int64_t i = x0; i <= x1; ++i)
      for (std::int64_t j = y0; j <= y1; ++j) g(key(i, j));
  }
  std::vector<PlayerRef> players_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> player_cells_;
  std::unordered_map<std::uint64_t, std::vector<Mob*>> mob_cells_;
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
  // A living player or a living creature other than `self` stands at exactly (x, y) (any floor).
  bool occupied(const Mob& self, std::int64_t x, std::int64_t y) const;
};

double distance(double x1, double y1, double x2, double y2);
inline int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
// The tile is walkable and not a safe zone.
bool tile_passable(const WireValue& tile);

}  // namespace tharvik
