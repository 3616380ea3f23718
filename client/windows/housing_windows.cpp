/*
 * Draws the house offer popup and the list of owned properties, and answers the offer with a
 * HOUSE_TRANSACTION command. Geometry is computed by separate layout functions, which the drawing
 * code uses and which the offer step calls again to find the pressed rectangle. The step functions
 * work on plain values, while the run functions fetch those values from the client when the SDL
 * front end is built in. An offer stays up until it is answered or closed, and the step reports
 * that by emptying the value it was given.
 */
#include "client/windows/housing_windows.h"

#include <algorithm>

#include "client/windows/window_draw.h"
#include "protocol/records.h"

#ifdef THARVIK_HAVE_SDL_FRONT_END
#include "client/engine/game_client.h"
#endif

namespace tharvik {

using namespace window_draw;

namespace {

// Measures the text first, so that its last pixel column ends at `right` whatever its length.
void right_aligned(Graphics& g, TTF_Font* f, const std::string& s, int right, int y, Color c) {
  text(g, f, s, right - text_width(f, s), y, c);
}

// Formats a Unix time in the machine's local time zone. The result has 16 characters for a
// four-digit year and fits the buffer with room to spare.
std::string date_text(std::int64_t t) {
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M", &tm);
  return buf;
}

// The division is integral: 340 / 65 gives 5 full rows, with 15 pixels left over in which part of
// a sixth can show.
constexpr int ROW_PITCH = 65, LIST_H = 340, ROWS_SHOWN = LIST_H / ROW_PITCH;

}  // namespace

// Gives 0 when there is no client or the SDL front end is not compiled in. The void cast avoids an
// unused parameter warning in the latter case.
std::size_t property_count(const UiContext& ctx) {
#ifdef THARVIK_HAVE_SDL_FRONT_END
  if (ctx.services.client) return ctx.services.client->my_properties_data.get().size();
#endif
  (void)ctx;
  return 0;
}

// A price that is missing, zero or negative leaves its button's rectangle unset. With both prices
// the buttons start at 20 and 160; a single one starts at 90, which centres its 120 pixels in the
// 300 wide box.
HouseOfferRects house_offer_rects(const WireValue& offer, int w, int h) {
  HouseOfferRects r;
  r.box = Rect{(w - 300) / 2, (h - 200) / 2, 300, 200};
  const bool rent = get_int(offer, "rent_price") > 0, buy = get_int(offer, "buy_price") > 0;
  if (rent) r.rent = Rect{r.box.x + (buy ? 20 : 90), r.box.y + 80, 120, 40};
  if (buy) r.buy = Rect{r.box.x + (rent ? 160 : 90), r.box.y + 80, 120, 40};
  r.close = Rect{r.box.x + 275, r.box.y + 5, 20, 20};
  return r;
}

std::optional<std::string> draw_house_offer_popup(Graphics& g, const WireValue& offer, std::pair<int, int> mouse,
                                                  bool left_down, int w, int h) {
  const HouseOfferRects r = house_offer_rects(offer, w, h);
  GPURenderer& gpu = g.gpu();
  gpu_draw_rect(gpu, UI_THEME.bg, r.box);
  draw_outline(gpu, UI_THEME.border, r.box, 2);
  centred(g, g.fonts.hud.get(), "Propriedade Disponível", r.box, r.box.y + 10, UI_THEME.title_text);
  centred(g, g.fonts.std.get(), get_str(offer, "name", "Casa"), r.box, r.box.y + 40, Color{255, 255, 255});
  std::optional<std::string> out;
  // Paints one offer button with its price and records `result` while the left button is held over
  // it. It writes to `out` rather than returning, so the whole popup is drawn even when a button
  // is hit.
  auto button = [&](const Rect& b, Color hover_c, Color c, Color outline, const char* label, const char* price_key,
                    const char* result) {
    const bool hover = contains(b, mouse);
    gpu_draw_rect(gpu, hover ? hover_c : c, b);
    gpu_draw_rect(gpu, outline, b, 1);
    centred(g, g.fonts.bar.get(), label, b, b.y + 5, Color{255, 255, 255});
    centred(g, g.fonts.bar.get(), std::to_string(get_int(offer, price_key)) + " Orbcoins", b, b.y + 20,
            Color{200, 100, 255});
    if (hover && left_down) out = result;
  };
  if (r.rent)
    button(*r.rent, Color{50, 150, 50}, Color{30, 100, 30}, Color{100, 200, 100}, "ALUGAR (30d)", "rent_price", "RENT");
  if (r.buy)
    button(*r.buy, Color{50, 50, 150}, Color{30, 30, 100}, Color{100, 100, 200}, "COMPRAR", "buy_price", "BUY");
  gpu_draw_rect(gpu, Color{150, 0, 0}, r.close);
  text(g, g.fonts.bar.get(), "X", r.close.x + 6, r.close.y + 3, Color{255, 255, 255});
  if (left_down && contains(r.close, mouse)) out = "CLOSE";
  return out;
}

// Runs one frame of the offer. `offer` is both input and output: it is set to an empty value once
// answered or closed, and run_house_offer relies on that.
void house_offer_step(WindowPassContext& ctx, WireValue& offer) {
  ClientUi& ui = ctx.ui;
  if (!offer.is_map()) {
    // Forgetting the last offer matters when an identical one arrives later: it then counts as new
    // and gets its own waiting time.
    ui.house_offer_seen = WireValue();
    return;
  }
  // A new offer restarts the wait from its first frame.
  if (offer != ui.house_offer_seen) {
    ui.house_offer_seen = offer;
    ui.house_offer_seen_at = ctx.now;
  }
  const auto r = draw_house_offer_popup(ctx.g, offer, ui.mouse_pos, ui.mouse_left_down, ctx.w, ctx.h);
  // The popup is drawn from the first frame, but a press counts only after more than half a
  // second. A click meant for something else as the popup appears is thus not taken as an answer.
  if (!r || !(ctx.now - ui.house_offer_seen_at > 0.5)) return;
  const HouseOfferRects rects = house_offer_rects(offer, ctx.w, ctx.h);
  // RENT and BUY are returned only if their rectangles exist, and the layout is rebuilt from the
  // same offer and screen size, so the optional read here holds a value.
  const Rect& hit = *r == "RENT" ? *rects.rent : *r == "BUY" ? *rects.buy : rects.close;
  // Once per press: a held button must not pay a second time.
  if (!held_once(ui, "house.offer", hit)) return;
  // Closing sends nothing. The command has to be built before `offer` is emptied below, because it
  // reads the house id from it.
  if (*r != "CLOSE")
    ctx.send(pair_cmd("HOUSE_TRANSACTION", WireValue::map({{"action", *r}, {"hid", offer["house_id"]}})));
  offer = WireValue();
  ui.house_offer_seen = WireValue();
  ui.just_clicked = false;
}

// Computes the whole window without drawing. The current time is passed in, so the same arguments
// give the same due colours.
PropertiesLayout properties_layout(const WireValue& houses, int scroll, int w, int h, std::time_t now) {
  PropertiesLayout L;
  L.box = Rect{(w - 500) / 2, (h - 400) / 2, 500, 400};
  L.close = Rect{L.box.x + L.box.w - 30, L.box.y + 10, 20, 20};
  L.list = Rect{L.box.x + 10, L.box.y + 50, 480, LIST_H};
  const WireList& list = houses.as_list();
  const int n = static_cast<int>(list.size());
  for (int i = 0; i < n; ++i) {
    const int top = L.list.y - ROW_PITCH * scroll + ROW_PITCH * i;
    // Skips rows that lie entirely outside the list and keeps partly visible ones. With a scroll
    // of 1, row 0 ends 5 pixels above the list and is dropped, while row 6 starts at 325 of 340
    // and is kept.
    if (top + 60 <= L.list.y || top >= L.list.y + L.list.h) continue;
    const WireValue& e = list[static_cast<std::size_t>(i)];
    PropertyRow row;
    row.rect = Rect{L.list.x, top, 465, 60};
    row.name = get_str(e, "name", "Casa Desconhecida");
    row.place = get_str(e, "city", "Main City") + " | Loc: " + std::to_string(get_int(e, "x")) + ", " +
                std::to_string(get_int(e, "y"));
    // A missing period counts as permanent, so such a house is shown as bought.
    const bool rented = get_str(e, "rent_period", "permanent") == "monthly";
    row.kind = rented ? "ALUGADA" : "COMPRADA";
    row.kind_color = rented ? Color{255, 255, 100} : Color{100, 255, 100};
    row.price = rented ? "Aluguel: " + std::to_string(get_int(e, "rent_price")) + " ORB"
                       : "Valor Pago: " + std::to_string(get_int(e, "buy_price")) + " ORB";
    const std::int64_t until = get_int(e, "paid_until");
    // A rented house without a positive due time matches neither branch and keeps its default due
    // text.
    if (rented && until > 0) {
      row.due = "Vence em: " + date_text(until);
      // Seconds are turned into days, and fewer than three gives red. 216000 seconds left is 2.5
      // days and red, exactly 259200 is 3 days and still green; a time already past is negative
      // and red as well.
      row.due_color = static_cast<double>(until - now) / 86400.0 < 3 ? Color{255, 100, 100} : Color{150, 255, 150};
    } else if (!rented) {
      row.due = "Propriedade Permanente";
      row.due_color = Color{150, 150, 150};
    }
    L.rows.push_back(row);
  }
  const int total = ROW_PITCH * n;
  // The scrollbar appears from six houses on, since 6 * 65 = 390 exceeds 340. With ten houses the
  // thumb is 177 pixels high and the range is 5, so a scroll of 5 moves it down 163 pixels to the
  // end of the track.
  if (total > LIST_H) {
    L.track = Rect{L.box.x + L.box.w - 12, L.list.y, 8, LIST_H};
    const int thumb_h = std::max(20, static_cast<int>(340.0 / total * 340.0));
    const int range = std::max(1, n - ROWS_SHOWN);
    int thumb_y = L.list.y + static_cast<int>(static_cast<double>(scroll) / range * (LIST_H - thumb_h));
    // Keeps the thumb on the track even if the scroll value is out of range for the current number
    // of houses.
    thumb_y = std::clamp(thumb_y, L.list.y, L.list.y + LIST_H - thumb_h);
    L.thumb = Rect{L.track->x, thumb_y, 8, thumb_h};
  }
  return L;
}

std::optional<std::string> draw_properties_window(Graphics& g, const WireValue& houses, std::pair<int, int> mouse,
                                                  bool left_down, int scroll, int w, int h, std::time_t now) {
  const PropertiesLayout L = properties_layout(houses, scroll, w, h, now);
  GPURenderer& gpu = g.gpu();
  gpu_draw_rect(gpu, UI_THEME.bg, L.box);
  draw_outline(gpu, UI_THEME.border, L.box, 2);
  text(g, g.fonts.title.get(), "Minhas Propriedades", L.box.x + 20, L.box.y + 15, UI_THEME.title_text);
  gpu_draw_rect(gpu, Color{150, 50, 50}, L.close);
  text(g, g.fonts.bar.get(), "X", L.close.x + 6, L.close.y + 3, Color{255, 255, 255});
  // Leaves before the clip rectangle is set, so there is none to undo on this path.
  if (left_down && contains(L.close, mouse)) return "CLOSE";
  const SDL_Rect clip = L.list.sdl();
  // Cuts partly scrolled rows at the edges of the list. The clip must be lifted again after the
  // rows, or the scrollbar and whatever is drawn later would be cut to the same area.
  set_clip_rect(g.renderer(), &clip);
  if (houses.as_list().empty())
    text(g, g.fonts.std.get(), "Você não possui propriedades.", L.list.x + 10, L.list.y + 10, Color{150, 150, 150});
  for (const PropertyRow& r : L.rows) {
    gpu_draw_rect(gpu, UI_THEME.panel_bg, r.rect);
    gpu_draw_rect(gpu, UI_THEME.slot_border, r.rect, 1);
    text(g, g.fonts.hud.get(), r.name, r.rect.x + 10, r.rect.y + 5, Color{255, 255, 255});
    text(g, g.fonts.std.get(), r.place, r.rect.x + 10, r.rect.y + 25, Color{180, 180, 180});
    const int right = r.rect.x + r.rect.w - 10;
    right_aligned(g, g.fonts.bar.get(), r.kind, right, r.rect.y + 5, r.kind_color);
    right_aligned(g, g.fonts.std.get(), r.price, right, r.rect.y + 20, Color{200, 200, 255});
    right_aligned(g, g.fonts.std.get(), r.due, right, r.rect.y + 40, r.due_color);
  }
  set_clip_rect(g.renderer(), nullptr);
  // The layout sets track and thumb together, so testing the track is enough for both.
  if (L.track) {
    gpu_draw_rect(gpu, UI_THEME.slot_bg, *L.track);
    gpu_draw_rect(gpu, UI_THEME.btn_border, *L.thumb);
  }
  return std::nullopt;
}

void properties_step(WindowPassContext& ctx, const WireValue& houses) {
  const auto r = draw_properties_window(ctx.g, houses, ctx.ui.mouse_pos, ctx.ui.mouse_left_down, ctx.ui.properties_scroll,
                                        ctx.w, ctx.h, std::time(nullptr));
  // CLOSE is the only result the window can give, so its text needs no check.
  if (r) ctx.ui.show_properties = false;
}

void run_properties_window(WindowPassContext& ctx) {
#ifdef THARVIK_HAVE_SDL_FRONT_END
  if (ctx.services.client) return properties_step(ctx, ctx.services.client->my_properties_data.get());
#endif
  // Without a client the window still opens and shows the message for an empty list.
  properties_step(ctx, WireValue::list());
}

void run_house_offer(WindowPassContext& ctx) {
#ifdef THARVIK_HAVE_SDL_FRONT_END
  if (!ctx.services.client) return;
  auto& held_offer = ctx.services.client->current_house_popup;
  // The step works on this local copy. The client's stored offer is written back only when a map
  // went in and came out emptied, so an unanswered offer is left as it was.
  WireValue offer = held_offer.get();
  const bool had = offer.is_map();
  house_offer_step(ctx, offer);
  if (had && !offer.is_map()) held_offer.set(WireValue());
#else
  (void)ctx;
#endif
}

}  // namespace tharvik
