/*
 * Turns the player record into hotbar slot states and bar fractions, then draws them. Slot states
 * come from hotbar_states, which both the cache update and draw_bottom_ui call, so the drawing
 * works from the record itself and not from the stored cache. A name found in the spell library
 * makes a spell slot, and any other name an item slot. The curved bars are painted pixel by pixel
 * into a software surface by render_curved_hud. draw_curved_hud keeps the resulting texture and
 * makes it again only when its key changes.
 */
#include "client/windows/hud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "protocol/records.h"

namespace tharvik {

namespace {

// Units of `name` over the inventory and the bags in it (one level deep); the first record
// found gives the slot its picture.
std::int64_t item_count(const WireValue& player, std::string_view name, const WireValue** first = nullptr) {
  // A record without a quantity counts as one unit. Stacks of 5 and 3 in the inventory and one of
  // 2 inside a bag give 10.
  std::int64_t n = 0;
  auto add = [&](const WireValue& it) {
    if (!it.is_map()) return;
    const WireValue* nm = it.find("name");
    if (!nm || !nm->is_text() || nm->as_text() != name) return;
    n += get_int(it, "quantity", 1);
    // Only the earliest match is kept, because later ones find the pointer already set. It points
    // into the player record and lasts no longer than that record's list.
    if (first && !*first) *first = &it;
  };
  for (const WireValue& it : player["inventory"].as_list()) {
    add(it);
    // The bag record was already counted under its own name, so a bag can itself be the content of
    // a slot.
    if (it.is_map() && get_str(it, "type") == "bag")
      for (const WireValue& inner : it["contents"].as_list()) add(inner);
  }
  return n;
}

// The spell library is asked first, so a name that is both a spell and an item is treated as a
// spell. Spell slots return before the item count and the item cooldown are read.
HotbarSlotState slot_state(const WireValue& player, const std::string& name, const WireValue& lib, double now) {
  HotbarSlotState s;
  if (const WireValue* spell = lib.find(name)) {
    s.is_spell = true;
    const double last = get_num(player["cooldowns"], name, 0.0);
    const std::int64_t level = get_int(player["learned_spells"], name, 1);
    const WireList& levels = (*spell)["levels"].as_list();
    // Besides having no cooldown to show, an empty list would give the clamp below an upper limit
    // of -1, under its lower limit of 0, which std::clamp does not allow.
    if (levels.empty()) return s;
    // Levels count from 1 and the list from 0. With five entries, level 1 reads entry 0 and level
    // 9 is held at entry 4.
    const std::size_t i = static_cast<std::size_t>(std::clamp<std::int64_t>(level - 1, 0, static_cast<std::int64_t>(levels.size()) - 1));
    const double total = get_num(levels[i], "cooldown", 0.0);
    const double elapsed = now - last;
    if (elapsed < total) {
      s.on_cd = true;
      s.cd_val = total - elapsed;
      // Truncating and adding one keeps the number at 1 or more until the cooldown ends: 2.3
      // seconds left shows "3" and 0.4 shows "1". The limit keeps the value within what the
      // integer cast can hold.
      s.cd_str = std::to_string(static_cast<std::int64_t>(std::min(s.cd_val, 1e15)) + 1);
      s.overlay_type = "cooldown";
    }
    return s;
  }
  s.count = item_count(player, name);
  if (s.count == 0) {
    s.is_empty = true;
    s.overlay_type = "empty";
  }
  const double elapsed = now - get_num(player["item_cooldowns"], name, 0.0);
  // Items have a fixed wait of half a second. This test comes after the empty test on purpose of
  // order: for a slot just used up, "cooldown" replaces "empty" as the overlay while is_empty
  // stays true.
  if (elapsed < 0.5) {
    s.on_cd = true;
    s.cd_val = 0.5 - elapsed;
    s.cd_str.assign(1, '1');  // (a literal assignment trips gcc 12's overlap warning)
    s.overlay_type = "cooldown";
  }
  return s;
}

// The result points into the player record, so it must not be kept across a change of that record.
// A missing, non-text or empty entry gives null.
const std::string* slot_content(const WireValue& player, int i) {
  const WireValue* v = player["hotbar"].find(HOTBAR_SLOT_IDS[i]);
  return v && v->is_text() && !v->as_text().empty() ? &v->as_text() : nullptr;
}

// value / maximum within 0 to 1; 0 without a maximum (or for values that are no numbers).
double fraction(double value, double maximum) {
  // A NaN fails both comparisons and ends as 0. A value of 150 out of 100 is held at 1, and a
  // negative value gives 0.
  const double p = maximum > 0 ? value / maximum : 0.0;
  return p > 0 ? std::min(p, 1.0) : 0.0;
}

void blit_right_bottom(Graphics& g, SDL_Texture* t, const Rect& slot) {
  if (!t) return;
  auto [tw, th] = texture_size(t);
  g.gpu().blit(t, Rect{slot.x + slot.w - 2 - tw, slot.y + slot.h - 2 - th, tw, th});
}

void draw_bar(Graphics& g, Rect r, double value, double maximum, Color c) {
  GPURenderer& gpu = g.gpu();
  gpu_draw_rect(gpu, Color{50, 50, 50}, r);
  // The bar is cut to whole pixels, so a very small share may draw no fill at all, while the text
  // below still shows the numbers.
  const int fill = static_cast<int>(r.w * fraction(value, maximum));
  if (fill > 0) gpu_draw_rect(gpu, c, Rect{r.x, r.y, fill, r.h});
  TTF_Font* font = g.fonts.bar.get();
  if (!font) return;
  // NaN is the one value unequal to itself and becomes 0. The clamp comes before the cast because
  // converting a double outside the integer's range is undefined.
  auto whole = [](double v) { return std::to_string(v == v ? static_cast<std::int64_t>(std::clamp(v, -9e15, 9e15)) : 0); };
  SDL_Texture* t = get_text_surf(g.canvas, font, whole(value) + "/" + whole(maximum), Color{255, 255, 255});
  if (!t) return;
  auto [tw, th] = texture_size(t);
  gpu.blit(t, Rect{r.x + (r.w - tw) / 2, r.y + (r.h - th) / 2, tw, th});
}

// Sets the pixels of the ring between radius - k and radius from angle a0 to a1 (counter-clockwise
// on screen), without blending, like a painter's arc on a transparent image.
void arc(SDL_Surface* s, double cx, double cy, double radius, int k, double a0, double a1, Color c) {
  if (k <= 0 || radius <= 0 || a1 <= a0) return;
  const double inner = std::max(0.0, radius - k);
  const Uint32 px = SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a);
  const double two_pi = 2 * std::numbers::pi;
  // Only the bounding box of the arc's end points and the axis crossings it passes.
  double x0 = cx + radius, x1 = cx - radius, y0 = cy + radius, y1 = cy - radius;
  // Angles grow counter-clockwise while screen y grows downward, hence the minus sign for y.
  auto extend = [&](double ang, double rad) {
    const double x = cx + rad * std::cos(ang), y = cy - rad * std::sin(ang);
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  };
  for (double rad : {inner, radius}) {
    extend(a0, rad);
    extend(a1, rad);
    // Starts at the first quarter turn at or after a0. For an arc from 0.75 pi to 1.25 pi that is
    // pi, the leftmost point, which lies further out than both ends. Without it the box would cut
    // off the bulge.
    for (double q = std::ceil(a0 / (std::numbers::pi / 2)) * (std::numbers::pi / 2); q < a1; q += std::numbers::pi / 2) extend(q, rad);
  }
  // One spare pixel on each side absorbs rounding, and the limits to the surface size keep the row
  // writes below inside the pixel memory.
  const int ix0 = std::max(0, static_cast<int>(std::floor(x0)) - 1), ix1 = std::min(s->w - 1, static_cast<int>(std::ceil(x1)) + 1);
  const int iy0 = std::max(0, static_cast<int>(std::floor(y0)) - 1), iy1 = std::min(s->h - 1, static_cast<int>(std::ceil(y1)) + 1);
  auto* pixels = static_cast<Uint8*>(s->pixels);
  for (int y = iy0; y <= iy1; ++y) {
    // The pitch is in bytes, so the row is found on a byte pointer before the cast. The surface
    // must have 32-bit pixels, as render_curved_hud creates it.
    auto* row = reinterpret_cast<Uint32*>(pixels + y * s->pitch);
    // Distances are measured from pixel centres, hence the half.
    const double dy = cy - (y + 0.5);
    for (int x = ix0; x <= ix1; ++x) {
      const double dx = (x + 0.5) - cx;
      const double d2 = dx * dx + dy * dy;
      if (d2 > radius * radius || d2 <= inner * inner) continue;
      // atan2 answers within -pi to pi, while arcs may run past 2 pi. Adding full turns until the
      // angle reaches a0 makes it comparable: for an arc from 1.75 pi to 2.25 pi, 0.1 pi becomes
      // 2.1 pi and is inside.
      double ang = std::atan2(dy, dx);
      while (ang < a0) ang += two_pi;
      if (ang <= a1) row[x] = px;
    }
  }
}


}  // namespace

HotbarStates hotbar_states(const WireValue& player, const WireValue& lib, double now) {
  HotbarStates out;
  for (int i = 0; i < 10; ++i)
    if (const std::string* name = slot_content(player, i)) out[i] = slot_state(player, *name, lib, now);
  return out;
}

// The states are worked out before the cache is replaced. The map is built anew, so a slot that
// lost its content has no entry left over from before.
void update_hotbar_cache(WireValue& player, const WireValue& lib, double now) {
  const HotbarStates states = hotbar_states(player, lib, now);
  WireValue cache = WireValue::map();
  for (int i = 0; i < 10; ++i) {
    if (!states[i]) continue;
    const HotbarSlotState& s = *states[i];
    cache[HOTBAR_SLOT_IDS[i]] = WireValue::map({{"is_spell", s.is_spell},
                                                 {"on_cd", s.on_cd},
                                                 {"cd_val", s.cd_val},
                                                 {"cd_str", s.cd_str},
                                                 {"is_empty", s.is_empty},
                                                 {"count", s.count},
                                                 {"overlay_type", s.overlay_type ? WireValue(*s.overlay_type) : WireValue()}});
  }
  player["hotbar_cache"] = std::move(cache);
}

void draw_bottom_ui(Graphics& g, const WireValue& player, int w, int h, const IconLookup& item_icon,
                    const IconLookup& spell_icon, const WireValue& lib, double now) {
  GPURenderer& gpu = g.gpu();
  const HotbarStates states = hotbar_states(player, lib, now);
  for (int i = 0; i < 10; ++i) {
    const Rect slot = hotbar_slot_rect(i, w, h);
    gpu_draw_rect(gpu, UI_THEME.slot_bg, slot);
    gpu_draw_rect(gpu, Color{100, 100, 100}, slot, 1);
    // The frame and key label are drawn before the content is looked at, so slots without content
    // still show them.
    if (TTF_Font* f = g.fonts.std.get()) draw_text(g.canvas, f, HOTBAR_SLOT_IDS[i], slot.x + 2, slot.y + 2, Color{150, 150, 150});
    const std::string* name = slot_content(player, i);
    if (!name || !states[i]) continue;
    const HotbarSlotState& s = *states[i];
    const IconLookup& lookup = s.is_spell ? spell_icon : item_icon;
    // Calling an empty std::function would throw, so a lookup that was not supplied counts as
    // having no picture. Such a slot gets no overlay or count either.
    SDL_Texture* icon = lookup ? lookup(*name) : nullptr;
    if (!icon) continue;
    const Rect pic{slot.x + 4, slot.y + 4, 24, 24};
    gpu.blit(icon, pic);
    if (s.overlay_type == "cooldown") {
      gpu.blit(get_dark_overlay(g.canvas, {24, 24}, 180), pic);
      TTF_Font* title = g.fonts.title.get();
      if (s.cd_val > 0 && title) {
        // The black copy is drawn one pixel right and down, before the white one, as a shadow.
        // Both use the same string and font, so the size of one serves for both.
        SDL_Texture* shade = get_text_surf(g.canvas, title, s.cd_str, Color{0, 0, 0});
        SDL_Texture* text = get_text_surf(g.canvas, title, s.cd_str, Color{255, 255, 255});
        if (shade && text) {
          auto [tw, th] = texture_size(text);
          const int tx = slot.x + (slot.w - tw) / 2, ty = slot.y + (slot.h - th) / 2;
          gpu.blit(shade, Rect{tx + 1, ty + 1, tw, th});
          gpu.blit(text, Rect{tx, ty, tw, th});
        }
      }
    } else if (s.overlay_type == "empty") {
      gpu.blit(get_dark_overlay(g.canvas, {24, 24}, 150), pic);
      if (TTF_Font* bar = g.fonts.bar.get()) blit_right_bottom(g, get_text_surf(g.canvas, bar, "0", Color{255, 50, 50}), slot);
    } else if (!s.is_spell && s.count > 1) {
      if (TTF_Font* bar = g.fonts.bar.get())
        blit_right_bottom(g, get_text_surf(g.canvas, bar, std::to_string(s.count), Color{255, 255, 255}), slot);
    }
  }

  // The three bars share the middle half of the width with two gaps of 10. For w = 1000 the half
  // is 500, each bar is 160 wide, and they start at 250, 420 and 590.
  const double half = w * 0.5;
  const int start = static_cast<int>(std::floor((w - half) / 2));
  const int bw = static_cast<int>(std::floor((half - 20) / 3));
  const int y = h - 15;
  const Rect bars[3] = {Rect{start, y, bw, 10}, Rect{start + bw + 10, y, bw, 10}, Rect{start + 2 * (bw + 10), y, bw, 10}};
  draw_bar(g, bars[0], get_num(player, "hp"), get_num(player, "max_hp"), Color{200, 0, 0});
  if (get_bool(player, "show_mana_bar", false))
    draw_bar(g, bars[1], get_num(player, "mana"), get_num(player, "max_mana"), Color{0, 100, 255});
  else
    gpu_draw_rect(gpu, Color{20, 20, 20}, bars[1]);
  draw_bar(g, bars[2], get_num(player, "stamina", 100), get_num(player, "vitality", 1) * 50, Color{255, 255, 0});
}

// At zoom 1 the radius is 85, the thickness 10 and the side (85 + 10 + 20) * 2 = 230. The lower
// limits on the gap and the border keep both visible at small zooms.
SurfacePtr render_curved_hud(const WireValue& p, double zoom, bool show_hp, bool show_mana, bool show_stamina) {
  const int r = static_cast<int>(85 * zoom), bw = static_cast<int>(10 * zoom);
  const int gap = static_cast<int>(std::max(3.0, 5 * zoom)), t = std::max(2, static_cast<int>(2 * zoom));
  const int side = (r + bw + 20) * 2;
  SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, side, side, 32, SDL_PIXELFORMAT_RGBA32));
  if (!s) return nullptr;
  SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, 0, 0, 0, 0));
  const double c = side / 2.0, pi = std::numbers::pi;
  const Color border{0, 0, 0, 255}, back{30, 30, 30, 150};
  // The order matters because arc replaces pixels without blending: the wider border goes first,
  // the background over it leaves a rim, and the fill comes last.
  auto bar = [&](double radius, int k, double a, double b, double frac, Color colour) {
    // The border's square is t larger in each side: t / 2 more radius.
    arc(s.get(), c, c, radius + t / 2.0, k + t, a, a + b, border);
    arc(s.get(), c, c, radius, k, a, a + b, back);
    // The coloured part is anchored at the end angle. Health spans 0.75 pi to 1.25 pi, so at half
    // it covers pi to 1.25 pi, the lower part on the left of the screen.
    if (frac > 0) arc(s.get(), c, c, radius, k, a + b * (1 - frac), a + b, colour);
  };
  if (show_hp) bar(r, bw, 0.75 * pi, 0.5 * pi, fraction(get_num(p, "hp"), get_num(p, "max_hp")), Color{0, 230, 0, 200});
  if (show_mana)
    bar(r, bw, 1.75 * pi, 0.5 * pi, fraction(get_num(p, "mana"), get_num(p, "max_mana")), Color{40, 40, 255, 200});
  if (show_stamina)
    bar(r - bw - gap, std::max(2, static_cast<int>(bw * 0.7)), 1.75 * pi, 0.5 * pi,
        fraction(get_num(p, "stamina", 0), get_num(p, "vitality", 1) * 50), Color{255, 255, 0, 200});
  return s;
}

void draw_curved_hud(Graphics& g, const WireValue* player, int w, int h, double zoom, bool show_hp, bool show_mana,
                     bool show_stamina) {
  if (!player || !player->is_map() || !(show_hp || show_mana || show_stamina)) return;
  // The picture depends on the zoom, the bars shown and their three fractions only: it is made
  // again when one of them changes, and otherwise the same texture is drawn (so a still frame
  // stays recognisably the same and is not drawn again).
  const WireValue& p = *player;
  char key[200];
  // Seventeen significant digits tell any two different doubles apart, so even a tiny change gives
  // a new key. Any new input to the picture must be added here, or the old texture stays on
  // screen.
  std::snprintf(key, sizeof key, "%.17g %d%d%d %.17g %.17g %.17g", zoom, show_hp, show_mana, show_stamina,
                fraction(get_num(p, "hp"), get_num(p, "max_hp")), fraction(get_num(p, "mana"), get_num(p, "max_mana")),
                fraction(get_num(p, "stamina", 0), get_num(p, "vitality", 1) * 50));
  auto& [shown, picture] = g.canvas.kept_pictures["curved_hud"];
  if (!picture || shown != key) {
    // Both are cleared before the rebuild, so a failure leaves no picture under an old key and the
    // next call tries again.
    picture.reset();
    shown.clear();
    SurfacePtr s = render_curved_hud(p, zoom, show_hp, show_mana, show_stamina);
    if (!s) return;
    picture.reset(SDL_CreateTextureFromSurface(g.renderer(), s.get()));
    if (!picture) return;
    SDL_SetTextureBlendMode(picture.get(), SDL_BLENDMODE_BLEND);
    shown = key;
  }
  const auto [pw, ph] = texture_size(picture.get());
  g.gpu().blit(picture.get(), Rect{w / 2 - pw / 2, h / 2 - ph / 2, pw, ph});
}

void run_curved_hud(WindowPassContext& ctx) {
  draw_curved_hud(ctx.g, &ctx.player, ctx.w, ctx.h, ctx.ui.cam_zoom, ctx.ui.show_curved_hp, ctx.ui.show_curved_mana,
                  ctx.ui.show_curved_stamina);
}

void run_bottom_ui(WindowPassContext& ctx) {
  static const WireValue NO_SPELLS = WireValue::map();
  // Without a spell library the empty map is used, and every filled slot is then handled as an
  // item.
  draw_bottom_ui(ctx.g, ctx.player, ctx.w, ctx.h, ctx.services.item_icon, ctx.services.spell_icon,
                 ctx.services.spells_lib ? *ctx.services.spells_lib : NO_SPELLS, ctx.now);
}

}  // namespace tharvik
