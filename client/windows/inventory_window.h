// Inventory, outfit, open bag and corpse loot windows.
#pragma once

#include "client/windows/ui_context.h"

namespace tharvik {

// Dispatcher: a left press inside the shown inventory (`INV_RECT`): equipment and item slots,
// trade offers, training wand, class rune, bags, moves into the open bag, use. Acts only while
// `just_clicked` is set and clears it.
void inventory_left_press(UiContext& ctx);

// World pass slots (rows 5 and 6): draw and apply the result. The inventory leaves its hover
// lines in `ctx.inventory_hover` and its hovered item in `ctx.ui.hovered_inv_item`.
void run_inventory_window(WindowPassContext& ctx);
void run_outfit_window(WindowPassContext& ctx);
// Render loop pass: the inventory's late handling (row 16) and the corpse loot window (row 17).
void run_inventory_late(WindowPassContext& ctx);
void run_loot_window(WindowPassContext& ctx);

}  // namespace tharvik
