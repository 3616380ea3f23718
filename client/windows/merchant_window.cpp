/*
 * Draws and hit-tests the shop, sell popup and blacksmith, then turns what was pressed into state
 * changes or commands. The draw functions only return what the player chose; the matching run
 * functions call them with the live `ClientUi` and apply the result. The open functions prepare
 * the state those passes read: the shop type with its quantities, or the popup's index, item and
 * price. The shop acts on `just_clicked` and clears it once an action is found, while the popup
 * and the blacksmith read the held button, so a sale or repair needs `held_once` to happen once
 * per press.
 */
#include "client/windows/merchant_window.h"

#include <algorithm>

#include "client/windows/window_draw.h"
#include "protocol/records.h"

#ifdef THARVIK_HAVE_SDL_FRONT_END
#include "client/engine/game_client.h"
#endif

namespace tharvik {

namespace mc = merchant_config;
using namespace window_draw;

namespace {

// The mouse wheel's cap in the dispatcher subtracts the same 4 visible rows, and the scrollbar
// track is 4 x 65 = 260 pixels high, so a change here has to be made in those places too.
constexpr int VISIBLE_ROWS = 4, ROW_HEIGHT = 65;
const Color WHITE{255, 255, 255}, GOLD{255, 215, 0}, PURPLE{200, 100, 255};

// A rectangle grown by `d` pixels in width and height around its centre.
Rect grown(const Rect& r, int d) { return Rect{r.x - d / 2, r.y - d / 2, r.w + d, r.h + d}; }

// Shop products are not inventory items, so a small record with a name and picture is built to go
// through the ordinary icon lookup. With null `g` no lookup is made, which lets hit-testing run
// without graphics.
SDL_Texture* icon_of(Graphics* g, const ImageGetter& icons, std::string_view name, std::string_view file) {
  if (!g) return nullptr;
  WireValue rec = WireValue::map({{"name", std::string(name)}, {"image_path", std::string(file)}});
  return get_cached_icon(name, icons, &rec);
}
// Cuts out the first marker wherever it stands in the name; a name without it comes back
// unchanged.
std::string without_broken(std::string name) {
  constexpr std::string_view SUFFIX = " (QUEBRADO)";
  if (auto at = name.find(SUFFIX); at != std::string::npos) name.erase(at, SUFFIX.size());
  return name;
}

// The map is static because callers get a reference, which must outlive the call.
const PriceMap& empty_prices() {
  static const PriceMap none;
  return none;
}

// The client's price maps (gold, premium); empty without an engine (tests).
const PriceMap& gold_prices(const UiServices& s) {
#ifdef THARVIK_HAVE_SDL_FRONT_END
  // `game_client.h` is included only under this macro, so the client can be touched only inside
  // the guard.
  if (s.client) return s.client->CLIENT_ITEM_PRICES;
#endif
  (void)s;
  return empty_prices();
}
const PriceMap& premium_prices(const UiServices& s) {
#ifdef THARVIK_HAVE_SDL_FRONT_END
  if (s.client) return s.client->CLIENT_PREMIUM_PRICES;
#endif
  (void)s;
  return empty_prices();
}

Rect blacksmith_rect(int w, int h) { return Rect{(w - 400) / 2, (h - 300) / 2, 400, 300}; }
Rect sell_popup_rect(int w, int h) { return Rect{(w - 300) / 2, (h - 220) / 2, 300, 220}; }

}  // namespace

// The lookup uses the product's shown name, not its id. An entry of 0 is still used as the price;
// the fallback applies only when there is no entry.
std::int64_t product_unit_price(const mc::MerchantProduct& product, const PriceMap& prices) {
  auto it = prices.find(std::string(product.name));
  return it != prices.end() ? it->second : product.fallback_price;
}

// Halves the base price, then scales it by the remaining durability, rounding down both times. A
// base of 101 gives 50, and at durability 30 of 40 that becomes 50 * 30 / 40 = 37. Multiplying
// before dividing matters: 30 / 40 alone would be 0 in integers. An item without `max_durability`
// takes no wear reduction.
std::int64_t unit_sell_value(const PriceMap& gold_prices, const WireValue& item) {
  std::int64_t base = 0;
  if (auto it = gold_prices.find(get_str(item, "name")); it != gold_prices.end()) base = it->second;
  // A listed price of 0 counts as missing here, unlike in `product_unit_price`.
  if (base == 0) base = get_int(item, "price", 0);
  std::int64_t sell = base / 2;
  const std::int64_t maxd = get_int(item, "max_durability", 0), dur = get_int(item, "durability", 0);
  if (maxd > 0 && dur < maxd) sell = sell * dur / maxd;
  return std::max<std::int64_t>(0, sell);
}

// Only the type is stored; the drawing, the choice of price map and the wheel cap each look the
// shop up from it again.
void open_merchant_window(UiContext& ctx, const std::string& merchant_type) {
  ctx.ui.show_merchant = true;
  ctx.ui.current_merchant_type = merchant_type;
  // The scroll row is kept from shop to shop; the quantities start again at 1.
  ctx.ui.merchant_quantities.clear();
  // The counters are keyed by product id, the same key that INC, DEC and BUY carry.
  for (const auto& p : mc::merchant_shop(merchant_type).products) ctx.ui.merchant_quantities[std::string(p.id)] = 1;
}

// Fixes the index, item and price at the moment of the press. CONFIRM later sends this index
// without searching for the item again. Without a player, or with an index outside the inventory,
// nothing opens.
void open_sell_popup(UiContext& ctx, int inventory_index) {
  if (!ctx.me) return;
  const WireValue& inv = (*ctx.me)["inventory"];
  if (inventory_index < 0 || static_cast<std::size_t>(inventory_index) >= inv.size()) return;
  const WireValue& item = inv.as_list()[static_cast<std::size_t>(inventory_index)];
  ctx.ui.sell_popup = WireValue::map(
      {{"index", inventory_index}, {"item", item}, {"price", unit_sell_value(gold_prices(ctx.services), item)}});
}

std::size_t merchant_product_count(const UiContext& ctx) {
  return mc::merchant_shop(ctx.ui.current_merchant_type).products.size();
}

// Each button is tested right where it is drawn. CLOSE, DEC and INC return at once, leaving the
// rest of the window undrawn for that frame, whereas BUY is kept in `result` until the remaining
// rows and the scrollbar are done.
std::optional<MerchantAction> draw_merchant_window(Graphics* g, const WireValue& player, const ImageGetter& icons,
                                                   std::pair<int, int> mouse,
                                                   const std::map<std::string, std::int64_t>& quantities,
                                                   const PriceMap& prices, int scroll, const std::string& merchant_type,
                                                   bool click, int w, int h) {
  const mc::MerchantShop& shop = mc::merchant_shop(merchant_type);
  const Rect win = merchant_rect(w, h);
  // A shop trades in one currency. The same `orbcoins` flag picks the price map in
  // `run_merchant_window`, so balance and prices match.
  const std::int64_t balance = get_int(player, shop.orbcoins ? "orbcoins" : "gold");
  const Color balance_colour = shop.orbcoins ? PURPLE : GOLD;
  SDL_Texture* coin = icon_of(g, icons, shop.orbcoins ? "orbcoin" : "coin", shop.orbcoins ? "orbcoin.png" : "coin.png");

  fill(g, UI_THEME.bg, win);
  outline(g, UI_THEME.border, win);
  text(g, "title", shop.title, win.x + 20, win.y + 15, Color{static_cast<std::uint8_t>(shop.title_colour.r),
                                                             static_cast<std::uint8_t>(shop.title_colour.g),
                                                             static_cast<std::uint8_t>(shop.title_colour.b)});
  const Rect close{win.x + win.w - 30, win.y + 10, 20, 20};
  fill(g, Color{150, 50, 50}, close);
  text(g, "std", "X", close.x + 6, close.y + 3, WHITE);
  // The press area is larger than the drawn square: 20 pixels grown by 15 make 35, starting 7
  // pixels further left and up.
  if (click && contains(grown(close, 15), mouse)) return MerchantAction{"CLOSE", {}, 0};

  text(g, "hud", "Seu Saldo:", win.x + 20, win.y + 45, Color{200, 200, 200});
  picture(g, coin, Rect{win.x + 95, win.y + 42, 20, 20});
  text(g, "hud", std::to_string(balance), win.x + 120, win.y + 45, balance_colour);

  const int n = static_cast<int>(shop.products.size());
  // The scroll row may come from a longer shop, so it is clamped for drawing. Nine products allow
  // a first row of 0 to 5; four or fewer force it to 0.
  const int first = std::clamp(scroll, 0, std::max(0, n - VISIBLE_ROWS));
  std::optional<MerchantAction> result;
  for (int k = 0; k < VISIBLE_ROWS && first + k < n; ++k) {
    const mc::MerchantProduct& p = shop.products[static_cast<std::size_t>(first + k)];
    const Rect row{win.x + 10, win.y + 80 + ROW_HEIGHT * k, 390, 60};
    const std::string id(p.id);
    const std::int64_t unit = product_unit_price(p, prices);
    auto q_it = quantities.find(id);
    // A product without a counter counts as 1, the same start value `run_merchant_window` inserts.
    const std::int64_t q = q_it != quantities.end() ? q_it->second : 1;
    const std::int64_t total = unit * q;
    // The whole purchase must be covered, not one unit: with a balance of 100 and a unit price of
    // 30, three are affordable (90) and four are not (120).
    const bool affordable = balance >= total;

    fill(g, UI_THEME.panel_bg, row);
    outline(g, UI_THEME.slot_border, row);
    picture(g, icon_of(g, icons, p.name, p.picture), Rect{row.x + 10, row.y + 12, 32, 32});
    text(g, "hud", p.name, row.x + 50, row.y + 5, WHITE);
    text(g, "std", "Unid:", row.x + 50, row.y + 25, Color{200, 200, 100});
    picture(g, coin, Rect{row.x + 85, row.y + 24, 14, 14});
    text(g, "std", std::to_string(unit), row.x + 102, row.y + 25, balance_colour);

    const Rect minus{row.x + 200, row.y + 15, 25, 25}, plus{row.x + 260, row.y + 15, 25, 25};
    fill(g, Color{100, 50, 50}, minus);
    text(g, "hud", "-", minus.x + 8, minus.y + 2, WHITE);
    text(g, "hud", std::to_string(q), row.x + 235, row.y + 18, WHITE);
    fill(g, Color{50, 100, 50}, plus);
    text(g, "hud", "+", plus.x + 6, plus.y + 2, WHITE);
    // Within the row the grown areas span x 190 to 235 for minus and 250 to 295 for plus, and the
    // buy button's begins at 295. Larger margins would make neighbours overlap, and the one tested
    // first would win.
    if (click && contains(grown(minus, 20), mouse)) return MerchantAction{"DEC", id, 0};
    if (click && contains(grown(plus, 20), mouse)) return MerchantAction{"INC", id, 0};

    const Rect buy{row.x + row.w - 90, row.y + 10, 85, 35};
    fill(g, affordable ? Color{0, 150, 0} : Color{60, 60, 60}, buy);
    text(g, "std", "COMPRAR", buy.x + 15, buy.y + 2, WHITE);
    picture(g, coin, Rect{buy.x + 10, buy.y + 18, 14, 14});
    text(g, "std", std::to_string(total), buy.x + 28, buy.y + 18, affordable ? balance_colour : Color{255, 100, 100});
    // A press on an unaffordable button yields no action, so the caller leaves `just_clicked` set.
    if (click && affordable && !result && contains(grown(buy, 10), mouse)) {
      outline(g, WHITE, buy);
      result = MerchantAction{"BUY", id, q};
    }
  }
  if (n > VISIBLE_ROWS) {
    const Rect track{win.x + win.w - 8, win.y + 80, 6, 260};
    fill(g, Color{40, 30, 20}, track);
    // The thumb's height is the visible share of the list, at least 20 pixels. With nine products
    // it is 260 * 4 / 9 = 115, and at the last first row, 5, it starts 145 pixels down the track
    // and ends exactly at its bottom. The enclosing test keeps `n - VISIBLE_ROWS` above zero.
    const int thumb = std::max(20, 260 * VISIBLE_ROWS / n);
    const int top = win.y + 80 + static_cast<int>(static_cast<double>(first) / (n - VISIBLE_ROWS) * (260 - thumb));
    fill(g, Color{150, 120, 80}, Rect{track.x, top, 6, thumb});
  }
  return result;
}

// The answer repeats on each frame the button stays down over it; `run_sell_popup` reduces that to
// one per press.
std::optional<std::string> draw_sell_popup(Graphics* g, const WireValue& item, const ImageGetter& icons,
                                           std::pair<int, int> mouse, bool left_down, int w, int h,
                                           std::int64_t sell_value) {
  const Rect box = sell_popup_rect(w, h);
  fill(g, UI_THEME.bg, box);
  outline(g, UI_THEME.border, box, 2);
  centred(g, "hud", "VENDER ITEM?", box, box.y + 15, UI_THEME.title_text);
  if (g && icons) picture(g, icons(item), Rect{box.x + box.w / 2 - 32, box.y + 45, 64, 64});
  centred(g, "std", get_str(item, "name", "Item"), box, box.y + 115, WHITE);
  centred(g, "bar", "Valor de Venda: " + std::to_string(sell_value) + "g", box, box.y + 135, GOLD);
  const Rect confirm{box.x + 30, box.y + box.h - 50, 100, 30}, cancel{box.x + box.w - 130, box.y + box.h - 50, 100, 30};
  const bool on_confirm = contains(confirm, mouse), on_cancel = contains(cancel, mouse);
  fill(g, on_confirm ? Color{0, 180, 0} : Color{0, 100, 0}, confirm);
  fill(g, on_cancel ? Color{180, 0, 0} : Color{100, 0, 0}, cancel);
  outline(g, UI_THEME.btn_border, confirm);
  outline(g, UI_THEME.btn_border, cancel);
  centred(g, "std", "CONFIRMAR", confirm, confirm.y + 7, WHITE);
  centred(g, "std", "CANCELAR", cancel, cancel.y + 7, WHITE);
  if (left_down && on_confirm) return "CONFIRM";
  if (left_down && on_cancel) return "CANCEL";
  return std::nullopt;
}

// Lists only worn items, but returns the position in the whole inventory, not the row on screen,
// since that is what `REPAIR_ITEM` carries.
std::optional<int> draw_blacksmith_window(Graphics* g, const WireValue& player, const ImageGetter& icons,
                                          std::pair<int, int> mouse, bool left_down, int w, int h) {
  const Rect win = blacksmith_rect(w, h);
  fill(g, UI_THEME.bg, win);
  outline(g, UI_THEME.border, win, 2);
  text(g, "title", "FERREIRO", win.x + 20, win.y + 15, UI_THEME.title_text);
  const Rect close{win.x + win.w - 30, win.y + 10, 20, 20};
  fill(g, Color{150, 50, 50}, close);
  text(g, "std", "X", close.x + 5, close.y + 2, WHITE);
  if (left_down && contains(close, mouse)) return BLACKSMITH_CLOSE;

  const std::int64_t gold = get_int(player, "gold");
  const WireValue& inv = player["inventory"];
  std::optional<int> result;
  int row = 0;
  for (std::size_t i = 0; inv.is_list() && i < inv.size(); ++i) {
    const WireValue& item = inv.as_list()[i];
    const std::int64_t maxd = get_int(item, "max_durability", 0);
    // Items without a maximum durability do not wear and are skipped. A missing `durability` reads
    // as 0, so such an item is listed as damaged.
    if (!item.is_map() || maxd <= 0 || get_int(item, "durability", 0) >= maxd) continue;
    // `row` counts listed items only, so skipped ones leave no gap. Rows start at 60, 110, 160 and
    // 210; the fifth, at 260, is past the limit of 250 and ends the loop, so at most four are
    // shown.
    const int ry = win.y + 60 + 50 * row++;
    if (ry > win.y + win.h - 50) break;
    const std::int64_t cost = get_int(item, "repair_cost", 10);
    const bool affordable = gold >= cost;
    if (g && icons) picture(g, icons(item), Rect{win.x + 20, ry, 32, 32});
    text(g, "hud", without_broken(get_str(item, "name")), win.x + 60, ry, Color{255, 100, 100});
    text(g, "std", "Custo: " + std::to_string(cost) + "g", win.x + 60, ry + 20,
         affordable ? Color{255, 255, 0} : Color{150, 150, 150});
    const Rect button{win.x + win.w - 100, ry + 5, 80, 25};
    const bool hovered = contains(button, mouse);
    fill(g, affordable ? Color{0, 100, 0} : UI_THEME.slot_bg, button);
    outline(g, hovered ? UI_THEME.border : UI_THEME.btn_border, button);
    text(g, "std", "Reparar", button.x + 10, button.y + 5, WHITE);
    if (left_down && affordable && hovered) result = static_cast<int>(i);
  }
  if (row == 0) text(g, "std", "Nenhum item quebrado.", win.x + 20, win.y + 60, Color{150, 150, 150});
  return result;
}

void run_blacksmith_window(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  auto r = draw_blacksmith_window(&ctx.g, ctx.player, item_icons(ctx.g), ui.mouse_pos, ui.mouse_left_down, ctx.w, ctx.h);
  if (!r) return;
  // Closing needs no once-per-press guard, as clearing the flag again changes nothing.
  if (*r == BLACKSMITH_CLOSE) {
    ui.show_blacksmith = false;
    return;
  }
  // One repair per press: a held button would otherwise send one every frame.
  if (held_once(ui, "blacksmith.repair", Rect{ui.mouse_pos.first, ui.mouse_pos.second, 1, 1}))
    ctx.send(pair_cmd("REPAIR_ITEM", WireValue(*r)));
}

void run_merchant_window(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  const bool premium = mc::merchant_shop(ui.current_merchant_type).orbcoins;
  const PriceMap& prices = premium ? premium_prices(ctx.services) : gold_prices(ctx.services);
  auto act = draw_merchant_window(&ctx.g, ctx.player, item_icons(ctx.g), ui.mouse_pos, ui.merchant_quantities, prices,
                                  ui.merchant_scroll, ui.current_merchant_type, ui.just_clicked, ctx.w, ctx.h);
  if (!act) return;
  // Any action uses up the press, so code that tests `just_clicked` later does not act on it
  // again.
  ui.just_clicked = false;
  if (act->kind == "CLOSE") {
    ui.show_merchant = false;
  } else if (act->kind == "INC") {
    // `try_emplace` leaves an existing counter alone and starts a missing one at 1, so the first
    // INC on it gives 2.
    auto [it, _] = ui.merchant_quantities.try_emplace(act->id, 1);
    ++it->second;
  } else if (act->kind == "DEC") {
    auto [it, _] = ui.merchant_quantities.try_emplace(act->id, 1);
    // The quantity stays at 1 or more, so a purchase of zero cannot be chosen.
    if (it->second > 1) --it->second;
  } else if (act->kind == "BUY") {
    // Only the id and amount are sent, not the price shown.
    ctx.send(pair_cmd("BUY_ITEM", WireValue::list({WireValue(act->id), WireValue(act->quantity)})));
  }
}

void run_sell_popup(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  // The popup depends on both windows; closing either one drops the request, so it does not
  // reappear when they are opened again.
  if (!ui.show_merchant || !ui.show_inv) {
    ui.sell_popup = WireValue();
    return;
  }
  // A local copy, because `item` refers into it and `ui.sell_popup` is cleared further down.
  const WireValue request = ui.sell_popup;
  const WireValue& item = request["item"];
  auto r = draw_sell_popup(&ctx.g, item, item_icons(ctx.g), ui.mouse_pos, ui.mouse_left_down, ctx.w, ctx.h,
                           get_int(request, "price"));
  // Guards both answers: a button held over several frames gives one sale or one cancel.
  if (!r || !held_once(ui, "merchant.sell", sell_popup_rect(ctx.w, ctx.h))) return;
  if (*r == "CONFIRM")
    ctx.send(pair_cmd("SELL_ITEM", WireValue::list({WireValue(get_int(request, "index")), WireValue(get_int(item, "quantity", 1))})));
  // Reached by CONFIRM and CANCEL alike, so either answer closes the popup.
  ui.sell_popup = WireValue();
  ui.just_clicked = false;
}

}  // namespace tharvik
