/*
 * Predicts the player's own movement on the logic thread and reconciles it with the server. Held
 * keys become an intent, the intent becomes queued steps, and each tick may start one step: it is
 * written into the player's record in `game_state`, remembered in `pending_moves` and
 * `input_history`, and sent as MOVE. Acknowledgements trim those two, rejections restore the
 * server's tile, and `merge_own_player` folds a new state's record into the predicted one. The
 * logical tile (`x`, `y`) jumps to the target when a step starts, while `render_x` and `render_y`
 * hold the drawn position.
 */
#include "client/engine/prediction.h"

#include <algorithm>
#include <cmath>

#include "client/engine/game_client.h"
#include "protocol/records.h"
#include "world/utils.h"

namespace tharvik::client {

namespace {

void set(WireValue& rec, std::string_view key, WireValue v) { rec.as_map().set(key, std::move(v)); }
// Looks before asking for the writable map, so a missing key does not count as a write to storage
// shared with published snapshots.
void erase(WireValue& rec, std::string_view key) {
  if (rec.contains(key)) rec.as_map().erase(key);
}

std::int64_t tile_of(const WireValue& rec, std::string_view key, std::int64_t fallback = 0) {
  return get_int(rec, key, fallback);
}

void clear_intent(GameClient& c) {
  c.intent_active = false;
  c.move_intent = MoveIntent{};
}

// A full queue loses its oldest step: with three waiting, a fourth pushes out the first.
void push_step(GameClient& c, QueuedStep s) {
  while (c.move_queue.size() >= MOVE_QUEUE_CAPACITY) c.move_queue.pop_front();
  c.move_queue.push_back(std::move(s));
}

bool is_character_tile(const GameClient& c, std::int64_t x, std::int64_t y) {
  if (!c.world().character_tiles) return false;
  for (const TilePos& p : c.world().character_tiles()) {
    if (p.x == x && p.y == y && p.z == 7) return true;
  }
  return false;
}

// Only a list starting with two numbers counts as a target; anything else is treated as no
// correction.
std::optional<std::pair<double, double>> correction_of(const WireValue& rec) {
  const WireValue* t = rec.find("correction_target");
  if (!t || !t->is_list() || t->size() < 2) return std::nullopt;
  const WireList& l = t->as_list();
  if (!l[0].is_number() || !l[1].is_number()) return std::nullopt;
  return std::make_pair(l[0].as_double(), l[1].as_double());
}

}  // namespace

// The result points into `game_state`, so it must be fetched again once that state is replaced.
// The const lookup comes first, so a missing player causes no write access.
WireValue* own_player(GameClient& c) {
  if (!c.my_id) return nullptr;
  const WireValue& players_ro = std::as_const(c.game_state)["players"];
  if (!players_ro.is_map() || !players_ro.contains(*c.my_id)) return nullptr;
  WireValue* players = c.game_state.as_map().find("players");
  WireValue* me = players->as_map().find(*c.my_id);
  return me && me->is_map() ? me : nullptr;
}

const WireValue* own_player(const GameClient& c) {
  if (!c.my_id) return nullptr;
  const WireValue* me = c.game_state["players"].find(*c.my_id);
  return me && me->is_map() ? me : nullptr;
}

void process_logic_input(GameClient& c, const WireValue& input) {
  if (get_str(input, "type") != "continuous") return;
  if (c.spectating_id.get()) return;
  const WireValue& keys = input["keys"];
  // Opposite keys cancel out. Up and right give dx 1, dy -1 and "UP_RIGHT"; up and down together
  // give dy 0.
  const int dy = (get_bool(keys, "down") ? 1 : 0) - (get_bool(keys, "up") ? 1 : 0);
  const int dx = (get_bool(keys, "right") ? 1 : 0) - (get_bool(keys, "left") ? 1 : 0);
  std::optional<std::string> dir;
  if (dy == -1) dir = "UP";
  if (dy == 1) dir = "DOWN";
  if (dx == -1) dir = dy == -1 ? "UP_LEFT" : dy == 1 ? "DOWN_LEFT" : "LEFT";
  if (dx == 1) dir = dy == -1 ? "UP_RIGHT" : dy == 1 ? "DOWN_RIGHT" : "RIGHT";

  if (dir) {
    // The character turns at once, even if the step itself is later refused.
    if (WireValue* p = own_player(c)) set(*p, "direction", *dir);
  }
  if (dx != 0 || dy != 0) {
    // A new direction drops steps queued for the old one; the running step is not touched.
    if (dx != c.move_intent.dx || dy != c.move_intent.dy) c.move_queue.clear();
    c.intent_active = true;
    c.move_intent = MoveIntent{dx, dy, dir};
  } else if (c.intent_active) {
    // Releasing the keys ends the intent but leaves the queue, so a step already lined up still
    // runs.
    clear_intent(c);
  }
}

// Seconds for one straight step, from the tile the record names. It must be called before a step
// writes its target into `x` and `y`, or the wrong tile's speed is used. Without a player it is
// 0.8.
double calculate_client_move_delay(const GameClient& c) {
  const WireValue* p = own_player(c);
  if (!p) return 0.8;
  double agility = 1.0;
  if (const WireValue* v = p->find("total_agility"); v && v->is_number()) {
    agility = v->as_double();
  } else if (const WireValue* a = p->find("agility"); a && a->is_number()) {
    agility = a->as_double();
  }
  double speed = 1.0;
  if (c.world().tile) {
    speed = c.world().tile(static_cast<int>(get_int(*p, "x")), static_cast<int>(get_int(*p, "y")),
                           static_cast<int>(get_int(*p, "z", 7)))
                .speed;
  }
  // The factor is kept at 0.1 or more by the local recomputation; guard a server's zero too.
  const double factor = std::max(0.1, get_num(*p, "move_speed_factor", 1.0));
  return utils::step_delay_seconds(agility, speed, get_num(*p, "stamina", 100.0), factor);
}

// Every unit of load above strength times 5 takes 0.01 off the speed factor, down to 0.1. Strength
// 10 carries 50, so a load of 80 gives 1 - 30/100 = 0.7. Gold weighs 0.0001 apiece, and bag
// contents count one level deep.
void recalculate_local_stats(GameClient& c) {
  WireValue* p = own_player(c);
  if (!p) return;
  const double capacity = get_num(*p, "strength", 1.0) * 5.0;
  double load = get_num(*p, "gold", 0.0) * 0.0001;
  for (const WireValue& item : std::as_const(*p)["inventory"].as_list()) {
    load += get_num(item, "weight", 0.0);
    if (get_str(item, "type") == "bag") {
      for (const WireValue& inner : item["contents"].as_list()) load += get_num(inner, "weight", 0.0);
    }
  }
  for (const auto& slot : std::as_const(*p)["equipment"].as_map()) load += get_num(slot.value, "weight", 0.0);
  const double excess = std::max(0.0, load - capacity);
  const double factor = std::max(0.1, 1.0 - excess / 100.0);
  // Written only on a change, so an unchanged record keeps sharing storage with the published
  // snapshots.
  if (get_num(*p, "move_speed_factor", -1.0) != factor || !p->contains("move_speed_factor")) {
    set(*p, "move_speed_factor", factor);
  }
}

void update_physics_and_prediction(GameClient& c, double dt) {
  const double now = c.now();
  WireValue* p = own_player(c);

  // 1. Glide toward a corrected position while standing.
  if (p && !get_bool(*p, "is_moving")) {
    if (auto target = correction_of(*p)) {
      if (get_bool(*p, "movement_locked") || get_bool(*p, "dead")) {
        erase(*p, "correction_target");
      } else {
        const auto [tx, ty] = *target;
        const double rx = get_num(*p, "render_x", get_num(*p, "x"));
        const double ry = get_num(*p, "render_y", get_num(*p, "y"));
        // At 60 ticks a second each tick covers 15% of the remaining distance; scaling by `dt`
        // keeps the pace similar at other tick lengths. A one-tile error falls below 0.05 after 19
        // such ticks and then snaps to the target.
        const double f = 0.15 * dt * 60.0;
        const double nx = rx + (tx - rx) * f;
        const double ny = ry + (ty - ry) * f;
        if (std::abs(nx - tx) < 0.05 && std::abs(ny - ty) < 0.05) {
          set(*p, "render_x", tx);
          set(*p, "render_y", ty);
          const WireList& target_tile = std::as_const(*p)["correction_target"].as_list();
          // Copied out first, because `target_tile` refers into the record that the next calls
          // change.
          const WireValue gx = target_tile[0].as_int(), gy = target_tile[1].as_int();
          set(*p, "x", gx);
          set(*p, "y", gy);
          erase(*p, "correction_target");
        } else {
          set(*p, "render_x", nx);
          set(*p, "render_y", ny);
        }
      }
    }
  }

  // 2. Line up a step up to 150 ms before the running one ends, never more than two ahead.
  const bool moving = p && get_bool(*p, "is_moving");
  const double unlock = p ? get_num(*p, "next_step_unlock", 0.0) : 0.0;
  const std::size_t pending = c.move_queue.size() + (moving ? 1 : 0);
  // With the unlock time at 10.0, a held key may queue its next step from 9.85 on. The running
  // step counts as one of the two, so only one more can wait behind it.
  if (c.intent_active && pending < 2 && now >= unlock - 0.15 && c.move_intent.dir) {
    push_step(c, QueuedStep{c.move_intent.dx, c.move_intent.dy, *c.move_intent.dir});
  }

  // 3. Start the oldest queued step once the previous one allows it.
  if (!p || now < unlock || c.move_queue.empty()) return;
  const QueuedStep step = c.move_queue.front();
  c.move_queue.pop_front();
  const bool diagonal = step.dx != 0 && step.dy != 0;
  // A diagonal covers about 1.41 tiles: a straight step of 0.5 s becomes 0.705 s.
  const double duration = calculate_client_move_delay(c) * (diagonal ? 1.41 : 1.0);
  // The next step starts from the logical tile. While walking that is the running step's target,
  // except after a "cooldown" rejection restored the server's tile: the replayed steps must
  // start there, as the server applies them.
  const std::int64_t sx = tile_of(*p, "x");
  const std::int64_t sy = tile_of(*p, "y");
  // Positions far outside any map (a broken record) are never walked from.
  constexpr std::int64_t FAR = 1'000'000'000;
  // The bound also keeps the casts to `int` below within range.
  if (sx < -FAR || sx > FAR || sy < -FAR || sy > FAR) {
    c.move_queue.clear();
    return;
  }
  const std::int64_t tx = sx + step.dx, ty = sy + step.dy;
  const int z = static_cast<int>(get_int(*p, "z", 7));

  bool refused = false;
  // A diagonal may not cut past a character. From (10,10) with dx 1, dy -1 the tiles (11,9),
  // (11,10) and (10,9) must all be free of one.
  if (z == 7) {
    refused = is_character_tile(c, tx, ty) ||
              (diagonal && (is_character_tile(c, sx + step.dx, sy) || is_character_tile(c, sx, sy + step.dy)));
  }
  if (!refused) {
    const TileRules rules = c.world().tile ? c.world().tile(static_cast<int>(tx), static_cast<int>(ty), z) : TileRules{};
    refused = !rules.walkable || rules.collision;
  }
  // A refused step uses no sequence number and sends nothing. The intent stays, so a key still
  // held tries again on a later tick.
  if (refused) {
    c.move_queue.clear();
    return;
  }

  const std::int64_t seq = ++c.move_seq;
  set(*p, "x", tx);
  set(*p, "y", ty);
  set(*p, "direction", step.dir);
  if (get_bool(*p, "training_active")) {
    set(*p, "training_active", false);
    c.show_training = false;
  }
  // Uses the start tile, since `x` and `y` already hold the target.
  if (!p->contains("render_x")) set(*p, "render_x", static_cast<double>(sx));
  if (!p->contains("render_y")) set(*p, "render_y", static_cast<double>(sy));
  erase(*p, "correction_target");
  set(*p, "is_moving", true);
  set(*p, "move_start", now);
  set(*p, "move_dur", duration);
  set(*p, "next_step_unlock", now + duration);
  set(*p, "from_x", sx);
  set(*p, "from_y", sy);
  set(*p, "to_x", tx);
  set(*p, "to_y", ty);
  // The entry stays until the server answers; while any remain, `merge_own_player` keeps the local
  // tile.
  c.pending_moves[seq] = PendingMove{static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(tx),
                                     static_cast<int>(ty), now};
  c.input_history.push_back(HistoryEntry{seq, step.dx, step.dy, step.dir});
  while (c.input_history.size() > INPUT_HISTORY_CAPACITY) c.input_history.pop_front();
  c.send_to_server(WireValue::map(
      {{"cmd", "MOVE"}, {"seq", seq}, {"dir", step.dir}, {"dx", step.dx}, {"dy", step.dy}}));
}

// An acknowledgement covers all earlier steps too: with 5, 6 and 7 pending, number 6 leaves only
// 7. A number that is not pending leaves `pending_moves` alone but still trims the history.
void handle_move_ack(GameClient& c, const WireValue& msg) {
  const WireValue* s = msg.find("seq");
  if (!s || !s->is_number()) return;
  const std::int64_t seq = s->as_int();
  if (c.pending_moves.contains(seq)) {
    c.pending_moves.erase(c.pending_moves.begin(), c.pending_moves.upper_bound(seq));
  }
  std::erase_if(c.input_history, [&](const HistoryEntry& e) { return e.seq <= seq; });
}

void handle_move_reject(GameClient& c, const WireValue& msg) {
  WireValue* p = own_player(c);
  if (!p) return;
  const std::int64_t seq = get_int(msg, "seq");
  const std::int64_t x = get_int(msg, "x", get_int(*p, "x"));
  const std::int64_t y = get_int(msg, "y", get_int(*p, "y"));
  set(*p, "x", x);
  set(*p, "y", y);
  const std::string reason = get_str(msg, "reason");
  // The drawn position is left alone here, so the picture does not jump. If 7 is rejected with 7
  // and 8 in the history, both are queued again and start from the restored tile.
  if (reason == "cooldown") {
    // The server applied none of these: send them again under new numbers.
    c.pending_moves.erase(c.pending_moves.lower_bound(seq), c.pending_moves.end());
    if (!c.input_history.empty()) {
      std::erase_if(c.input_history, [&](const HistoryEntry& e) { return e.seq < seq; });
      c.move_queue.clear();
      for (const HistoryEntry& e : c.input_history) push_step(c, QueuedStep{e.dx, e.dy, e.dir});
    }
    return;
  }
  set(*p, "render_x", static_cast<double>(x));
  set(*p, "render_y", static_cast<double>(y));
  set(*p, "is_moving", false);
  c.move_queue.clear();
  c.input_history.clear();
  // These reasons also end the intent, so no new step is lined up until movement input sets it
  // again.
  if (reason == "stun" || reason == "root" || reason == "frozen" || reason == "paralyze") clear_intent(c);
}

// Edits `fresh`, the server's record, so that it can replace `old_rec` without disturbing a walk
// in progress. The hard reset is decided first, because it discards the prediction that the later
// cases preserve.
void merge_own_player(GameClient& c, const WireValue& old_rec, WireValue& fresh) {
  const double ox = get_num(old_rec, "x"), oy = get_num(old_rec, "y");
  const double nx = get_num(fresh, "x"), ny = get_num(fresh, "y");
  // The distance is compared squared: a jump of (3,4) gives exactly 25 and is no reset, while
  // (3,5) gives 34 and is.
  const bool hard_reset = get_bool(old_rec, "dead") != get_bool(fresh, "dead") ||
                          (ox - nx) * (ox - nx) + (oy - ny) * (oy - ny) > 25.0 ||
                          get_int(old_rec, "z", 7) != get_int(fresh, "z", 7);
  if (hard_reset) {
    set(fresh, "is_moving", false);
    set(fresh, "render_x", nx);
    set(fresh, "render_y", ny);
    set(fresh, "force_camera_snap", true);
    c.move_queue.clear();
    c.pending_moves.clear();
    c.input_history.clear();
    clear_intent(c);
    set(fresh, "move_start", 0.0);
    set(fresh, "move_dur", 0.0);
    erase(fresh, "correction_target");
    return;
  }

  // The later unlock time wins, so a server record cannot let the next step start early.
  if (const WireValue* u = old_rec.find("next_step_unlock"); u && u->is_number()) {
    if (get_num(fresh, "next_step_unlock", 0.0) < u->as_double()) set(fresh, "next_step_unlock", *u);
  }
  if (!fresh.contains("force_camera_snap")) {
    set(fresh, "render_x", get_num(old_rec, "render_x", nx));
    set(fresh, "render_y", get_num(old_rec, "render_y", ny));
  }
  // Carries the running step over whole; without its endpoints and timing the walk would break off
  // at each merge.
  if (get_bool(old_rec, "is_moving")) {
    set(fresh, "is_moving", true);
    set(fresh, "from_x", get_num(old_rec, "from_x", ox));
    set(fresh, "from_y", get_num(old_rec, "from_y", oy));
    set(fresh, "to_x", get_num(old_rec, "to_x", ox));
    set(fresh, "to_y", get_num(old_rec, "to_y", oy));
    if (const WireValue* v = old_rec.find("move_start")) set(fresh, "move_start", *v);
    if (const WireValue* v = old_rec.find("move_dur")) set(fresh, "move_dur", *v);
    set(fresh, "direction", get_str(old_rec, "direction", "DOWN"));
  }
  const std::int64_t server_seq = get_int(fresh, "move_seq", 0);
  const std::int64_t old_seq = get_int(old_rec, "move_seq", 0);
  set(fresh, "move_seq", std::max(server_seq, old_seq));

  const WireValue old_x = old_rec.contains("x") ? old_rec["x"] : WireValue(0);
  const WireValue old_y = old_rec.contains("y") ? old_rec["y"] : WireValue(0);
  // With a step pending, a local tile of (12,5) stays even if the server still says (11,5).
  if (server_seq < old_seq || !c.pending_moves.empty()) {
    // The server has not seen every local step yet.
    set(fresh, "x", old_x);
    set(fresh, "y", old_y);
    if (const WireValue* t = old_rec.find("correction_target")) set(fresh, "correction_target", *t);
    return;
  }
  // From (10,10), a server tile of (12,10) is 2 away: the old tile stays and the record glides
  // there once standing. At (14,10) the error is 4, so the drawn position jumps and the walk
  // stops. Up to 0.1 the server's tile is simply kept.
  const double err = std::hypot(nx - ox, ny - oy);
  if (err > 0.1 && err < 4.0) {
    // Taken by value, because the next two writes replace these fields.
    const WireValue server_x = std::as_const(fresh)["x"], server_y = std::as_const(fresh)["y"];
    set(fresh, "x", old_x);
    set(fresh, "y", old_y);
    set(fresh, "correction_target", WireValue::list({server_x, server_y}));
  } else if (err >= 4.0) {
    set(fresh, "render_x", nx);
    set(fresh, "render_y", ny);
    set(fresh, "is_moving", false);
    erase(fresh, "correction_target");
  }
}

}  // namespace tharvik::client
