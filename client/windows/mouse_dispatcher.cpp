/*
 * Routes each mouse event to the one place that should handle it, by a fixed priority.
 * `handle_mouse_event` marks a fresh left press and may start dragging loot; otherwise
 * `handle_mouse_click` tries chat, the quantity popup, the trade window and the map before the
 * left, right or wheel handler. `just_clicked` is the shared claim on a press: handlers that use
 * it up clear it, so later ones leave it alone. A loot drag lives in `dragged_loot` from press to
 * release, and meanwhile other presses and wheel steps are held back. Single items lead to a
 * command at once, stacks to the quantity popup first.
 */
#include "client/windows/mouse_dispatcher.h"

#include <algorithm>
#include <cmath>

#include "client/panels/chat_window.h"
#include "client/panels/gm_panel.h"
#include "client/windows/inventory_window.h"
#include "client/windows/housing_windows.h"
#include "client/windows/merchant_window.h"
#include "client/windows/quantity_popup.h"
#include "client/windows/shadow_windows.h"
#include "client/windows/trade_window.h"
#include "protocol/records.h"

namespace tharvik {

namespace {

// Matches "dummy" anywhere in the type, ignoring case. The left press looks only for these mobs
// and the right press skips them.
bool is_dummy(const WireValue& mob) { return lower_case(get_str(mob, "type")).find("dummy") != std::string::npos; }

// Straight-line distance in tiles: 2 across and 2 down is about 2.83, inside the reach of 3 used
// for NPCs, while 3 across and 1 down is about 3.16, outside it.
double distance(const WireValue& me, int x, int y) {
  const double dx = static_cast<double>(get_int(me, "x")) - x, dy = static_cast<double>(get_int(me, "y")) - y;
  return std::sqrt(dx * dx + dy * dy);
}

// Scroll rows: up never below 0, down never above its cap.
void scroll_up(int& v) { v = std::max(0, v - 1); }
// A negative cap, from a list shorter than its window, counts as 0. A row already past the cap is
// pulled back: 7 with a cap of 3 becomes 3.
void scroll_down(int& v, std::int64_t cap) { v = static_cast<int>(std::clamp<std::int64_t>(v + 1, 0, std::max<std::int64_t>(0, cap))); }
// Rounds up to full rows of five, less three: 16 items make four rows and a cap of 1, 15 make
// three and a cap of 0.
std::int64_t rows_cap(std::size_t n) { return std::max<std::int64_t>(0, static_cast<std::int64_t>((n + 4) / 5) - 3); }

// The panel's place depends on the inventory rectangle, so drawing and hit-testing must use the
// same one.
Rect open_bag_rect(const UiContext& ctx) { return bag_panel_rect(ctx.ui.open_bag_container, ctx.rects.inv); }
bool bag_open(const UiContext& ctx) { return ctx.ui.open_bag_container.is_map(); }

// Tells whether the pointer is over something that must keep the press from the world. The
// blacksmith is not tested here, because `left_press` blocks world presses wherever the pointer is
// while that window is shown.
bool on_interface(const UiContext& ctx) {
  const ClientUi& ui = ctx.ui;
  const auto m = ui.mouse_pos;
  return (ui.show_merchant && contains(merchant_rect(ctx.w, ctx.h), m)) || (ui.show_group && contains(group_rect(), m)) ||
         (ui.show_ankil && contains(ankil_dialog_rect(ctx.w, ctx.h), m)) ||
         (ui.show_training && contains(training_rect(ctx.rects.inv), m)) || (bag_open(ctx) && contains(open_bag_rect(ctx), m)) ||
         (ui.show_inv && contains(ctx.rects.inv, m)) || hotbar_slot_at(m, ctx.w, ctx.h).has_value();
}

void open_bag_press(UiContext& ctx) {
  ClientUi& ui = ctx.ui;
  if (!bag_open(ctx) || !ui.just_clicked) return;
  const WireValue bag = ui.open_bag_container;
  const Rect panel = open_bag_rect(ctx);
  // The capacity comes from the record, so it is bounded before it drives the loop.
  const int capacity = static_cast<int>(std::clamp<std::int64_t>(get_int(bag, "capacity", 10), 0, 1000));
  for (int i = 0; i < capacity; ++i) {
    if (!contains(bag_slot_rect(panel, i), ui.mouse_pos)) continue;
    // Hitting a slot claims the press even if the slot is empty or the move is refused below,
    // which stops the same press from also acting on the inventory.
    ui.just_clicked = false;
    const WireList& contents = bag["contents"].as_list();
    if (static_cast<std::size_t>(i) >= contents.size() || !contents[i].is_map()) return;
    // A full inventory is reported right here and no command is sent.
    if (ctx.me && (*ctx.me)["inventory"].size() >= MAX_INVENTORY_SLOTS) {
      ctx.notice("Inventário Cheio!");
      return;
    }
    const WireValue* id = bag.find("unique_id");
    // The command names the bag by this id, so without one nothing can be moved.
    if (!id || id->is_nil()) return;
    const std::int64_t qty = get_int(contents[i], "quantity", 1);
    if (qty > 1)
      open_quantity_popup(ui, "MOVE_FROM_BAG", i, qty, *id, ui.mouse_pos, contents[i]);
    else
      ctx.send_cmd(pair_cmd("MOVE_FROM_BAG", WireValue::list({WireValue(i), *id, WireValue(1)})));
    return;
  }
}

// Locations of one kind on the pressed tile and floor.
template <typename F>
bool each_place_on(const UiContext& ctx, MerchantKind kind, std::pair<int, int> tile, int z, F&& f) {
  // The result says whether a place was found on the tile, not whether `f` accepted it; `f`
  // returning true only ends the search. Callers that care about acceptance must record it
  // themselves.
  if (!ctx.services.places) return false;
  bool any = false;
  for (const Place& p : (*ctx.services.places)[kind])
    if (p.x == tile.first && p.y == tile.second && p.z == z) {
      any = true;
      if (f(p)) break;
    }
  return any;
}

// Needs a player; `left_press` checks that. NPCs are tried before training dummies, and the tile
// comes from the frame as drawn, while the right press works with the logical frame.
void world_left_press(UiContext& ctx) {
  ClientUi& ui = ctx.ui;
  const WireValue& me = *ctx.me;
  const TileFrame frame = drawn_frame(me, ui.cam_zoom, ctx.w, ctx.h);
  const auto tile = frame.tile_under(ui.mouse_pos);
  // A record without a floor counts as 7, for the player and the mobs alike, so the comparison
  // still works when both lack it.
  const int z = static_cast<int>(get_int(me, "z", 7));
  auto near = [&](const Place& p) { return distance(me, p.x, p.y) <= 3.0; };

  // A blacksmith on the tile ends the press even when out of reach; the window just does not open.
  if (each_place_on(ctx, NPC_BLACKSMITH, tile, z, [&](const Place& p) {
        if (near(p)) ui.show_blacksmith = true;
        return near(p);
      }))
    return;
  // The strings are the shop types `open_merchant_window` expects. If two kinds share a tile, the
  // earlier entry within reach wins.
  static const std::pair<MerchantKind, const char*> MERCHANTS[] = {
      {NPC_POTION, "potions"}, {NPC_CRYSTAL, "cristals"}, {NPC_SPELL, "spells"},    {NPC_GENERAL, "general"},
      {NPC_ARMOR, "armor"},    {NPC_WEAPON, "weapons"},   {NPC_ORBCOIN, "premium"}, {NPC_FLOOR, "floors"},
      {NPC_DECORATION, "decorations"}};
  for (auto [kind, type] : MERCHANTS) {
    bool opened = false;
    // Acceptance is kept in `opened` rather than read from the return value, so a merchant out of
    // reach lets the press go on to the checks below.
    each_place_on(ctx, kind, tile, z, [&](const Place& p) { return opened = near(p); });
    if (opened) {
      open_merchant_window(ctx, type);
      return;
    }
  }
  for (const auto& npc : {std::pair{NPC_ANKIL, &ClientUi::show_ankil}, std::pair{NPC_MELISSA, &ClientUi::show_melissa}}) {
    auto flag = npc.second;  // a plain copy: clang 14 cannot capture a structured binding
    const bool any = each_place_on(ctx, npc.first, tile, z, [&](const Place& p) {
      if (!near(p)) return false;
      ui.*flag = true;
      ui.acted_on_press["quest.dialogs"] = ui.press_serial;  // the opening press chooses no offer
      ctx.send_cmd(pair_cmd("INTERACT_NPC", WireValue()));
      return true;
    });
    // Unlike with merchants, an NPC of this kind out of reach still uses up the press.
    if (any) return;
  }
  const WireMap& mobs = ctx.state["mobs"].as_map();
  for (std::size_t i = 0; i < mobs.size(); ++i) {
    const auto& e = mobs.entry(i);
    const WireValue& mob = e.value;
    if (!mob.is_map() || !is_dummy(mob) || get_int(mob, "z", 7) != z) continue;
    // The square follows the position the mob is drawn at, not the tile in its record, so the
    // press hits what the player sees.
    const auto [rx, ry] = client::drawn_position_of(ctx.mob_positions, e.key, i, mob);
    // Converting a double outside the range of int is undefined behaviour, so the pixel position
    // is limited to a billion either way first.
    const Rect sq{static_cast<int>(std::clamp(rx * static_cast<double>(frame.ts) + frame.ox, -1e9, 1e9)),
                  static_cast<int>(std::clamp(ry * static_cast<double>(frame.ts) + frame.oy, -1e9, 1e9)),
                  static_cast<int>(frame.ts), static_cast<int>(frame.ts)};
    if (contains(sq, ui.mouse_pos) && ui.just_clicked) {
      training_dummy_press(ctx, std::string(e.key), mob);
      ui.just_clicked = false;
      return;
    }
  }
}

void left_press(UiContext& ctx) {
  ClientUi& ui = ctx.ui;
  // Must be worked out before the handlers run: they may open or close windows, and a press that
  // closed one would then fall through to the world beneath.
  const bool interface = on_interface(ctx);
  open_bag_press(ctx);
  // During a trade a press on a carried item offers it before any other inventory use.
  if (ui.show_inv && contains(ctx.rects.inv, ui.mouse_pos) && !trade_offer_press(ctx)) inventory_left_press(ctx);
  if (auto slot = hotbar_slot_at(ui.mouse_pos, ctx.w, ctx.h))
    ctx.send_cmd(pair_cmd("SET_HOTBAR", WireValue::list({WireValue(HOTBAR_SLOT_IDS[*slot]), WireValue()})));
  if (!interface && !ui.show_blacksmith && ctx.me) world_left_press(ctx);
}

// Selling comes first, then mobs, and each of these ends the press. The remaining steps are
// separate tests on the pointer's position.
void right_press(UiContext& ctx) {
  ClientUi& ui = ctx.ui;
  const auto m = ui.mouse_pos;
  // Without a player this is an empty list, so `item_under` finds nothing; the reference keeps a
  // temporary list alive until the function ends.
  const WireList& inventory = ctx.me ? (*ctx.me)["inventory"].as_list() : WireList{};
  // Gives the index in the whole inventory, with the scroll row taken into account, or nothing for
  // an empty slot.
  auto item_under = [&]() -> std::optional<int> {
    if (!ui.show_inv) return std::nullopt;
    auto idx = inventory_index_at(ctx.rects.inv, ui.inv_scroll, m);
    if (!idx || static_cast<std::size_t>(*idx) >= inventory.size() || !inventory[*idx].is_map()) return std::nullopt;
    return idx;
  };
  // Has to come before the drop below, or a right press meant to sell would drop the item instead.
  if (ui.show_merchant && ui.show_inv)
    if (auto idx = item_under()) {
      open_sell_popup(ctx, *idx);
      return;
    }
  if (!ctx.me) return;
  const TileFrame frame = logical_frame(*ctx.me, ui.cam_zoom, ctx.w, ctx.h);
  // The square's side follows the zoom: 40 pixels at zoom 1, 80 at zoom 2.
  const int side = static_cast<int>(40 * ui.cam_zoom);
  for (const auto& e : ctx.state["mobs"].as_map()) {
    const WireValue& mob = e.value;
    if (!mob.is_map() || is_dummy(mob)) continue;
    Rect sq = frame.tile_square(get_int(mob, "x"), get_int(mob, "y"));
    // Only the corner is taken from the tile square; the size is replaced.
    sq.w = sq.h = side;
    if (contains(sq, m)) {
      ctx.send_cmd(pair_cmd("RECALL_SHADOW", WireValue(e.key)));
      return;
    }
  }
  if (!(ui.show_inv && contains(ctx.rects.inv, m))) {
    const auto [tx, ty] = frame.tile_under(m);
    ctx.send_cmd(pair_cmd("INTERACT_TILE", WireValue::list({WireValue(tx), WireValue(ty)})));
  }
  // A stack asks how many to drop, a single item is dropped directly.
  if (auto idx = item_under()) {
    const std::int64_t qty = get_int(inventory[*idx], "quantity", 1);
    if (qty > 1)
      open_quantity_popup(ui, "DROP_ITEM", *idx, qty, WireValue(), m, inventory[*idx]);
    else
      ctx.send_cmd(pair_cmd("DROP_ITEM", WireValue::list({WireValue(*idx), WireValue(1)})));
  }
  if (auto slot = hotbar_slot_at(m, ctx.w, ctx.h))
    ctx.send_cmd(pair_cmd("SET_HOTBAR", WireValue::list({WireValue(HOTBAR_SLOT_IDS[*slot]), WireValue()})));
}

// Counts matching items only, because the outfit list scrolls over outfits and not over the whole
// inventory.
std::size_t count_type(const WireList& items, std::string_view type) {
  return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [&](const WireValue& it) {
    return it.is_map() && get_str(it, "type") == type;
  }));
}

// The first match takes the step, and the camera zooms only if none does. The shadow and quest
// lists scroll wherever the pointer is while shown; the others need it over their window. Zoom
// moves by 1 and stays between 1 and 3.
void wheel(UiContext& ctx, bool up) {
  ClientUi& ui = ctx.ui;
  const auto m = ui.mouse_pos;
  const WireValue none;
  const WireValue& me = ctx.me ? *ctx.me : none;
  const bool in_inv = ui.show_inv && contains(ctx.rects.inv, m);
  const bool in_outfit = ui.show_inv && ui.show_outfit && contains(ctx.rects.outfit, m);
  const bool in_props = ui.show_properties && contains(properties_rect(ctx.w, ctx.h), m);
  const bool in_spells = ui.show_spells && contains(spellbook_rect(ctx.w, ctx.h), m);
  const bool in_merchant = ui.show_merchant && contains(merchant_rect(ctx.w, ctx.h), m);
  if (up) {
    if (in_inv) scroll_up(ui.inv_scroll);
    else if (in_outfit) scroll_up(ui.outfit_scroll);
    else if (in_props) scroll_up(ui.properties_scroll);
    else if (in_spells) scroll_up(ui.spell_scroll);
    else if (ui.show_shadows) scroll_up(ui.shadow_scroll);
    else if (in_merchant) scroll_up(ui.merchant_scroll);
    else if (ui.show_quests) scroll_up(ui.quest_scroll);
    else ui.cam_zoom = std::min(ui.cam_zoom + 1.0, 3.0);
    return;
  }
  const WireList& inventory = me["inventory"].as_list();
  // These caps are mostly a list's length less a fixed number of rows: 12 learned spells allow row
  // 4 at most, while 6 give -2, which `scroll_down` treats as 0.
  if (in_inv) scroll_down(ui.inv_scroll, rows_cap(inventory.size()));
  else if (in_outfit) scroll_down(ui.outfit_scroll, rows_cap(count_type(inventory, "outfit")));
  else if (in_props) scroll_down(ui.properties_scroll, static_cast<std::int64_t>(property_count(ctx)) - 5);
  else if (in_spells) scroll_down(ui.spell_scroll, static_cast<std::int64_t>(me["learned_spells"].size()) - 8);
  else if (ui.show_shadows) scroll_down(ui.shadow_scroll, static_cast<std::int64_t>(me["shadows"].size()) - 5);
  else if (ui.show_quests) ui.quest_scroll = std::max(0, ui.quest_scroll + 1);
  else if (in_merchant) scroll_down(ui.merchant_scroll, static_cast<std::int64_t>(merchant_product_count(ctx)) - 4);
  else ui.cam_zoom = std::max(ui.cam_zoom - 1.0, 1.0);
}

}  // namespace

void handle_mouse_click(UiContext& ctx, const InputEvent& press) {
  ClientUi& ui = ctx.ui;
  const bool left = press.type == InputEvent::MOUSE_DOWN && press.button == SDL_BUTTON_LEFT;
  const bool right = press.type == InputEvent::MOUSE_DOWN && press.button == SDL_BUTTON_RIGHT;
  const bool wheel_step = press.type == InputEvent::MOUSE_WHEEL && press.y != 0;

  // Chat comes before the line that ends typing, so a press it takes for itself does not switch
  // typing off.
  if (ui.show_chat_window && chat_window_press(ctx, press)) return;
  if (left) ui.is_chat_typing = false;
  // While this popup is open nothing gets past it: right presses and wheel steps are dropped, and
  // a left press counts as used whether or not it hit a button.
  if (ui.quantity_popup) {
    if (left && ui.just_clicked) {
      quantity_popup_press(ctx);
      ui.just_clicked = false;
    }
    return;
  }
  // Presses the trade window does not take go on, which is needed for offering carried items from
  // the inventory in `left_press`.
  if (const WireValue* trade = ctx.state.find("trade_data"); trade && !trade->is_nil())
    if (trade_window_press(ctx, press)) {
      ui.just_clicked = false;
      return;
    }
  // The map takes the wheel, in steps of 0.5 between 1 and 5. Other presses stop here with
  // `just_clicked` still set, so the inventory's late handling can pick them up.
  if (ui.show_map) {
    if (wheel_step) ui.map_zoom = press.y > 0 ? std::min(ui.map_zoom + 0.5, 5.0) : std::max(ui.map_zoom - 0.5, 1.0);
    return;
  }
  if (left) left_press(ctx);
  else if (right) right_press(ctx);
  else if (wheel_step) wheel(ctx, press.y > 0);

  refresh_chat_rects(ctx);
  // A press still unclaimed at this point ends the search input. Left presses on the GM panel
  // itself do not get this far, as `handle_mouse_event` returns first.
  if (ui.show_gm_panel && ui.just_clicked) ui.gm_search_active = false;
}

void release_dragged_loot(UiContext& ctx) {
  ClientUi& ui = ctx.ui;
  if (!ui.dragged_loot) return;
  // The drag is taken out and cleared before any check, so each early return below also ends it.
  const DraggedLoot drag = std::move(*ui.dragged_loot);
  ui.dragged_loot.reset();
  ui.dragging_loot = false;
  if (!ctx.me) return;
  const auto [tx, ty] = logical_frame(*ctx.me, ui.cam_zoom, ctx.w, ctx.h).tile_under(ui.mouse_pos);
  // Releasing on the starting tile moves nothing.
  if (tx == drag.start_x && ty == drag.start_y) return;
  // Measured from the player, not from where the drag began: 3 across and 4 down is 5 and allowed,
  // 5 across and 4 down is about 6.4 and ignored.
  if (distance(*ctx.me, tx, ty) > 6.0) return;
  const WireValue& item = drag.item["item"];
  const std::int64_t qty = item.is_map() ? get_int(item, "quantity", 1) : 1;
  if (qty > 1) {
    // The target and starting tiles travel with the popup, because the pointer will have moved by
    // the time an amount is chosen.
    open_quantity_popup(ui, "DRAG_LOOT_SPLIT", drag.index, qty,
                        WireValue::map({{"tx", tx}, {"ty", ty}, {"orig_x", drag.start_x}, {"orig_y", drag.start_y}}),
                        ui.mouse_pos, item);
    return;
  }
  ctx.send_cmd(WireValue::map({{"cmd", "DRAG_LOOT"},
                               {"idx", drag.index},
                               {"tx", tx},
                               {"ty", ty},
                               {"orig_x", drag.start_x},
                               {"orig_y", drag.start_y},
                               {"qty", 1}}));
}

// Returns true only for a left press on the GM panel or its shown confirmation box; in other cases
// it returns false, even when the event was handled.
bool handle_mouse_event(UiContext& ctx, const InputEvent& ev) {
  ClientUi& ui = ctx.ui;
  if (ev.type == InputEvent::MOUSE_UP) {
    if (ev.button == SDL_BUTTON_LEFT && ui.dragged_loot) release_dragged_loot(ctx);
    return false;
  }
  if (ev.type == InputEvent::MOUSE_DOWN && ev.button == SDL_BUTTON_LEFT) {
    // Set before any handler runs, since they test this flag. The new serial tells this press from
    // the last one, which is how the press that opens a quest dialog is kept from choosing an
    // offer in it.
    ui.just_clicked = true;
    ++ui.press_serial;
    ui.ui_click_event = std::pair{ev.x, ev.y};
    const auto m = ui.mouse_pos;
    if (ui.show_gm_panel && (contains(gm_panel_rect(ctx.w, ctx.h), m) || (ui.show_gm_confirm && contains(gm_confirm_rect(ctx.w, ctx.h), m))))
      return true;
    const bool in_inv = ui.show_inv && contains(ctx.rects.inv, m);
    const bool in_merchant = ui.show_merchant && contains(merchant_rect(ctx.w, ctx.h), m);
    // Loot lying under the inventory or merchant window cannot be grabbed through it.
    if (ctx.me && !in_inv && !in_merchant && !ui.dragged_loot) {
      const TileFrame frame = logical_frame(*ctx.me, ui.cam_zoom, ctx.w, ctx.h);
      const std::int64_t z = get_int(*ctx.me, "z", 7);
      const WireList& loot = ctx.state["loot"].as_list();
      // Runs from the last entry to the first, so the later one wins where squares overlap. The
      // test comes before the decrement, which visits 2, 1, 0 for three entries and stops at once
      // for an empty list without the unsigned index wrapping.
      for (std::size_t i = loot.size(); i-- > 0;) {
        const WireValue& entry = loot[i];
        if (!entry.is_map() || get_int(entry, "z", 7) != z) continue;
        const std::int64_t x = get_int(entry, "x"), y = get_int(entry, "y");
        if (!contains(loot_square(frame, x, y), m)) continue;
        ui.dragged_loot = DraggedLoot{static_cast<std::int64_t>(i), entry, static_cast<int>(x), static_cast<int>(y)};
        ui.dragging_loot = true;
        // The press now belongs to the drag, so it must not also be seen as a click.
        ui.ui_click_event.reset();
        break;
      }
    }
  }
  if (ev.type != InputEvent::MOUSE_DOWN && ev.type != InputEvent::MOUSE_WHEEL) return false;
  // Also holds back the very press that just began a drag.
  if (!ui.dragged_loot) handle_mouse_click(ctx, ev);
  return false;
}

}  // namespace tharvik
