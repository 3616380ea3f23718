// Merchants, the sell popup, the blacksmith and trade: what a press or a held button does to
// the interface state and which exact command leaves, plus a few drawn pixels.
#include <gtest/gtest.h>

#include "../client_presentation/test_support.h"
#include "client/windows/merchant_window.h"
#include "client/windows/quantity_popup.h"
#include "client/windows/trade_window.h"
#include "desk.h"
#include "protocol/records.h"

namespace tharvik::test {
namespace {

// Checks the commerce windows at three depths. The first tests call the draw functions with a null
// graphics pointer, so what counts is the action returned for a pointer position. The next ones
// send presses through the mouse dispatcher of a Desk, and the last ones run the per-frame passes
// in a real window with a moving clock. Commands are collected in a list and mostly compared
// whole, so a repeated or extra command fails as surely as a missing one. The pixel positions are
// fixed numbers for an 800 x 600 window and must move together with the layout.
std::pair<int, int> centre(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
// A quantity above 1 matters: such a stack opens the quantity popup, while a single item is sent
// at once.
WireValue item(const char* name, int qty = 1) { return WireValue::map({{"name", name}, {"quantity", qty}}); }
// An item counts as damaged when `dur` is below `max`, and `cost` is what the blacksmith compares
// with the player's gold.
WireValue worn(const char* name, int dur, int max, int cost) {
  return WireValue::map({{"name", name}, {"durability", dur}, {"max_durability", max}, {"repair_cost", cost}});
}

// ---- the merchant window, hit-tested (800 x 600: the window at (190, 100)) ----
constexpr int W = 800, H = 600;
// Rows are 60 high at a pitch of 65, so row 1 covers y 245 to 304. `k` counts rows on screen, not
// products: with a scroll, row 0 shows a later product.
Rect row_rect(int k) { return Rect{200, 180 + 65 * k, 390, 60}; }
// For row 0 the button starts at (400, 195), and its centre is (412, 207) because 25 / 2 rounds
// down to 12.
std::pair<int, int> minus_of(int k) { return centre(Rect{row_rect(k).x + 200, row_rect(k).y + 15, 25, 25}); }
std::pair<int, int> plus_of(int k) { return centre(Rect{row_rect(k).x + 260, row_rect(k).y + 15, 25, 25}); }
// Row 0 gives (500 + 42, 190 + 17) = (542, 207); each further row adds 65 to y.
std::pair<int, int> buy_of(int k) { return centre(Rect{row_rect(k).x + 300, row_rect(k).y + 10, 85, 35}); }

// The buy cases turn on quantity times unit price against the right currency: five potions at 25
// make 125, which 120 gold cannot pay, while four make 100 and go through.
TEST(MerchantWindow, PressesOnRowsQuantitiesCloseAndScroll) {
  using Q = std::map<std::string, std::int64_t>;
  using A = std::optional<MerchantAction>;
  struct Case {
    const char* what;
    const char* type;
    WireValue player;
    // Keyed by product id. A product with no entry counts as one, which is why the cases with an
    // empty map expect a BUY of 1.
    Q quantities;
    // Library prices by item name. A missing name leaves the shop's fallback price, so the table
    // costs 500 without an entry and 100 with one.
    PriceMap prices;
    // The first product shown. Scroll 2 puts the third armor product on row 0, but the potions
    // still begin at their first product because the scroll is clamped.
    int scroll;
    std::pair<int, int> at;
    // True for a fresh press. With the pointer on the buy button but no press, no action comes
    // back.
    bool click;
    // Empty means that the press does nothing. DEC, INC and CLOSE carry quantity 0; BUY carries
    // the real amount.
    A action;
  } cases[] = {
      {"125 for 120 gold: grey button", "potions", WireValue::map({{"gold", 120}}), {{"health_potion", 5}}, {}, 0, buy_of(0), true, {}},
      {"100 for 120 gold", "potions", WireValue::map({{"gold", 120}}), {{"health_potion", 4}}, {}, 0, buy_of(0), true,
       MerchantAction{"BUY", "health_potion", 4}},
      {"held, no fresh press: nothing", "potions", WireValue::map({{"gold", 120}}), {}, {}, 0, buy_of(0), false, {}},
      {"minus", "potions", WireValue::map({{"gold", 0}}), {}, {}, 0, minus_of(1), true, MerchantAction{"DEC", "mana_potion", 0}},
      {"plus, even when unaffordable", "potions", WireValue::map({{"gold", 0}}), {}, {}, 0, plus_of(3), true,
       MerchantAction{"INC", "mana_potion_large", 0}},
      {"close", "potions", WireValue::map(), {}, {}, 0, {590, 120}, true, MerchantAction{"CLOSE", "", 0}},
      {"close, just beside the button", "potions", WireValue::map(), {}, {}, 0, {576, 106}, true, MerchantAction{"CLOSE", "", 0}},
      {"armor scrolled by two rows", "armor", WireValue::map({{"gold", 1000}}), {}, {}, 2, buy_of(0), true,
       MerchantAction{"BUY", "iron_legs", 1}},
      {"the scroll is clamped for drawing", "potions", WireValue::map({{"gold", 1000}}), {}, {}, 2, buy_of(0), true,
       MerchantAction{"BUY", "health_potion", 1}},
      {"premium pays in orbcoins", "premium", WireValue::map({{"gold", 0}, {"orbcoins", 1000}}), {}, {}, 16, buy_of(0), true,
       MerchantAction{"BUY", "Training Wand Sword", 1}},
      {"premium ignores gold", "premium", WireValue::map({{"gold", 99999}, {"orbcoins", 999}}), {}, {}, 16, buy_of(0), true, {}},
      {"Mesa de Madeira at its fallback 500", "general", WireValue::map({{"gold", 100}}), {}, {}, 0, buy_of(2), true, {}},
      {"Mesa de Madeira at the library's 100", "general", WireValue::map({{"gold", 100}}), {}, {{"Mesa de Madeira", 100}}, 0,
       buy_of(2), true, MerchantAction{"BUY", "Mesa de Madeira", 1}},
      {"an unknown type shows the potions", "nope", WireValue::map({{"gold", 25}}), {}, {}, 0, buy_of(0), true,
       MerchantAction{"BUY", "health_potion", 1}},
  };
  // Limits on the quantity are not applied here: "minus" returns DEC even with no quantity stored,
  // and the pass that receives the action has to keep it at one or more.
  for (const Case& c : cases)
    EXPECT_EQ(draw_merchant_window(nullptr, c.player, {}, c.at, c.quantities, c.prices, c.scroll, c.type, c.click, W, H),
              c.action)
        << c.what;
}

TEST(MerchantWindow, PricesAndSellValues) {
  const auto& potions = merchant_config::merchant_shop("potions").products;
  const auto& armor = merchant_config::merchant_shop("armor").products;
  // With no library price the product's own 25 is used.
  EXPECT_EQ(product_unit_price(potions[0], {}), 25);
  // The lookup goes by the item's name, not by the product id "health_potion".
  EXPECT_EQ(product_unit_price(potions[0], {{"Potion de Vida", 30}}), 30);
  // "Botas de Ferro (E)" is not an item name: the fallback stays.
  EXPECT_EQ(product_unit_price(armor[3], {{"Botas de Ferro L", 999}}), 200);
  // A sale pays half the price, scaled by remaining durability and rounded down: 200 * 50 / 100 /
  // 2 = 50, and 7 / 2 gives 3. A broken item is worth 0.
  struct Case {
    WireValue item;
    // The value of one unit: the stack of 10 potions gives 25 / 2 = 12, not 120.
    std::int64_t value;
  } cases[] = {
      {WireValue::map({{"name", "Potion de Vida"}, {"quantity", 10}}), 12},
      {WireValue::map({{"name", "Elmo"}, {"price", 200}, {"durability", 50}, {"max_durability", 100}}), 50},
      {WireValue::map({{"name", "Elmo"}, {"price", 200}, {"durability", 0}, {"max_durability", 100}}), 0},
      {WireValue::map({{"name", "Pedra"}, {"price", 7}}), 3},
  };
  // The library holds only the potion here, so the other items are valued by their own "price"
  // field.
  for (const Case& c : cases) EXPECT_EQ(unit_sell_value({{"Potion de Vida", 25}}, c.item), c.value) << c.item.debug_string();
}

TEST(MerchantWindow, OpeningAShopResetsItsQuantitiesAndKeepsTheScrollRow) {
  Desk d;
  d.ui.merchant_scroll = 2;
  // A leftover quantity that must not survive the opening. Every entry is checked to be 1 below,
  // so a 7 kept under any id would fail.
  d.ui.merchant_quantities["espada_de_ferro"] = 7;
  UiContext c = d.ctx();
  open_merchant_window(c, "armor");
  EXPECT_TRUE(d.ui.show_merchant);
  EXPECT_EQ(d.ui.current_merchant_type, "armor");
  EXPECT_EQ(d.ui.merchant_scroll, 2);
  // One entry for each of the seven armor products, with nothing left over from before.
  EXPECT_EQ(d.ui.merchant_quantities.size(), 7u);
  for (const auto& [id, q] : d.ui.merchant_quantities) EXPECT_EQ(q, 1) << id;
  // The product count follows the shop type just set, so it must agree with the number of
  // quantities.
  EXPECT_EQ(merchant_product_count(c), 7u);
}

TEST(BlacksmithWindow, ListsTheFirstFourDamagedItemsAndRepairsAffordableOnes) {
  // The window at (200, 150); row k at y 210 + 50 k, its button at x 500.
  auto button = [](int k) { return std::pair<int, int>{540, 210 + 50 * k + 17}; };
  // 20 gold pays for the repairs at 15 and 5 but not for the one at 30.
  WireValue player = WireValue::map({{"gold", 20}});
  // Whole items and those without durability get no row. The damaged ones sit at inventory indices
  // 1, 3, 4, 5 and 6, so rows 0 to 3 stand for 1, 3, 4 and 5, and index 6 finds no row.
  player["inventory"] = WireValue::list({worn("Espada", 100, 100, 10), worn("Elmo", 10, 100, 15), item("Pedra"),
                                         worn("Bota (QUEBRADO)", 0, 50, 30), worn("Arco", 1, 90, 5), worn("Luva", 2, 9, 5),
                                         worn("Calca", 3, 9, 5)});
  struct Case {
    const char* what;
    std::pair<int, int> at;
    // The held state of the button, not a fresh press; limiting a long hold to one repair is left
    // to the pass.
    bool down;
    // The inventory index to repair, not the row number: the fourth row gives 5. BLACKSMITH_CLOSE
    // shares the same result, and empty means nothing was hit.
    std::optional<int> result;
  } cases[] = {
      {"first damaged row: inventory index 1", button(0), true, 1},
      {"too dear", button(1), true, {}},
      {"fourth row", button(3), true, 5},
      {"a fifth row is not drawn", button(4), true, {}},
      {"not held", button(0), false, {}},
      {"close", {585, 170}, true, BLACKSMITH_CLOSE},
  };
  for (const Case& c : cases) EXPECT_EQ(draw_blacksmith_window(nullptr, player, {}, c.at, c.down, W, H), c.result) << c.what;
}

// ---- the trade window (800 x 600: own panel at (250, 150), gold buttons at y 410) ----
constexpr std::pair<int, int> OWN_SLOT0{290, 210}, GOLD_MINUS{360, 420}, GOLD_PLUS{390, 420}, LOCK{185, 475},
    CONCLUDE{295, 475};

// Own slot 0 holds a stack of 3 and own slot 1 a single item, so the tests can reach both the
// popup and the direct command. The partner offers one stack.
WireValue trade(std::int64_t my_gold, bool my_locked, bool their_locked, bool my_confirm = false) {
  return WireValue::map({{"partner_name", "Bia"},
                         {"my_items", WireValue::list({item("Flecha de Aco", 3), item("Espada")})},
                         {"their_items", WireValue::list({item("Comida", 2)})},
                         {"my_gold", my_gold},
                         {"their_gold", 5},
                         {"my_locked", my_locked},
                         {"their_locked", their_locked},
                         {"my_confirm", my_confirm}});
}

TEST(TradeWindow, GoldStepsLocksAndConclude) {
  using A = std::optional<TradeAction>;
  // The cases cover the order of a trade: gold and items can change only before the own lock,
  // concluding needs both locks, and once the player has confirmed, a further press gives nothing.
  struct Case {
    const char* what;
    WireValue trade;
    std::pair<int, int> at;
    // Shift makes the gold step 100 instead of 10. A step down stops at zero: 5 - 10 gives 0, not
    // -5.
    bool shift;
    // The number depends on the action: the new total for SET_GOLD, the own slot for REMOVE_ITEM,
    // and 0 where it has no use.
    A action;
  } cases[] = {
      {"+ with Shift: 40 -> 140", trade(40, false, false), GOLD_PLUS, true, TradeAction{"SET_GOLD", 140}},
      {"+ : 40 -> 50", trade(40, false, false), GOLD_PLUS, false, TradeAction{"SET_GOLD", 50}},
      {"- : 40 -> 30", trade(40, false, false), GOLD_MINUS, false, TradeAction{"SET_GOLD", 30}},
      {"- : 5 -> 0", trade(5, false, false), GOLD_MINUS, false, TradeAction{"SET_GOLD", 0}},
      {"own item", trade(0, false, false), OWN_SLOT0, false, TradeAction{"REMOVE_ITEM", 0}},
      {"locked: gold ignored", trade(40, true, false), GOLD_PLUS, true, {}},
      {"locked: own items ignored", trade(40, true, false), OWN_SLOT0, false, {}},
      {"locked: the lock button unlocks", trade(40, true, false), LOCK, false, TradeAction{"TOGGLE_LOCK", 0}},
      {"one side locked: no conclude button", trade(40, true, false), CONCLUDE, false, {}},
      {"both locked: conclude", trade(40, true, true), CONCLUDE, false, TradeAction{"CONFIRM", 0}},
      {"concluding: ignored", trade(40, true, true, true), CONCLUDE, false, {}},
      {"the partner's offer is not pressable", trade(40, false, false), {50, 210}, false, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(draw_trade_window(nullptr, c.trade, {}, c.at, true, c.shift, W, H).action, c.action) << c.what;
  // The hover areas come back even with the pointer elsewhere and no button down, because the
  // caller decides which one applies.
  auto hovers = draw_trade_window(nullptr, trade(0, false, false), {}, {0, 0}, false, false, W, H).hovers;
  // One item of the partner and two of the player, with the partner's side listed first.
  ASSERT_EQ(hovers.size(), 3u);
  EXPECT_EQ(hovers[0].owner, "other");
  EXPECT_EQ(hovers[1].owner, "me");
}

// Built by hand because the Desk helpers have no way to pass a keyboard modifier, which the Shift
// case needs.
InputEvent left_press(std::pair<int, int> at, Uint16 mod = 0) {
  InputEvent ev;
  ev.type = InputEvent::MOUSE_DOWN;
  ev.button = SDL_BUTTON_LEFT;
  ev.x = at.first;
  ev.y = at.second;
  ev.mod = mod;
  return ev;
}

TEST(TradeWindow, PressesThroughTheDispatcher) {
  struct Case {
    const char* what;
    std::pair<int, int> at;
    Uint16 mod;
    std::vector<WireValue> sent;
    // The action the popup must be opened with; empty when no popup may appear.
    std::optional<std::string> popup;
  } cases[] = {
      {"a stack of 3 asks how many", OWN_SLOT0, 0, {}, "TRADE_REMOVE_ITEM"},
      {"a single item goes back", {380, 210}, 0, {cmd("TRADE_REMOVE_ITEM", args({1, 1}))}, {}},
      {"+ with Shift", GOLD_PLUS, KMOD_LSHIFT, {cmd("TRADE_SET_GOLD", 140)}, {}},
      {"lock", LOCK, 0, {cmd("TRADE_TOGGLE_LOCK", WireValue())}, {}},
  };
  for (const Case& c : cases) {
    Desk d;
    d.ui.show_chat_window = false;  // at 800 x 600 the chat window lies over the lock button
    d.state["trade_data"] = trade(40, false, false);
    // handle_mouse_click is called directly, so the pointer and the click flag that Desk::event
    // would set must be set here first.
    d.ui.mouse_pos = c.at;
    d.ui.just_clicked = true;
    UiContext ctx = d.ctx();
    handle_mouse_click(ctx, left_press(c.at, c.mod));
    EXPECT_EQ(d.sent, c.sent) << c.what;
    // Comparing the action as an optional checks in one step both that a popup exists and what it
    // will do.
    EXPECT_EQ(d.ui.quantity_popup ? std::optional<std::string>(d.ui.quantity_popup->action) : std::nullopt, c.popup) << c.what;
    // The press is used up, so nothing drawn later in the frame can act on it again.
    EXPECT_FALSE(d.ui.just_clicked) << c.what;
    if (c.popup) {
      // "X" closes it without a command.
      const QuantityPopupRects r = quantity_popup_rects(d.ui.quantity_popup->pos, Desk::W, Desk::H);
      EXPECT_EQ(d.ui.quantity_popup->max_qty, 3);
      d.next_frame();
      // This press goes through the full event handler, where the open popup gets it before the
      // trade window.
      d.left(centre(r.close));
      EXPECT_FALSE(d.ui.quantity_popup);
      EXPECT_TRUE(d.sent.empty());
    }
  }
}

// With a trade open, a left press on an inventory item offers it: a stack asks for the amount
// first, and a single item goes with quantity 1.
TEST(TradeWindow, InventoryPressesOfferItemsOnlyDuringATrade) {
  struct Case {
    const char* what;
    bool trading;
    int slot;
    std::vector<WireValue> sent;
    bool popup;
  } cases[] = {
      {"a stack of 3", true, 0, {}, true},
      {"a single item", true, 1, {cmd("TRADE_ADD_ITEM", args({1, 1}))}, false},
      {"an empty slot", true, 4, {}, false},
  };
  for (const Case& c : cases) {
    Desk d;
    d.ui.show_inv = true;
    d.inventory() = WireList{item("Flecha de Aco", 3), item("Espada")};
    // The presence of "trade_data" in the snapshot is what puts the interface in a trade.
    if (c.trading) d.state["trade_data"] = trade(0, false, false);
    d.left(centre(inventory_slot_rect(d.rects.inv, c.slot)));
    EXPECT_EQ(d.sent, c.sent) << c.what;
    EXPECT_EQ(d.ui.quantity_popup.has_value(), c.popup) << c.what;
    if (c.popup) {
      EXPECT_EQ(d.ui.quantity_popup->action, "TRADE_ADD_ITEM");
      EXPECT_EQ(d.ui.quantity_popup->max_qty, 3);
    }
  }
  // Without a trade nothing is offered.
  Desk d;
  d.ui.show_inv = true;
  d.inventory() = WireList{item("Espada")};
  d.left(centre(inventory_slot_rect(d.rects.inv, 0)));
  // Other commands may still leave on such a press; the test rules out only the offer. The command
  // name is the first element of the pair.
  for (const WireValue& s : d.sent) EXPECT_NE(s.as_list()[0].as_text(), "TRADE_ADD_ITEM");
}

// ---- the passes, in a real window ----
class CommercePass : public GraphicsTest {
 protected:
  ClientUi ui;
  WindowRects rects;
  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WireValue me = WireValue::map({{"username", "Ana"}, {"gold", 500}, {"inventory", WireValue::list()}});
  WireValue state = WireValue::map();
  std::vector<WireValue> sent;
  // Moves on with each frame; tests also set it by hand to place a press at an exact distance from
  // the last one.
  double now = 100.0;

  // Built anew for each frame so that the pass gets the current time. Commands land in `sent` in
  // the order they leave.
  WindowPassContext ctx() {
    return WindowPassContext{*g_, ui, rects, me, state, W, H, now, buttons, tooltip,
                             [this](WireValue v) { sent.push_back(std::move(v)); }};
  }
  // One frame with the left button held at `at`; `fresh` makes it the frame of the press.
  template <class F>
  void frame(F&& run, std::pair<int, int> at, bool fresh) {
    ui.mouse_pos = at;
    // The button is down in every simulated frame, so a new press is told apart by the serial and
    // the click flag, not by a release between them.
    ui.mouse_left_down = true;
    if (fresh) {
      // Checks that act once per press compare this number; without the step a second press would
      // look like the first one still held.
      ++ui.press_serial;
      ui.just_clicked = true;
    }
    WindowPassContext c = ctx();
    run(c);
    // The click flag lives for one frame, as it does in the running client.
    ui.just_clicked = false;
    // Sixty frames make a second, so 150 frames hold the button for 2.5 s.
    now += 1.0 / 60;
  }
};

TEST_F(CommercePass, AceitarHeldSendsAtMostOncePerSecond) {
  state["trade_invite"] = WireValue::map({{"inviter_name", "Bia"}});
  // "Aceitar" at ((800 - 300) / 2 + 40, 180): held 2.5 s, then pressed again at once, then
  // again after a second; "Recusar" at x + 180.
  for (int i = 0; i < 150; ++i) frame(run_trade_invitation, {300, 195}, i == 0);
  // Half a second after the last answer set below: the press is new but comes too early, so it
  // must send nothing.
  now = 100.5;
  ui.last_click_time = 100.0;
  frame(run_trade_invitation, {300, 195}, true);
  // 1.2 s after 100.0. The refused press at 100.5 must not have moved the stored time, or only 0.7
  // s would have passed and this answer would be lost too.
  now = 101.2;
  frame(run_trade_invitation, {470, 195}, true);
  EXPECT_EQ(sent, (std::vector<WireValue>{cmd("TRADE_ACCEPT", "YES"), cmd("TRADE_ACCEPT", "NO")}));
}

TEST_F(CommercePass, OnePurchasePerPressAndQuantitiesNeverBelowOne) {
  ui.show_merchant = true;
  {
    // Opening a shop needs a UiContext, which is made from the pass context. The block ends both
    // before the frames build their own.
    WindowPassContext c = ctx();
    UiContext u = ui_context(c);
    open_merchant_window(u, "potions");
  }
  // Three presses on minus from a quantity of 1 leave it at 1.
  for (int i = 0; i < 3; ++i) frame(run_merchant_window, minus_of(0), true);
  EXPECT_EQ(ui.merchant_quantities["health_potion"], 1);
  // Two presses on plus take it from 1 to 3, one step per press.
  for (int i = 0; i < 2; ++i) frame(run_merchant_window, plus_of(0), true);
  EXPECT_EQ(ui.merchant_quantities["health_potion"], 3);
  for (int i = 0; i < 30; ++i) frame(run_merchant_window, buy_of(0), i == 0);  // held for half a second
  EXPECT_EQ(sent, (std::vector<WireValue>{cmd("BUY_ITEM", args({"health_potion", 3}))}));
  EXPECT_EQ(ui.merchant_quantities["health_potion"], 3);  // kept after a purchase
  frame(run_merchant_window, {590, 120}, true);
  EXPECT_FALSE(ui.show_merchant);
}

TEST_F(CommercePass, TheSellPopupSellsTheWholeStackOnceAndGoesWithTheShop) {
  ui.show_merchant = ui.show_inv = true;
  // The stack stands at index 1, so a command that carried a fixed 0 would show.
  me["inventory"] = WireValue::list({item("Pedra"), WireValue::map({{"name", "Potion de Vida"}, {"quantity", 10}, {"price", 25}})});
  {
    WindowPassContext c = ctx();
    UiContext u = ui_context(c);
    open_sell_popup(u, 1);
  }
  // The price for one unit: 25 / 2 rounded down.
  EXPECT_EQ(get_int(ui.sell_popup, "price"), 12);
  // Confirm at ((800 - 300) / 2 + 30, (600 - 220) / 2 + 170).
  for (int i = 0; i < 5; ++i) frame(run_sell_popup, {300, 375}, i == 0);
  // The inventory index and the whole stack of 10.
  EXPECT_EQ(sent, (std::vector<WireValue>{cmd("SELL_ITEM", args({1, 10}))}));
  EXPECT_TRUE(ui.sell_popup.is_nil());

  WindowPassContext c = ctx();
  UiContext u = ui_context(c);
  open_sell_popup(u, 0);
  // Hiding the inventory alone is enough to drop the popup; the next frame has no fresh press, so
  // no button can be the cause.
  ui.show_inv = false;
  frame(run_sell_popup, {0, 0}, false);
  EXPECT_TRUE(ui.sell_popup.is_nil());
}

TEST_F(CommercePass, ARepairPerPressOfTheHeldButton) {
  ui.show_blacksmith = true;
  me["inventory"] = WireValue::list({worn("Espada", 50, 100, 20)});
  // Twenty held frames give one repair. The item stays damaged in this fixed state, so a missing
  // once-per-press check would send twenty.
  for (int i = 0; i < 20; ++i) frame(run_blacksmith_window, {540, 227}, i == 0);
  frame(run_blacksmith_window, {540, 227}, true);
  EXPECT_EQ(sent, (std::vector<WireValue>(2, cmd("REPAIR_ITEM", 0))));
}

TEST_F(CommercePass, DrawnColoursFollowTheState) {
  // The merchant's buy buttons: green when affordable, grey when not.
  me["gold"] = 30;
  // One health potion at 25 fits into 30 gold; two mana potions do not.
  ui.merchant_quantities = {{"health_potion", 1}, {"mana_potion", 2}};
  ui.current_merchant_type = "potions";
  g_->gpu().set_draw_color({0, 0, 0, 255});
  // Wipes the frame so that the pixels read below come from this pass.
  g_->gpu().clear();
  frame(run_merchant_window, {0, 0}, false);
  Frame shop = capture("merchant");
  // Inside the first row's button, which covers x 500 to 584 and y 190 to 224. The point for the
  // second row lies 65 lower.
  EXPECT_EQ(shop.at(505, 215), (Rgb{0, 150, 0}));
  EXPECT_EQ(shop.at(505, 280), (Rgb{60, 60, 60}));
  // The trade's lock button when locked, and the conclude button once both are.
  state["trade_data"] = trade(40, true, true);
  g_->gpu().clear();
  frame(run_trade_window, {0, 0}, false);
  Frame t = capture("trade");
  // Offsets from the press points reach (143, 462) and (253, 462), near the buttons' upper left
  // corners.
  EXPECT_EQ(t.at(LOCK.first - 42, LOCK.second - 13), (Rgb{150, 100, 0}));
  EXPECT_EQ(t.at(CONCLUDE.first - 42, CONCLUDE.second - 13), (Rgb{100, 100, 100}));
  // Nothing here switches the inventory on, so the trade pass itself must have opened it for the
  // player to offer items.
  EXPECT_TRUE(ui.show_inv);
  // The partner's item gives its tooltip with "(Oferta do Outro)".
  tooltip.reset();
  ui.mouse_pos = {50, 210};
  WindowPassContext c = ctx();
  // Run directly rather than through frame(), since only the hover matters and no press is wanted.
  run_trade_window(c);
  ASSERT_TRUE(tooltip);
  // The owner note is the last tooltip line, after the name with its quantity.
  EXPECT_EQ(tooltip->back(), "(Oferta do Outro)");
  EXPECT_EQ(tooltip->front(), "Comida (2)");
}

}  // namespace
}  // namespace tharvik::test
