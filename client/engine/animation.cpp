/*
 * Advances sprite frames and slides drawn positions between tiles, working in place on wire
 * records that may lack any field. Both jobs come in two forms: one keeps its running value (frame
 * timer or drawn position) in the record, the other in a variable of the caller. Fields are
 * compared before they are written, because a write costs a copy of a shared record. The lookups
 * at the end read the published positions back and fall back on the record.
 */
#include "client/engine/animation.h"

#include <algorithm>
#include <utility>

#include "protocol/records.h"

namespace tharvik::client {

namespace {

void set(WireValue& rec, std::string_view key, WireValue v) { rec.as_map().set(key, std::move(v)); }

// Writes a float field only when it differs (or is not yet a float).
void set_float(WireValue& rec, std::string_view key, double v) {
  // Reads through the const overload, since only the write below needs a map of its own. An
  // integer 3 is rewritten once as 3.0; after that an equal value costs nothing.
  const WireValue* cur = std::as_const(rec).find(key);
  if (!cur || !cur->is_float() || cur->as_double() != v) set(rec, key, v);
}

void set_flag(WireValue& rec, std::string_view key, bool v) {
  const WireValue* cur = std::as_const(rec).find(key);
  if (!cur || !cur->is_bool() || cur->as_bool() != v) set(rec, key, v);
}

}  // namespace

// The state picks a frame rate and a strip length, and the frame moves on once the timer has
// covered 1/fps seconds. At 12 fps that is 0.083 s, so with a dt of 0.05 the frame changes on
// every second call.
void update_creature_animation(WireValue& rec, double dt, double& timer) {
  const WireValue& ro = std::as_const(rec);
  if (!ro.contains("anim_frame")) set(rec, "anim_frame", 0);
  if (!ro.contains("state")) set(rec, "state", "idle");
  // Copied into a string, so the writes below cannot disturb it.
  const std::string state = ro["state"].as_text();
  // The dead stay on frame 0 and their timer stands still.
  if (state == "dead") {
    const WireValue* f = ro.find("anim_frame");
    if (!f->is_int() || f->as_int() != 0) set(rec, "anim_frame", 0);
    return;
  }
  double fps = 4.0;
  std::int64_t frames = 4;
  if (state == "walk") {
    const double step = get_num(ro, "move_dur", 0.0);
    // Fits the four frames into one step: a move_dur of 0.4 gives 10 fps, and a missing one counts
    // as 0.5, giving 8. The floor of 2 fps applies to steps longer than 2 s.
    fps = std::max(2.0, 4.0 / (step > 0.0 ? step : 0.5));
  } else if (state == "attack") {
    fps = 12.0;
    frames = 6;
  } else if (state == "cast") {
    fps = 10.0;
  }
  timer += dt;
  if (timer >= 1.0 / fps) {
    timer = 0.0;  // any excess is dropped
    // Frame 5, left over from a six-frame attack, becomes 2 in a four-frame strip; -1 becomes 0.
    const std::int64_t frame = get_int(ro, "anim_frame", 0);
    set(rec, "anim_frame", (frame % frames + frames + 1) % frames);  // safe for any sent frame
  }
}

void update_creature_animation(WireValue& rec, double dt) {
  double timer = get_num(std::as_const(rec), "anim_timer", 0.0);
  update_creature_animation(rec, dt, timer);
  set_float(rec, "anim_timer", timer);
}

void update_visual_position(WireValue& rec, double now) {
  const WireValue& ro = std::as_const(rec);
  const double cx = get_num(ro, "x"), cy = get_num(ro, "y");
  if (!ro.contains("render_x")) set(rec, "render_x", cx);
  if (!ro.contains("render_y")) set(rec, "render_y", cy);
  if (!ro.contains("is_moving")) set(rec, "is_moving", false);
  const double rx = get_num(ro, "render_x", cx), ry = get_num(ro, "render_y", cy);
  auto place = [&](double x, double y) {
    set_float(rec, "render_x", x);
    set_float(rec, "render_y", y);
  };
  // Compares squared distances: more than 5 tiles away is a jump, not a step. An offset of (3, 4)
  // gives exactly 25 and still slides, (4, 4) gives 32 and snaps.
  if ((rx - cx) * (rx - cx) + (ry - cy) * (ry - cy) > 25.0) {
    place(cx, cy);
    set_flag(rec, "is_moving", false);
    return;
  }
  const bool moving = get_bool(ro, "is_moving");
  // A standing record with a correction_target keeps its drawn position; placing it on its tile
  // here would overwrite it.
  if (!moving && ro.contains("correction_target")) return;
  if (!moving) {
    place(cx, cy);
    return;
  }
  const double start = get_num(ro, "move_start", now);
  const double length = get_num(ro, "move_dur", 0.2);
  // Progress of the step from 0 to 1: started at 10.0 with length 0.2, it is 0.25 at 10.05. A
  // length of zero or less counts as finished, and a clock before the start gives 0.
  const double t = length > 0.0 ? std::clamp((now - start) / length, 0.0, 1.0) : 1.0;
  if (t >= 1.0) {
    set_flag(rec, "is_moving", false);
    place(cx, cy);
    return;
  }
  const double fx = get_num(ro, "from_x", cx), fy = get_num(ro, "from_y", cy);
  const double tx = get_num(ro, "to_x", cx), ty = get_num(ro, "to_y", cy);
  // Linear between the two tiles: from 10 to 11 at t = 0.25 draws at 10.25.
  place(fx + (tx - fx) * t, fy + (ty - fy) * t);
}

void update_visual_position(WireValue& rec, double now, DrawnPosition& pos) {
  const WireValue& ro = std::as_const(rec);
  const double cx = get_num(ro, "x"), cy = get_num(ro, "y");
  // The record's render_x and render_y count only on this first use; afterwards `pos` alone
  // carries the position from tick to tick.
  if (!pos.known) pos = {get_num(ro, "render_x", cx), get_num(ro, "render_y", cy), true};
  if (!ro.contains("is_moving")) set(rec, "is_moving", false);
  auto place = [&](double x, double y) {
    pos.x = x;
    pos.y = y;
  };
  const bool moving = get_bool(ro, "is_moving");
  if ((pos.x - cx) * (pos.x - cx) + (pos.y - cy) * (pos.y - cy) > 25.0) {
    set_flag(rec, "is_moving", false);
    place(cx, cy);
    return;
  }
  if (!moving && ro.contains("correction_target")) return;
  if (!moving) {
    place(cx, cy);
    return;
  }
  const double start = get_num(ro, "move_start", now);
  const double length = get_num(ro, "move_dur", 0.2);
  const double t = length > 0.0 ? std::clamp((now - start) / length, 0.0, 1.0) : 1.0;
  if (t >= 1.0) {
    set_flag(rec, "is_moving", false);
    place(cx, cy);
    return;
  }
  const double fx = get_num(ro, "from_x", cx), fy = get_num(ro, "from_y", cy);
  const double tx = get_num(ro, "to_x", cx), ty = get_num(ro, "to_y", cy);
  place(fx + (tx - fx) * t, fy + (ty - fy) * t);
}

// The returned pointer leads into the vector, so a later add() may invalidate it.
const DrawnPositions::Entry* DrawnPositions::find(std::string_view id, std::size_t index) const {
  const std::size_t n = entries_.size();
  // Also keeps n - 1 below from wrapping round. An index past the end starts at the last entry:
  // index 7 of 5 entries begins at 4.
  if (n == 0) return nullptr;
  // A record that is not a map has no entry, so an id sits at its index or a little before it.
  for (std::size_t i = std::min(index, n - 1) + 1; i-- > 0;)
    if (entries_[i].id == id) return &entries_[i];
  for (std::size_t i = index + 1; i < n; ++i)
    if (entries_[i].id == id) return &entries_[i];
  return nullptr;
}

std::pair<double, double> drawn_position_of(const DrawnPositions* table, std::string_view id, std::size_t index,
                                            const WireValue& rec) {
  // A null table and an id without an entry both end at the record's own position.
  if (table)
    if (const DrawnPositions::Entry* e = table->find(id, index)) return {e->x, e->y};
  return {get_num(rec, "render_x", get_num(rec, "x")), get_num(rec, "render_y", get_num(rec, "y"))};
}

}  // namespace tharvik::client
