// Merchants, the sell popup and the blacksmith.
#pragma once

#include <cstddef>
#include <string>

#include "client/windows/ui_context.h"

namespace tharvik {

// Dispatcher: a left press on a merchant within reach opens its window of this type
// ("potions", "cristals", "spells", "general", "armor", "weapons", "premium", "floors",
// "decorations") and resets its quantities.
void open_merchant_window(UiContext& ctx, const std::string& merchant_type);
// Dispatcher: a right press on an inventory item while the merchant window is shown.
void open_sell_popup(UiContext& ctx, int inventory_index);
// Products of the open merchant (the wheel's scroll cap).
std::size_t merchant_product_count(const UiContext& ctx);

// Render loop pass: blacksmith (row 19, held), merchant (row 20, press), sell popup (row 38,
// held). A sale or repair acts once per press: use `held_once`.
void run_blacksmith_window(WindowPassContext& ctx);
void run_merchant_window(WindowPassContext& ctx);
void run_sell_popup(WindowPassContext& ctx);

}  // namespace tharvik
