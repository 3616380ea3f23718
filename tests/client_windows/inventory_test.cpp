// The inventory's press rules, the open bag across snapshots, the corpse and character
// windows: presses through the real dispatcher on the Desk fixture, pictures in a real window.
#include <gtest/gtest.h>

#include <functional>

#include "../client_engine/engine_fixture.h"
#include "client/engine/snapshot_merge.h"
#include "client/windows/character_windows.h"
#include "client/windows/inventory_window.h"
#include "client/windows/quantity_popup.h"
#include "desk.h"
#include "../client_presentation/test_support.h"

namespace tharvik::test {
namespace {

// Presses slots and buttons of the inventory, bag, quantity, stat, loot and outfit windows and
// compares the commands, UI state or pixels that result. The press tests fill a Desk, take a
// position from the same layout functions the windows use, press there, and read what the Desk
// recorded as sent or noticed. Two presses through the dispatcher on one Desk have a next_frame
// call between them. An open bag is tied to its inventory entry by unique_id, which also goes into
// the bag commands. The picture tests skip the Desk, call the draw functions with a mouse
// position, and check both the returned action or hover text and the captured frame.
WireValue item(const char* name, const char* type, std::int64_t qty = 1) {
  return WireValue::map({{"name", name}, {"type", type}, {"quantity", qty}});
}
// A null uid leaves unique_id out altogether, which is how the test for an open bag without an id
// gets its bag.
WireValue bag(const char* uid, WireValue contents = WireValue::list()) {
  WireValue b = WireValue::map({{"name", "Bag"}, {"type", "bag"}, {"capacity", 10}, {"contents", contents}});
  if (uid) b["unique_id"] = uid;
  return b;
}
std::pair<int, int> centre(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
// k counts the slots on screen, not inventory entries; once the list is scrolled the two differ.
std::pair<int, int> item_slot(const Desk& d, int k) { return centre(inventory_slot_rect(d.rects.inv, k)); }
// Positions are relative to the inventory window, and 20 pixels in from a slot's corner lands
// inside it. A name not in SLOTS_UI gives (0, 0).
std::pair<int, int> gear_slot(const Desk& d, const char* slot) {
  for (const auto& s : SLOTS_UI)
    if (std::string(s.slot) == slot) return {d.rects.inv.x + s.x + 20, d.rects.inv.y + s.y + 20};
  return {0, 0};
}

TEST(InventoryPress, EachPressSendsItsCommandOrIsRefused) {
  // The position is a function and not a fixed point because it is worked out after setup, when
  // the open bag that places the panel exists.
  struct Case {
    const char* what;
    std::function<void(Desk&)> setup;
    std::function<std::pair<int, int>(const Desk&)> at;
    std::vector<WireValue> want;
    bool click_left = false;  // the press stays for later consumers
    std::function<void(const Desk&)> check = nullptr;
  };
  // The returned setup holds its own copy of the items, since it runs after this call has ended.
  // It appends to the inventory, so a case can add further state around it.
  auto with = [](std::vector<WireValue> items) {
    return [items](Desk& d) {
      d.ui.show_inv = true;
      for (const auto& i : items) d.inventory().push_back(i);
    };
  };
  // The quantities matter: three potions make a stack that asks how many, while a single sword is
  // moved or offered at once.
  const WireValue potions = item("Potion de Vida", "potion", 3), sword = item("Espada de Ferro", "weapon");
  // In the scrolled case one row is five slots, so slot 1 shows entry 1 * 5 + 1 = 6, and seven
  // swords are needed for that entry to exist. An empty trade_data map is enough to count as an
  // open trade. The bag builder gives all bags the same name, so pressing b2 while b1 is open
  // closes the panel instead of switching to b2.
  const Case cases[] = {
      {"use a carried item", with({potions}), [](const Desk& d) { return item_slot(d, 0); },
       {cmd("USE_ITEM", WireValue(0))}},
      {"the slot shows the scrolled row", [&](Desk& d) { with(std::vector<WireValue>(7, sword))(d); d.ui.inv_scroll = 1; },
       [](const Desk& d) { return item_slot(d, 1); }, {cmd("USE_ITEM", WireValue(6))}},
      {"an empty item slot does nothing", with({sword}), [](const Desk& d) { return item_slot(d, 4); }, {}, true},
      {"unequip, also from an empty slot", with({}), [](const Desk& d) { return gear_slot(d, "rune_7"); },
       {cmd("UNEQUIP", WireValue("rune_7"))}},
      {"unequip with 25 entries: the notice instead", with(std::vector<WireValue>(25, sword)),
       [](const Desk& d) { return gear_slot(d, "hand_r"); }, {}, false,
       [](const Desk& d) {
         // Twenty-five entries count as full. The press is used up by the notice and no UNEQUIP
         // goes out.
         ASSERT_EQ(d.notices.size(), 1u);
         EXPECT_EQ(d.notices[0].text, "Inventário Cheio!");
       }},
      {"trade: a stack opens the quantity popup", [&](Desk& d) { with({sword, potions})(d); d.state["trade_data"] = WireValue::map(); },
       [](const Desk& d) { return item_slot(d, 1); }, {}, false,
       [](const Desk& d) {
         // The popup keeps the inventory index and the stack size as its upper limit; nothing is
         // sent until an amount is chosen.
         ASSERT_TRUE(d.ui.quantity_popup);
         EXPECT_EQ(d.ui.quantity_popup->action, "TRADE_ADD_ITEM");
         EXPECT_EQ(d.ui.quantity_popup->index, 1);
         EXPECT_EQ(d.ui.quantity_popup->max_qty, 3);
       }},
      {"trade: a single item is offered", [&](Desk& d) { with({sword})(d); d.state["trade_data"] = WireValue::map(); },
       [](const Desk& d) { return item_slot(d, 0); }, {cmd("TRADE_ADD_ITEM", args({0, 1}))}},
      {"trade: gear slots do nothing", [&](Desk& d) { with({sword})(d); d.state["trade_data"] = WireValue::map(); },
       [](const Desk& d) { return gear_slot(d, "head"); }, {}, true},
      {"the training wand goes on the stand", [&](Desk& d) { with({sword, item("Training Wand Sword", "training_wand")})(d); d.ui.show_training = true; },
       [](const Desk& d) { return item_slot(d, 1); },
       {cmd("TRAINING_ACTION", WireValue::map({{"action", "SET_WAND"}, {"inv_idx", 1}}))}},
      {"the wand without the stand is used", with({item("Training Wand Sword", "training_wand")}),
       [](const Desk& d) { return item_slot(d, 0); }, {cmd("USE_ITEM", WireValue(0))}},
      {"the class rune opens the selector", with({item("Runa Alter Class", "rune")}), [](const Desk& d) { return item_slot(d, 0); },
       {}, false,
       [](const Desk& d) {
         // The rune is not sent as USE_ITEM: the inventory gives way to the selector, which starts
         // with no target chosen.
         EXPECT_FALSE(d.ui.show_inv);
         EXPECT_TRUE(d.ui.show_class_selector);
         EXPECT_FALSE(d.ui.class_selector_target);
       }},
      {"a bag opens", with({sword, bag("b1")}), [](const Desk& d) { return item_slot(d, 1); }, {}, false,
       [](const Desk& d) {
         EXPECT_EQ(get_str(d.ui.open_bag_container, "unique_id"), "b1");
         // This flag marks that the window itself changed the reference, which then has to be
         // handed to the logic thread.
         EXPECT_TRUE(d.ui.open_bag_changed);
         // The time of the press is kept because the pause between bag presses is measured from
         // it.
         EXPECT_DOUBLE_EQ(d.ui.last_bag_click, 100.0);
       }},
      {"another bag of the same name closes the open one", [&](Desk& d) { with({bag("b1"), bag("b2")})(d); d.ui.set_open_bag(bag("b1")); },
       [](const Desk& d) { return item_slot(d, 1); }, {}, false,
       [](const Desk& d) { EXPECT_TRUE(d.ui.open_bag_container.is_nil()); }},
      {"a stack into the open bag asks how many", [&](Desk& d) { with({bag("b1"), potions})(d); d.ui.set_open_bag(bag("b1")); },
       [](const Desk& d) { return item_slot(d, 1); }, {}, false,
       [](const Desk& d) {
         // Besides the index, the popup must remember the bag's id, because the MOVE_TO_BAG
         // command it sends later names the bag by it.
         ASSERT_TRUE(d.ui.quantity_popup);
         EXPECT_EQ(d.ui.quantity_popup->action, "MOVE_TO_BAG");
         EXPECT_EQ(d.ui.quantity_popup->extra_data, WireValue("b1"));
       }},
      {"a single item into the open bag", [&](Desk& d) { with({bag("b1"), sword})(d); d.ui.set_open_bag(bag("b1")); },
       [](const Desk& d) { return item_slot(d, 1); }, {cmd("MOVE_TO_BAG", args({1, "b1", 1}))}},
      {"an open bag without id takes nothing: the item is used", [&](Desk& d) { with({sword})(d); d.ui.set_open_bag(bag(nullptr)); },
       [](const Desk& d) { return item_slot(d, 0); }, {cmd("USE_ITEM", WireValue(0))}},
      {"out of the open bag", [&](Desk& d) { with({bag("b1", WireValue::list({sword}))})(d); d.ui.set_open_bag(bag("b1", WireValue::list({sword}))); },
       [](const Desk& d) { return centre(bag_slot_rect(bag_panel_rect(d.ui.open_bag_container, d.rects.inv), 0)); },
       {cmd("MOVE_FROM_BAG", args({0, "b1", 1}))}},
      {"out of the open bag into a full inventory: the notice",
       [&](Desk& d) {
         // The 25 swords fill the inventory by themselves, and the open bag is set directly. Its
         // single sword would otherwise go out at once as MOVE_FROM_BAG.
         with(std::vector<WireValue>(25, sword))(d);
         d.ui.set_open_bag(bag("b1", WireValue::list({sword})));
       },
       [](const Desk& d) { return centre(bag_slot_rect(bag_panel_rect(d.ui.open_bag_container, d.rects.inv), 0)); }, {}, false,
       [](const Desk& d) { EXPECT_EQ(d.notices.size(), 1u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Desk for each case keeps sent commands, notices and open windows from leaking into the
    // next.
    Desk d;
    c.setup(d);
    d.left(c.at(d));
    EXPECT_EQ(d.sent, c.want);
    // The flag stays set only where no window took the press, so a refusal that shows a notice
    // differs from a press that hit nothing.
    EXPECT_EQ(d.ui.just_clicked, c.click_left);
    if (c.check) c.check(d);
  }
}

TEST(InventoryPress, BagPressesWithinAThirdOfASecond) {
  Desk d;
  d.ui.show_inv = true;
  d.inventory().push_back(bag("b1"));
  // This calls the inventory's handler directly, without the dispatcher, so the clock can be
  // replaced and just_clicked must be raised by hand for each press.
  auto press_at = [&](double now) {
    d.ui.mouse_pos = item_slot(d, 0);
    d.ui.just_clicked = true;
    UiContext c = d.ctx();
    c.now = now;
    inventory_left_press(c);
  };
  press_at(100.0);
  EXPECT_TRUE(d.ui.open_bag_container.is_map());
  // Only 0.2 s have passed since the bag opened, yet it closes: the pause holds back opening, not
  // closing.
  press_at(100.2);  // the same bag: closes
  EXPECT_TRUE(d.ui.open_bag_container.is_nil());
  press_at(100.4);  // within 0.3 s of the close: nothing, the press stays
  EXPECT_TRUE(d.ui.open_bag_container.is_nil());
  EXPECT_TRUE(d.ui.just_clicked);
  // This is 0.4 s after the close at 100.2 but only 0.2 s after the ignored press, so an ignored
  // press must not restart the pause.
  press_at(100.6);
  EXPECT_TRUE(d.ui.open_bag_container.is_map());
}

TEST(InventoryPress, QuantityPopupMovesOneIntoTheBagAndTheMapLeavesPressesToTheLateHandling) {
  Desk d;
  d.ui.show_inv = true;
  d.inventory().push_back(bag("b1"));
  d.inventory().push_back(item("Potion de Vida", "potion", 3));
  d.ui.set_open_bag(d.inventory()[0]);
  d.left(item_slot(d, 1));
  ASSERT_TRUE(d.ui.quantity_popup);
  d.next_frame();
  // The popup's "one" button takes a single potion from the stack of three, so the command carries
  // quantity 1 together with the index and bag id remembered from the first press.
  d.left(centre(quantity_popup_rects(d.ui.quantity_popup->pos, Desk::W, Desk::H).one));
  EXPECT_EQ(d.sent, std::vector<WireValue>{cmd("MOVE_TO_BAG", args({1, "b1", 1}))});
  EXPECT_FALSE(d.ui.quantity_popup);

  Desk m;
  m.ui.show_inv = m.ui.show_map = true;
  m.inventory().push_back(item("Potion de Vida", "potion", 3));
  m.left(item_slot(m, 0));
  EXPECT_TRUE(m.sent.empty());  // the dispatcher ignores it
  // The late handling is called directly here, with the button marked as held, after the
  // dispatcher has passed the press over. Together the two checks show that the item is used once
  // and not twice.
  m.ui.mouse_left_down = true;
  UiContext c = m.ctx();
  inventory_late_press(c);
  EXPECT_EQ(m.sent, std::vector<WireValue>{cmd("USE_ITEM", WireValue(0))});
}

// The window's bag reference is the logic thread's, re-resolved after each snapshot: the bag
// moved to another index with new contents, then gone.
TEST(OpenBag, ReferenceFollowsTheBagThroughSnapshotsAndPressesUseTheNewContents) {
  client::testing::EngineFixture f;
  client::GameClient& c = f.make();
  Desk d;
  d.ui.show_inv = true;
  d.inventory().push_back(bag("b1"));
  d.left(item_slot(d, 0));
  ASSERT_TRUE(d.ui.open_bag_changed);
  c.open_bag_container.set(d.ui.open_bag_container);  // what the front end hands over
  // The client and the Desk hold separate player records, so the same inventory goes to both.
  // Without the last assignment the next press would be judged against the old inventory.
  auto snapshot = [&](WireValue inv) {
    client::apply_server_snapshot(
        c, WireValue::map({{"players", WireValue::map({{"me", WireValue::map({{"x", 10}, {"y", 10}, {"inventory", inv}})}})}}));
    d.ui.open_bag_container = c.open_bag_container.get();  // what the front end reads each frame
    d.me()["inventory"] = inv;
  };
  // The sword in front moves the bag from index 0 to 1 and the bag gains a potion stack, so
  // neither the old index nor the old contents would give the right result.
  snapshot(WireValue::list({item("Espada de Ferro", "weapon"), bag("b1", WireValue::list({item("Potion de Vida", "potion", 4)}))}));
  ASSERT_EQ(d.ui.open_bag_container["contents"].size(), 1u);
  d.next_frame();
  d.left(centre(bag_slot_rect(bag_panel_rect(d.ui.open_bag_container, d.rects.inv), 0)));
  ASSERT_TRUE(d.ui.quantity_popup);
  EXPECT_EQ(d.ui.quantity_popup->action, "MOVE_FROM_BAG");
  EXPECT_EQ(d.ui.quantity_popup->max_qty, 4);
  // The popup is dropped by hand so that the final check can only see one opened by the last
  // press.
  d.ui.quantity_popup.reset();
  snapshot(WireValue::list({item("Espada de Ferro", "weapon")}));
  EXPECT_TRUE(d.ui.open_bag_container.is_nil());
  d.next_frame();
  // The open bag is nil by now, so the panel's place is worked out from a newly built bag. The
  // press lands where the first slot used to be.
  d.left(centre(bag_slot_rect(bag_panel_rect(bag("b1"), d.rects.inv), 0)));
  EXPECT_TRUE(d.sent.empty());
  EXPECT_FALSE(d.ui.quantity_popup);
}

TEST(HoverLines, BrokenItemsCarriedGearAndLoot) {
  WireValue broken = WireValue::map({{"name", "Espada de Ferro (QUEBRADO)"}, {"durability", 0}, {"max_durability", 100},
                                     {"atk_bonus", 10}, {"def_bonus", 0}, {"weight", 4.5}});
  // The "(QUEBRADO)" in the stored name is cut off and shown again as a tag after the durability.
  EXPECT_EQ(item_hover_header(broken), "Espada de Ferro (0/100) [QUEBRADO]");
  // A carried item leaves out a bonus of zero, so no defence line appears; the gear version below
  // prints "Defesa: 0".
  EXPECT_EQ(carried_hover_lines(broken), (std::vector<std::string>{"Espada de Ferro (0/100) [QUEBRADO]", "Atk Bonus: 10", "Peso: 4.5kg"}));
  EXPECT_EQ(gear_hover_lines(broken),
            (std::vector<std::string>{"Espada de Ferro (0/100) [QUEBRADO]", "Defesa: 0", "Ataque: 10", "Peso: 4.5kg"}));
  WireValue crystal = WireValue::map({{"name", "Cristal"}, {"effect_type", "buff"}, {"value", 15}, {"duration", 600.7},
                                      {"description", "Aumenta a defesa em 15 por 10 minutos."}});
  // The duration is cut to whole seconds, 600.7 to 600. An empty line separates the description,
  // which wraps at a space: its first line has 29 characters, and "minutos." moves to the next.
  EXPECT_EQ(carried_hover_lines(crystal), (std::vector<std::string>{"Cristal", "Buff Status: +15 (600s)", "", "Aumenta a defesa em 15 por 10",
                                                                    "minutos."}));
  // With no value in the record the healing reads 0, and loot prints its weight without the unit.
  EXPECT_EQ(loot_hover_lines(WireValue::map({{"name", "Potion"}, {"effect_type", "mana"}, {"weight", 0.2}})),
            (std::vector<std::string>{"Potion", "Cura: 0 MP", "Peso: 0.2"}));
}

TEST(StatButtons, PendingPointsNeverPassTheUnspentAndConfirmSendsAllFour) {
  Desk d;
  d.me()["stat_points"] = 3;
  // The buttons are laid out by hand, ten pixels wide and twenty apart, so click(x) with a
  // button's left edge hits its middle.
  const ButtonMap buttons = {{"strength_plus", Rect{0, 0, 10, 10}}, {"strength_minus", Rect{20, 0, 10, 10}},
                             {"vitality_plus", Rect{40, 0, 10, 10}}, {"CONFIRM", Rect{60, 0, 10, 10}},
                             {"TOGGLE_MANA", Rect{80, 0, 10, 10}}};
  auto click = [&](int x) {
    UiContext c = d.ctx();
    stat_button_click(c, buttons, {x + 5, 5});
  };
  for (int i = 0; i < 4; ++i) click(0);  // the fourth finds no point left
  EXPECT_EQ(get_int(d.ui.pending_stats, "strength"), 3);
  EXPECT_EQ(points_available(d.me(), d.ui.pending_stats), 0);
  click(20);
  // The minus press has just freed one point, bringing strength from 3 to 2, and vitality can now
  // take it. The total is again the 3 unspent points.
  click(40);
  click(200);  // on no button
  click(60);
  click(80);
  ASSERT_EQ(d.sent.size(), 2u);
  EXPECT_EQ(d.sent[0], cmd("DISTRIBUTE_POINTS", WireValue::map({{"strength", 2}, {"intelligence", 0}, {"agility", 0}, {"vitality", 1}})));
  EXPECT_EQ(d.sent[1], cmd("TOGGLE_MANA", WireValue()));
  // The player's own stat_points is still 3, so getting all three back means that confirming
  // cleared the pending amounts.
  EXPECT_EQ(points_available(d.me(), d.ui.pending_stats), 3);
}

TEST(SpellHover, LevelRecordClampedAndMissingRecord) {
  WireValue lib = WireValue::map({{"Cura Total", WireValue::map({{"levels", WireValue::list({
                                                                     WireValue::map({{"mana_cost", 40}, {"cooldown", 10}}),
                                                                     WireValue::map({{"mana_cost", 55}, {"cooldown", 9}, {"percent", 0.35}}),
                                                                 })}})}});
  // Level 4 lies past the two records, so the last one supplies mana 55, 9 s and 0.35 as 35%,
  // while the heading keeps the level asked for. The lookup ignores case, but the title keeps the
  // caller's spelling.
  EXPECT_EQ(spell_hover_lines("cura total", 4, &lib), (std::vector<std::string>{"cura total (Lv. 4)", "Mana: 55 | CD: 9s", "Cura: 35%"}));
  EXPECT_EQ(spell_hover_lines("Raio", 1, &lib), (std::vector<std::string>{"Raio (Lv. 1)", "(Dados não encontrados)"}));
}

using CharacterPictures = GraphicsTest;

TEST_F(CharacterPictures, PointsButtonsFollowTheAvailablePointsAndWindowsDraw) {
  load();
  WireValue me = WireValue::map({{"stat_points", 3}, {"strength", 2}, {"proficiencies", WireValue::map()}});
  WireValue pending = WireValue::map({{"strength", 0}});
  ButtonMap b = draw_points_window(*g_, me, Rect{10, 10, 250, 350}, pending, {0, 0});
  EXPECT_TRUE(b.count("strength_plus") && b.count("vitality_plus"));
  EXPECT_FALSE(b.count("strength_minus") || b.count("CONFIRM"));
  // All three points are now pending. With none left the plus buttons vanish, and with something
  // to take back or send, minus and CONFIRM appear.
  pending["strength"] = 3;
  b = draw_points_window(*g_, me, Rect{10, 10, 250, 350}, pending, {0, 0});
  EXPECT_FALSE(b.count("strength_plus") || b.count("vitality_plus"));
  EXPECT_TRUE(b.count("strength_minus") && b.count("CONFIRM"));

  EXPECT_EQ(stats_window_height(me), 450);
  me["proficiencies"] = WireValue::map({{"sword", WireValue::map()}, {"bow", WireValue::map()}, {"fist", WireValue::map()}});
  EXPECT_EQ(stats_window_height(me), 480);
  me["show_mana_bar"] = true;
  g_->gpu().set_draw_color({0, 0, 0, 255});
  g_->gpu().clear();
  ButtonMap s = draw_stats_window(*g_, me, Rect{10, 10, 250, 370});
  ASSERT_TRUE(s.count("TOGGLE_MANA"));
  // The switch lies at y 465, below the bottom edge of the rectangle passed in, 10 + 370 = 380.
  // Its place therefore does not follow that height.
  EXPECT_EQ(s["TOGGLE_MANA"], (Rect{20, 465, 15, 15}));
  WireList nine(9, WireValue::map({{"name", "Potion"}}));
  WireValue body = WireValue::map({{"name", "Corpse"}, {"contents", WireValue(std::move(nine))}});
  WireValue loot = WireValue::list({WireValue::map({{"x", 1}, {"y", 1}, {"item", body}})});
  auto pressed = draw_loot_window(*g_, loot, 0, {800 - 570 + 15, 100 + 140 + 5}, true, 800, 600);  // the ninth slot
  ASSERT_TRUE(pressed);
  // The pair is the entry in the loot list and the index within the corpse's contents, so the
  // ninth slot gives 8.
  EXPECT_EQ(*pressed, (std::pair{0, 8}));
  Frame f = capture("character");
  ASSERT_TRUE(f.ok());
  // Five pixels inside the switch at (20, 465), clear of its edge.
  EXPECT_EQ(f.at(25, 470), (Rgb{0, 255, 0}));  // the mana bar switch is on
  EXPECT_EQ(f.at(200, 300), (Rgb{40, 40, 45}));  // the stats sheet's background below the points
}

TEST_F(CharacterPictures, InventoryMarksBrokenItemsAndItsThumbFollowsTheScroll) {
  load();
  WireValue me = WireValue::map({{"inventory", WireValue::list()}, {"gold", 1234}});
  WireList& inv = me["inventory"].as_list();
  inv.push_back(WireValue::map({{"name", "Espada de Ferro (QUEBRADO)"}, {"durability", 0}, {"max_durability", 100}}));
  // Each potion stack has a different quantity, and together with the broken sword they make 16
  // entries: three full rows of five and a fourth with one.
  for (int i = 1; i < 16; ++i) inv.push_back(item("Potion de Vida", "potion", i));
  const Rect inv_rect{460, 100, 320, 400};  // an 800 x 600 screen
  auto draw = [&](int scroll, const char* name) {
    g_->gpu().set_draw_color({0, 0, 0, 255});
    g_->gpu().clear();
    // The mouse stays over the first visible slot in both drawings, so the hover text shows which
    // entry the scroll has brought there.
    InventoryResult r = draw_inventory_window(*g_, me, inv_rect, {472 + 20, 350 + 20}, scroll, false, false);
    Frame f = capture(name);
    EXPECT_TRUE(f.ok());
    return std::pair{r, std::move(f)};
  };
  auto [top, f0] = draw(0, "inventory_top");
  ASSERT_TRUE(top.hover);
  EXPECT_EQ((*top.hover)[0], "Espada de Ferro (0/100) [QUEBRADO]");
  EXPECT_EQ(top.hovered_item, "Espada de Ferro (QUEBRADO)");
  EXPECT_EQ(f0.at(472 + 15, 350 + 15), (Rgb{255, 0, 0}));  // on the broken item's cross
  // Three of the four rows are visible, so the thumb takes 150 * 3 / 4 = 112.5 pixels of the
  // track.
  EXPECT_EQ(f0.at(769, 360), (Rgb{160, 160, 160}));        // 16 items, 4 rows: a 112-pixel thumb at the top
  EXPECT_EQ(f0.at(769, 470), (Rgb{20, 20, 20}));
  auto [scrolled, f1] = draw(1, "inventory_scrolled");
  ASSERT_TRUE(scrolled.hover);
  EXPECT_EQ((*scrolled.hover)[0], "Potion de Vida");        // index 5 in the first slot
  EXPECT_EQ(f1.at(769, 360), (Rgb{20, 20, 20}));            // the thumb moved down by 150 - 112.5
  EXPECT_EQ(f1.at(769, 470), (Rgb{160, 160, 160}));
}

TEST_F(CharacterPictures, OutfitWindowEquipsByInventoryIndexAndUnequipsBySlot) {
  load();
  // The two outfits sit at entries 1 and 3 with other items between them, so that a position in
  // the outfit grid and an inventory index cannot be confused.
  WireValue me = WireValue::map({{"inventory", WireValue::list({item("Espada de Ferro", "weapon"), item("Chapeu", "outfit"),
                                                               item("Potion", "potion"), item("Tunica", "outfit")})},
                                 {"equipment", WireValue::map({{"outfit_feet", item("Sapatos", "outfit")}})}});
  const Rect r{135, 100, 320, 400};
  // Available outfit 1 (the tunic) is the second grid slot; it is inventory entry 3.
  OutfitResult equip = draw_outfit_window(*g_, me, r, {r.x + 12 + 58 + 20, r.y + 250 + 20}, 0, true);
  // The grid position 1 would name the hat if it were sent as it is; the window has to translate
  // it back to inventory entry 3.
  EXPECT_EQ(equip.action, WireValue::map({{"cmd", "EQUIP_OUTFIT"}, {"item_idx", 3}}));
  EXPECT_EQ(equip.hover, (std::vector<std::string>{"Tunica", "Clique para Equipar"}));
  // The feet slot is 135 pixels below the head slot in the same column. Unequipping names the
  // slot, because a worn item has no inventory index.
  OutfitResult unequip = draw_outfit_window(*g_, me, r, {r.x + 140 + 20, r.y + 40 + 135 + 20}, 0, true);
  EXPECT_EQ(unequip.action, WireValue::map({{"cmd", "UNEQUIP_OUTFIT"}, {"slot", "outfit_feet"}}));
  OutfitResult empty = draw_outfit_window(*g_, me, r, {r.x + 140 + 20, r.y + 40 + 20}, 0, true);
  // An empty slot still explains itself on hover but returns nil, so a press there has nothing to
  // send.
  EXPECT_TRUE(empty.action.is_nil());
  EXPECT_EQ(empty.hover, (std::vector<std::string>{"Slot: Head"}));
}

}  // namespace
}  // namespace tharvik::test
