// Merchants, the sell popup and the blacksmith.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "client/presentation/sprites.h"
#include "client/windows/ui_context.h"
#include "world/merchant_config.h"

namespace tharvik {

using PriceMap = std::map<std::string, std::int64_t>;

// Dispatcher: a left press on a merchant within reach opens its window of this type
// ("potions", "cristals", "spells", "general", "armor", "weapons", "premium", "floors",
// "decorations") and resets its quantities.
void open_merchant_window(UiContext& ctx, const std::string& merchant_type);
// Dispatcher: a right press on an inventory item while the merchant window is shown.
void open_sell_popup(UiContext& ctx, int inventory_index);
// Products of the open merchant (the wheel's scroll cap).
std::size_t merchant_product_count(const UiContext& ctx);

// A product's unit price: the price map's entry for its shown name, else its fallback price.
std::int64_t product_unit_price(const merchant_config::MerchantProduct& product, const PriceMap& prices);
// What a merchant pays for one unit of an item (half its gold price, less for wear).
std::int64_t unit_sell_value(const PriceMap& gold_prices, const WireValue& item);

struct MerchantAction {
  std::string kind;  // "CLOSE", "INC", "DEC", "BUY"
  std::string id;    // the product id (INC, DEC, BUY)
  std::int64_t quantity = 0;  // BUY
  friend bool operator==(const MerchantAction&, const MerchantAction&) = default;
};

// The merchant window (420 x 400, centred). `g` may be null: the window is then only
// hit-tested. `click` is the frame's fresh left press.
std::optional<MerchantAction> draw_merchant_window(Graphics* g, const WireValue& player, const ImageGetter& icons,
                                                   std::pair<int, int> mouse,
                                                   const std::map<std::string, std::int64_t>& quantities,
                                                   const PriceMap& prices, int scroll, const std::string& merchant_type,
                                                   bool click, int w, int h);

// The sell popup (300 x 220, centred): "CONFIRM" or "CANCEL" while the left button is down
// over its button.
std::optional<std::string> draw_sell_popup(Graphics* g, const WireValue& item, const ImageGetter& icons,
                                           std::pair<int, int> mouse, bool left_down, int w, int h,
                                           std::int64_t sell_value);

// The blacksmith window (400 x 300, centred): "CLOSE" (-1) or the inventory index of the
// damaged item whose affordable "Reparar" button is held.
inline constexpr int BLACKSMITH_CLOSE = -1;
std::optional<int> draw_blacksmith_window(Graphics* g, const WireValue& player, const ImageGetter& icons,
                                          std::pair<int, int> mouse, bool left_down, int w, int h);

// Render loop pass: blacksmith (row 19, held), merchant (row 20, press), sell popup (row 38,
// held). A sale or repair acts once per press: `held_once`.
void run_blacksmith_window(WindowPassContext& ctx);
void run_merchant_window(WindowPassContext& ctx);
void run_sell_popup(WindowPassContext& ctx);

}  // namespace tharvik
