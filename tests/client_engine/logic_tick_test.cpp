/*
 * Steps a client through logic ticks on a hand-driven clock and checks what each tick hands on: a
 * snapshot in the render queue, the shared live state for readers, and commands for the network.
 * Tests change game_state directly or push a server message into incoming_snapshots, run a tick,
 * then pick up the result as a frame would. Several tests guard one separation: drawing owns
 * current_visual_state and may write to it, and none of that may show up in game_state or in the
 * live state. Two of them do the drawing on a second thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.h"

namespace tharvik::client::testing {
namespace {

// The type check comes first because the same queue also carries map commands such as MOVE, which
// have no text to compare.
std::vector<WireValue> pings_of(const std::vector<WireValue>& cmds) {
  std::vector<WireValue> out;
  for (const WireValue& c : cmds)
    if (c.is_text() && c.as_text().starts_with("PING_")) out.push_back(c);
  return out;
}

// Three ticks pass without a frame, so the queue drops the snapshot with marker 1 and holds 2 and
// 3. The pick-up takes 3 and discards 2 as well, which is why the queue is empty afterwards.
TEST(LogicTick, RenderQueueKeepsTheTwoNewestAndTheFrameTakesTheLast) {
  EngineFixture f;
  GameClient& c = f.make();
  for (int i = 1; i <= 3; ++i) {
    f.me().as_map().set("marker", i);
    f.tick();
  }
  EXPECT_EQ(c.render_queue.size(), 2u);
  ASSERT_TRUE(c.pick_up_render_snapshot());
  EXPECT_EQ(get_int(c.current_visual_state["players"]["me"], "marker"), 3);
  EXPECT_EQ(c.render_queue.size(), 0u);
  EXPECT_FALSE(c.pick_up_render_snapshot());  // nothing new: the previous copy stays
  EXPECT_EQ(get_int(c.current_visual_state["players"]["me"], "marker"), 3);
}

// The keys are compared as a vector, so their order counts too. The state here has no loot,
// effects, doors or group_data, yet the snapshot carries these keys, while quests_lib is set and
// must be left out.
TEST(LogicTick, SnapshotHasExactlyThePublishedKeys) {
  EngineFixture f;
  GameClient& c = f.make();
  c.game_state.as_map().set("trade_data", WireValue::map({{"partner_name", "B"}}));
  c.game_state.as_map().set("my_group_id", 42);
  c.game_state.as_map().set("quests_lib", WireValue::map());
  c.game_state.as_map().set("new_chats", WireValue::list({WireValue::map({{"text", "oi"}})}));
  RenderSnapshot snap = build_render_snapshot(c.game_state);
  std::vector<std::string> keys;
  for (const auto& e : snap.state.as_map()) keys.push_back(std::string(e.key));
  EXPECT_EQ(keys, (std::vector<std::string>{"players", "mobs", "loot", "effects", "doors", "group_data",
                                            "trade_data", "new_chats", "my_group_id"}));
  EXPECT_TRUE(snap.state["loot"].is_list());
  EXPECT_EQ(snap.state["new_chats"].size(), 1u);
}

// Drawing may change fields and add records in its own copy; the copy must share no nested map or
// list with the logic side, or these writes would leak back.
TEST(LogicTick, RenderThreadWritesNeverReachTheLiveState) {
  EngineFixture f;
  GameClient& c = f.make();
  c.game_state.as_map()["mobs"].as_map().set("m1", WireValue::map({{"x", 1}, {"y", 2}}));
  f.tick();
  ASSERT_TRUE(c.pick_up_render_snapshot());
  // Whole states are kept for comparison, so a leak into a field the test does not name would also
  // be noticed.
  const WireValue live_before = *c.live_game_state();
  const WireValue logic_before = c.game_state;

  // What the drawing code does with its own copy: local fields in records, new entries.
  std::thread render([&] {
    WireValue& snap = c.current_visual_state;
    snap.as_map()["players"].as_map()["me"].as_map().set("hotbar_cache", WireValue::map({{"1", "x"}}));
    snap.as_map()["players"].as_map()["me"].as_map().set("x", 999);
    snap.as_map()["mobs"].as_map()["m1"].as_map().set("drawn_by_render", true);
    snap.as_map()["loot"].as_list().push_back(WireValue::map({{"x", 0}}));
  });
  // Joining first means the checks below do not race with the writes.
  render.join();

  EXPECT_EQ(*c.live_game_state(), live_before);
  EXPECT_EQ(c.game_state, logic_before);
  EXPECT_EQ(get_int(c.game_state["players"]["me"], "x"), 10);
  EXPECT_FALSE(c.game_state["players"]["me"].contains("hotbar_cache"));
  EXPECT_EQ(get_int(c.current_visual_state["players"]["me"], "x"), 999);
}

// A tick publishes a new state object instead of changing the one already handed out, so a reader
// holding the pointer sees neither half a merge nor a later one.
TEST(LogicTick, LiveStateReadersSeeWholeStates) {
  EngineFixture f;
  GameClient& c = f.make();
  std::shared_ptr<const WireValue> held = c.live_game_state();
  c.incoming_snapshots.push(WireValue::map({{"players", WireValue::map()}, {"loot", WireValue::list({1})}}));
  f.tick();
  EXPECT_FALSE(held->contains("loot"));  // a reader keeps the state it took
  EXPECT_EQ((*c.live_game_state())["loot"].size(), 1u);
}

// Publishing moves the texts out of the live state: the first snapshot has one, the next has none.
// The second still carries an empty list, not a missing key.
TEST(LogicTick, NotificationsReachExactlyOnePublishedSnapshot) {
  EngineFixture f;
  GameClient& c = f.make(10, 10, 7, WireValue::map({{"notifications", WireValue::list({"Nível 2!"})}}));
  f.tick();
  std::optional<RenderSnapshot> first = c.render_queue.take_newest();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state["players"]["me"]["notifications"].size(), 1u);
  f.tick();
  std::optional<RenderSnapshot> second = c.render_queue.take_newest();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->state["players"]["me"]["notifications"].is_list());
  EXPECT_EQ(second->state["players"]["me"]["notifications"].size(), 0u);
  EXPECT_EQ(first->state["players"]["me"]["notifications"].size(), 1u);  // the earlier copy is untouched
}

// However many ticks (and state messages) fall between two frames, every notification reaches
// exactly one frame, in order, and so does a camera snap.
TEST(LogicTick, EveryNotificationReachesOneFrameWhateverFallsBetweenFrames) {
  // Nine combinations of pace. With 3 ticks per frame the two-entry queue drops a snapshot before
  // each frame, so texts in unseen snapshots have to be carried forward. The fullest case sends 6
  // * 3 * 2 = 36 texts.
  for (int ticks_per_frame : {1, 2, 3}) {
    for (int messages_per_tick : {0, 1, 2}) {
      EngineFixture f;
      GameClient& c = f.make();
      std::vector<std::string> sent, shown;
      int snaps_asked = 0, snaps_seen = 0;
      for (int frame = 0; frame < 6; ++frame) {
        for (int t = 0; t < ticks_per_frame; ++t) {
          for (int k = 0; k < messages_per_tick; ++k) {
            // The running number makes each text unique, so comparing the two lists exposes a
            // lost, repeated or reordered one.
            sent.push_back("+" + std::to_string(sent.size()) + " XP");
            WireValue me = WireValue::map({{"username", "Eu"}, {"x", 10}, {"y", 10}, {"z", 7}, {"dead", false},
                                           {"notifications", WireValue::list({sent.back()})}});
            WireValue other = WireValue::map({{"username", "Ela"}, {"x", 12}, {"y", 10}, {"dead", false}});
            c.incoming_snapshots.push(
                WireValue::map({{"players", WireValue::map({{"me", me}, {"other", other}})}}));
          }
          if (messages_per_tick == 0) {  // texts the live state gathered itself
            sent.push_back("BLOCKED! " + std::to_string(sent.size()));
            f.me().as_map()["notifications"].as_list().push_back(sent.back());
          }
          // Asked on the first tick of the frame, so with 2 or 3 ticks per frame newer snapshots
          // follow before the pick-up and the request must outlive them.
          if (frame == 2 && t == 0) {
            f.me().as_map().set("force_camera_snap", true);
            ++snaps_asked;
          }
          f.tick();
        }
        if (!c.pick_up_render_snapshot()) continue;
        // What drawing does with the frame's copy: show the texts once, then drop them.
        WireValue& mine = c.current_visual_state.as_map()["players"].as_map()["me"];
        for (const WireValue& n : std::as_const(mine)["notifications"].as_list()) shown.push_back(n.as_text());
        mine.as_map().set("notifications", WireValue::list());
        if (mine.contains("force_camera_snap")) ++snaps_seen;
        mine.as_map().erase("force_camera_snap");
      }
      EXPECT_EQ(shown, sent) << ticks_per_frame << " ticks, " << messages_per_tick << " messages per tick";
      EXPECT_EQ(snaps_seen, snaps_asked) << ticks_per_frame << " ticks, " << messages_per_tick;
    }
  }
}

// The limit is strict: a gap of exactly 2.0 s sends nothing, 2.125 s does.
TEST(LogicTick, PingGoesOutAtOnceThenAfterMoreThanTwoSeconds) {
  EngineFixture f;
  GameClient& c = f.make();
  f.clock.now = 1'766'000'000.0;  // a whole second still goes out as a decimal with its fraction
  // Calls logic_tick directly because the fixture's tick would also advance the clock and spoil
  // the exact gaps.
  c.logic_tick();
  std::vector<WireValue> first = pings_of(f.sent());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].as_text(), "PING_1766000000.0");
  f.clock.now += 2.0;  // exactly the interval: not yet
  c.logic_tick();
  EXPECT_TRUE(pings_of(f.sent()).empty());
  // An eighth of a second is exact in binary, so the expected text needs no tolerance.
  f.clock.now += 0.125;
  c.logic_tick();
  std::vector<WireValue> second = pings_of(f.sent());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].as_text(), "PING_1766000002.125");
}

// A command sent while no session is attached is dropped, not kept for the session attached later.
TEST(LogicTick, CommandsBeforeTheNetworkLoopAreLost) {
  EngineFixture f;
  GameClient& c = f.make();
  c.attach_session(nullptr);
  c.send_to_server(WireValue("EARLY"));
  c.attach_session(f.net);
  c.send_to_server(WireValue("LATE"));
  std::vector<WireValue> sent = f.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].as_text(), "LATE");
}

}  // namespace
}  // namespace tharvik::client::testing

namespace tharvik::client::testing {
namespace {

// The idle strip changes frame on its 16th tick. The message in the middle must not restart the
// count: 10 ticks before it and 5 after leave frame 0, and one more gives frame 1.
TEST(LogicTick, AnimationTimersSurviveStateMessagesAndCreaturesThatLeave) {
  EngineFixture f;
  GameClient& c = f.make();
  auto with_mob = [](bool present) {
    WireValue s = WireValue::map({{"players", WireValue::map()}, {"mobs", WireValue::map()}});
    if (present) s.as_map()["mobs"].as_map().set("m1", WireValue::map({{"x", 3}, {"y", 3}, {"state", "idle"}}));
    return s;
  };
  c.incoming_snapshots.push(with_mob(true));
  for (int i = 0; i < 10; ++i) f.tick();
  c.incoming_snapshots.push(with_mob(true));  // the server's record has no frame or timer
  for (int i = 0; i < 5; ++i) f.tick();
  EXPECT_EQ(get_int(c.game_state["mobs"]["m1"], "anim_frame"), 0);
  f.tick();  // the 16th tick of the idle strip
  EXPECT_EQ(get_int(c.game_state["mobs"]["m1"], "anim_frame"), 1);

  // A creature that left and comes back starts its strip again.
  c.incoming_snapshots.push(with_mob(false));
  f.tick();
  // The timer has to go with the creature; a leftover entry would let m1 resume its old strip on
  // return instead of needing 16 ticks again.
  EXPECT_TRUE(c.mob_anim_timers.empty());
  c.incoming_snapshots.push(with_mob(true));
  for (int i = 0; i < 15; ++i) f.tick();
  EXPECT_EQ(get_int(c.game_state["mobs"]["m1"], "anim_frame"), 0);
  f.tick();
  EXPECT_EQ(get_int(c.game_state["mobs"]["m1"], "anim_frame"), 1);
}

}  // namespace
}  // namespace tharvik::client::testing

namespace tharvik::client::testing {
namespace {

// Logic ticks and frames run at the same time here, unlike the single hand-over tested above.
// Fifty creatures make each copy large enough for overlaps to be likely.
TEST(LogicTick, ConcurrentRenderWritesStayInTheRenderCopies) {
  EngineFixture f;
  GameClient& c = f.make();
  for (int i = 0; i < 50; ++i) {
    // Filled before the thread starts, because game_state belongs to the ticking thread alone.
    c.game_state.as_map()["mobs"].as_map().set("m" + std::to_string(i), WireValue::map({{"x", i}, {"y", 1}, {"state", "walk"}}));
  }
  std::atomic<bool> done{false};
  std::thread render([&] {
    while (!done) {
      if (!c.pick_up_render_snapshot()) continue;
      WireValue& snap = c.current_visual_state;
      for (auto& m : snap.as_map()["mobs"].as_map()) m.value.as_map().set("drawn_by_render", true);
      snap.as_map()["players"].as_map()["me"].as_map().set("hotbar_cache", WireValue::map());
      // Holding the pointer keeps this state alive while the other thread publishes its
      // successors.
      const std::shared_ptr<const WireValue> live = c.live_game_state();
      for (const auto& m : (*live)["mobs"].as_map()) EXPECT_FALSE(m.value.contains("drawn_by_render"));
    }
  });
  for (int i = 0; i < 300; ++i) f.tick();
  // The flag ends the drawing loop, which otherwise spins on when there is no new snapshot;
  // without it the join would wait forever.
  done = true;
  render.join();
  for (const auto& m : c.game_state["mobs"].as_map()) EXPECT_FALSE(m.value.contains("drawn_by_render"));
  EXPECT_FALSE(c.game_state["players"]["me"].contains("hotbar_cache"));
}

}  // namespace
}  // namespace tharvik::client::testing
