// Trade: the trade window, the trade invitation and the trade name input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/presentation/keyboard_input.h"
#include "client/presentation/sprites.h"
#include "client/windows/ui_context.h"

namespace tharvik {

struct TradeAction {
  std::string kind;         // "REMOVE_ITEM", "SET_GOLD", "TOGGLE_LOCK", "CONFIRM"
  std::int64_t value = 0;   // the offer index (REMOVE_ITEM) or the new gold amount (SET_GOLD)
  friend bool operator==(const TradeAction&, const TradeAction&) = default;
};
struct TradeHoverSlot {
  Rect rect;
  WireValue item;
  std::string owner;  // "other" or "me"
};
struct TradeWindowResult {
  std::optional<TradeAction> action;
  std::vector<TradeHoverSlot> hovers;
};

Rect trade_window_rect(int w, int h);

// The trade window (500 x 400) from the snapshot's `trade_data`. `g` may be null: the window
// is then only hit-tested. The controls react to the left button being down (`left_down`);
// `shift` makes the gold step 100 instead of 10.
TradeWindowResult draw_trade_window(Graphics* g, const WireValue& trade, const ImageGetter& icons,
                                    std::pair<int, int> mouse, bool left_down, bool shift, int w, int h);
// The invitation popup: "YES" or "NO" while the left button is down over a button.
std::optional<std::string> draw_trade_invite_popup(Graphics* g, const WireValue& invitation, std::pair<int, int> mouse,
                                                   bool left_down, int w);
void draw_trade_input_popup(Graphics& g, const std::string& text, double now, int w, int h);

// Dispatcher, while the snapshot has `trade_data`: hit-tests the trade window with this press
// and carries out its action. True when it reported one (the press stops there).
bool trade_window_press(UiContext& ctx, const InputEvent& press);
// Dispatcher, inside the shown inventory while a trade runs: a fresh left press on a carried
// item offers it (a stack asks how many). True when it did.
bool trade_offer_press(UiContext& ctx);

// World pass slot (row 10): draws the window; a press on an own offered stack above 1 opens
// the quantity popup ("TRADE_REMOVE_ITEM"); hover gives the tooltip (with "(Oferta do Outro)").
void run_trade_window(WindowPassContext& ctx);
// Render loop pass: trade invitation (row 29, held, guard 1.0 s), name input (row 32).
void run_trade_invitation(WindowPassContext& ctx);
void run_trade_name_input(WindowPassContext& ctx);

}  // namespace tharvik
