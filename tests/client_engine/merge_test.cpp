/*
 * Feeds server messages to the client and checks what the merge changes and what it leaves alone.
 * A message with a known type updates one thing, such as the ping, a list or a popup; one without
 * a type is a world state that replaces the old one while locally kept fields are carried over.
 * Most tests call apply_server_snapshot directly and look at the client at once. Others add a
 * logic tick, or send the message through incoming_snapshots, because the merged data must also
 * survive prediction and publishing.
 */
#include <gtest/gtest.h>

#include <limits>

#include "client/engine/data_files.h"
#include "client/engine/snapshot_merge.h"
#include "engine_fixture.h"

namespace tharvik::client::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The text is the line's index, so the last of ten lines reads "9" and shows that the order was
// kept.
WireValue chat_lines(int n) {
  WireList l;
  for (int i = 0; i < n; ++i) l.push_back(WireValue::map({{"username", "A"}, {"text", std::to_string(i)}, {"channel", "global"}}));
  return WireValue(std::move(l));
}

// The ping is the clock minus the timestamp in milliseconds: (0.5 - 0.25) s gives 250.
TEST(Merge, PongSetsThePingFromItsTimestamp) {
  EngineFixture f;
  GameClient& c = f.make();
  f.clock.now = 1'700'000'000.5;
  apply_server_snapshot(c, WireValue::map({{"type", "PONG"}, {"ts", 1'700'000'000.25}}));
  EXPECT_EQ(c.current_ping.load(), 250);
  // Without a timestamp the ping is enormous, not a failure.
  apply_server_snapshot(c, WireValue::map({{"type", "PONG"}}));
  // A missing timestamp counts as 0, so the result is the whole clock in milliseconds, which needs
  // more than 32 bits.
  EXPECT_EQ(c.current_ping.load(), 1'700'000'000'500);
  // A hostile timestamp stays inside the integer range.
  apply_server_snapshot(c, WireValue::map({{"type", "PONG"}, {"ts", -1e300}}));
  // The difference is about 1e300 s. Converting such a double straight to an integer is undefined
  // in C++, so the value has to be limited first, and it must stay positive.
  EXPECT_GT(c.current_ping.load(), 0);
}

// A kick prints its line and clears running. Without a reason the line falls back to
// "Desconhecido".
TEST(Merge, KickEndsTheSessionWithItsLine) {
  struct Case {
    WireValue msg;
    const char* line;
  };
  const Case cases[] = {
      {WireValue::map({{"type", "KICK"}, {"reason", "Comportamento"}}), "### VOCÊ FOI EXPULSO: Comportamento ###"},
      {WireValue::map({{"type", "KICK"}}), "### VOCÊ FOI EXPULSO: Desconhecido ###"},
  };
  for (const Case& k : cases) {
    EngineFixture f;
    GameClient& c = f.make();
    // Capturing must start before the message is applied and ends when the text is fetched, so
    // each case opens its own capture.
    CaptureStdout();
    apply_server_snapshot(c, k.msg);
    EXPECT_NE(GetCapturedStdout().find(k.line), std::string::npos);
    EXPECT_FALSE(c.running);
  }
}

// A list, a bare text, an unknown subtype and an unknown type are each ignored without output. The
// list even wraps a valid state, which must not be unpacked.
TEST(Merge, MalformedAndUnknownMessagesChangeNothing) {
  EngineFixture f;
  GameClient& c = f.make();
  // Filled beforehand, so that a GM_DATA message with the wrong subtype and an empty list would be
  // noticed if it overwrote the entry.
  c.gm_player_list.set(WireValue::list({WireValue::map({{"username", "gm"}})}));
  const WireValue before = c.game_state;
  CaptureStdout();
  apply_server_snapshot(c, WireValue::list({WireValue::map({{"players", WireValue::map()}})}));
  apply_server_snapshot(c, WireValue("players"));
  apply_server_snapshot(c, WireValue::map({{"type", "GM_DATA"}, {"subtype", "OTHER"}, {"data", WireValue::list()}}));
  apply_server_snapshot(c, WireValue::map({{"type", "SOMETHING_NEW"}}));
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(c.game_state, before);
  EXPECT_EQ(c.gm_player_list.get().size(), 1u);

  apply_server_snapshot(c, WireValue::map({{"type", "GM_DATA"}, {"subtype", "PLAYER_LIST"},
                                           {"data", WireValue::list({WireValue::map({{"username", "a"}}),
                                                                     WireValue::map({{"username", "b"}})})}}));
  EXPECT_EQ(c.gm_player_list.get().size(), 2u);
  // With no data in the message the stored value is still a list, so code that walks it needs no
  // special case.
  apply_server_snapshot(c, WireValue::map({{"type", "MY_HOUSES_DATA"}}));
  EXPECT_TRUE(c.my_properties_data.get().is_list());
  apply_server_snapshot(c, WireValue::map({{"type", "HOUSE_OFFER_POPUP"}, {"house_id", 4}}));
  EXPECT_EQ(get_int(c.current_house_popup.get(), "house_id"), 4);
}

// Positions and unknown keys come from the server, while frame, drawn position and running step
// stay local. For p2 the server's x of 21 wins but its anim_frame of 0 loses to the local 3.
// Creatures and loot missing from the message disappear; the own player stays.
TEST(Merge, StateReplacesTheWorldKeepingLocalFields) {
  EngineFixture f;
  GameClient& c = f.make();
  WireValue& state = c.game_state;
  state.as_map()["players"].as_map().set(
      "p2", WireValue::map({{"x", 20}, {"y", 20}, {"render_x", 19.5}, {"render_y", 20.0}, {"anim_frame", 3}}));
  // m1 is half way through a step from (4, 5) to (5, 5), and drawn there.
  state.as_map()["mobs"].as_map().set(
      "m1", WireValue::map({{"x", 5}, {"y", 5}, {"anim_frame", 2}, {"is_moving", true}, {"from_x", 4}, {"from_y", 5},
                            {"to_x", 5}, {"to_y", 5}, {"move_start", f.clock.now - 0.25}, {"move_dur", 0.5}}));
  // Halfway in time, 0.25 s of 0.5 s, is halfway between x 4 and 5. Drawn positions of creatures
  // are held in this map, apart from their records, so the render_x of 99.0 in the message has
  // nothing to override.
  c.mob_drawn_positions["m1"] = {4.5, 5.0, true};
  state.as_map()["mobs"].as_map().set("m2", WireValue::map({{"x", 1}, {"y", 1}}));
  state.as_map().set("loot", WireValue::list({WireValue::map({{"x", 1}})}));

  // The own player is missing from the message, a creature is known, an unknown key travels.
  WireValue msg = WireValue::map({
      {"players", WireValue::map({{"p2", WireValue::map({{"x", 21}, {"y", 20}, {"anim_frame", 0}, {"future_key", "kept"}})}})},
      {"mobs", WireValue::map({{"m1", WireValue::map({{"x", 6}, {"y", 5}, {"anim_frame", 0}, {"render_x", 99.0}})}})},
  });
  apply_server_snapshot(c, msg);

  const WireValue& s = c.game_state;
  EXPECT_TRUE(s["players"].contains("me"));
  EXPECT_EQ(get_int(s["players"]["p2"], "x"), 21);
  EXPECT_EQ(get_int(s["players"]["p2"], "anim_frame"), 3);
  EXPECT_DOUBLE_EQ(get_num(s["players"]["p2"], "render_x"), 19.5);
  EXPECT_EQ(get_str(s["players"]["p2"], "future_key"), "kept");
  EXPECT_EQ(get_int(s["mobs"]["m1"], "anim_frame"), 2);
  EXPECT_TRUE(get_bool(s["mobs"]["m1"], "is_moving"));
  EXPECT_FALSE(s["mobs"].contains("m2"));
  EXPECT_FALSE(s.contains("loot"));  // replaced as a whole

  // Runs without moving the clock, so the new glide towards x 6 has used no time and the drawn x
  // is still exactly 4.5.
  c.logic_tick();
  std::optional<RenderSnapshot> snap = c.render_queue.take_newest();
  ASSERT_TRUE(snap);
  EXPECT_EQ(get_str(snap->state["players"]["p2"], "future_key"), "kept");
  EXPECT_TRUE(snap->state["new_chats"].is_list());  // absent from the message: an empty list
  EXPECT_FALSE(c.game_state.contains("new_chats"));
  // The creature glides on from where it was drawn, whatever drawn position the server sent.
  ASSERT_TRUE(snap->mob_positions && snap->mob_positions->find("m1"));
  EXPECT_DOUBLE_EQ(snap->mob_positions->find("m1")->x, 4.5);
  EXPECT_EQ(snap->mob_positions->find("m2"), nullptr);

  // A message without creatures removes them all.
  apply_server_snapshot(c, WireValue::map({{"players", WireValue::map()}}));
  EXPECT_EQ(c.game_state["mobs"].size(), 0u);
  EXPECT_TRUE(c.game_state["players"].contains("me"));
}

// Offsets below 5 jump back to 0, the newest line; from 5 upwards the reader's place is kept.
TEST(Merge, NewChatLinesMoveTheViewUnlessScrolledFarBack) {
  struct Case {
    int offset_before, offset_after;
  };
  // 4 and 5 are the two sides of the limit.
  for (const Case k : {Case{3, 0}, Case{7, 7}, Case{4, 0}, Case{5, 5}}) {
    EngineFixture f;
    GameClient& c = f.make();
    c.chat_scroll_offset = k.offset_before;
    apply_server_snapshot(c, WireValue::map({{"players", WireValue::map()}, {"new_chats", chat_lines(10)}}));
    EXPECT_EQ(c.chat_history.size(), 10u);
    EXPECT_EQ(get_str(c.chat_history.back(), "text"), "9");
    EXPECT_EQ(c.chat_scroll_offset, k.offset_after) << "scrolled back " << k.offset_before;
  }
}

// Both bags share name and type, so only unique_id can tell them apart. The open bag is refreshed
// from the second entry, including its contents, and closes once the inventory no longer holds
// that id.
TEST(Merge, OpenBagFollowsItsIdentityInTheNewInventory) {
  EngineFixture f;
  GameClient& c = f.make();
  c.open_bag_container.set(WireValue::map({{"name", "Bolsa"}, {"type", "bag"}, {"unique_id", "00ff"}}));
  auto state_with_inventory = [](WireValue inv) {
    return WireValue::map({{"players", WireValue::map({{"me", WireValue::map({{"x", 10}, {"y", 10}, {"inventory", inv}})}})}});
  };
  apply_server_snapshot(c, state_with_inventory(WireValue::list(
                               {WireValue::map({{"name", "Bolsa"}, {"type", "bag"}, {"unique_id", "aaaa"}}),
                                WireValue::map({{"name", "Bolsa"}, {"type", "bag"}, {"unique_id", "00ff"},
                                                {"contents", WireValue::list({WireValue::map({{"name", "Poção"}})})}})})));
  EXPECT_EQ(c.open_bag_container.get()["contents"].size(), 1u);
  apply_server_snapshot(c, state_with_inventory(WireValue::list()));
  EXPECT_TRUE(c.open_bag_container.get().is_nil());
}

// Containers of the wrong type come first, then proper maps whose records are a text and a number.
// A tick follows each message because prediction, animation and publishing also read the merged
// values.
TEST(Merge, HostileStateShapesAreHarmless) {
  EngineFixture f;
  GameClient& c = f.make();
  apply_server_snapshot(c, WireValue::map({{"players", WireValue::list({1, 2})}, {"mobs", "x"}, {"new_chats", 5}}));
  c.logic_tick();
  apply_server_snapshot(c, WireValue::map({{"players", WireValue::map({{"me", WireValue("oops")}})}, {"mobs", WireValue::map({{"m", 3}})}}));
  c.logic_tick();
  EXPECT_TRUE(c.running);
}

// Values at the edge of int64 and double pass through movement, animation, glide and price code
// without stopping the client.
TEST(Merge, ExtremeNumbersFromTheServerAreHarmless) {
  EngineFixture f;
  GameClient& c = f.make();
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // Negating the largest int64 is still in range, one above the smallest value.
  c.incoming_snapshots.push(WireValue::map({
      {"players", WireValue::map({{"me", WireValue::map({{"x", big}, {"y", -big}, {"z", big}, {"anim_frame", big},
                                                        {"stamina", -1e308}, {"total_agility", 1e308}})},
                                  {"p2", WireValue::map({{"x", 1}, {"y", 1}, {"correction_target", WireValue::list({1e300, 1e300})}})}})},
      {"mobs", WireValue::map({{"m", WireValue::map({{"x", 1e300}, {"anim_frame", -big}, {"state", "attack"},
                                                     {"is_moving", true}, {"move_dur", -1.0}})}})},
  }));
  for (int i = 0; i < 20; ++i) {
    f.input(false, true, false, true);
    f.tick();
  }
  // SmallWorld has ground on floors 6 and 7 only, so holding Down and Right from this position
  // must not produce a step.
  EXPECT_TRUE(moves_of(f.sent()).empty());
  EXPECT_TRUE(c.running);

  // A correction target and drawn position sent by the server itself, far outside any map.
  auto me_at = [](WireValue extra) {
    WireValue me = WireValue::map({{"x", 3}, {"y", 3}});
    for (const auto& e : extra.as_map()) me.as_map().set(e.key, e.value);
    return WireValue::map({{"players", WireValue::map({{"me", me}})}});
  };
  // Puts the player back on an ordinary tile, so the next message tests just its own extra fields.
  c.incoming_snapshots.push(me_at(WireValue::map()));
  f.tick();
  c.incoming_snapshots.push(me_at(WireValue::map({{"force_camera_snap", true}, {"render_x", 1e300}, {"render_y", 1e300},
                                                  {"correction_target", WireValue::list({1e300, 1e300})}})));
  for (int i = 0; i < 5; ++i) f.tick();
  EXPECT_TRUE(c.running);
  EXPECT_FALSE(f.me_ro().contains("correction_target"));  // the glide "arrived" at once

  // The first item has no price of its own and takes the smallest int64 from the table; the second
  // has a hugely negative durability ratio. Both sell for 0, not for a negative or wrapped amount.
  c.CLIENT_ITEM_PRICES["Ouro"] = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(calculate_sell_price(c, WireValue::map({{"name", "Ouro"}})), 0);
  EXPECT_EQ(calculate_sell_price(c, WireValue::map({{"name", "X"}, {"price", 100}, {"durability", -1e300}, {"max_durability", 5}})), 0);
}

}  // namespace
}  // namespace tharvik::client::testing
