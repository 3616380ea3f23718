/*
 * Keeps a creature on one target for a random stretch of time instead of choosing again at each
 * step. Derived kinds call focus, which regenerates, rechecks the stored target_id, and turns to
 * pick_in when the target is lost or its time has run out. take_damage feeds back into this
 * through last_damage_taken, which holds off healing, and focus_end_time, which can force a new
 * choice. Both apply_movement and patrol step through move_by, so facing and collision follow one
 * path.
 */
#include "sim/mob_focus.h"

namespace tharvik {

FocusMob::FocusMob(std::int64_t x_, std::int64_t y_) : Mob(x_, y_), spawn_x(x_), spawn_y(y_) {
  can_be_shadow = true;
  step_bytes = sizeof(FocusMob);
}

// Accepts any player by default; targets_within has already dropped the dead ones before this is
// asked.
bool FocusMob::valid_player(const PlayerRef&, WireMap&) const { return true; }
bool FocusMob::valid_mob(const Mob& m) const { return &m != this && m.is_shadow; }

std::optional<Target> FocusMob::pick_in(const Sight& s) {
  double r = static_cast<double>(vision_radius.value_or(0));
  auto valid = targets_within(
      s, static_cast<double>(x), static_cast<double>(y), r,
      [&](const PlayerRef& p) { return valid_player(p, s.players); }, [&](Mob& m) { return valid_mob(m); },
      shadow_targets_only());
  if (valid.empty()) return std::nullopt;
  // The chance is tested first, so a kind with random_pick_chance 0 draws no random number here.
  if (random_pick_chance > 0 && sim_rng().random() < random_pick_chance) return sim_rng().choice(valid);
  return nearest_of(valid);
}

std::optional<Target> FocusMob::pick_smart_target(WireMap& players, MobMap& mobs, const NeighbourIndex* index) {
  return pick_in(Sight{players, mobs, index});
}

std::optional<Target> FocusMob::focus(const Sight& s, double now) {
  if (now - last_damage_taken > regen_delay && now - last_regen_tick > 1.0) {
    hp = std::min(max_hp, hp + regen_rate);
    last_regen_tick = now;
  }
  double vision = static_cast<double>(vision_radius.value_or(0));
  double fx = static_cast<double>(x), fy = static_cast<double>(y);
  std::optional<Target> current;
  if (target_id) {
    PlayerRef p;
    // The stored slot is tried first as a shortcut; without an index, or when the slot yields
    // nothing, the player is looked up by key.
    const PlayerRef* filed = s.index ? s.index->player_at(target_slot, *target_id) : nullptr;
    if (filed) p = *filed;
    // A player found under this id settles the matter: if dead or out of sight, no creature with
    // the same id is tried.
    if (filed || find_player(s.players, *target_id, p)) {
      double d = distance(fx, fy, p.x, p.y);
      if (!p.dead && d <= vision) {
        current.emplace();
        current->is_player = true;
        current->id = *target_id;
        current->x = p.x;
        current->y = p.y;
        current->dist = d;
        current->rec = p.rec;
      }
    } else if (Mob* m = s.mobs.find(*target_id)) {
      double d = distance(fx, fy, static_cast<double>(m->x), static_cast<double>(m->y));
      if (!m->dead && m->is_shadow && d <= vision) {
        current.emplace();
        current->id = m->id;
        current->x = static_cast<double>(m->x);
        current->y = static_cast<double>(m->y);
        current->dist = d;
        current->mob = m;
      }
    }
  }
  // A successful pick draws a new focus time: with now at 100 and a draw of 4, the target holds
  // until 104 unless it dies or leaves sight. The new pick may be the same target again.
  if (now > focus_end_time || !current) {
    current = pick_in(s);
    if (current) {
      target_id = current->id;
      target_slot = current->is_player ? current->slot : UINT32_MAX;
      focus_end_time = now + sim_rng().uniform(min_focus_time, max_focus_time);
    } else {
      target_id.reset();
    }
  }
  return current;
}

void FocusMob::move_by(int dx, int dy, int w, int h, const TileLookup& tile, const Sight& s) {
  boss_face(*this, dx, dy);
  step_into(*this, dx, dy, w, h, tile, s);
}

void FocusMob::patrol(int w, int h, const TileLookup& tile, const Sight& s) {
  int dx = 0, dy = 0;
  double fx = static_cast<double>(x), fy = static_cast<double>(y);
  // Beyond max_roam_dist the step heads for spawn. Inside it, patrol_stays sets how often the
  // creature rests: 2 gives 2 chances in 6.
  if (distance(fx, fy, static_cast<double>(spawn_x), static_cast<double>(spawn_y)) > max_roam_dist) {
    dx = sign(static_cast<double>(spawn_x) - fx);
    dy = sign(static_cast<double>(spawn_y) - fy);
  } else {
    dir_step(draw_wander(patrol_stays), dx, dy);
  }
  move_by(dx, dy, w, h, tile, s);
}

void FocusMob::apply_movement(int dx, int dy, int map_width, int map_height, const TileLookup& tile_lookup,
                              WireMap& players, MobMap& mobs, const NeighbourIndex* index) {
  move_by(dx, dy, map_width, map_height, tile_lookup, Sight{players, mobs, index});
}

void FocusMob::patrol_behavior(int map_width, int map_height, const TileLookup& tile_lookup, WireMap& players,
                               MobMap& mobs, const NeighbourIndex* index) {
  patrol(map_width, map_height, tile_lookup, Sight{players, mobs, index});
}

std::int64_t FocusMob::take_damage(std::int64_t amount, std::optional<std::string> attacker_id) {
  Rng& r = sim_rng();
  // A blocked hit returns -1 before any state changes, so it neither delays regeneration nor
  // records the attacker.
  if (r.random() < block_chance) return -1;
  hp -= amount;
  if (attacker_id && !attacker_id->empty()) {
    if (std::find(combat_participants.begin(), combat_participants.end(), *attacker_id) == combat_participants.end())
      combat_participants.push_back(*attacker_id);
    last_attacker_id = *attacker_id;
  }
  last_damage_taken = sim_now();
  // Zero puts the deadline in the past, so the next focus call picks again; target_id stays set
  // until then.
  if (r.random() < focus_drop_chance) focus_end_time = 0;
  if (hp <= 0) {
    dead = true;
    return exp_reward.value_or(0);
  }
  return 0;
}

void FocusMob::write_fields(WireMap& m) const {
  m.set("spawn_x", spawn_x);
  m.set("spawn_y", spawn_y);
  m.set("max_roam_dist", max_roam_dist);
  m.set("regen_rate", regen_rate);
  m.set("regen_delay", regen_delay);
  m.set("last_regen_tick", last_regen_tick);
  m.set("last_damage_taken", last_damage_taken);
  m.set("block_chance", block_chance);
  m.set("target_id", target_id ? WireValue(*target_id) : WireValue());
  m.set("focus_end_time", focus_end_time);
  m.set("min_focus_time", min_focus_time);
  m.set("max_focus_time", max_focus_time);
}

}  // namespace tharvik
