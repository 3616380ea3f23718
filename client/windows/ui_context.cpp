/*
 * Supplies the geometry and the trigger rules that windows and press handlers share. Rectangle
 * functions are computed from the screen size or a parent panel, so drawing and hit-testing agree
 * as long as both call them. TileFrame converts between screen pixels and map tiles from a tile
 * size and an origin. The held functions decide when a pressed button may act, using clocks and
 * press serials that live outside them, in ClientUi or with the caller.
 */
#include "client/windows/ui_context.h"

#include <algorithm>
#include <cmath>

#include "protocol/records.h"

namespace tharvik {

const char* const HOTBAR_SLOT_IDS[10] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};

// Without a floating text list the notice is dropped silently.
void UiContext::notice(std::string text, Color c) const {
  if (!services.floating_texts) return;
  FloatingText t;
  t.text = std::move(text);
  t.x = ui.mouse_pos.first;
  t.y = ui.mouse_pos.second;
  t.start = now;
  t.color = c;
  services.floating_texts->push_back(std::move(t));
}

// The result refers to the objects behind ctx and must not outlive them. The braces fill members
// in declaration order, so reordering UiContext's fields means changing this line too.
UiContext ui_context(WindowPassContext& ctx) {
  return UiContext{ctx.ui, ctx.rects, ctx.state, &ctx.player, ctx.w, ctx.h, ctx.now, ctx.send, ctx.services,
                   ctx.mob_positions};
}

WireValue pair_cmd(std::string_view name, WireValue arg) {
  return WireValue::list({WireValue(name), std::move(arg)});
}

// The right and bottom edges are excluded: x 10 with width 40 covers 10 to 49. Rectangles that
// touch never share a pixel, and an empty one contains nothing.
bool contains(const Rect& r, std::pair<int, int> p) {
  return p.first >= r.x && p.first < r.x + r.w && p.second >= r.y && p.second < r.y + r.h;
}

// Each pass draws a ring and shrinks by one pixel per side, stopping when no area is left: a 3 x 3
// rectangle with width 5 gets two rings.
void draw_outline(GPURenderer& gpu, Color c, Rect r, int width) {
  for (int i = 0; i < width && r.w > 0 && r.h > 0; ++i) {
    gpu_draw_rect(gpu, c, r, 1);
    r = Rect{r.x + 1, r.y + 1, r.w - 2, r.h - 2};
  }
}

// 365 is ten slots of 32 plus nine gaps of 5; changing the slot size or pitch means changing it
// too.
Rect hotbar_slot_rect(int i, int w, int h) { return Rect{(w - 365) / 2 + 37 * i, h - 60, 32, 32}; }

std::optional<int> hotbar_slot_at(std::pair<int, int> p, int w, int h) {
  for (int i = 0; i < 10; ++i)
    if (contains(hotbar_slot_rect(i, w, h), p)) return i;
  return std::nullopt;
}

Rect merchant_rect(int w, int h) { return Rect{(w - 420) / 2, (h - 400) / 2, 420, 400}; }
Rect spellbook_rect(int w, int h) { return Rect{w - 600, (h - 400) / 2, 250, 400}; }
Rect properties_rect(int w, int h) { return Rect{(w - 500) / 2, (h - 400) / 2, 500, 400}; }
Rect group_rect() { return Rect{20, 100, 250, 300}; }
Rect ankil_dialog_rect(int w, int h) { return Rect{(w - 300) / 2, h - 240, 300, 240}; }
Rect training_rect(const Rect& inv) { return Rect{inv.x - 305, inv.y, 300, 220}; }
Rect gm_panel_rect(int w, int h) { return Rect{(w - 750) / 2, (h - 500) / 2, 750, 500}; }
Rect gm_confirm_rect(int w, int h) { return Rect{(w - 350) / 2, (h - 150) / 2, 350, 150}; }

Rect inventory_slot_rect(const Rect& inv, int k) {
  return Rect{inv.x + 12 + 58 * (k % 5), inv.y + 250 + 50 * (k / 5), 40, 40};
}

// Scroll counts rows of five, and a negative one counts as zero: slot 7 at scroll 2 gives 17. The
// result is not checked against the inventory's length, so callers must do that.
std::optional<int> inventory_index_at(const Rect& inv, int inv_scroll, std::pair<int, int> p) {
  for (int k = 0; k < 15; ++k)
    if (contains(inventory_slot_rect(inv, k), p)) return k + 5 * std::max(0, inv_scroll);
  return std::nullopt;
}

Rect bag_slot_rect(const Rect& panel, int i) {
  return Rect{panel.x + 15 + 45 * (i % 4), panel.y + 40 + 45 * (i / 4), 40, 40};
}

namespace {

// Never below 1, because tile_under divides by it: zoom 1.5 gives 48, zoom 0.01 gives 1.
std::int64_t tile_size(double zoom) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(32 * zoom)); }

// Positions far off the map must not overflow the offsets.
std::int64_t clamp_pos(std::int64_t v) { return std::clamp<std::int64_t>(v, -1000000000, 1000000000); }

}  // namespace

// Truncates toward zero, so with 32-pixel tiles offsets from -31 to 31 all give tile 0.
std::pair<int, int> TileFrame::tile_under(std::pair<int, int> p) const {
  return {static_cast<int>(std::trunc(static_cast<double>(p.first - ox) / static_cast<double>(ts))),
          static_cast<int>(std::trunc(static_cast<double>(p.second - oy) / static_cast<double>(ts)))};
}

Rect TileFrame::tile_square(std::int64_t x, std::int64_t y) const {
  return Rect{static_cast<int>(clamp_pos(x * ts + ox)), static_cast<int>(clamp_pos(y * ts + oy)),
              static_cast<int>(ts), static_cast<int>(ts)};
}

// Puts the centre of the player's tile at mid-screen. With width 1280, tile size 32 and x 100, ox
// is -2576, so tile 100 spans 624 to 655.
TileFrame logical_frame(const WireValue& p, double zoom, int w, int h) {
  TileFrame f;
  f.ts = tile_size(zoom);
  f.ox = w / 2 - clamp_pos(get_int(p, "x")) * f.ts - f.ts / 2;
  f.oy = h / 2 - clamp_pos(get_int(p, "y")) * f.ts - f.ts / 2;
  return f;
}

TileFrame drawn_frame(const WireValue& p, double zoom, int w, int h) {
  TileFrame f;
  f.ts = tile_size(zoom);
  // Falls back to the logical position when no drawn one is recorded. Clamping comes before the
  // cast because converting an out-of-range double to an integer is undefined.
  const double rx = std::clamp(get_num(p, "render_x", get_num(p, "x")), -1e9, 1e9);
  const double ry = std::clamp(get_num(p, "render_y", get_num(p, "y")), -1e9, 1e9);
  f.ox = w / 2 - static_cast<std::int64_t>(rx * static_cast<double>(f.ts)) - f.ts / 2;
  f.oy = h / 2 - static_cast<std::int64_t>(ry * static_cast<double>(f.ts)) - f.ts / 2;
  return f;
}

// With 32-pixel tiles the side is 19 and the inset 6, the odd pixel falling on the right and
// bottom.
Rect loot_square(const TileFrame& f, std::int64_t x, std::int64_t y) {
  Rect t = f.tile_square(x, y);
  const int side = static_cast<int>(0.6 * static_cast<double>(f.ts));
  const int inset = (static_cast<int>(f.ts) - side) / 2;
  return Rect{t.x + inset, t.y + inset, side, side};
}

bool take_press(ClientUi& ui, const Rect& r) {
  if (!ui.just_clicked || !contains(r, ui.mouse_pos)) return false;
  ui.just_clicked = false;
  return true;
}

bool held(const ClientUi& ui, const Rect& r) { return ui.mouse_left_down && contains(r, ui.mouse_pos); }

// Guards given the same clock variable block one another, since each effect resets it.
bool held_guard(const ClientUi& ui, const Rect& r, double now, double g, double& clock) {
  if (!held(ui, r) || !(now - clock > g)) return false;
  clock = now;
  return true;
}

bool held_once(ClientUi& ui, const std::string& key, const Rect& r) {
  if (!held(ui, r)) return false;
  // The first use of a key inserts the current serial and acts. Later frames of that press find
  // the same serial and are refused, until press_serial changes.
  auto [it, fresh] = ui.acted_on_press.try_emplace(key, ui.press_serial);
  if (!fresh && it->second == ui.press_serial) return false;
  it->second = ui.press_serial;
  return true;
}

bool held_guard_once(ClientUi& ui, const std::string& key, const Rect& r, double now, double g, double& clock) {
  // The clock is checked before held_once records the press. The other way round, a hold refused
  // by the clock would use up its press and could not act later.
  if (!held(ui, r) || !(now - clock > g)) return false;
  if (!held_once(ui, key, r)) return false;
  clock = now;
  return true;
}

}  // namespace tharvik
