#include <gtest/gtest.h>

#include <optional>

#include "engine_fixture.h"

namespace tharvik::client::testing {
namespace {

// Two clients fed the same state and ticks: `all` writes every creature's drawn position into
// its record, `viewed` knows the view reaches 10 by 8 tiles around the own player at (10, 10).
struct TwoClients {
  EngineFixture all, viewed;

  TwoClients() {
    for (EngineFixture* f : {&all, &viewed}) {
      f->clock.now = 1000.0;
      GameClient& c = f->make();
      c.last_ping_sent = 1e18;
      WireMap& mobs = c.game_state.as_map()["mobs"].as_map();
      mobs.set("near", walker(12, f->clock.now));
      mobs.set("far", walker(60, f->clock.now));
    }
    viewed.client->set_view_extent(10, 8);
  }

  // One step of 0.5 s from (x - 1, 10) to (x, 10), starting now.
  static WireValue walker(int x, double now) {
    return WireValue::map({{"x", x}, {"y", 10}, {"z", 7}, {"state", "walk"}, {"is_moving", true},
                           {"from_x", x - 1}, {"from_y", 10}, {"to_x", x}, {"to_y", 10},
                           {"move_start", now}, {"move_dur", 0.5}});
  }

  // A tick of both; the snapshots they published, read-only (a mutable lookup would copy).
  std::pair<const RenderSnapshot, const RenderSnapshot> tick() {
    all.tick();
    viewed.tick();
    std::optional<RenderSnapshot> a = all.client->render_queue.take_newest();
    std::optional<RenderSnapshot> v = viewed.client->render_queue.take_newest();
    EXPECT_TRUE(a && v);
    return {a ? *a : WireValue(), v ? *v : WireValue()};
  }
};

void expect_same_drawing(const WireValue& a, const WireValue& b, const char* what, int tick) {
  for (const char* key : {"render_x", "render_y", "is_moving", "anim_frame"}) {
    EXPECT_EQ(a[key], b[key]) << what << " " << key << " at tick " << tick;
  }
}

TEST(ViewExtent, FarCreaturesStayUnwrittenUntilTheirStepEndsNearOnesMatchEveryTick) {
  TwoClients t;
  WireValue prev_held;
  const WireValue& prev_far = prev_held;
  bool far_shared_while_walking = false;
  for (int i = 1; i <= 40; ++i) {
    auto [a, v] = t.tick();
    expect_same_drawing(a["mobs"]["near"], v["mobs"]["near"], "near", i);
    const WireValue& far = v["mobs"]["far"];
    ASSERT_TRUE(far.contains("render_x"));  // a record always has a drawn position
    if (get_bool(a["mobs"]["far"], "is_moving")) {
      // Between frame changes, the far record is the previous snapshot's own storage.
      if (i > 1 && far["anim_frame"] == prev_far["anim_frame"]) {
        EXPECT_TRUE(far.shares_storage_with(prev_far)) << "tick " << i;
        far_shared_while_walking = true;
      }
      EXPECT_EQ(far["anim_frame"], a["mobs"]["far"]["anim_frame"]) << "tick " << i;
    } else {
      // Once the step ended, the record shows the end of it, as written everywhere.
      expect_same_drawing(a["mobs"]["far"], far, "far", i);
      EXPECT_EQ(get_num(far, "render_x"), 60.0);
    }
    prev_held = far;
  }
  EXPECT_TRUE(far_shared_while_walking);
  EXPECT_FALSE(get_bool(t.viewed.client->game_state["mobs"]["far"], "is_moving"));
}

TEST(ViewExtent, ACreatureComingIntoViewIsDrawnWhereItIsAtOnce) {
  TwoClients t;
  for (int i = 0; i < 10; ++i) t.tick();
  // The server moves the own player next to the far creature, mid-step.
  for (EngineFixture* f : {&t.all, &t.viewed}) {
    f->client->incoming_snapshots.push(WireValue::map({
        {"players", WireValue::map({{"me", WireValue::map({{"username", "Eu"}, {"x", 55}, {"y", 10}, {"z", 7},
                                                           {"dead", false}, {"agility", 1}, {"stamina", 100}})}})},
        {"mobs", WireValue::map({{"near", WireValue::map({{"x", 12}, {"y", 10}, {"z", 7}, {"state", "walk"}})},
                                 {"far", WireValue::map({{"x", 60}, {"y", 10}, {"z", 7}, {"state", "walk"}})}})},
    }));
  }
  auto [a, v] = t.tick();
  ASSERT_EQ(get_num(v["players"]["me"], "render_x"), 55.0);
  ASSERT_TRUE(get_bool(a["mobs"]["far"], "is_moving"));
  const double rx = get_num(a["mobs"]["far"], "render_x");
  EXPECT_GT(rx, 59.0);
  EXPECT_LT(rx, 60.0);
  expect_same_drawing(a["mobs"]["far"], v["mobs"]["far"], "far", 11);
  // The creature left behind now keeps its last written position until its step ends.
  auto [a2, v2] = t.tick();
  expect_same_drawing(a2["mobs"]["far"], v2["mobs"]["far"], "far", 12);
  EXPECT_TRUE(v2["mobs"]["near"].shares_storage_with(v["mobs"]["near"]) ||
              v2["mobs"]["near"]["anim_frame"] != v["mobs"]["near"]["anim_frame"]);
}

}  // namespace
}  // namespace tharvik::client::testing

namespace tharvik::client::testing {
namespace {

TEST(ViewExtent, ARecordLeftOutOfViewIsRewrittenOnceTheViewReachesWhatItShows) {
  TwoClients t;
  for (int i = 0; i < 40; ++i) t.tick();  // both steps are over; "far" shows (60, 10)
  auto send = [&](const WireValue& me, int far_x) {
    for (EngineFixture* f : {&t.all, &t.viewed}) {
      f->client->incoming_snapshots.push(WireValue::map({
          {"players", WireValue::map({{"me", me}})},
          {"mobs", WireValue::map({{"near", WireValue::map({{"x", 12}, {"y", 10}, {"z", 7}, {"state", "idle"}})},
                                   {"far", WireValue::map({{"x", far_x}, {"y", 10}, {"z", 7}, {"state", "idle"}})}})},
      }));
    }
  };
  const WireValue me = std::as_const(t.viewed.client->game_state)["players"]["me"];
  send(me, 75);  // out of view, the creature jumps on: its record may keep showing (60, 10)
  t.tick();
  WireValue moved = me;
  moved.as_map().set("x", 50);  // then the view comes to (50, 10), which reaches (60, 10)
  send(moved, 75);
  auto [a, v] = t.tick();
  ASSERT_EQ(get_num(v["players"]["me"], "render_x"), 50.0);
  expect_same_drawing(a["mobs"]["far"], v["mobs"]["far"], "far", 42);
  EXPECT_EQ(get_num(v["mobs"]["far"], "render_x"), 75.0);
}

}  // namespace
}  // namespace tharvik::client::testing
