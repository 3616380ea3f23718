/*
 * Runs a caster that is either wild or a shadow bound to an owner. Each update asks focus for a
 * target, with valid_player and valid_mob giving the rules on who may be one; it then casts and
 * keeps its range, or without a target trails the owner or patrols. A cast takes hp at once,
 * leaves a burn on each victim and queues a visual, which the mob step moves out right after
 * update. last_move and last_atk pace all this, and the step's own melee attack reads and sets
 * last_atk too.
 */
#include "sim/mob_mage_servant.h"

namespace tharvik {

namespace {
// Nil and empty text both count as having no group.
bool group_set(const WireValue& g) { return !g.is_nil() && !(g.is_text() && g.as_text().empty()); }

// Keeps the number's kind: a float field stays a float, while others are summed as integers with 0
// as the fallback.
void add_to_number(WireValue& rec, std::string_view key, std::int64_t delta) {
  const WireValue& cur = static_cast<const WireValue&>(rec)[key];
  if (cur.is_float()) rec[key] = cur.as_double() + static_cast<double>(delta);
  else rec[key] = cur.as_int(0) + delta;
}
}  // namespace

MageServant::MageServant(std::int64_t x_, std::int64_t y_) : FocusMob(x_, y_) {
  // The step prefetches this many bytes of the object, so it must be the size of the full class.
  step_bytes = sizeof(MageServant);
  name = "Servos Magos";
  type = "mage_servant";
  hp = max_hp = 1500;
  // 170 + 50 * 1.8 = 260, fixed here; later changes to spell_base_damage or intelligence do not
  // alter it.
  damage = static_cast<std::int64_t>(170 + 50 * 1.8);
  // With no range set, the step's melee attack falls back to a reach of 1.0.
  attack_range.reset();
  exp_reward = 1000;
  respawn_time = 60;
  level = 25;
  vision_radius = 16;
  move_interval = 0.8;
  max_roam_dist = 25;
  regen_rate = 50;
  regen_delay = 3.0;
  block_chance = 0.1;
  min_focus_time = 3.0;
  max_focus_time = 6.0;
  focus_drop_chance = 0.15;
  random_pick_chance = 0.3;
  patrol_stays = 2;
}

// Nil for a wild servant, an absent owner or an owner without a group, so callers must test for
// nil before comparing.
WireValue MageServant::owner_group(WireMap& players) const {
  if (!is_shadow || !owner_id) return {};
  const WireValue* o = players.find(*owner_id);
  if (!o) return {};
  const WireValue& g = static_cast<const WireValue&>(*o)["group_id"];
  return group_set(g) ? g : WireValue();
}

// A shadow spares its owner and the owner's group. The nil test matters: without it, an ungrouped
// owner could match players whose group is nil.
bool MageServant::valid_player(const PlayerRef& p, WireMap& players) const {
  if (!is_shadow) return true;
  if (owner_id && p.id == *owner_id) return false;
  WireValue og = owner_group(players);
  if (!og.is_nil() && static_cast<const WireValue&>(*p.rec)["group_id"] == og) return false;
  return true;
}

// Wild servants fight only shadows, never each other; a shadow fights whatever is wild or belongs
// to a different owner.
bool MageServant::valid_mob(const Mob& m) const {
  if (&m == this) return false;
  if (!is_shadow) return m.is_shadow;
  return !m.is_shadow || m.owner_id != owner_id;
}

void MageServant::update(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players, MobMap& mobs,
                         const NeighbourIndex* index) {
  if (dead) return;
  double now = sim_now();
  if (target_id && owner_id && *target_id == *owner_id) target_id.reset();
  visual_requests_.clear();
  Sight s{players, mobs, index};
  auto target = focus(s, now);
  double fx = static_cast<double>(x), fy = static_cast<double>(y);
  if (target) {
    double d = target->dist;
    // Since the melee attack shares last_atk, a cast holds back melee for a second, and a melee
    // hit delays the next cast by the full cooldown.
    if (d <= spell_max_range && now - last_atk > spell_cooldown) {
      cast_song_of_fire(target->x, target->y, players, mobs, tile_lookup, index);
      last_atk = now;
    }
    // Backs off below 4 tiles, closes in above 15 and stands still between. With x = 10 and a
    // target at 12 on the same row, d = 2 and dx = -1.
    if (now - last_move > move_interval) {
      int dx = 0, dy = 0;
      if (d < 4.0) {
        dx = -sign(target->x - fx);
        dy = -sign(target->y - fy);
      } else if (d > 15.0) {
        dx = sign(target->x - fx);
        dy = sign(target->y - fy);
      }
      if (dx != 0 || dy != 0) move_by(dx, dy, map_width, map_height, tile_lookup, s);
      last_move = now;
    }
    return;
  }
  PlayerRef owner;
  // Reached only without a target, so fighting comes before following. A shadow whose owner is
  // dead or not found falls through to the patrol below.
  if (is_shadow && owner_id && find_player(players, *owner_id, owner) && !owner.dead) {
    if (distance(fx, fy, owner.x, owner.y) > 5.0) {
      move_interval = 0.8;
      if (now - last_move > move_interval) {
        move_by(sign(owner.x - fx), sign(owner.y - fy), map_width, map_height, tile_lookup, s);
        last_move = now;
      }
    } else {
      // Near the owner it idles: every 1.6 s there is a 30% chance of one random step. last_move
      // advances even when it stays, or the chance would be drawn again on the next update.
      move_interval = 1.6;
      if (now - last_move > move_interval) {
        if (sim_rng().random() < 0.3) {
          int dx = 0, dy = 0;
          dir_step(draw_wander(0), dx, dy);
          move_by(dx, dy, map_width, map_height, tile_lookup, s);
        }
        last_move = now;
      }
    }
    return;
  }
  if (now - last_move > move_interval) {
    patrol(map_width, map_height, tile_lookup, s);
    last_move = now;
  }
}

// Victims are gathered first and hurt afterwards, so no record or creature changes while the
// search is still running.
void MageServant::cast_song_of_fire(double tx, double ty, WireMap& players, MobMap& mobs,
                                    const TileLookup& tile_lookup, const NeighbourIndex* index) {
  double now = sim_now();
  visual_requests_.push_back(WireValue::map({{"asset", "spell_song_of_fire"},
                                             {"x", static_cast<std::int64_t>(tx)},
                                             {"y", static_cast<std::int64_t>(ty)},
                                             {"radius", spell_radius},
                                             {"expire_at", now + 1.0}}));
  // 260 * 0.3 = 78 per tick for five ticks, on top of the direct hit. last_tick starts at now, so
  // a burning creature takes its first tick a second later.
  std::int64_t dot = static_cast<std::int64_t>(static_cast<double>(damage) * spell_dot_percent);
  auto make_dot = [&] {
    return WireValue::map({{"name", "Fogo Místico"}, {"damage_per_tick", dot}, {"ticks_left", 5}, {"last_tick", now}});
  };
  Sight s{players, mobs, index};
  double radius = static_cast<double>(spell_radius);
  // Looked up once per cast rather than once for each player in the area.
  WireValue og = owner_group(players);

  // Players in map order, so the outcome does not depend on how they were found.
  std::vector<PlayerRef> hit_players;
  s.players_near(tx, ty, radius, [&](const PlayerRef& p) {
    if (p.dead) return;
    if (is_shadow && owner_id && p.id == *owner_id) return;
    if (!og.is_nil() && static_cast<const WireValue&>(*p.rec)["group_id"] == og) return;
    if (distance(tx, ty, p.x, p.y) > radius) return;
    // The player's own tile decides, not the impact tile; without a tile lookup the test is
    // skipped.
    if (tile_lookup && get_bool(tile_lookup(static_cast<std::int64_t>(p.x), static_cast<std::int64_t>(p.y)),
                                "safe_zone", false))
      return;
    hit_players.push_back(p);
  });
  std::sort(hit_players.begin(), hit_players.end(),
            [](const PlayerRef& a, const PlayerRef& b) { return a.order < b.order; });
  for (auto& p : hit_players) {
    WireValue& rec = *p.rec;
    add_to_number(rec, "hp", -damage);
    // Appended piece by piece: g++ 12 at -O3 warns of overlap (falsely) on "-" + std::string.
    std::string note = "-";
    note += std::to_string(damage);
    note += " (Fogo)";
    rec["notifications"].as_list().emplace_back(std::move(note));
    rec["active_effects"].as_list().push_back(make_dot());
  }

  std::vector<Mob*> hit_mobs;
  s.mobs_near(tx, ty, radius, [&](Mob& m) {
    if (&m == this || m.dead) return;
    // Same sides as valid_mob, so the blast cannot hurt a shadow of the same owner.
    if (!is_shadow && !m.is_shadow) return;
    if (is_shadow && m.is_shadow && m.owner_id == owner_id) return;
    if (distance(tx, ty, static_cast<double>(m.x), static_cast<double>(m.y)) > radius) return;
    hit_mobs.push_back(&m);
  });
  std::sort(hit_mobs.begin(), hit_mobs.end(), [](Mob* a, Mob* b) { return a->map_seq < b->map_seq; });
  for (Mob* m : hit_mobs) {
    // No attacker is named and the returned exp is dropped, so the spell pays the owner nothing.
    // Dead creatures leave the map only after the step's walk, which keeps these pointers valid.
    m->take_damage(damage, std::nullopt);
    if (!m->active_effects) m->active_effects.emplace();
    m->active_effects->push_back(DotEffect{"Fogo Místico", dot, 5, now});
  }
}

// One roll against rising bounds: 25% the large potions, 1% the swords, 24% gold with food, and
// 50% nothing. A roll of 0.255 gives the swords. A Gold pair becomes a pile of that amount.
WireList MageServant::get_loot() {
  if (is_shadow) return {};
  Rng& r = sim_rng();
  double roll = r.random();
  if (roll < 0.25)
    return {WireValue::list({"Gold", r.randint(50, 500)}), WireValue("Potion de Vida Grande"),
            WireValue("Potion de Mana Grande"), WireValue("Cristal de Agilidade")};
  if (roll < 0.26)
    return {WireValue("Potion de Vida"), WireValue("Comida"), WireValue("Espada de Ferro"), WireValue("Espada de Madeira")};
  if (roll < 0.5) return {WireValue::list({"Gold", r.randint(100, 1000)}), WireValue("Comida"), WireValue("Potion de Mana")};
  return {};
}

void MageServant::write_fields(WireMap& m) const {
  FocusMob::write_fields(m);
  m.set("spell_base_damage", spell_base_damage);
  m.set("intelligence", intelligence);
  m.set("spell_radius", spell_radius);
  m.set("spell_max_range", spell_max_range);
  m.set("spell_cooldown", spell_cooldown);
  m.set("spell_dot_percent", spell_dot_percent);
  // Copied, because the queue itself must stay for the step to drain.
  WireList reqs(visual_requests_.begin(), visual_requests_.end());
  m.set("visual_requests", WireValue(std::move(reqs)));
}

}  // namespace tharvik
