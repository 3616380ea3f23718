#include "client/engine/animation.h"

#include <algorithm>

#include "protocol/records.h"

namespace tharvik::client {

namespace {

void set(WireValue& rec, std::string_view key, WireValue v) { rec.as_map().set(key, std::move(v)); }

}  // namespace

void update_creature_animation(WireValue& rec, double dt) {
  if (!rec.contains("anim_timer")) set(rec, "anim_timer", 0.0);
  if (!rec.contains("anim_frame")) set(rec, "anim_frame", 0);
  if (!rec.contains("state")) set(rec, "state", "idle");
  const std::string state = get_str(rec, "state");
  if (state == "dead") {
    if (get_int(rec, "anim_frame", -1) != 0 || !rec["anim_frame"].is_int()) set(rec, "anim_frame", 0);
    return;
  }
  double fps = 4.0;
  std::int64_t frames = 4;
  if (state == "walk") {
    const double step = get_num(rec, "move_dur", 0.0);
    fps = std::max(2.0, 4.0 / (step > 0.0 ? step : 0.5));
  } else if (state == "attack") {
    fps = 12.0;
    frames = 6;
  } else if (state == "cast") {
    fps = 10.0;
  }
  double timer = get_num(rec, "anim_timer", 0.0) + dt;
  if (timer >= 1.0 / fps) {
    timer = 0.0;
    const std::int64_t frame = get_int(rec, "anim_frame", 0);
    set(rec, "anim_frame", ((frame + 1) % frames + frames) % frames);
  }
  set(rec, "anim_timer", timer);
}

void update_visual_position(WireValue& rec, double now) {
  const double cx = get_num(rec, "x"), cy = get_num(rec, "y");
  if (!rec.contains("render_x")) set(rec, "render_x", cx);
  if (!rec.contains("render_y")) set(rec, "render_y", cy);
  if (!rec.contains("is_moving")) set(rec, "is_moving", false);
  const double rx = get_num(rec, "render_x", cx), ry = get_num(rec, "render_y", cy);
  auto place = [&](double x, double y) {
    if (rx != x || !rec["render_x"].is_float()) set(rec, "render_x", x);
    if (ry != y || !rec["render_y"].is_float()) set(rec, "render_y", y);
  };
  if ((rx - cx) * (rx - cx) + (ry - cy) * (ry - cy) > 25.0) {
    place(cx, cy);
    set(rec, "is_moving", false);
    return;
  }
  const bool moving = get_bool(rec, "is_moving");
  if (!moving && rec.contains("correction_target")) return;
  if (!moving) {
    place(cx, cy);
    return;
  }
  const double start = get_num(rec, "move_start", now);
  const double length = get_num(rec, "move_dur", 0.2);
  double t = length > 0.0 ? std::clamp((now - start) / length, 0.0, 1.0) : 1.0;
  if (t >= 1.0) {
    set(rec, "is_moving", false);
    place(cx, cy);
    return;
  }
  const double fx = get_num(rec, "from_x", cx), fy = get_num(rec, "from_y", cy);
  const double tx = get_num(rec, "to_x", cx), ty = get_num(rec, "to_y", cy);
  place(fx + (tx - fx) * t, fy + (ty - fy) * t);
}

}  // namespace tharvik::client
