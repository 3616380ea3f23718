// Inventory, outfit, open bag and corpse loot windows.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/windows/ui_context.h"

namespace tharvik {

// Hover lines of an equipped item, a carried item, and a corpse's item (all begin with the
// same header: the name, its durability and the broken mark).
std::string item_hover_header(const WireValue& item);
std::vector<std::string> gear_hover_lines(const WireValue& item);
std::vector<std::string> carried_hover_lines(const WireValue& item);
std::vector<std::string> loot_hover_lines(const WireValue& item);

struct InventoryResult {
  std::optional<std::string> action;  // "TOGGLE_OUTFIT"
  std::optional<std::vector<std::string>> hover;
  std::optional<std::string> hovered_item;
};
InventoryResult draw_inventory_window(Graphics& g, const WireValue& player, Rect rect, std::pair<int, int> mouse,
                                      int inv_scroll, bool outfit_shown, bool click);

struct OutfitResult {
  WireValue action;  // nil, {cmd "UNEQUIP_OUTFIT", slot} or {cmd "EQUIP_OUTFIT", item_idx}
  std::optional<std::vector<std::string>> hover;
};
OutfitResult draw_outfit_window(Graphics& g, const WireValue& player, Rect rect, std::pair<int, int> mouse,
                                int outfit_scroll, bool click);

// The corpse window: (index of the corpse in the loot list, index inside it) when a slot is
// pressed. `corpse_index` is the corpse to draw.
Rect loot_window_rect(int w, int h);
std::optional<std::pair<int, int>> draw_loot_window(Graphics& g, const WireValue& loot, int corpse_index,
                                                    std::pair<int, int> mouse, bool click, int w, int h);
// The first corpse on the player's tile and floor in the loot list, if any.
std::optional<int> find_corpse_at_feet(const WireValue& loot, const WireValue& player);

// Dispatcher: a left press inside the shown inventory (`INV_RECT`): equipment and item slots,
// trade offers, training wand, class rune, bags, moves into the open bag, use. Acts only while
// `just_clicked` is set and clears it.
void inventory_left_press(UiContext& ctx);
// The late handling: the same rules for a press still unclaimed while the button is down
// (every left press while the world map is shown, which the dispatcher then ignores).
void inventory_late_press(UiContext& ctx);

// World pass slots (rows 5 and 6): draw and apply the result. The inventory leaves its hover
// lines in `ctx.inventory_hover` and its hovered item in `ctx.ui.hovered_inv_item`.
void run_inventory_window(WindowPassContext& ctx);
void run_outfit_window(WindowPassContext& ctx);
// Render loop pass: the inventory's late handling (row 16) and the corpse loot window (row 17).
void run_inventory_late(WindowPassContext& ctx);
void run_loot_window(WindowPassContext& ctx);

}  // namespace tharvik
