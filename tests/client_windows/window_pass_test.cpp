// The world pass's tooltip choice (outfit, trade, inventory, bag content, spell) and the render
// loop pass's pending click.
#include <gtest/gtest.h>

#include "../client_presentation/test_support.h"
#include "client/presentation/window_pass.h"
#include "client/windows/quantity_popup.h"
#include "client/windows/ui_context.h"
#include "client/windows/window_slots.h"
#include "protocol/records.h"

namespace tharvik::test {
namespace {

using Lines = std::vector<std::string>;
using Pass = GraphicsTest;

// Lambdas take the place of the real windows and each writes its own line, so the text that
// reaches the tooltip slot tells which source won. One context serves every pass, so the
// expectations also need each pass to forget the tooltip and the inventory hover left by the one
// before.
TEST_F(Pass, TooltipPrecedenceAndTheBagContent) {
  load();
  ClientUi ui;
  WindowRects rects;
  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WireValue me = WireValue::map({{"username", "Ana"}});
  WireValue state = WireValue::map();
  WindowPassContext ctx{*g_, ui, rects, me, state, 800, 600, 10.0, buttons, tooltip, nullptr};
  // Only the second entry has a quantity, and the mouse is 10 pixels inside the second square, so
  // "Flecha (9)" also shows that the right entry was picked.
  WireValue bag = WireValue::map({{"capacity", 4},
                                  {"contents", WireValue::list({WireValue::map({{"name", "Anel"}, {"weight", 0.25}}),
                                                                WireValue::map({{"name", "Flecha"}, {"quantity", 9}})})}});
  WindowPassInput in;
  in.open_bag = &bag;
  ui.show_inv = true;
  // The bag panel sits at (460 - 220, 100); its second square at (240 + 15 + 45, 140).
  ui.mouse_pos = {310, 150};

  struct Case {
    const char* name;
    bool outfit, inventory, spell;
    Lines shown;
  } cases[] = {
      {"the bag content under the mouse", false, false, false, {"Flecha (9)", "(Na Bag)"}},
      {"the inventory's own lines first", false, true, true, {"inventario"}},
      {"the outfit's over everything", true, true, true, {"roupa"}},
      {"the bag content before the spell", false, false, true, {"Flecha (9)", "(Na Bag)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared anew for each case, so the assertion below also proves that the tooltip slot ran in
    // this pass.
    std::optional<TooltipLines> drawn;
    WindowSlots slots;
    // The inventory reports through its own field, not the shared tooltip; the pass itself has to
    // rank that field above the bag content.
    slots.inventory = [&](WindowPassContext& x) {
      if (c.inventory) x.inventory_hover = Lines{"inventario"};
    };
    ui.show_outfit = c.outfit;
    // It overwrites whatever is there, and show_outfit alone decides whether it runs.
    slots.outfit = [&](WindowPassContext& x) { x.tooltip = Lines{"roupa"}; };
    ui.show_spells = c.spell;
    // It writes only when nothing is chosen yet, so the bag content wins in the last case only if
    // the pass has settled it before this slot runs.
    slots.spellbook = [&](WindowPassContext& x) {
      if (!x.tooltip) x.tooltip = Lines{"magia"};
    };
    slots.tooltip = [&](WindowPassContext& x) { drawn = x.tooltip; };
    draw_window_pass(ctx, slots, in);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(*drawn, c.shown);
  }
  // Off the squares, no bag line; the spellbook's then shows.
  ui.mouse_pos = {5, 5};
  // No inventory slot is set here, and show_spells is still true from the last case.
  std::optional<TooltipLines> drawn;
  WindowSlots slots;
  ui.show_outfit = false;
  slots.spellbook = [&](WindowPassContext& x) {
    if (!x.tooltip) x.tooltip = Lines{"magia"};
  };
  slots.tooltip = [&](WindowPassContext& x) { drawn = x.tooltip; };
  draw_window_pass(ctx, slots, in);
  EXPECT_EQ(drawn, (Lines{"magia"}));
}

// A click that outlived the pass would still be pending in the next frame.
TEST_F(Pass, RenderLoopPassClearsThePendingClick) {
  load();
  ClientUi ui;
  WindowRects rects;
  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WireValue me = WireValue::map({{"username", "Ana"}});
  WireValue state = WireValue::map();
  WindowPassContext ctx{*g_, ui, rects, me, state, 800, 600, 10.0, buttons, tooltip, nullptr};
  ui.ui_click_event = std::pair{10, 10};
  run_render_loop_pass(ctx, default_window_slots());
  EXPECT_FALSE(ui.ui_click_event);
}

// A press that started a loot drag never reached the dispatcher: the popup's own row applies it.
TEST_F(Pass, QuantityPopupRowTakesAPressTheDispatcherNeverSaw) {
  load();
  ClientUi ui;
  WindowRects rects;
  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WireValue me = WireValue::map({{"username", "Ana"}, {"inventory", WireValue::list()}});
  WireValue state = WireValue::map();
  std::vector<WireValue> sent;
  WindowPassContext ctx{*g_, ui, rects, me, state, 800, 600, 10.0, buttons, tooltip,
                        [&](WireValue v) { sent.push_back(std::move(v)); }};
  open_quantity_popup(ui, "DROP_ITEM", 3, 6, WireValue(), {100, 100});
  // The button's place comes from the layout function, so the press stays on it if the popup's
  // measures change.
  const QuantityPopupRects r = quantity_popup_rects({100, 100}, 800, 600);
  ui.mouse_pos = {r.one.x + 5, r.one.y + 5};
  run_render_loop_pass(ctx, default_window_slots());
  EXPECT_TRUE(sent.empty());  // no press this frame: drawn only
  ASSERT_TRUE(ui.quantity_popup);
  // The same position with a press now sends one command: 3 from the request, 1 from the button.
  // The popup closes and the flag is used up, so the same press cannot be applied twice.
  ui.just_clicked = true;
  run_render_loop_pass(ctx, default_window_slots());
  EXPECT_EQ(sent, (std::vector<WireValue>{pair_cmd("DROP_ITEM", WireValue::list({3, 1}))}));
  EXPECT_FALSE(ui.quantity_popup);
  EXPECT_FALSE(ui.just_clicked);
}

}  // namespace
}  // namespace tharvik::test
