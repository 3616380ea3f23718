#include "sim/mob.h"

#include <algorithm>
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

Mob::Mob(std::int64_t x_, std::int64_t y_) : id(uuid4()), x(x_), y(y_), last_move(sim_now()) {}

std::int64_t Mob::apply_hit(std::int64_t amount, const std::optional<std::string>& attacker_id) {
  hp -= amount;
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
  if (active_effects) {
    WireList effects;
    for (const auto& e : *active_effects) effects.push_back(e.to_wire());
    m.set("active_effects", WireValue(std::move(effects)));
  }
  write_fields(m);
  for (const auto& e : extra_fields)
    if (!m.contains(e.key)) m.set(e.key, e.value);
  return WireValue(std::move(m));
}

void MobMap::insert(Ptr mob) {
  if (!mob) return;
  std::string key = mob->id;
  set(key, std::move(mob));
}

void MobMap::set(const std::string& key, Ptr mob) {
  if (!mob) return;
  auto it = pos_.find(key);
  if (it != pos_.end()) {
    mob->map_seq = slots_[it->second].mob->map_seq;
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
  slots_[it->second].mob.reset();
  pos_.erase(it);
  --live_;
  if (slots_.size() > 64 && live_ * 2 < slots_.size()) compact();
  return true;
}

void MobMap::clear() {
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
  for (std::size_t i = 0; i < slots_.size(); ++i) pos_.emplace(slots_[i].key, i);
}

std::vector<std::pair<std::string, MobMap::Ptr>> MobMap::entries() const {
  std::vector<std::pair<std::string, Ptr>> out;
  out.reserve(live_);
  for (const auto& s : slots_)
    if (s.mob) out.emplace_back(s.key, s.mob);
  return out;
}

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

std::int64_t NeighbourIndex::cell_of(double v) {
  double c = std::floor(v / static_cast<double>(CELL));
  if (c > 2e9) c = 2e9;
  if (c < -2e9) c = -2e9;
  return static_cast<std::int64_t>(c);
}

void NeighbourIndex::build(WireMap& players, MobMap& mobs) {
  players_.clear();
  player_cells_.clear();
  mob_cells_.clear();
  players_.reserve(players.size());
  std::uint32_t order = 0;
  for (auto& e : players) {
    PlayerRef p;
    if (read_player(e.key, e.value, order++, p)) {
      player_cells_[key(cell_of(p.x), cell_of(p.y))].push_back(static_cast<std::uint32_t>(players_.size()));
      players_.push_back(p);
    }
  }
  mob_cells_.reserve(mobs.size());
  mobs.for_each([&](const std::string&, Mob& m) {
    mob_cells_[key(cell_of(static_cast<double>(m.x)), cell_of(static_cast<double>(m.y)))].push_back(&m);
  });
}

void NeighbourIndex::moved(Mob& mob, std::int64_t old_x, std::int64_t old_y) {
  std::uint64_t from = key(cell_of(static_cast<double>(old_x)), cell_of(static_cast<double>(old_y)));
  std::uint64_t to = key(cell_of(static_cast<double>(mob.x)), cell_of(static_cast<double>(mob.y)));
  if (from == to) return;
  auto it = mob_cells_.find(from);
  if (it != mob_cells_.end()) {
    auto& v = it->second;
    auto pos = std::find(v.begin(), v.end(), &mob);
    if (pos != v.end()) {
      *pos = v.back();
      v.pop_back();
    }
    if (v.empty()) mob_cells_.erase(it);
  }
  mob_cells_[to].push_back(&mob);
}

bool Sight::occupied(const Mob& self, std::int64_t tx, std::int64_t ty) const {
  bool hit = false;
  double dx = static_cast<double>(tx), dy = static_cast<double>(ty);
  players_near(dx, dy, 0.0, [&](const PlayerRef& p) {
    if (!hit && !p.dead && p.x == dx && p.y == dy) hit = true;
  });
  if (hit) return true;
  mobs_near(dx, dy, 0.0, [&](Mob& m) {
    if (!hit && &m != &self && !m.dead && m.x == tx && m.y == ty) hit = true;
  });
  return hit;
}

double distance(double x1, double y1, double x2, double y2) {
  double dx = x1 - x2, dy = y1 - y2;
  return std::sqrt(dx * dx + dy * dy);
}

bool tile_passable(const WireValue& tile) {
  return get_bool(tile, "walkable", false) && !get_bool(tile, "safe_zone", false);
}

}  // namespace tharvik
