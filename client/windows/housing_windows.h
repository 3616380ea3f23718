// Housing: the properties window and the house offer.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "client/windows/ui_context.h"

namespace tharvik {

// Number of the player's properties (the wheel's scroll cap).
std::size_t property_count(const UiContext& ctx);

// ---- house offer (a HouseOffer record)
struct HouseOfferRects {
  Rect box;
  std::optional<Rect> rent, buy;  // only for a price above 0
  Rect close;
};
HouseOfferRects house_offer_rects(const WireValue& offer, int w, int h);
// "RENT", "BUY", "CLOSE" or absent while the left button is down over a control.
std::optional<std::string> draw_house_offer_popup(Graphics& g, const WireValue& offer, std::pair<int, int> mouse,
                                                  bool left_down, int w, int h);
// The pass's work on the offer held now; `offer` becomes nil when it is answered or closed.
void house_offer_step(WindowPassContext& ctx, WireValue& offer);

// ---- properties window (a list of PropertyEntry records)
struct PropertyRow {
  Rect rect;
  std::string name, place, kind, price, due;
  Color kind_color, due_color;
};
struct PropertiesLayout {
  Rect box, close, list;
  std::vector<PropertyRow> rows;  // only rows touching the list area
  std::optional<Rect> track, thumb;
};
// `now`: seconds since the epoch, for the due dates.
PropertiesLayout properties_layout(const WireValue& houses, int scroll, int w, int h, std::time_t now);
std::optional<std::string> draw_properties_window(Graphics& g, const WireValue& houses, std::pair<int, int> mouse,
                                                  bool left_down, int scroll, int w, int h, std::time_t now);
void properties_step(WindowPassContext& ctx, const WireValue& houses);

// Render loop pass: properties (row 34, held), house offer (row 37, held, guard 0.5 s from
// the offer's appearance; a transaction acts once per press).
void run_properties_window(WindowPassContext& ctx);
void run_house_offer(WindowPassContext& ctx);

}  // namespace tharvik
