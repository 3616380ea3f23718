/*
 * Connects the window functions to the two passes that run them. default_window_slots hands the
 * world pass its functions, and run_render_loop_pass calls the remaining windows itself, each
 * behind its own condition. Windows share the frame's WindowPassContext, through which one can
 * leave a result, such as a tooltip, for another to draw.
 */
#include "client/windows/window_slots.h"

#include "client/panels/chat_window.h"
#include "client/panels/gm_panel.h"
#include "client/panels/settings_window.h"
#include "client/windows/character_windows.h"
#include "client/windows/group_window.h"
#include "client/windows/housing_windows.h"
#include "client/windows/hud.h"
#include "client/windows/inventory_window.h"
#include "client/windows/merchant_window.h"
#include "client/windows/quantity_popup.h"
#include "client/windows/quest_windows.h"
#include "client/windows/shadow_windows.h"
#include "client/windows/tooltip.h"
#include "client/windows/trade_window.h"
#include "protocol/records.h"

namespace tharvik {

WindowSlots default_window_slots() {
  WindowSlots s;
  s.curved_hud = run_curved_hud;
  s.bottom_ui = run_bottom_ui;
  s.inventory = run_inventory_window;
  s.outfit = run_outfit_window;
  s.stats = run_stats_window;
  s.points = run_points_window;
  s.trade = run_trade_window;
  s.spellbook = run_spellbook_window;
  s.tooltip = run_tooltip;
  s.training = run_training_window;
  return s;
}

// Draws what another window left in ctx.tooltip, as run_trade_window does, so it must run after
// the windows that fill it.
void run_tooltip(WindowPassContext& ctx) {
  if (ctx.tooltip) _draw_tooltip_internal(ctx.g, *ctx.tooltip, ctx.ui.mouse_pos, ctx.w, ctx.h);
}

namespace {

// A missing key and a nil value both count as absent, so a record can be cleared either way.
bool present(const WireValue& rec, std::string_view key) {
  const WireValue* v = rec.find(key);
  return v && !v->is_nil();
}

}  // namespace

// Call order is also paint order: a later window covers an earlier one. Conditions are read one at
// a time, so a flag changed by one window already counts for those after it in the same frame.
void run_render_loop_pass(WindowPassContext& ctx, const WindowSlots& slots) {
  ClientUi& ui = ctx.ui;
  const WireValue& me = ctx.player;
  if (ui.ui_click_event) {  // 15
    run_stat_buttons(ctx);
    // Cleared whether or not a button was hit, so one click is never offered to the stat buttons
    // in two frames.
    ui.ui_click_event.reset();
  }
  if (ui.show_inv) run_inventory_late(ctx);                               // 16
  if (ui.show_loot) run_loot_window(ctx);  // 17: it closes itself when no corpse lies at the feet
  if (ui.show_map && slots.world_map) slots.world_map(ctx);               // 18
  if (ui.show_blacksmith) run_blacksmith_window(ctx);                     // 19
  if (ui.show_merchant) run_merchant_window(ctx);                         // 20
  // Needs both a pending target and the spell's key among the learned spells; the value stored
  // under that key is not looked at.
  if (present(me, "capture_target") && me["learned_spells"].find("Invocacao Das Sombras"))
    run_capture_prompt(ctx);                                              // 21
  if (ui.show_shadows) run_shadows_window(ctx);                           // 22
  if (ui.show_group) run_group_window(ctx);                               // 23
  if (present(ctx.state, "my_invite")) run_group_invitation(ctx);         // 24
  // Runs before the dialogs, whose condition reads the same flags again, so a dialog closed here
  // is not drawn for one more frame.
  if (ui.show_ankil || ui.show_melissa) run_npc_dialog_distance_check(ctx);  // 25
  if (ui.quest_preview_name || ui.show_ankil || ui.show_melissa) run_quest_dialogs(ctx);  // 26
  if (present(me, "pending_title_swap")) run_title_swap(ctx);            // 27
  if (ui.show_quests) run_mission_log(ctx);                               // 28
  if (present(ctx.state, "trade_invite")) run_trade_invitation(ctx);      // 29
  if (ui.show_chat_window) run_chat_window(ctx);                          // 30
  if (ui.show_settings) run_settings_window(ctx);                         // 31
  if (ui.trade_input_active) run_trade_name_input(ctx);                   // 32
  if (ui.quantity_popup) run_quantity_popup(ctx);                         // 33
  if (ui.show_properties) run_properties_window(ctx);                     // 34
  if (ui.show_ping) run_ping_window(ctx);                                 // 35
  if (ui.show_gm_panel) run_gm_panel(ctx);                                // 36
  run_house_offer(ctx);                                                   // 37: it knows its own offer
  // This popup has no separate flag; a nil record means closed.
  if (!ui.sell_popup.is_nil()) run_sell_popup(ctx);                       // 38
  if (ui.show_class_selector) run_class_selector(ctx);                    // 39
}

}  // namespace tharvik
