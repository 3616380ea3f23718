/*
 * Draws the trade window, the invitation popup and the name prompt, and turns presses on them into
 * commands. draw_trade_window is shared by two paths so that what is shown and what reacts use the
 * same rectangles: run_trade_window calls it with graphics and no button, and uses the hovers it
 * returns, while trade_window_press calls it without graphics and with the button down, and uses
 * the action. Items enter an offer by another route, trade_offer_press, which reads a click on the
 * inventory. Nothing here edits the trade record; the code only reads the snapshot and sends
 * commands.
 */
#include "client/windows/trade_window.h"

#include <algorithm>
#include <cmath>

#include "client/windows/quantity_popup.h"
#include "client/windows/tooltip.h"
#include "client/windows/window_draw.h"
#include "protocol/records.h"

namespace tharvik {

using namespace window_draw;

namespace {

const Color WHITE{255, 255, 255}, YELLOW{255, 255, 0};
// Two columns of five. Offered items past the tenth are neither drawn nor hit-tested.
constexpr int OFFER_SLOTS = 10;

// Slots run left to right, then down: slot 3 is column 1, row 1, at panel.x + 110, panel.y + 85.
// The last row ends at panel.y + 260, exactly where the gold line begins, so taller slots or a
// sixth row would overlap the gold buttons.
Rect offer_slot(const Rect& panel, int i) { return Rect{panel.x + 20 + 90 * (i % 2), panel.y + 40 + 45 * (i / 2), 40, 40}; }

// Shift counts if either the event or SDL's current keyboard state reports it; KMOD_SHIFT covers
// the left and right keys.
bool shift_held(const InputEvent& press) { return ((press.mod | SDL_GetModState()) & KMOD_SHIFT) != 0; }

}  // namespace

// Centred, then moved 160 pixels left. A 1280 x 720 screen gives x 230, y 160; below a width of
// 820 the left edge falls off the screen.
Rect trade_window_rect(int w, int h) { return Rect{(w - 500) / 2 - 160, (h - 400) / 2, 500, 400}; }

// Every control writes to the same out.action, so a later match would replace an earlier one.
// Their rectangles do not overlap, which is what keeps one press to one action; keep that true
// when moving or adding a control.
TradeWindowResult draw_trade_window(Graphics* g, const WireValue& trade, const ImageGetter& icons,
                                    std::pair<int, int> mouse, bool left_down, bool shift, int w, int h) {
  TradeWindowResult out;
  const Rect win = trade_window_rect(w, h);
  const int centre_x = win.x + win.w / 2;
  // my_locked freezes the own offer: item removal and both gold buttons test it. The lock button
  // does not, so a locked offer can be opened again.
  const bool my_locked = get_bool(trade, "my_locked"), their_locked = get_bool(trade, "their_locked");
  const bool my_confirm = get_bool(trade, "my_confirm");
  const std::int64_t my_gold = get_int(trade, "my_gold");
  // With left_down false no control can report, which lets the drawing pass run this function
  // every frame without acting.
  auto down_on = [&](const Rect& r) { return left_down && contains(r, mouse); };

  fill(g, UI_THEME.bg, win);
  outline(g, UI_THEME.border, win, 2);
  centred(g, "title", "NEGOCIAÇÃO com " + get_str(trade, "partner_name"), win, win.y + 10, WHITE);
  text(g, "std", "ESC para Cancelar", win.x + win.w - 100, win.y + 10, Color{150, 50, 50});

  auto offers = [&](const Rect& panel, const WireValue& items, Color slot_fill, Color slot_line, const char* owner) {
    for (int i = 0; i < OFFER_SLOTS; ++i) {
      const Rect slot = offer_slot(panel, i);
      fill(g, slot_fill, slot);
      outline(g, slot_line, slot);
      // Skips rather than stops, so the remaining empty slots still get their background. Only
      // filled slots reach the hover list.
      if (!items.is_list() || static_cast<std::size_t>(i) >= items.size()) continue;
      const WireValue& item = items.as_list()[static_cast<std::size_t>(i)];
      // The press path passes an empty icon getter, hence the test before the call.
      if (g && icons) picture(g, icons(item), Rect{slot.x + 4, slot.y + 4, 32, 32});
      out.hovers.push_back(TradeHoverSlot{slot, item, owner});
    }
  };

  const Rect theirs{win.x + 20, win.y + 50, 220, 300};
  fill(g, UI_THEME.panel_bg, theirs);
  outline(g, UI_THEME.slot_border, theirs);
  text(g, "hud", "OFERTA DELE", theirs.x + 10, theirs.y + 10, Color{100, 200, 255});
  offers(theirs, trade["their_items"], UI_THEME.slot_bg, UI_THEME.slot_border, "other");
  text(g, "std", "Gold: " + std::to_string(get_int(trade, "their_gold")), theirs.x + 10, theirs.y + theirs.h - 40, YELLOW);
  text(g, "bar", their_locked ? "TRANCADO" : "ESPERANDO...", theirs.x + 10, theirs.y + theirs.h + 5,
       their_locked ? Color{255, 0, 0} : Color{150, 150, 150});

  const Rect mine{centre_x + 10, win.y + 50, 220, 300};
  fill(g, Color{30, 30, 30}, mine);
  outline(g, Color{100, 100, 100}, mine);
  text(g, "hud", "SUA OFERTA", mine.x + 10, mine.y + 10, Color{100, 255, 100});
  offers(mine, trade["my_items"], Color{20, 20, 20}, Color{80, 80, 80}, "me");
  const WireValue& my_items = trade["my_items"];
  // The index reported is the position in my_items, which trade_window_press looks up again. The
  // bound stops at the last item held, so with three items a press on slot 3 does nothing.
  for (int i = 0; !my_locked && my_items.is_list() && i < std::min<int>(OFFER_SLOTS, static_cast<int>(my_items.size())); ++i)
    if (down_on(offer_slot(mine, i))) out.action = TradeAction{"REMOVE_ITEM", i};

  const int gold_y = mine.y + mine.h - 40;
  text(g, "std", "Gold: " + std::to_string(my_gold), mine.x + 10, gold_y, YELLOW);
  const Rect minus{mine.x + 100, gold_y, 20, 20}, plus{mine.x + 130, gold_y, 20, 20};
  fill(g, Color{150, 50, 50}, minus);
  fill(g, Color{50, 150, 50}, plus);
  text(g, "std", "-", minus.x + 6, minus.y, WHITE);
  text(g, "std", "+", plus.x + 4, plus.y, WHITE);
  const std::int64_t step = shift ? 100 : 10;
  // Sends the resulting total, not the difference: 250 gold with shift held asks for 350.
  if (!my_locked && down_on(plus)) out.action = TradeAction{"SET_GOLD", my_gold + step};
  // Stops at zero: 5 gold minus a step of 10 asks for 0, not -5.
  if (!my_locked && down_on(minus)) out.action = TradeAction{"SET_GOLD", std::max<std::int64_t>(0, my_gold - step)};
  text(g, "bar", my_locked ? "TRANCADO" : "ABERTO", mine.x + 10, mine.y + mine.h + 5,
       my_locked ? Color{255, 0, 0} : Color{0, 255, 0});

  const Rect lock{centre_x - 100, win.y + win.h - 40, 90, 30};
  fill(g, my_locked ? Color{150, 100, 0} : Color{0, 150, 0}, lock);
  text(g, "hud", my_locked ? "DESTRANCAR" : "TRANCAR", lock.x + 5, lock.y + 8, WHITE);
  if (down_on(lock)) out.action = TradeAction{"TOGGLE_LOCK", 0};

  // The button exists only while both sides are locked; otherwise its area is neither drawn nor
  // tested. Once confirmed it stays visible as a waiting label and no longer reacts.
  if (my_locked && their_locked) {
    const Rect conclude{centre_x + 10, win.y + win.h - 40, 90, 30};
    fill(g, my_confirm ? Color{0, 200, 0} : Color{100, 100, 100}, conclude);
    text(g, "hud", my_confirm ? "AGUARDANDO" : "CONCLUIR", conclude.x + 5, conclude.y + 8, WHITE);
    if (!my_confirm && down_on(conclude)) out.action = TradeAction{"CONFIRM", 0};
  }
  return out;
}

// Answers on every call while the button is held over a choice. Limiting that to one answer per
// press is left to run_trade_invitation.
std::optional<std::string> draw_trade_invite_popup(Graphics* g, const WireValue& invitation, std::pair<int, int> mouse,
                                                   bool left_down, int w) {
  const Rect box{(w - 300) / 2, 100, 300, 120};
  fill(g, UI_THEME.bg, box);
  outline(g, UI_THEME.border, box, 2);
  centred(g, "hud", "REQ. NEGOCIAÇÃO", box, box.y + 15, UI_THEME.title_text);
  centred(g, "std", get_str(invitation, "inviter_name") + " quer trocar.", box, box.y + 45, UI_THEME.label_text);
  std::optional<std::string> out;
  const std::tuple<Rect, const char*, Color, const char*> buttons[] = {
      {Rect{box.x + 40, box.y + 80, 80, 30}, "Aceitar", Color{100, 255, 100}, "YES"},
      {Rect{box.x + 180, box.y + 80, 80, 30}, "Recusar", Color{255, 100, 100}, "NO"}};
  for (const auto& [r, label, colour, answer] : buttons) {
    const bool hovered = contains(r, mouse);
    fill(g, hovered ? UI_THEME.btn_hover : UI_THEME.btn_bg, r);
    outline(g, UI_THEME.btn_border, r);
    text(g, "std", label, r.x + 15, r.y + 8, colour);
    if (left_down && hovered) out = answer;
  }
  return out;
}

void draw_trade_input_popup(Graphics& g, const std::string& typed, double now, int w, int h) {
  const Rect box{(w - 300) / 2, (h - 100) / 2, 300, 100};
  fill(&g, UI_THEME.bg, box);
  outline(&g, UI_THEME.border, box, 2);
  text(&g, "hud", "Nome para negociar:", box.x + 20, box.y + 15, UI_THEME.label_text);
  const Rect field{box.x + 20, box.y + 45, 260, 30};
  fill(&g, UI_THEME.slot_bg, field);
  outline(&g, UI_THEME.border, field);
  text(&g, "std", typed, field.x + 5, field.y + 8, WHITE);
  // The caret blinks once a second, visible in the second half: shown at 12.7, hidden at 12.3.
  if (now - std::floor(now) > 0.5) {
    const int x = field.x + 5 + text_width(&g, "std", typed);
    fill(&g, WHITE, Rect{x, field.y + 5, 2, field.h - 10});
  }
  const std::string hint = "[Enter] Enviar | [Esc] Cancelar";
  centred(&g, "std", hint, box, box.y + box.h - 20, Color{150, 150, 150});
}

// The event itself is the press, so left_down is passed as true instead of being read from the
// interface state. A press that hits no control returns false and stays available to the caller.
bool trade_window_press(UiContext& ctx, const InputEvent& press) {
  if (press.type != InputEvent::MOUSE_DOWN || press.button != SDL_BUTTON_LEFT) return false;
  const WireValue& trade = ctx.state["trade_data"];
  auto r = draw_trade_window(nullptr, trade, {}, ctx.ui.mouse_pos, true, shift_held(press), ctx.w, ctx.h);
  if (!r.action) return false;
  const TradeAction& a = *r.action;
  if (a.kind == "REMOVE_ITEM") {
    const WireValue& items = trade["my_items"];
    // The sign is tested first because a negative value cast to size_t would become a huge index.
    if (a.value < 0 || static_cast<std::size_t>(a.value) >= items.size()) return false;
    const WireValue& offered = items.as_list()[static_cast<std::size_t>(a.value)];
    const std::int64_t qty = get_int(offered, "quantity", 1);
    // A stack opens the popup with the command name and its limit, and nothing is sent from here
    // yet. A single item, or one without a quantity, goes at once as [index, 1].
    if (qty > 1)
      open_quantity_popup(ctx.ui, "TRADE_REMOVE_ITEM", a.value, qty, WireValue(), ctx.ui.mouse_pos, offered);
    else
      ctx.send_cmd(pair_cmd("TRADE_REMOVE_ITEM", WireValue::list({WireValue(a.value), WireValue(1)})));
  } else if (a.kind == "SET_GOLD") {
    ctx.send_cmd(pair_cmd("TRADE_SET_GOLD", WireValue(a.value)));
  } else if (a.kind == "TOGGLE_LOCK") {
    ctx.send_cmd(pair_cmd("TRADE_TOGGLE_LOCK", WireValue()));
  } else if (a.kind == "CONFIRM") {
    ctx.send_cmd(pair_cmd("TRADE_CONFIRM", WireValue()));
  }
  return true;
}

bool trade_offer_press(UiContext& ctx) {
  ClientUi& ui = ctx.ui;
  const WireValue* trade = ctx.state.find("trade_data");
  if (!trade || trade->is_nil() || !ctx.me || !ui.just_clicked || !ui.show_inv) return false;
  auto idx = inventory_index_at(ctx.rects.inv, ui.inv_scroll, ui.mouse_pos);
  const WireValue& inv = (*ctx.me)["inventory"];
  // A scrolled slot can point past the end: slot 7 scrolled by two rows is index 17, which a
  // 12-item inventory does not have.
  if (!idx || *idx < 0 || static_cast<std::size_t>(*idx) >= inv.size()) return false;
  const WireValue& item = inv.as_list()[static_cast<std::size_t>(*idx)];
  if (!item.is_map()) return false;
  // The click is consumed only once an item is found, so a press on an empty slot is left for
  // other handlers.
  ui.just_clicked = false;
  const std::int64_t qty = get_int(item, "quantity", 1);
  if (qty > 1)
    open_quantity_popup(ui, "TRADE_ADD_ITEM", *idx, qty, WireValue(), ui.mouse_pos, item);
  else
    ctx.send_cmd(pair_cmd("TRADE_ADD_ITEM", WireValue::list({WireValue(*idx), WireValue(1)})));
  return true;
}

void run_trade_window(WindowPassContext& ctx) {
  const WireValue* trade = ctx.state.find("trade_data");
  if (!trade || trade->is_nil()) return;
  ctx.ui.show_inv = true;  // the inventory stays open for the whole trade
  auto r = draw_trade_window(&ctx.g, *trade, item_icons(ctx.g), ctx.ui.mouse_pos, false, false, ctx.w, ctx.h);
  // The window has to be drawn before this return. A tooltip already chosen by an earlier window
  // is kept, and only the hover text here is skipped.
  if (ctx.tooltip) return;
  for (const TradeHoverSlot& s : r.hovers) {
    if (!contains(s.rect, ctx.ui.mouse_pos)) continue;
    TooltipLines lines = _get_item_tooltip_text(s.item);
    if (s.owner == "other") lines.push_back("(Oferta do Outro)");
    ctx.tooltip = std::move(lines);
    return;
  }
}

void run_trade_invitation(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  const WireValue& invitation = ctx.state["trade_invite"];
  // The popup has already tested its buttons, so the guard below gets a one-pixel rectangle at the
  // mouse. Its own position test then passes, leaving just the clock and the press serial to
  // decide.
  auto answer = draw_trade_invite_popup(&ctx.g, invitation, ui.mouse_pos, ui.mouse_left_down, ctx.w);
  // Once per press and at most once a second: a held button never answers a newer invitation unseen.
  if (!answer || !held_guard_once(ui, "trade.invite", Rect{ui.mouse_pos.first, ui.mouse_pos.second, 1, 1}, ctx.now, 1.0,
                                  ui.last_click_time))
    return;
  // Both answers travel under this one command name; a refusal is TRADE_ACCEPT with "NO".
  ctx.send(pair_cmd("TRADE_ACCEPT", WireValue(*answer)));
}

void run_trade_name_input(WindowPassContext& ctx) { draw_trade_input_popup(ctx.g, ctx.ui.trade_input_text, ctx.now, ctx.w, ctx.h); }

}  // namespace tharvik
