/*
 * Keeps the world's creatures and answers what stands near or on a tile. A Mob takes hits and
 * writes itself to the wire, MobMap holds creatures by key in insertion order, and NeighbourIndex
 * files players and creatures by cell so that a search can skip the rest. A kept index marks each
 * creature it files with its generation; sync compares those marks, refiles what changed, and
 * rebuilds when the map's stamp or removal count differs. The index holds bare pointers, so
 * searching it is valid only while the filed creatures live.
 */
#include "sim/mob.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "sim/runtime.h"

namespace tharvik {

WireValue OnHitEffect::to_wire() const {
  return WireValue::map({{"name", name}, {"damage_per_tick", damage_per_tick}, {"duration", duration}});
}

WireValue DotEffect::to_wire() const {
  return WireValue::map({{"name", name},
                         {"damage_per_tick", damage_per_tick},
                         {"ticks_left", ticks_left},
                         {"last_tick", last_tick}});
}

// last_move starts at the current time, so a wait measured from it begins at creation.
Mob::Mob(std::int64_t x_, std::int64_t y_) : x(x_), y(y_), last_move(sim_now()), id(uuid4()) {}

std::int64_t Mob::apply_hit(std::int64_t amount, const std::optional<std::string>& attacker_id) {
  // hp is not held at 0: a creature with 10 hp hit for 25 is left with -15, is marked dead, and
  // the call returns its exp_reward, or 0 if none is set.
  hp -= amount;
  // An empty attacker id counts as none. Each attacker is listed once, while last_attacker_id
  // follows the latest hit.
  if (attacker_id && !attacker_id->empty()) {
    if (std::find(combat_participants.begin(), combat_participants.end(), *attacker_id) ==
        combat_participants.end())
      combat_participants.push_back(*attacker_id);
    last_attacker_id = *attacker_id;
  }
  if (hp <= 0) {
    dead = true;
    return exp_reward.value_or(0);
  }
  return 0;
}

std::int64_t Mob::take_damage(std::int64_t amount, std::optional<std::string> attacker_id) {
  return apply_hit(amount, attacker_id);
}

namespace {
WireValue opt_text(const std::optional<std::string>& s) { return s ? WireValue(*s) : WireValue(); }
template <class T>
WireValue opt_num(const std::optional<T>& v) {
  return v ? WireValue(*v) : WireValue();
}
}  // namespace

WireValue Mob::to_wire() const {
  // The shape decides which optional keys this creature sends. An enabled key without a value is
  // still written, holding an empty WireValue.
  WireShape shape = wire_shape();
  WireMap m;
  m.reserve(48);
  m.set("id", id);
  m.set("name", name);
  m.set("type", type);
  m.set("x", x);
  m.set("y", y);
  m.set("z", floor());
  m.set("hp", hp);
  m.set("max_hp", max_hp);
  m.set("damage", damage);
  if (shape.attack_range) m.set("attack_range", opt_num(attack_range));
  m.set("exp_reward", opt_num(exp_reward));
  m.set("respawn_time", opt_num(respawn_time));
  m.set("level", level);
  m.set("dead", dead);
  m.set("direction", direction);
  m.set("can_be_shadow", can_be_shadow);
  m.set("is_shadow", is_shadow);
  m.set("owner_id", opt_text(owner_id));
  if (shape.shadow_unique_id) m.set("shadow_unique_id", opt_text(shadow_unique_id));
  WireList parts;
  for (const auto& p : combat_participants) parts.emplace_back(p);
  m.set("combat_participants", WireValue(std::move(parts)));
  m.set("last_attacker_id", opt_text(last_attacker_id));
  m.set("xp_processed", xp_processed);
  if (shape.home) {
    m.set("home_x", opt_num(home_x));
    m.set("home_y", opt_num(home_y));
  }
  if (shape.roam_radius) m.set("roam_radius", opt_num(roam_radius));
  if (shape.vision_radius) m.set("vision_radius", opt_num(vision_radius));
  m.set("move_interval", move_interval);
  m.set("last_move", last_move);
  m.set("last_atk", last_atk);
  if (shape.on_hit_effect) m.set("on_hit_effect", on_hit_effect ? on_hit_effect->to_wire() : WireValue());
  // Here the key itself is left out when there is no effect list; an empty list is still sent.
  if (active_effects) {
    WireList effects;
    for (const auto& e : *active_effects) effects.push_back(e.to_wire());
    m.set("active_effects", WireValue(std::move(effects)));
  }
  // Comes before extra_fields, which fills in only keys not yet set and so cannot replace a value
  // written above or by write_fields.
  write_fields(m);
  for (const auto& e : extra_fields)
    if (!m.contains(e.key)) m.set(e.key, e.value);
  return WireValue(std::move(m));
}

std::uint64_t MobMap::Stamp::next() {
  // Counting starts at 1, so an index can use 0 for having no map; the atomic keeps stamps
  // distinct across threads.
  static std::atomic<std::uint64_t> n{1};
  return n++;
}

void MobMap::insert(Ptr mob) {
  if (!mob) return;
  // Copied first, because reading mob->id in the same call that moves mob away would depend on the
  // order in which arguments are evaluated.
  std::string key = mob->id;
  set(key, std::move(mob));
}

void MobMap::set(const std::string& key, Ptr mob) {
  if (!mob) return;
  auto it = pos_.find(key);
  if (it != pos_.end()) {
    // A replacement takes over the slot and sequence number of the creature it displaces, so its
    // place in the order holds. Storing the same creature again is no removal; a different one is,
    // and makes a kept index rebuild.
    mob->map_seq = slots_[it->second].mob->map_seq;
    if (slots_[it->second].mob != mob) ++removals_;
    slots_[it->second].mob = std::move(mob);
    return;
  }
  mob->map_seq = next_seq_++;
  pos_.emplace(key, slots_.size());
  slots_.push_back({key, std::move(mob)});
  ++live_;
}

Mob* MobMap::find(std::string_view key) const {
  auto it = pos_.find(key);
  return it == pos_.end() ? nullptr : slots_[it->second].mob.get();
}

MobMap::Ptr MobMap::get(std::string_view key) const {
  auto it = pos_.find(key);
  return it == pos_.end() ? nullptr : slots_[it->second].mob;
}

bool MobMap::erase(std::string_view key) {
  auto it = pos_.find(key);
  if (it == pos_.end()) return false;
  // The slot stays behind as a hole, so the positions in pos_ remain right for the other
  // creatures.
  slots_[it->second].mob.reset();
  pos_.erase(it);
  --live_;
  ++removals_;
  // Packing waits until holes outnumber live entries: 65 slots with 32 live are packed, with 33
  // live they are not. Maps of up to 64 slots keep their holes.
  if (slots_.size() > 64 && live_ * 2 < slots_.size()) compact();
  return true;
}

void MobMap::clear() {
  // One count covers the whole clearing, since an index just compares whether the number has
  // changed.
  if (live_) ++removals_;
  slots_.clear();
  pos_.clear();
  live_ = 0;
}

void MobMap::compact() {
  std::vector<Slot> kept;
  kept.reserve(live_);
  for (auto& s : slots_)
    if (s.mob) kept.push_back(std::move(s));
  slots_ = std::move(kept);
  pos_.clear();
  // Packing shifted the slots but kept their order, so each key's position is recorded anew.
  for (std::size_t i = 0; i < slots_.size(); ++i) pos_.emplace(slots_[i].key, i);
}

// The snapshot holds its own Ptrs, so the map may change while a caller walks it.
std::vector<std::pair<std::string, MobMap::Ptr>> MobMap::entries() const {
  std::vector<std::pair<std::string, Ptr>> out;
  out.reserve(live_);
  for (const auto& s : slots_)
    if (s.mob) out.emplace_back(s.key, s.mob);
  return out;
}

std::vector<MobMap::Ptr> MobMap::values() const {
  std::vector<Ptr> out;
  out.reserve(live_);
  for (const auto& s : slots_)
    if (s.mob) out.push_back(s.mob);
  return out;
}

// Refills the caller's buffer, which spares an allocation when its capacity suffices.
void MobMap::values_into(std::vector<Ptr>& out) const {
  out.clear();
  out.reserve(live_);
  for (const auto& s : slots_)
    if (s.mob) out.push_back(s.mob);
}

// Tries the creature's own id first, then scans the slots, because set accepts a key that differs
// from the id. The result points into slot storage, so it must not be kept across changes to the
// map.
const std::string* MobMap::key_of(const Mob& m) const {
  auto it = pos_.find(m.id);
  if (it != pos_.end() && slots_[it->second].mob.get() == &m) return &slots_[it->second].key;
  for (const auto& s : slots_)
    if (s.mob.get() == &m) return &s.key;
  return nullptr;
}

// Fails without touching out when x or y is missing or not a number. out.rec points at the live
// record, so the PlayerRef is good only while that record stays where it is.
bool read_player(std::string_view id, WireValue& rec, std::uint32_t order, PlayerRef& out) {
  const WireValue& r = rec;
  const WireValue* px = r.find("x");
  const WireValue* py = r.find("y");
  if (!px || !py || !px->is_number() || !py->is_number()) return false;
  out.id = id;
  out.rec = &rec;
  out.x = px->as_double();
  out.y = py->as_double();
  out.dead = get_bool(r, "dead");
  out.order = order;
  return true;
}

namespace {
std::uint64_t next_generation() {
  static std::atomic<std::uint64_t> n{1};
  return n++;
}
}  // namespace

void NeighbourIndex::file_players(WireMap& players) {
  players_.clear();
  player_cells_.clear();
  // Zero width means no box is in use, and the table branch below leaves it so.
  box_w_ = 0;
  players_.reserve(players.size());
  std::uint32_t order = 0;
  std::int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  for (auto& e : players) {
    PlayerRef p;
    // order counts skipped records too, slot does not: if the second of three players has no
    // position, the others get orders 0 and 2 but slots 0 and 1.
    if (read_player(e.key, e.value, order++, p)) {
      p.text_key = !e.bytes_key();
      p.slot = static_cast<std::uint32_t>(players_.size());
      const std::int64_t cx = cell_of(p.x), cy = cell_of(p.y);
      if (players_.empty()) {
        x0 = x1 = cx;
        y0 = y1 = cy;
      }
      x0 = std::min(x0, cx);
      x1 = std::max(x1, cx);
      y0 = std::min(y0, cy);
      y1 = std::max(y1, cy);
      players_.push_back(p);
    }
  }
  // A box of at most 16 cells a player (and 1,024 more) is laid out in a pass over a small
  // array; players spread thinly over a large map are filed in the table instead.
  const std::int64_t limit = 16 * static_cast<std::int64_t>(players_.size()) + 1024;
  const std::int64_t w = x1 - x0 + 1, h = y1 - y0 + 1;
  // Ten players give a limit of 1184: a box of 34 by 34 cells (1156) fits, one of 35 by 34 (1190)
  // does not. Testing w and h alone first keeps their product from overflowing.
  if (players_.empty() || w > limit || h > limit || w * h > limit) {
    for (const PlayerRef& p : players_) player_cells_.get(key(cell_of(p.x), cell_of(p.y))).push_back(p.slot);
    return;
  }
  box_x_ = x0;
  box_y_ = y0;
  box_w_ = w;
  box_h_ = h;
  auto cell = [&](const PlayerRef& p) {
    return static_cast<std::size_t>((cell_of(p.x) - x0) * h + (cell_of(p.y) - y0));
  };
  // A counting sort. Counts go in one place further up, so the running sum turns them into starts:
  // cells holding 2, 0 and 1 players give 0, 2, 2, 3.
  box_start_.assign(static_cast<std::size_t>(w * h) + 1, 0);
  for (const PlayerRef& p : players_) ++box_start_[cell(p) + 1];
  for (std::size_t c = 1; c < box_start_.size(); ++c) box_start_[c] += box_start_[c - 1];
  box_players_.resize(players_.size());
  // Each cell's players in slot order, as the table would list them.
  for (const PlayerRef& p : players_) box_players_[box_start_[cell(p)]++] = p;
  // Filling advanced each start to its cell's end, in that example to 2, 2, 3, 3; shifting one
  // place to the right restores 0, 2, 2, 3.
  for (std::size_t c = box_start_.size() - 1; c > 0; --c) box_start_[c] = box_start_[c - 1];
  box_start_[0] = 0;
}

void NeighbourIndex::build(WireMap& players, MobMap& mobs) { file_all(players, mobs, false); }

void NeighbourIndex::file_all(WireMap& players, MobMap& mobs, bool keep) {
  file_players(players);
  mob_cells_.clear();
  shadow_cells_.clear();
  shadows_ = 0;
  // A kept index records its filings in the creatures (every earlier one is now stale); a
  // one-off index leaves them alone, and a later `sync` starts afresh.
  gen_ = keep ? next_generation() : 0;
  map_stamp_ = keep ? mobs.stamp() : 0;
  map_removals_ = mobs.removals();
  mobs.for_each_mob([&](Mob& m) {
    std::uint64_t k = cell_key(m);
    mob_cells_.get(k).add(&m, tile_key(m.x, m.y));
    if (m.is_shadow) {
      shadow_cells_.get(k).push_back(&m);
      ++shadows_;
    }
    if (!keep) return;
    m.indexed.gen = gen_;
    m.indexed.cell = k;
    m.indexed.tile = tile_key(m.x, m.y);
    m.indexed.shadow = m.is_shadow;
  });
}

void NeighbourIndex::sync(WireMap& players, MobMap& mobs, const std::vector<Mob*>& all) {
  // A one-off index, a different map or a removal forces a full rebuild, because filed pointers
  // may no longer be valid. Added creatures do not: their gen differs from gen_, so the loop below
  // files them, provided the caller lists them in all.
  if (gen_ == 0 || mobs.stamp() != map_stamp_ || mobs.removals() != map_removals_) {
    file_all(players, mobs, true);
    return;
  }
  file_players(players);
  // The check is short: creatures are asked for far enough ahead that memory keeps up.
  constexpr std::size_t ahead = 32;
  const std::size_t n = all.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + ahead < n) prefetch_lines(all[i + ahead], 2);
    Mob& m = *all[i];
    // Compares what was filed with the present state, so an unchanged creature costs no table
    // lookup.
    if (m.indexed.gen != gen_ || m.indexed.cell != cell_key(m) || m.indexed.tile != tile_key(m.x, m.y) ||
        m.indexed.shadow != m.is_shadow)
      moved(m);
  }
}

void NeighbourIndex::MobCell::change(const Mob* m, bool retile, std::uint64_t tile) {
  auto pos = std::find_if(items.begin(), items.end(), [m](const MobEntry& e) { return e.mob == m; });
  if (pos == items.end()) return;
  const std::uint64_t old = pos->tile;
  // The new mark is set before the old one is judged: if both tiles share a bit, the scan below
  // finds this very entry and keeps the bit.
  if (retile) {
    pos->tile = tile;
    marks[bit(tile) >> 6] |= std::uint64_t{1} << (bit(tile) & 63);
  } else {
    *pos = items.back();
    items.pop_back();
  }
  // The old tile's mark stays while another creature listed here is filed on it.
  const unsigned b = bit(old);
  for (const MobEntry& e : items)
    if (bit(e.tile) == b) return;
  marks[b >> 6] &= ~(std::uint64_t{1} << (b & 63));
}

void NeighbourIndex::unlist(CellTable<std::vector<Mob*>>& table, std::uint64_t cell, const Mob* m) {
  if (auto* v = table.find(cell)) {
    // The last entry fills the gap, which avoids shifting the rest but does not keep the order
    // within a cell.
    auto pos = std::find(v->begin(), v->end(), m);
    if (pos != v->end()) {
      *pos = v->back();
      v->pop_back();
    }
  }
}

void NeighbourIndex::forget(Mob& m) {
  // A creature whose gen differs is not listed in these tables, and its indexed fields say nothing
  // about them.
  if (m.indexed.gen != gen_ || gen_ == 0) return;
  // Goes by the cell recorded at filing, not the present position, since the creature may already
  // have moved.
  if (MobCell* cell = mob_cells_.find(m.indexed.cell)) cell->remove(&m);
  if (m.indexed.shadow) {
    unlist(shadow_cells_, m.indexed.cell, &m);
    --shadows_;
  }
  // A cleared gen makes a second forget do nothing, so shadows_ is not lowered twice.
  m.indexed.gen = 0;
}

void NeighbourIndex::refile(Mob& m) {
  if (gen_ == 0) return;
  forget(m);
  std::uint64_t k = cell_key(m);
  m.indexed.gen = gen_;
  m.indexed.cell = k;
  m.indexed.tile = tile_key(m.x, m.y);
  m.indexed.shadow = m.is_shadow;
  mob_cells_.get(k).add(&m, m.indexed.tile);
  if (m.is_shadow) {
    shadow_cells_.get(k).push_back(&m);
    ++shadows_;
  }
}

void NeighbourIndex::moved(Mob& m) {
  if (gen_ == 0) return;
  // A new cell or a changed shadow state needs a full refile; a creature not yet filed here also
  // ends up there.
  if (m.indexed.gen == gen_ && m.indexed.shadow == m.is_shadow && m.indexed.cell == cell_key(m)) {
    const std::uint64_t tile = tile_key(m.x, m.y);
    if (tile == m.indexed.tile) return;
    // A step inside its cell: only its entry's tile changes.
    if (MobCell* cell = mob_cells_.find(m.indexed.cell)) cell->retile(&m, tile);
    m.indexed.tile = tile;
    return;
  }
  refile(m);
}

bool Sight::occupied(const Mob& self, std::int64_t tx, std::int64_t ty) const {
  bool hit = false;
  double dx = static_cast<double>(tx), dy = static_cast<double>(ty);
  // The dead block no tile, and a living player blocks one only at its exact coordinates: at x 3.5
  // none is occupied.
  players_near(dx, dy, 0.0, [&](const PlayerRef& p) {
    if (!hit && !p.dead && p.x == dx && p.y == dy) hit = true;
  });
  if (hit) return true;
  if (index) return index->creature_at(self, tx, ty);
  mobs_near(dx, dy, 0.0, [&](Mob& m) {
    if (!hit && &m != &self && !m.dead && m.x == tx && m.y == ty) hit = true;
  });
  return hit;
}

bool NeighbourIndex::creature_at(const Mob& self, std::int64_t x, std::int64_t y) const {
  const MobCell* cell = mob_cells_.find(cell_key_of(x, y));
  if (!cell) return false;
  // Most tiles beside a creature are empty, and the marks say so; on a taken one only the
  // creatures filed there are looked at (the crowd around a player is not visited).
  const std::uint64_t tile = tile_key(x, y);
  // moved keeps tiles and marks current in a kept index only. In a one-off index they may lag
  // behind, so each creature in the cell is checked by its position instead.
  const bool kept = gen_ != 0;
  if (kept && !cell->marked(tile)) return false;
  for (const MobEntry& e : cell->items) {
    if (kept && e.tile != tile) continue;
    const Mob& m = *e.mob;
    // Checked against the creature itself as well, since it may have died or moved after it was
    // filed.
    if (&m != &self && !m.dead && m.x == x && m.y == y) return true;
  }
  return false;
}

double distance(double x1, double y1, double x2, double y2) {
  double dx = x1 - x2, dy = y1 - y2;
  return std::sqrt(dx * dx + dy * dy);
}

// Missing flags count as false: without walkable the tile is closed, and a safe zone is closed
// even when walkable.
bool tile_passable(const WireValue& tile) {
  return get_bool(tile, "walkable", false) && !get_bool(tile, "safe_zone", false);
}

}  // namespace tharvik
