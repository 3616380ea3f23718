#include "sim/mob_updater.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "protocol/records.h"
#include "sim/items.h"
#include "sim/levels.h"
#include "sim/runtime.h"

namespace tharvik {

namespace {
TargetSearch g_search = TargetSearch::Indexed;

void notify(WireValue& p, std::string text) { p["notifications"].as_list().emplace_back(std::move(text)); }

std::string text_form(const WireValue& v) {
  if (v.is_text()) return v.as_text();
  if (v.is_int()) return std::to_string(v.as_int());
  if (v.is_float()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v.as_double());
    return buf;
  }
  return {};
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void add_number(WireValue& rec, std::string_view key, double delta) {
  const WireValue& cur = static_cast<const WireValue&>(rec)[key];
  if (cur.is_float()) {
    rec[key] = cur.as_double() + delta;
  } else if (delta == std::trunc(delta) && std::abs(delta) < 9.2e18) {
    // Records come from outside: a sum past the integer range stops at its end.
    std::int64_t sum = 0;
    if (__builtin_add_overflow(cur.as_int(0), static_cast<std::int64_t>(delta), &sum)) {
      sum = delta < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    rec[key] = sum;
  } else {
    rec[key] = cur.as_double(0) + delta;
  }
}

// What the step knows of the grid it last filed into. A creature's filing (its cell as the step
// last filed it) holds while the grid is the same object with the same stamp and cell size and
// the grid's change log does not name the creature; a new epoch makes every creature be filed again.
struct FilingTrust {
  const utils::SpatialGrid* grid = nullptr;
  std::uint64_t stamp = 0;
  std::int64_t cell_size = 0;
  std::uint64_t epoch = 0;
};

std::uint64_t next_filing_epoch() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Files `m` in the grid unless it stayed where the step last filed it; true when the grid was asked.
bool file_creature(Mob& m, std::int64_t floor, const GridRef& grid, const FilingTrust& trust) {
  utils::SpatialGrid* g = grid.spatial;
  if (!g) {
    grid.add_or_update(m.id, m.x, m.y, floor);
    return true;
  }
  auto cell = [g](std::int64_t x, std::int64_t y, std::int64_t z) {
    return g->_get_cell_coords(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
  };
  if (m.filed.epoch == trust.epoch && m.filed.self == &m) {
    // Most creatures did not move: their cell needs no division.
    if (m.filed.x == m.x && m.filed.y == m.y && m.filed.z == floor) return false;
    if (cell(m.x, m.y, floor) == cell(m.filed.x, m.filed.y, m.filed.z)) {
      m.filed = {trust.epoch, &m, m.x, m.y, floor};
      return false;
    }
  }
  g->add_or_update(m.id, static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(floor));
  m.filed = {trust.epoch, &m, m.x, m.y, floor};
  return true;
}

// What one step keeps aside while it walks the creatures.
struct StepScratch {
  std::vector<std::string> ids;  // the names of a grid answer
  bool paid_exp = false;         // a shadow's kill paid its owner, whose level-up may change a class
  // Where the grid files each player the index filed (by slot), looked up once a step: the walk
  // moves no player in the grid unless it refiles a creature under a player's name, and then
  // `trusted` ends.
  struct PlayerFiling {
    bool looked_up = false, filed = false;
    utils::SpatialGrid::CellKey cell;
  };
  std::vector<PlayerFiling> players;
  bool trusted = true;
};

bool in_reach(const Mob& m, double tx, double ty, double reach) {
  double dx = tx - static_cast<double>(m.x), dy = ty - static_cast<double>(m.y);
  return dx * dx + dy * dy <= reach * reach;
}

// Armour wear after a hit: one slot drawn; a worn piece loses a point and breaks at zero.
void wear_armour(WireValue& player) {
  static const std::vector<std::string> slots = {"head", "chest", "legs", "feet_r", "feet_l", "arm_l", "arm_r"};
  Rng& r = sim_rng();
  if (!(r.random() < 0.5)) return;
  const std::string& slot = r.choice(slots);
  const WireValue& eq = static_cast<const WireValue&>(player)["equipment"];
  const WireValue* worn = eq.find(slot);
  if (!worn || !worn->is_map() || get_int(*worn, "durability", 0) <= 0) return;
  WireValue item = *worn;
  std::int64_t dur = get_int(item, "durability", 0) - 1;
  if (dur > 0) {
    item["durability"] = dur;
    player["equipment"].as_map().set(slot, std::move(item));
    return;
  }
  item["durability"] = 0;
  item["name"] = get_str(item, "name") + " (QUEBRADO)";
  player["equipment"].as_map().erase(slot);
  player["inventory"].as_list().push_back(std::move(item));
  notify(player, "ARMADURA QUEBROU!");
  recalculate_stats(player);
}

// The attack candidates of `m` by the index: up to two (a third is not needed to know the
// choice is not plain). A candidate is what the grid walk below would accept if the grid named it.
struct Candidates {
  int count = 0;
  const PlayerRef* player = nullptr;
  Mob* mob = nullptr;
};
Candidates candidates_in_reach(const Mob& m, const NeighbourIndex& idx, double reach) {
  Candidates c;
  double cx = static_cast<double>(m.x), cy = static_cast<double>(m.y);
  if (!m.is_shadow) {
    idx.visit_players(cx, cy, reach, [&](const PlayerRef& p) {
      if (c.count < 2 && !p.dead && in_reach(m, p.x, p.y, reach)) {
        c.player = &p;
        ++c.count;
      }
    });
  }
  auto check = [&](Mob& o) {
    if (c.count >= 2 || &o == &m || o.dead) return;
    if (m.is_shadow ? o.owner_id != m.owner_id : o.is_shadow)
      if (in_reach(m, static_cast<double>(o.x), static_cast<double>(o.y), reach)) {
        c.mob = &o;
        ++c.count;
      }
  };
  if (m.is_shadow) idx.visit_mobs(cx, cy, reach, check);
  else idx.visit_shadows(cx, cy, reach, check);
  return c;
}

// Whether the grid's nearby query around `m` covers the cell `filed`.
bool near_cell(const utils::SpatialGrid& g, const Mob& m, const utils::SpatialGrid::CellKey& filed) {
  const auto c = g._get_cell_coords(static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.floor()));
  return filed.z == c.z && filed.x >= c.x - 1 && filed.x <= c.x + 1 && filed.y >= c.y - 1 && filed.y <= c.y + 1;
}

// Whether the grid's nearby query around `m` would name `id` (its filed cell is one of the nine).
bool grid_names(const utils::SpatialGrid& g, const Mob& m, std::string_view id) {
  auto it = g.entity_positions.find(id);
  return it != g.entity_positions.end() && near_cell(g, m, it->second);
}

// grid_names for a player the index filed, looking the player's name up once a step (a name
// under a text key: the one a creature refiled under it would be found by).
bool grid_names_player(const utils::SpatialGrid& g, const Mob& m, const PlayerRef& p, StepScratch& s) {
  if (!s.trusted || !p.text_key || p.slot >= s.players.size()) return grid_names(g, m, p.id);
  StepScratch::PlayerFiling& f = s.players[p.slot];
  if (!f.looked_up) {
    auto it = g.entity_positions.find(p.id);
    f.looked_up = true;
    f.filed = it != g.entity_positions.end();
    if (f.filed) f.cell = it->second;
  }
  return f.filed && near_cell(g, m, f.cell);
}

// A creature's hit on a player in reach.
void bite(Mob& m, WireValue& player) {
  if (get_bool(player, "is_god")) {
    notify(player, "Imune (God Mode)");
    return;
  }
  // A defense outside the integer range (or not a number) is held to it before subtracting.
  const double def = std::trunc(get_num(player, "defense", 0));
  const std::int64_t def_i = std::isnan(def)     ? 0
                             : def >= 9.2e18    ? std::numeric_limits<std::int64_t>::max()
                             : def <= -9.2e18   ? std::numeric_limits<std::int64_t>::min()
                                                : static_cast<std::int64_t>(def);
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(m.damage, def_i, &diff)) {
    diff = def_i < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  std::int64_t hit = std::max<std::int64_t>(1, diff);
  add_number(player, "hp", -static_cast<double>(hit));
  std::string text(1, '-');
  text += std::to_string(hit);
  text += " (";
  text += m.name;
  text += ")";
  notify(player, std::move(text));
  wear_armour(player);
}

// With several candidates, the walk over the grid's answer (below) bites the first name in the
// grid's order that names a living player in reach, unless it meets a shadow in reach first. With
// no shadow in reach, only the names of the players in reach can stop it, so only those are
// looked up: a crowd's query names hundreds. False when a shadow is in reach (the walk decides).
bool bite_first_named(Mob& m, const NeighbourIndex& idx, const utils::SpatialGrid& g, WireMap& players, double reach,
                      double now) {
  const double cx = static_cast<double>(m.x), cy = static_cast<double>(m.y);
  bool shadow = false;
  idx.visit_shadows(cx, cy, reach, [&](Mob& o) {
    if (!o.dead && in_reach(m, static_cast<double>(o.x), static_cast<double>(o.y), reach)) shadow = true;
  });
  if (shadow) return false;
  std::vector<std::string_view> names;  // what a lookup by name finds: text keys only
  idx.visit_players(cx, cy, reach, [&](const PlayerRef& p) {
    if (p.text_key && !p.dead && in_reach(m, p.x, p.y, reach)) names.push_back(p.id);
  });
  if (names.empty()) return true;  // nobody the walk could bite
  for (const auto& id : g.query_nearby(cx, cy, static_cast<double>(m.floor()))) {
    if (std::find(names.begin(), names.end(), id) == names.end()) continue;
    WireValue* prec = players.find(id);
    PlayerRef p;
    if (!prec || !read_player(id, *prec, 0, p) || p.dead || !in_reach(m, p.x, p.y, reach)) continue;
    m.last_atk = now;
    bite(m, *prec);
    return true;
  }
  return true;
}

void attack(Mob& m, MobMap& mobs, WireMap& players, const GridRef& grid, const NeighbourIndex* idx, double now,
            StepScratch& scratch) {
  if (m.dead || m.hp <= 0 || m.damage <= 0) return;
  std::vector<std::string>& ids = scratch.ids;
  if (!(now - m.last_atk > 1.0)) return;
  double reach = std::max(1.0, m.attack_range.value_or(0.0));
  ids.clear();
  if (idx) {
    const Candidates c = candidates_in_reach(m, *idx, reach);
    if (c.count == 0) return;
    // One candidate: the walk over the grid's answer would skip every other name, so it is
    // enough to know the grid names this one. A crowd's query names hundreds.
    if (c.count == 1 && grid.spatial && grid.query_nearby) {
      if (c.player) {
        if (!grid_names_player(*grid.spatial, m, *c.player, scratch)) return;
        if (c.player->text_key) {  // the record a lookup by its name finds, read at the step's start
          m.last_atk = now;
          bite(m, *c.player->rec);
          return;
        }
        ids.emplace_back(c.player->id);
      } else if (mobs.find(c.mob->id) == c.mob && !players.find(c.mob->id)) {
        if (!grid_names(*grid.spatial, m, c.mob->id)) return;
        ids.emplace_back(c.mob->id);
      }  // else a creature filed under another name: the whole query decides
    } else if (c.count > 1 && !m.is_shadow && grid.spatial && grid.query_nearby) {
      if (bite_first_named(m, *idx, *grid.spatial, players, reach, now)) return;
    }
  }
  if (ids.empty() && grid.query_nearby) grid.query_nearby(m.x, m.y, m.floor(), ids);
  std::int64_t dmg = std::max<std::int64_t>(1, m.damage);
  for (const auto& id : ids) {
    WireValue* prec = players.find(id);
    Mob* other = prec ? nullptr : mobs.find(id);
    if (m.is_shadow) {
      if (!other || other == &m || other->dead || other->owner_id == m.owner_id) continue;
      if (!in_reach(m, static_cast<double>(other->x), static_cast<double>(other->y), reach)) continue;
      m.last_atk = now;
      std::int64_t exp = other->take_damage(dmg, m.owner_id);
      if (other->hp <= 0) other->dead = true;
      if (exp > 0 && m.owner_id) {
        if (WireValue* owner = players.find(*m.owner_id)) {
          add_number(*owner, "exp", static_cast<double>(exp));
          scratch.paid_exp = true;
          std::string text(1, '+');  // appended piece by piece: gcc 12 misreports "+" + text
          text += std::to_string(exp);
          text += " XP (Shadow)";
          notify(*owner, std::move(text));
          check_level_up(*owner);
        }
      }
      return;
    }
    if (other) {
      if (!other->is_shadow || other->dead) continue;
      if (!in_reach(m, static_cast<double>(other->x), static_cast<double>(other->y), reach)) continue;
      m.last_atk = now;
      other->take_damage(dmg, m.owner_id);
      if (other->hp <= 0) other->dead = true;
      return;
    }
    if (prec) {
      PlayerRef p;
      if (!read_player(id, *prec, 0, p) || p.dead || !in_reach(m, p.x, p.y, reach)) continue;
      m.last_atk = now;
      bite(m, *prec);
      return;
    }
  }
}

void damage_over_time(Mob& m, double now) {
  if (!m.active_effects) m.active_effects.emplace();
  auto& fx = *m.active_effects;
  for (std::size_t i = 0; i < fx.size();) {
    if (!(now - fx[i].last_tick >= 1.0)) {
      ++i;
      continue;
    }
    m.take_damage(fx[i].damage_per_tick, std::nullopt);
    fx[i].ticks_left -= 1;
    fx[i].last_tick = now;
    if (m.hp <= 0) {
      m.dead = true;
      return;
    }
    if (fx[i].ticks_left <= 0) fx.erase(fx.begin() + static_cast<std::ptrdiff_t>(i));
    else ++i;
  }
}

void drop_loot(Mob& m, WireList& loot_items, double now) {
  WireList loot = m.get_loot();
  std::int64_t fz = m.floor();
  auto gold_pile = [&](std::int64_t amount) {
    loot_items.push_back(WireValue::map(
        {{"x", m.x}, {"y", m.y}, {"z", fz}, {"item", "Gold"}, {"amount", amount}, {"drop_time", now}}));
  };
  for (const auto& e : loot) {
    if (e.is_list()) {
      const WireList& pair = e.as_list();
      if (pair.size() >= 2 && pair[0].is_text() && pair[0].as_text() == "Gold") gold_pile(pair[1].as_int(0));
      continue;
    }
    if (!e.is_text() || e.as_text().empty()) continue;
    if (e.as_text() == "Gold") {
      gold_pile(sim_rng().randint(5, 15));
      continue;
    }
    if (auto item = create_item_instance(e.as_text()))
      loot_items.push_back(
          WireValue::map({{"x", m.x}, {"y", m.y}, {"z", fz}, {"item", std::move(*item)}, {"drop_time", now}}));
  }
}

void offer_soul(Mob& m, WireMap& players, double now) {
  if (!m.last_attacker_id) return;
  WireValue* p = players.find(*m.last_attacker_id);
  if (!p) return;
  const WireValue& c = *p;
  if (get_str(c, "class") != "Necromante") return;
  if (!c["learned_spells"].contains("Invocacao Das Sombras")) return;
  const WireValue& cur = c["capture_target"];
  if (!(cur.is_nil() || (cur.is_map() && cur.size() == 0) || (cur.is_text() && cur.as_text().empty()) ||
        (cur.is_bool() && !cur.as_bool())))
    return;
  (*p)["capture_target"] = WireValue::map(
      {{"name", m.name}, {"type", m.type}, {"level", m.level}, {"expires", now + 10.0}});
  notify(*p, "#ALMA VULNERÁVEL!");
  (*p)["last_action_time"] = now;
}

void shadow_fallen(Mob& m, WireMap& players, double now) {
  if (!m.owner_id) return;
  WireValue* p = players.find(*m.owner_id);
  if (!p) return;
  std::string uid = m.shadow_unique_id.value_or("");
  if (static_cast<const WireValue&>(*p)["shadows"].is_list()) {
    WireList& shadows = (*p)["shadows"].as_list();
    for (auto& s : shadows) {
      if (!s.is_map() || text_form(static_cast<const WireValue&>(s)["unique_id"]) != uid) continue;
      s["active"] = false;
      s["cooldown_end"] = now + static_cast<double>(m.level) * 5.0;
      break;
    }
  }
  notify(*p, "Sombra " + m.name + " dissipada.");
}

void clear_boss_flag(const std::string& type) {
  if (type == "hydra") hydra_alive = false;
  else if (type == "scorpion") scorpion_alive = false;
  else if (type == "aredan") aredan_alive = false;
  else if (type == "zarion") zarion_alive = false;
}
}  // namespace

void set_target_search(TargetSearch mode) { g_search = mode; }
TargetSearch target_search() { return g_search; }

void run_mob_step(MobMap& mobs, WireMap& players, WireList& loot_items, WireList& respawn_queue,
                  WireList& visual_effects, int map_width, int map_height, const GridRef& grid) {
  double now = sim_now();
  // Scratch kept between steps so that a step reuses its memory instead of allocating it again;
  // the index is kept too and refiles only what changed since the last step. The walk holds
  // plain pointers: nothing erases from the map before the walk ends.
  thread_local std::vector<Mob*> walk;
  thread_local NeighbourIndex index;
  walk.clear();
  walk.reserve(mobs.size());
  // The players whose shadows are checked after the walk, found now, just before the index reads
  // the same records. Only a level-up changes a class in a step (a shadow's kill pays its owner);
  // after one they are found again.
  thread_local std::vector<WireValue*> necromancers;
  necromancers.clear();
  for (auto& e : players)
    if (get_str(e.value, "class") == "Necromante") necromancers.push_back(&e.value);
  mobs.for_each_mob([](Mob& m) { walk.push_back(&m); });
  const NeighbourIndex* idx = nullptr;
  if (g_search == TargetSearch::Indexed) {
    index.sync(players, mobs, walk);
    idx = &index;
  }
  thread_local FilingTrust trust;
  if (utils::SpatialGrid* g = grid.spatial) {
    if (trust.grid != g || trust.stamp != g->layout_stamp() || trust.cell_size != g->cell_size) {
      trust = {g, g->layout_stamp(), g->cell_size, next_filing_epoch()};
    } else {
      // What the server moved or removed since the last step is filed again.
      for (const std::string& id : g->changed_ids())
        if (Mob* m = mobs.find(id)) m->filed = {};
    }
  }
  TileLookup tile = server_tile_lookup();
  std::vector<std::string> removed;
  thread_local StepScratch scratch;
  scratch.paid_exp = false;
  scratch.trusted = true;
  scratch.players.assign(players.size(), {});

  // In two stages: a creature's common fields well ahead, then, when its first line has come,
  // whatever more its kind reads.
  constexpr std::size_t ahead = 4;
  constexpr int common_lines = Mob::COMMON_STEP_BYTES / 64;
  for (std::size_t i = 0, n = walk.size(); i < n; ++i) {
    if (i + 2 * ahead < n) prefetch_lines(walk[i + 2 * ahead], common_lines);
    if (i + ahead < n && walk[i + ahead]->step_bytes > Mob::COMMON_STEP_BYTES) {
      const Mob* next = walk[i + ahead];
      prefetch_lines(reinterpret_cast<const char*>(next) + Mob::COMMON_STEP_BYTES,
                     (next->step_bytes - Mob::COMMON_STEP_BYTES + 63) / 64);
    }
    Mob& m = *walk[i];
    if (!m.dead) {
      m.update(map_width, map_height, tile, players, mobs, idx);
      if (idx) index.moved(m);
      if (!m.dead && (grid.spatial || grid.add_or_update) && file_creature(m, m.floor(), grid, trust) &&
          scratch.trusted && grid.spatial && players.find(m.id))
        scratch.trusted = false;  // a creature under a player's name: that player may have moved
      if (auto* vr = m.visual_requests(); vr && !vr->empty()) {
        for (auto& v : *vr) visual_effects.push_back(std::move(v));
        vr->clear();
      }
      damage_over_time(m, now);
      attack(m, mobs, players, grid, idx, now, scratch);
    }

    if (!(m.dead || m.hp <= 0)) continue;
    m.dead = true;
    if (const std::string* key = mobs.key_of(m)) removed.push_back(*key);
    if (m.is_shadow) {
      shadow_fallen(m, players, now);
    } else {
      respawn_queue.push_back(WireValue::map(
          {{"time", now + static_cast<double>(m.respawn_time.value_or(20))}, {"type", lower(m.type)}}));
      drop_loot(m, loot_items, now);
      offer_soul(m, players, now);
    }
    clear_boss_flag(m.type);
  }

  walk.clear();
  for (const auto& key : removed) {
    Mob* m = mobs.find(key);
    if (!m) continue;
    if (grid.spatial) grid.spatial->remove(key);
    else if (grid.remove) grid.remove(key);
    m->filed = {};
    index.forget(*m);
    mobs.erase(key);
  }
  index.settle(mobs);
  // The log now holds the step's own changes, which its filings already know.
  if (utils::SpatialGrid* g = grid.spatial) {
    if (trust.grid == g && trust.stamp == g->layout_stamp()) g->clear_changed_ids();
  }
  if (scratch.paid_exp) {
    necromancers.clear();
    for (auto& e : players)
      if (get_str(e.value, "class") == "Necromante") necromancers.push_back(&e.value);
  }
  for (WireValue* p : necromancers) validate_necromancer_shadows(*p, mobs);
}

std::optional<bool> validate_necromancer_shadows(WireValue& player, const MobMap& mobs) {
  const WireValue& c = player;
  if (!c["shadows"].is_list()) return std::nullopt;
  double now = sim_now();
  bool changed = false;
  std::size_t n = c["shadows"].size();
  for (std::size_t i = 0; i < n; ++i) {
    const WireValue& entry = static_cast<const WireValue&>(player)["shadows"].as_list()[i];
    if (!entry.is_map() || !get_bool(entry, "active")) continue;
    std::string uid = text_form(entry["unique_id"]);
    const Mob* found = nullptr;
    mobs.for_each([&](const std::string&, Mob& m) {
      if (!found && m.shadow_unique_id.value_or("") == uid) found = &m;
    });
    if (found && !found->dead) continue;
    std::printf("[SYSTEM FIX] Sombra %s dessincronizada! Forçando Cooldown.\n", get_str(entry, "name").c_str());
    WireValue& w = player["shadows"].as_list()[i];
    w["active"] = false;
    w["cooldown_end"] = now + 10.0;
    changed = true;
  }
  return changed;
}

}  // namespace tharvik
