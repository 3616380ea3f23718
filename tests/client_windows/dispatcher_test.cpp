// The mouse dispatcher, driven with presses: position, button, open windows, snapshot -> the
// state change or the exact command.
#include <gtest/gtest.h>

#include <functional>

#include "client/windows/quantity_popup.h"
#include "desk.h"

namespace tharvik::test {
namespace {

// Feeds presses, releases and wheel turns to the mouse dispatcher through a Desk and checks what
// follows: the exact commands sent, a popup opened or a change in the interface state. Each case
// starts from a new Desk, so no click flag, drag or popup leaks into the next. Much of what is
// checked is precedence: an open popup or map takes input before the windows, and windows shield
// the world tiles below them. The last tests leave the dispatcher for the input step around it and
// for the rules that turn a held button into one action.
WireValue loot_at(int x, int y, WireValue item) { return WireValue::map({{"x", x}, {"y", y}, {"z", 7}, {"item", std::move(item)}}); }
// Loot may also be plain text such as "Gold", which moves as a quantity of 1; a map with a
// quantity above 1 brings up the popup.
WireValue stack(const char* name, int qty) { return WireValue::map({{"name", name}, {"quantity", qty}}); }
// The expected drag command: `idx` is the place in the loot list, `tx` and `ty` the target tile,
// `ox` and `oy` the tile it came from. Whole values are compared, so each field counts.
WireValue drag(int idx, int tx, int ty, int ox, int oy, int qty) {
  return WireValue::map({{"cmd", "DRAG_LOOT"}, {"idx", idx}, {"tx", tx}, {"ty", ty}, {"orig_x", ox}, {"orig_y", oy}, {"qty", qty}});
}
// Division rounds down, which still leaves the point inside the rectangle.
std::pair<int, int> centre(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

// The limit is counted from the player at (100, 100), not from where the item lay. (106, 100) is
// exactly six away and allowed; (105, 105) is refused although neither axis exceeds five, so the
// larger axis alone is not the measure.
TEST(LootDrag, StartsOnAGroundItemAndMovesItWithinSixTiles) {
  struct Case {
    const char* name;
    WireValue item;
    std::pair<int, int> to;  // target tile
    std::vector<WireValue> sent;
    // When true, nothing may have been sent yet: the command waits for the amount.
    bool popup;
  } cases[] = {
      {"same tile", "Gold", {102, 100}, {}, false},
      {"three tiles on", "Gold", {104, 101}, {drag(1, 104, 101, 102, 100, 1)}, false},
      {"exactly six from the player", stack("Flecha", 1), {106, 100}, {drag(1, 106, 100, 102, 100, 1)}, false},
      {"beyond six", "Gold", {105, 105}, {}, false},
      {"a stack asks how many", stack("Flecha", 5), {103, 100}, {}, true},
  };
  for (const Case& c : cases) {
    Desk d;
    // The first entry lies elsewhere, so a correct pick gives index 1 and not 0. The third shares
    // the tile and would win if floors were ignored.
    d.state["loot"] = WireValue::list({loot_at(90, 90, "Gold"), loot_at(102, 100, c.item), loot_at(102, 100, "Gold")});
    d.state["loot"].as_list()[2]["z"] = 8;  // another floor: never picked
    // False means the press does not end the frame's input step.
    EXPECT_FALSE(d.left(Desk::tile_centre(102, 100)));
    ASSERT_TRUE(d.ui.dragged_loot) << c.name;
    EXPECT_EQ(d.ui.dragged_loot->index, 1) << c.name;
    // Starting a drag takes the press, so it is not also recorded as an ordinary click on the
    // interface.
    EXPECT_FALSE(d.ui.ui_click_event) << c.name;
    EXPECT_TRUE(d.ui.dragging_loot) << c.name;
    d.next_frame();
    // The release decides the outcome; on the item's own tile it ends the drag without a command.
    d.release(Desk::tile_centre(c.to.first, c.to.second));
    EXPECT_FALSE(d.ui.dragged_loot) << c.name;
    EXPECT_EQ(d.sent, c.sent) << c.name;
    EXPECT_EQ(d.ui.quantity_popup.has_value(), c.popup) << c.name;
  }
}

TEST(LootDrag, StackOfFiveSplitWithTudoSendsFive) {
  Desk d;
  d.state["loot"] = WireValue::list({loot_at(102, 100, stack("Flecha", 5))});
  d.left(Desk::tile_centre(102, 100));
  d.release(Desk::tile_centre(103, 101));
  ASSERT_TRUE(d.ui.quantity_popup);
  EXPECT_EQ(d.ui.quantity_popup->action, "DRAG_LOOT_SPLIT");
  // Button positions are worked out from the popup's stored position, so the test does not depend
  // on where the release opened it.
  const QuantityPopupRects r = quantity_popup_rects(d.ui.quantity_popup->pos, Desk::W, Desk::H);
  d.next_frame();
  d.left(centre(r.all));
  // "All" sends the full 5, with the target and origin tiles remembered from the drag.
  EXPECT_EQ(d.sent, (std::vector<WireValue>{drag(0, 103, 101, 102, 100, 5)}));
  EXPECT_FALSE(d.ui.quantity_popup);
}

// Three separate reasons to refuse a drag: the inventory covers the item, the merchant window
// covers it, or the snapshot has no own player.
TEST(LootDrag, NotStartedInsideTheInventoryOrMerchantOrWithoutAPlayer) {
  for (int variant = 0; variant < 3; ++variant) {
    Desk d;
    d.state["loot"] = WireValue::list({loot_at(104, 100, "Gold")});  // (528, 300): inside the inventory
    if (variant == 0) d.ui.show_inv = true;
    if (variant == 1) {
      // Tile (100, 100) has its centre at (400, 300), which the inventory starting at x 460 does
      // not cover.
      d.state["loot"] = WireValue::list({loot_at(100, 100, "Gold")});  // under the merchant window
      d.ui.show_merchant = true;
    }
    if (variant == 2) d.with_player = false;
    d.left(Desk::tile_centre(variant == 1 ? 100 : 104, 100));
    EXPECT_FALSE(d.ui.dragged_loot) << variant;
    // A press that starts no drag is recorded as an ordinary click instead.
    EXPECT_TRUE(d.ui.ui_click_event) << variant;
  }
}

TEST(QuantityPopup, ModalEatsEveryOtherPress) {
  Desk d;
  d.inventory().push_back(stack("Pocao", 3));
  // Index 0, at most 3, with no extra data because a drop needs only the index and the amount.
  open_quantity_popup(d.ui, "DROP_ITEM", 0, 3, WireValue(), {300, 300});
  const QuantityPopupRects r = quantity_popup_rects({300, 300}, Desk::W, Desk::H);
  // Without the popup this press would send a command for the tile.
  d.right(Desk::tile_centre(101, 100));
  d.wheel({100, 100}, 1);
  d.wheel({100, 100}, -1);
  // A press inside the box that misses the buttons is swallowed but leaves the popup open, as the
  // check below shows.
  d.left({r.box.x + 5, r.box.y + 5});  // beside the buttons
  EXPECT_TRUE(d.sent.empty());
  EXPECT_EQ(d.ui.cam_zoom, 1.0);
  ASSERT_TRUE(d.ui.quantity_popup);
  EXPECT_FALSE(d.ui.just_clicked);
  d.left(centre(r.one));
  // The inventory index, then the amount: the "one" button gives 1 out of the 3.
  EXPECT_EQ(d.sent, (std::vector<WireValue>{cmd("DROP_ITEM", args({0, 1}))}));
  EXPECT_FALSE(d.ui.quantity_popup);

  open_quantity_popup(d.ui, "DROP_ITEM", 0, 3, WireValue(), {300, 300});
  d.left(centre(r.close));
  EXPECT_FALSE(d.ui.quantity_popup);
  // Still one command in total, the drop from before: closing adds none.
  EXPECT_EQ(d.sent.size(), 1u);
}

TEST(QuantityPopup, EveryActionsCommand) {
  const WireValue tile = WireValue::map({{"tx", 5}, {"ty", 6}, {"orig_x", 7}, {"orig_y", 8}});
  struct Case {
    const char* action;
    // What this holds depends on the action: the bag's id for the bag moves, the target and origin
    // tiles for a split drag, and nil for the rest.
    WireValue extra;
    // Nil for an unknown action, so that there is no command to send. The bag moves place the id
    // between index and amount.
    WireValue expected;
  } cases[] = {
      {"DROP_ITEM", WireValue(), cmd("DROP_ITEM", args({2, 4}))},
      {"MOVE_TO_BAG", "bag-1", cmd("MOVE_TO_BAG", args({2, "bag-1", 4}))},
      {"MOVE_FROM_BAG", "bag-1", cmd("MOVE_FROM_BAG", args({2, "bag-1", 4}))},
      {"TRADE_ADD_ITEM", WireValue(), cmd("TRADE_ADD_ITEM", args({2, 4}))},
      {"TRADE_REMOVE_ITEM", WireValue(), cmd("TRADE_REMOVE_ITEM", args({2, 4}))},
      {"DRAG_LOOT_SPLIT", tile, drag(2, 5, 6, 7, 8, 4)},
      {"SOMETHING_ELSE", WireValue(), WireValue()},
  };
  // Index 2, at most 9, chosen amount 4: the expected commands carry the 4, not the maximum.
  for (const Case& c : cases) EXPECT_EQ(quantity_command(QuantityRequest{c.action, 2, 9, c.extra, {}, WireValue()}, 4), c.expected) << c.action;
}

TEST(QuantityPopup, ActsOnlyOnTheStackItWasOpenedFor) {
  struct Case {
    const char* name;
    // What the server might change between the opening of the popup and the answer.
    std::function<void(Desk&)> meanwhile;
    std::vector<WireValue> sent;
  } cases[] = {
      {"unchanged", [](Desk&) {}, {cmd("DROP_ITEM", args({1, 4}))}},
      {"the stack shrank: all that is left", [](Desk& d) { d.inventory()[1]["quantity"] = 2; }, {cmd("DROP_ITEM", args({1, 2}))}},
      {"another item moved into its place", [](Desk& d) { d.inventory().erase(d.inventory().begin()); }, {}},
      {"gone", [](Desk& d) { d.inventory().pop_back(); }, {}},
  };
  // The answer is checked against the inventory as it is then. A stack cut from 4 to 2 sends 2.
  // Removing the first item moves the stack to index 0 and leaves index 1 empty, and the popup
  // does not follow it there, so nothing is sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    d.ui.show_inv = true;
    d.inventory().push_back(stack("Pocao", 1));
    d.inventory().push_back(stack("Pedra", 4));
    // A right press on a stack opens the drop popup. The single item in slot 0 makes the index 1,
    // so a shift in the list can be noticed.
    d.right({550, 370});  // inventory slot 1
    ASSERT_TRUE(d.ui.quantity_popup);
    c.meanwhile(d);
    d.left(centre(quantity_popup_rects(d.ui.quantity_popup->pos, Desk::W, Desk::H).all));
    EXPECT_EQ(d.sent, c.sent);
    // The popup closes in all four cases, also when the answer sends nothing.
    EXPECT_FALSE(d.ui.quantity_popup);
  }
}

TEST(QuantityPopup, KeptInsideTheWindowAndFullInventoryRefusesABagMove) {
  // The box is 200 x 110 and is pushed back from the edges: x becomes 800 - 200 = 600 and y
  // becomes 600 - 110 = 490.
  EXPECT_EQ(quantity_popup_rects({790, 590}, 800, 600).box, (Rect{600, 490, 200, 110}));
  Desk d;
  // 25 items fill the inventory, so taking something out of a bag has no room.
  for (int i = 0; i < 25; ++i) d.inventory().push_back(stack("Pedra", 1));
  open_quantity_popup(d.ui, "MOVE_FROM_BAG", 1, 4, "bag-1", {100, 100});
  d.left(centre(quantity_popup_rects({100, 100}, 800, 600).all));
  // The move is refused in the client: a notice appears, the popup closes and no command leaves.
  EXPECT_TRUE(d.sent.empty());
  EXPECT_FALSE(d.ui.quantity_popup);
  ASSERT_EQ(d.notices.size(), 1u);
  EXPECT_EQ(d.notices[0].text, "Inventário Cheio!");
  EXPECT_EQ(d.notices[0].color, (Color{255, 0, 0}));
}

TEST(Wheel, WorldMapZoomsTheMapOnlyWithinItsBounds) {
  Desk d;
  d.ui.show_map = true;
  // The pointer used below lies over the open inventory, yet the map must take the wheel and leave
  // the inventory's scroll at 0.
  d.ui.show_inv = true;
  for (int i = 0; i < 10; ++i) d.wheel({600, 300}, 1);
  // More turns than needed, to show that the zoom stops at 5.0.
  EXPECT_EQ(d.ui.map_zoom, 5.0);
  d.wheel({600, 300}, -1);
  // One turn is half a step: 5.0 - 0.5.
  EXPECT_EQ(d.ui.map_zoom, 4.5);
  for (int i = 0; i < 10; ++i) d.wheel({600, 300}, -1);
  // Ten turns down from 4.5 would pass zero; the zoom stops at 1.0.
  EXPECT_EQ(d.ui.map_zoom, 1.0);
  EXPECT_EQ(d.ui.cam_zoom, 1.0);
  EXPECT_EQ(d.ui.inv_scroll, 0);
  d.left(Desk::tile_centre(101, 100));
  d.right(Desk::tile_centre(101, 100));
  // The map also keeps presses away from the world tiles beneath it.
  EXPECT_TRUE(d.sent.empty());
}

// One turn of the wheel goes to one window. Which comes first can depend on the direction, so the
// same two open windows at the same point scroll differently going up and going down.
TEST(Wheel, WindowOrderAndCaps) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> setup;
    std::pair<int, int> at;
    // 1 turns the wheel up, towards scroll 0 or a closer camera; -1 turns it down.
    int dy;
    std::function<void(const Desk&)> check;
  } cases[] = {
      {"merchant before the mission log going up",
       [](Desk& d) { d.ui.show_merchant = d.ui.show_quests = true, d.ui.merchant_scroll = 2, d.ui.quest_scroll = 4; },
       {400, 300}, 1, [](const Desk& d) { EXPECT_EQ(d.ui.merchant_scroll, 1); EXPECT_EQ(d.ui.quest_scroll, 4); }},
      {"mission log before the merchant going down",
       [](Desk& d) { d.ui.show_merchant = d.ui.show_quests = true, d.ui.merchant_scroll = 2, d.ui.quest_scroll = 4; },
       {400, 300}, -1, [](const Desk& d) { EXPECT_EQ(d.ui.merchant_scroll, 2); EXPECT_EQ(d.ui.quest_scroll, 5); }},
      {"inventory of 23 stops at row 2",
       [](Desk& d) {
         // Starts at the cap for 23 items, so a turn down must leave it unchanged.
         d.ui.show_inv = true, d.ui.inv_scroll = 2;
         for (int i = 0; i < 23; ++i) d.inventory().push_back(stack("Pedra", 1));
       },
       {600, 300}, -1, [](const Desk& d) { EXPECT_EQ(d.ui.inv_scroll, 2); }},
      {"inventory scrolls down below its cap",
       [](Desk& d) {
         // The same inventory one row earlier: the scroll does move to 2, which shows that the
         // case before stopped at the cap and not for some other reason.
         d.ui.show_inv = true, d.ui.inv_scroll = 1;
         for (int i = 0; i < 23; ++i) d.inventory().push_back(stack("Pedra", 1));
       },
       {600, 300}, -1, [](const Desk& d) { EXPECT_EQ(d.ui.inv_scroll, 2); }},
      {"shadows anywhere, capped by the shadows",
       [](Desk& d) {
         d.ui.show_shadows = true;
         // Six shadows allow a scroll of 1 and no more. The pointer at (10, 10) shows that this
         // window takes the wheel from anywhere.
         for (int i = 0; i < 6; ++i) d.me()["shadows"].as_list().push_back(WireValue::map());
         d.ui.shadow_scroll = 1;
       },
       {10, 10}, -1, [](const Desk& d) { EXPECT_EQ(d.ui.shadow_scroll, 1); }},
      {"spellbook up never below 0", [](Desk& d) { d.ui.show_spells = true; }, {300, 300}, 1,
       [](const Desk& d) { EXPECT_EQ(d.ui.spell_scroll, 0); EXPECT_EQ(d.ui.cam_zoom, 1.0); }},
      {"otherwise the camera zooms in", [](Desk&) {}, {10, 10}, 1, [](const Desk& d) { EXPECT_EQ(d.ui.cam_zoom, 2.0); }},
      {"and out, not below 1", [](Desk&) {}, {10, 10}, -1, [](const Desk& d) { EXPECT_EQ(d.ui.cam_zoom, 1.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    // The list must exist before the setup runs, because one case appends to it.
    d.me()["shadows"] = WireValue::list();
    c.setup(d);
    d.wheel(c.at, c.dy);
    c.check(d);
    // Scrolling and zooming stay in the client.
    EXPECT_TRUE(d.sent.empty());
  }
}

TEST(LeftPress, HotbarEmptiesItsSlotEvenOverTheOpenInventory) {
  Desk d;
  d.ui.show_inv = true;
  d.ui.show_chat_window = false;  // at 800 x 600 the chat window lies over the first slots
  // Slot indices count from 0 while the command names the key: index 2 is "3", and index 9, the
  // tenth slot, is "0".
  d.left(centre(hotbar_slot_rect(2, Desk::W, Desk::H)));
  d.right(centre(hotbar_slot_rect(9, Desk::W, Desk::H)));
  // The order is part of the check. The left press sends just its slot change, while the right
  // press first acts on tile (105, 108) under the bar and then empties the slot.
  EXPECT_EQ(d.sent, (std::vector<WireValue>{cmd("SET_HOTBAR", args({"3", WireValue()})),
                                            cmd("INTERACT_TILE", args({105, 108})),
                                            cmd("SET_HOTBAR", args({"0", WireValue()}))}));
}

// The world tests run in a fixed order: blacksmith, then merchants, then the training dummy. A
// blacksmith out of reach ends the search, whereas a merchant out of reach lets it go on.
TEST(LeftPress, NpcsOnThePressedTile) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> setup;
    std::pair<int, int> tile;
    std::vector<WireValue> sent;
    std::function<void(const Desk&)> check;
  } cases[] = {
      {"a blacksmith within 3 opens its window",
       [](Desk& d) { d.places[NPC_BLACKSMITH] = {{102, 102, 7}}; }, {102, 102}, {},
       [](const Desk& d) { EXPECT_TRUE(d.ui.show_blacksmith); }},
      {"a blacksmith 4 away ends the world tests",
       [](Desk& d) {
         // Four tiles from the player, one more than the blacksmith's reach of 3. The merchant and
         // the dummy on the same tile must not be tried, and the click flag stays set.
         d.places[NPC_BLACKSMITH] = {{104, 100, 7}};
         d.places[NPC_POTION] = {{104, 100, 7}};
         d.state["mobs"]["d1"] = WireValue::map({{"type", "Training_Dummy"}, {"x", 104}, {"y", 100}});
       },
       {104, 100}, {},
       [](const Desk& d) { EXPECT_FALSE(d.ui.show_blacksmith); EXPECT_FALSE(d.ui.show_merchant); EXPECT_TRUE(d.ui.just_clicked); }},
      {"a merchant 4 away goes on to the dummy",
       [](Desk& d) {
         // At the same distance a merchant does not open, but the search reaches the dummy, which
         // uses up the click.
         d.places[NPC_POTION] = {{104, 100, 7}};
         d.state["mobs"]["d1"] = WireValue::map({{"type", "Training_Dummy"}, {"x", 104}, {"y", 100}});
       },
       {104, 100}, {}, [](const Desk& d) { EXPECT_FALSE(d.ui.show_merchant); EXPECT_FALSE(d.ui.just_clicked); }},
      {"the first merchant list wins, farther ones do not stop the search",
       [](Desk& d) {
         // Two merchants share the tile and both are near enough; the shop that opens shows that
         // the potion list is searched before the armor list.
         d.places[NPC_POTION] = {{101, 100, 7}};
         d.places[NPC_ARMOR] = {{101, 100, 7}};
         d.places[NPC_CRYSTAL] = {{101, 100, 6}};  // another floor
       },
       {101, 100}, {}, [](const Desk& d) { EXPECT_TRUE(d.ui.show_merchant); EXPECT_EQ(d.ui.current_merchant_type, "potions"); }},
      {"Ankil within reach talks", [](Desk& d) { d.places[NPC_ANKIL] = {{100, 101, 7}}; }, {100, 101},
       {cmd("INTERACT_NPC", WireValue())}, [](const Desk& d) { EXPECT_TRUE(d.ui.show_ankil); }},
      {"Melissa too far says nothing", [](Desk& d) { d.places[NPC_MELISSA] = {{100, 104, 7}}; }, {100, 104}, {},
       [](const Desk& d) { EXPECT_FALSE(d.ui.show_melissa); }},
      {"nothing while the blacksmith window is shown",
       [](Desk& d) { d.ui.show_blacksmith = true, d.places[NPC_ANKIL] = {{100, 101, 7}}; }, {100, 101}, {},
       [](const Desk& d) { EXPECT_FALSE(d.ui.show_ankil); }},
      {"nothing through the inventory", [](Desk& d) { d.ui.show_inv = true, d.places[NPC_ANKIL] = {{104, 100, 7}}; }, {104, 100},
       {}, [](const Desk& d) { EXPECT_FALSE(d.ui.show_ankil); }},
      {"nothing without a player", [](Desk& d) { d.with_player = false, d.places[NPC_ANKIL] = {{100, 101, 7}}; }, {100, 101}, {},
       [](const Desk& d) { EXPECT_FALSE(d.ui.show_ankil); }},
  };
  // An empty `sent` is as much a result as a command: opening a shop or the blacksmith happens in
  // the client alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    c.setup(d);
    d.left(Desk::tile_centre(c.tile.first, c.tile.second));
    EXPECT_EQ(d.sent, c.sent);
    c.check(d);
  }
}

// With tiles 32 pixels wide, tile (101, 100) covers x 416 to 447 and the dummy drawn half a tile
// east covers 432 to 463. The press at 432 + 20 = 452 hits only the drawn place, and the one at
// 432 - 12 = 420 only the tile.
TEST(LeftPress, ADummyIsFoundWhereItIsDrawn) {
  // Drawn half a tile east of its tile, as a creature is mid-step.
  client::DrawnPositions drawn;
  drawn.add("d1", 101.5, 100.0);
  struct Case {
    const char* name;
    // Null stands for no published positions; the dummy is then looked for at its tile.
    const client::DrawnPositions* table;
    int dx;  // pixels from the centre of tile (101, 100)
    bool found;
  } cases[] = {
      {"at its drawn position", &drawn, 20, true},
      {"on the part of its tile it has left", &drawn, -12, false},
      {"without a published position: at its tile", nullptr, -12, true},
      {"without a published position: not beside it", nullptr, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    d.me()["is_vip"] = true;
    d.state["mobs"]["w"] = WireValue::map({{"type", "wolf"}, {"x", 90}, {"y", 90}, {"z", 7}});  // shifts the index
    d.state["mobs"]["d1"] = WireValue::map({{"type", "Training_Dummy_h"}, {"x", 101}, {"y", 100}, {"z", 7}});
    d.mob_positions = c.table;
    d.left({Desk::tile_centre(101, 100).first + c.dx, Desk::tile_centre(101, 100).second});
    EXPECT_EQ(d.ui.show_training, c.found);
    // The target is the creature's id, so the wolf added before it must not change the result.
    EXPECT_EQ(d.ui.training_target_id, c.found ? std::optional<std::string>("d1") : std::nullopt);
  }
}

// The view follows the player's drawn position, so a press must be turned into a tile with the
// same offset or it would hit the neighbour of what is shown.
TEST(LeftPress, WorldTilesFollowThePlayersDrawnPosition) {
  Desk d;
  d.places[NPC_ANKIL] = {{101, 100, 7}};
  d.me()["render_x"] = 100.5;  // half way through a step to the east: the view lags half a tile
  // The half step moves the world 16 pixels to the left: tile 101 now covers x 400 to 431, and 432
  // + 8 = 440 falls on tile 102.
  d.left({Desk::tile_centre(101, 100).first + 8, 300});
  EXPECT_TRUE(d.sent.empty());  // that point now shows tile 102
  // 432 - 12 = 420 lies inside the shifted tile 101, so the talk command leaves.
  d.left({Desk::tile_centre(101, 100).first - 12, 300});
  EXPECT_EQ(d.sent, (std::vector<WireValue>{cmd("INTERACT_NPC", WireValue())}));
}

// A right press tries the creatures first, then the inventory, and falls back to the tile. Each
// case expects at most one command, so handling the same press twice would fail.
TEST(RightPress, CreaturesTilesDropsAndSales) {
  // One floor away from the player at z 7, to show that the recall does not compare floors.
  WireValue wolf = WireValue::map({{"type", "Wolf"}, {"x", 101}, {"y", 100}, {"z", 8}});
  struct Case {
    const char* name;
    std::function<void(Desk&)> setup;
    std::pair<int, int> at;
    std::vector<WireValue> sent;
    // Defaults to false because only the stack case opens the quantity popup; the sale offered
    // with the merchant shown is kept apart from it.
    bool popup = false;
  } cases[] = {
      {"a creature on any floor is recalled", [&](Desk& d) { d.state["mobs"]["m7"] = wolf; }, Desk::tile_centre(101, 100),
       {cmd("RECALL_SHADOW", "m7")}},
      {"even over the inventory, with no drop",
       [&](Desk& d) {
         d.ui.show_inv = true;
         d.inventory().push_back(stack("Pedra", 1));
         WireValue m = wolf;
         // That tile covers x 480 to 511 and y 348 to 379, so the press at (492, 370) is on both
         // the creature and the item, and the creature wins.
         m["x"] = 103, m["y"] = 102;  // its square covers inventory slot 0 at (472, 350)
         d.state["mobs"]["m7"] = m;
       },
       {492, 370}, {cmd("RECALL_SHADOW", "m7")}},
      {"a dummy is not a creature here",
       [&](Desk& d) { d.state["mobs"]["d"] = WireValue::map({{"type", "dummy"}, {"x", 101}, {"y", 100}}); },
       Desk::tile_centre(101, 100), {cmd("INTERACT_TILE", args({101, 100}))}},
      {"a single item drops, inside the inventory no tile",
       [](Desk& d) { d.ui.show_inv = true, d.inventory().push_back(stack("Pedra", 1)); }, {492, 370},
       {cmd("DROP_ITEM", args({0, 1}))}},
      {"a stack asks how many", [](Desk& d) { d.ui.show_inv = true, d.inventory().push_back(stack("Pedra", 4)); }, {492, 370},
       {}, true},
      {"an empty slot sends nothing", [](Desk& d) { d.ui.show_inv = true; }, {492, 370}, {}},
      {"the third row scrolled shows index 10 + 5",
       [](Desk& d) {
         // Five items to a row: the third visible row with one row scrolled away starts at (2 + 1)
         // * 5 = 15.
         d.ui.show_inv = true, d.ui.inv_scroll = 1;
         // Sixteen items make 15 the last valid index, so an index one too high would find nothing
         // to drop.
         for (int i = 0; i < 16; ++i) d.inventory().push_back(stack("Pedra", 1));
       },
       {492, 470}, {cmd("DROP_ITEM", args({15, 1}))}},
      {"with the merchant shown it offers a sale instead",
       [](Desk& d) { d.ui.show_inv = d.ui.show_merchant = true, d.inventory().push_back(stack("Pedra", 1)); }, {492, 370}, {}},
      {"nothing without a player", [](Desk& d) { d.with_player = false; }, Desk::tile_centre(101, 100), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    c.setup(d);
    d.right(c.at);
    EXPECT_EQ(d.sent, c.sent);
    EXPECT_EQ(d.ui.quantity_popup.has_value(), c.popup);
  }
}

// Taking an item out needs an item in the square, an id for the bag and room in the inventory; the
// last three cases each break one of these and send nothing.
TEST(LeftPress, OpenBagTakesItemsOut) {
  struct Case {
    const char* name;
    // 25 is a full inventory, which gives the notice instead of the command.
    int inventory_size;
    WireValue bag_id;
    int slot;
    std::vector<WireValue> sent;
    bool popup, notice;
  } cases[] = {
      {"one item", 3, "bag-9", 0, {cmd("MOVE_FROM_BAG", args({0, "bag-9", 1}))}, false, false},
      {"a stack asks", 3, "bag-9", 1, {}, true, false},
      {"an empty square", 3, "bag-9", 5, {}, false, false},
      {"full inventory", 25, "bag-9", 0, {}, false, true},
      {"a bag without an id", 3, WireValue(), 0, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    for (int i = 0; i < c.inventory_size; ++i) d.inventory().push_back(stack("Pedra", 1));
    // Two items in a bag of 8, so slot 5 is drawn but empty.
    WireValue bag = WireValue::map({{"name", "Bolsa"}, {"capacity", 8}, {"contents", WireValue::list({stack("Anel", 1), stack("Flecha", 7)})}});
    // The key is left out altogether for the bag without an id, rather than stored as nil.
    if (!c.bag_id.is_nil()) bag["unique_id"] = c.bag_id;
    d.ui.open_bag_container = bag;
    // The panel's place depends on the bag and the inventory rectangle, so the test asks for it
    // instead of fixing numbers.
    const Rect panel = bag_panel_rect(bag, d.rects.inv);
    d.left(centre(bag_slot_rect(panel, c.slot)));
    EXPECT_EQ(d.sent, c.sent);
    EXPECT_EQ(d.ui.quantity_popup.has_value(), c.popup);
    EXPECT_EQ(d.notices.size(), c.notice ? 1u : 0u);
    // The click is used up in each case, also when the square was empty or the move was refused,
    // so it cannot reach what lies behind the panel.
    EXPECT_FALSE(d.ui.just_clicked);
    if (c.popup) {
      // The bag's id travels with the popup, since the command built after the answer needs it.
      EXPECT_EQ(d.ui.quantity_popup->extra_data, WireValue("bag-9"));
    }
  }
}

TEST(PressBookkeeping, GameMasterPanelEndsTheInputStepAndLosesSearchFocus) {
  Desk d;
  d.ui.show_gm_panel = true;
  d.ui.gm_search_active = true;
  // True tells the caller to stop handling input for this frame, because the panel takes the press
  // in its own pass.
  EXPECT_TRUE(d.left({400, 300}));
  EXPECT_TRUE(d.ui.gm_search_active);  // the panel itself handles that press
  // A press outside the panel takes the focus from its search field and lets the input step go on.
  EXPECT_FALSE(d.left({5, 5}));
  EXPECT_FALSE(d.ui.gm_search_active);
  EXPECT_EQ(d.ui.ui_click_event, (std::pair<int, int>{5, 5}));
}

// Runs the whole input step to show what the dispatcher's true result costs: events after the
// press and the frame's movement are dropped.
TEST(PressBookkeeping, AGameMasterPanelPressLosesTheFramesLaterKeysAndMovement) {
  Desk d;
  d.ui.show_gm_panel = true;
  InputEnv env;
  // Counts the calls rather than the directions, since the test asks only whether movement was
  // handled at all.
  int moves = 0;
  env.send = [&](WireValue v) { d.sent.push_back(std::move(v)); };
  env.queue_movement = [&](bool, bool, bool, bool) { ++moves; };
  // Shared by both frames through the callback below, so it must outlive them.
  UiContext c = d.ctx();
  // Passes the dispatcher's result on; this is the value that ends the input step.
  env.on_mouse = [&](const InputEvent& ev) { return handle_mouse_event(c, ev); };
  auto frame = [&](std::pair<int, int> at) {
    InputFrame f;
    f.mouse = at;
    InputEvent press;
    press.type = InputEvent::MOUSE_DOWN;
    press.button = SDL_BUTTON_LEFT;
    press.x = at.first, press.y = at.second;
    InputEvent space;
    space.type = InputEvent::KEY;
    space.key = SDLK_SPACE;
    // The order matters: the key comes after the press, so it is lost when the press ends the
    // step.
    f.events = {press, space};
    handle_input_and_send_to_logic(d.ui, f, env);
  };
  frame({400, 300});  // inside the panel
  EXPECT_TRUE(d.sent.empty());
  EXPECT_EQ(moves, 0);
  EXPECT_TRUE(d.ui.just_clicked);  // for the panel's own pass
  frame({5, 5});
  // Outside the panel the same two events let the space key through as an attack, and the movement
  // is queued once.
  EXPECT_EQ(d.sent, (std::vector<WireValue>{WireValue("ATTACK")}));
  EXPECT_EQ(moves, 1);
}

TEST(TriggerRules, HeldOnceActsOncePerPress) {
  ClientUi ui;
  const Rect button{10, 10, 20, 20};
  ui.mouse_pos = {15, 15};
  // Stays down for most of the test; new presses are simulated by raising the serial alone.
  ui.mouse_left_down = true;
  ui.press_serial = 1;
  int held_frames = 0, once = 0;
  for (int frame = 0; frame < 3; ++frame) {
    // The plain check is true on each of the three frames, while the once-per-press check counts
    // only the first.
    held_frames += held(ui, button);
    once += held_once(ui, "sell", button);
  }
  EXPECT_EQ(held_frames, 3);
  EXPECT_EQ(once, 1);
  ui.press_serial = 2;  // the button released and pressed again
  EXPECT_TRUE(held_once(ui, "sell", button));
  // Presses are remembered per name, so using up "sell" leaves "buy" free for the same press.
  EXPECT_TRUE(held_once(ui, "buy", button));
  // Holds the time of the last accepted action, and the check updates it itself.
  double clock = 0;
  EXPECT_TRUE(held_guard(ui, button, 10.0, 1.0, clock));
  // Half a second after 10.0 is within the guard of 1.0. The refusal leaves the clock at 10.0, so
  // 11.5 is accepted next.
  EXPECT_FALSE(held_guard(ui, button, 10.5, 1.0, clock));
  EXPECT_TRUE(held_guard(ui, button, 11.5, 1.0, clock));
  // An answer: at most once a press, and not within the guard of the last one.
  ui.press_serial = 3;
  double answered = 11.5;
  // 0.1 s after the last answer is too early. The refusal must not use up the press, since the
  // same press is accepted at 11.9.
  EXPECT_FALSE(held_guard_once(ui, "invite", button, 11.6, 0.3, answered));  // the guard first
  EXPECT_TRUE(held_guard_once(ui, "invite", button, 11.9, 0.3, answered));
  // The guard has long passed, but this press has already given its answer.
  EXPECT_FALSE(held_guard_once(ui, "invite", button, 13.0, 0.3, answered));  // still the same press
  // A refused check leaves the stored time alone; 13.0 must not have replaced it.
  EXPECT_EQ(answered, 11.9);
  ui.mouse_left_down = false;
  // The name is new, so only the released button can be the reason for the refusal.
  EXPECT_FALSE(held_once(ui, "x", button));
}

}  // namespace
}  // namespace tharvik::test
