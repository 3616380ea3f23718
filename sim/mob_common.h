// Shared pieces of the creature kinds: target choice over players and creatures (nearest with
// ties to the earlier in map order, players before creatures), facing rules and the one-step move.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "sim/mob.h"
#include "sim/runtime.h"

namespace tharvik {

struct Target {
  bool is_player = false;
  std::string id;  // the player's key, or the creature's id
  double x = 0, y = 0;
  double dist = 0;
  Mob* mob = nullptr;
  WireValue* rec = nullptr;
  std::uint64_t order = 0;
  std::uint32_t slot = UINT32_MAX;  // a player's place in the index that found it
};

template <class Pred>
std::optional<Target> nearest_player(const Sight& s, double cx, double cy, double r, Pred&& pred) {
  std::optional<Target> best;
  s.players_near(cx, cy, r, [&](const PlayerRef& p) {
    if (p.dead || !pred(p)) return;
    double d = distance(cx, cy, p.x, p.y);
    if (d > r) return;
    if (!best || d < best->dist || (d == best->dist && p.order < best->order)) {
      if (!best) best.emplace();
      best->is_player = true;
      best->id = std::string(p.id);
      best->x = p.x;
      best->y = p.y;
      best->dist = d;
      best->rec = p.rec;
      best->mob = nullptr;
      best->order = p.order;
      best->slot = p.slot;
    }
  });
  return best;
}

template <bool ShadowsOnly = false, class Pred>
std::optional<Target> nearest_mob(const Sight& s, double cx, double cy, double r, Pred&& pred) {
  std::optional<Target> best;
  Mob* best_mob = nullptr;
  double best_d = 0;
  auto visit = [&](auto&& f) {
    if constexpr (ShadowsOnly) s.shadows_near(cx, cy, r, f);
    else s.mobs_near(cx, cy, r, f);
  };
  visit([&](Mob& m) {
    if (m.dead || !pred(m)) return;
    double d = distance(cx, cy, static_cast<double>(m.x), static_cast<double>(m.y));
    if (d > r) return;
    if (!best_mob || d < best_d || (d == best_d && m.map_seq < best_mob->map_seq)) {
      best_mob = &m;
      best_d = d;
    }
  });
  if (best_mob) {
    best.emplace();
    best->id = best_mob->id;
    best->x = static_cast<double>(best_mob->x);
    best->y = static_cast<double>(best_mob->y);
    best->dist = best_d;
    best->mob = best_mob;
    best->order = best_mob->map_seq;
  }
  return best;
}

template <class Pred>
std::optional<Target> nearest_shadow(const Sight& s, double cx, double cy, double r, Pred&& pred) {
  return nearest_mob<true>(s, cx, cy, r, std::forward<Pred>(pred));
}

// Of a player and a creature candidate the creature wins only when strictly nearer.
inline std::optional<Target> nearer_of(std::optional<Target> player, std::optional<Target> mob) {
  if (mob && (!player || mob->dist < player->dist)) return mob;
  return player;
}

// Every valid target within r, players first, each group in map order.
// `shadows_only`: the creature predicate accepts shadows only, so only they need visiting.
template <class PP, class MP>
std::vector<Target> targets_within(const Sight& s, double cx, double cy, double r, PP&& ppred, MP&& mpred,
                                   bool shadows_only = false) {
  std::vector<Target> out;
  s.players_near(cx, cy, r, [&](const PlayerRef& p) {
    if (p.dead || !ppred(p)) return;
    double d = distance(cx, cy, p.x, p.y);
    if (d > r) return;
    Target t;
    t.is_player = true;
    t.id = std::string(p.id);
    t.x = p.x;
    t.y = p.y;
    t.dist = d;
    t.rec = p.rec;
    t.order = p.order;
    t.slot = p.slot;
    out.push_back(std::move(t));
  });
  std::size_t players_end = out.size();
  auto visit = [&](auto&& f) {
    if (shadows_only) s.shadows_near(cx, cy, r, f);
    else s.mobs_near(cx, cy, r, f);
  };
  visit([&](Mob& m) {
    if (m.dead || !mpred(m)) return;
    double d = distance(cx, cy, static_cast<double>(m.x), static_cast<double>(m.y));
    if (d > r) return;
    Target t;
    t.id = m.id;
    t.x = static_cast<double>(m.x);
    t.y = static_cast<double>(m.y);
    t.dist = d;
    t.mob = &m;
    t.order = m.map_seq;
    out.push_back(std::move(t));
  });
  if (s.index) {
    auto by_order = [](const Target& a, const Target& b) { return a.order < b.order; };
    std::sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(players_end), by_order);
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(players_end), out.end(), by_order);
  }
  return out;
}

// Nearest of a target list built by `targets_within` (strictly nearer replaces; list order ties).
inline std::optional<Target> nearest_of(const std::vector<Target>& v) {
  std::optional<Target> best;
  for (const auto& t : v)
    if (!best || t.dist < best->dist) best = t;
  return best;
}

// Hunters' facing: sideways when the x step dominates, else down for a downward step, else up.
inline const char* hunter_facing(int dx, int dy) {
  if (std::abs(dx) > std::abs(dy)) return dx > 0 ? "RIGHT" : "LEFT";
  return dy > 0 ? "DOWN" : "UP";
}

// Bosses' facing: any x step faces sideways; unchanged when still.
inline void boss_face(Mob& m, int dx, int dy) {
  if (dx > 0) m.direction = "RIGHT";
  else if (dx < 0) m.direction = "LEFT";
  else if (dy > 0) m.direction = "DOWN";
  else if (dy < 0) m.direction = "UP";
}

// Steps (dx, dy) of the four directions, "STAY" for none.
inline void dir_step(const std::string& d, int& dx, int& dy) {
  dx = dy = 0;
  if (d == "UP") dy = -1;
  else if (d == "DOWN") dy = 1;
  else if (d == "LEFT") dx = -1;
  else if (d == "RIGHT") dx = 1;
}

// Draw from the four directions and `stays` stays.
inline std::string draw_wander(int stays) {
  static const char* dirs[] = {"UP", "DOWN", "LEFT", "RIGHT"};
  std::int64_t i = sim_rng().randint(0, 3 + stays);
  return i < 4 ? dirs[i] : "STAY";
}

inline bool inside_map(std::int64_t x, std::int64_t y, int w, int h) { return x >= 0 && x < w && y >= 0 && y < h; }

// Moves one step when the destination is inside the map, passable and free. Refiles nothing.
inline bool step_into(Mob& m, int dx, int dy, int w, int h, const TileLookup& tile, const Sight& s) {
  if (dx == 0 && dy == 0) return false;
  std::int64_t nx = m.x + dx, ny = m.y + dy;
  if (!inside_map(nx, ny, w, h)) return false;
  if (!tile || !passable_at(tile, nx, ny)) return false;
  if (s.occupied(m, nx, ny)) return false;
  m.x = nx;
  m.y = ny;
  return true;
}

// Looks up a player by key; false when absent or without a readable position.
inline bool find_player(WireMap& players, std::string_view key, PlayerRef& out) {
  WireValue* v = players.find(key);
  return v && read_player(key, *v, 0, out);
}

}  // namespace tharvik
