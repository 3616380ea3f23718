#include <gtest/gtest.h>

#include <optional>

#include "engine_fixture.h"

namespace tharvik::client::testing {
namespace {

// One step of 0.5 s from (x - 1, y) to (x, y), starting at `now`.
WireValue walker(int x, int y, double now) {
  return WireValue::map({{"x", x}, {"y", y}, {"z", 7}, {"state", "walk"}, {"is_moving", true},
                         {"from_x", x - 1}, {"from_y", y}, {"to_x", x}, {"to_y", y},
                         {"move_start", now}, {"move_dur", 0.5}});
}

// A tick and the snapshot it published.
RenderSnapshot tick(EngineFixture& f) {
  f.tick();
  std::optional<RenderSnapshot> s = f.client->render_queue.take_newest();
  EXPECT_TRUE(s && s->mob_positions);
  return s ? *s : RenderSnapshot{};
}

// The published position of `id`, looked up as a reader walking the creatures' map does.
std::optional<std::pair<double, double>> published(const RenderSnapshot& s, std::string_view id) {
  const WireMap& mobs = s.state["mobs"].as_map();
  for (std::size_t i = 0; i < mobs.size(); ++i) {
    if (mobs.entry(i).key != id) continue;
    const DrawnPositions::Entry* e = s.mob_positions ? s.mob_positions->find(id, i) : nullptr;
    if (!e) return std::nullopt;
    return std::pair{e->x, e->y};
  }
  return std::nullopt;
}

TEST(DrawnPositions, WalkingCreaturesGlideInTheTableWhileTheirRecordsStayShared) {
  EngineFixture f;
  GameClient& c = f.make();
  c.last_ping_sent = 1e18;
  c.game_state.as_map()["mobs"].as_map().set("w", walker(12, 10, f.clock.now));
  c.game_state.as_map()["mobs"].as_map().set("still", WireValue::map({{"x", 20}, {"y", 5}, {"z", 7}}));

  RenderSnapshot prev = tick(f);
  ASSERT_TRUE(published(prev, "w"));
  EXPECT_DOUBLE_EQ(published(prev, "w")->first, 11.0);
  EXPECT_EQ(published(prev, "still"), (std::pair{20.0, 5.0}));
  int shared_ticks = 0;
  double last_x = 11.0;
  for (int i = 2; i <= 40; ++i) {
    RenderSnapshot s = tick(f);
    const auto pos = published(s, "w");
    ASSERT_TRUE(pos) << "tick " << i;
    EXPECT_GE(pos->first, last_x) << "tick " << i;
    EXPECT_DOUBLE_EQ(pos->second, 10.0);
    last_x = pos->first;
    const WireValue& rec = std::as_const(s.state)["mobs"]["w"];
    EXPECT_FALSE(rec.contains("render_x")) << "the record is not written for its drawn position";
    // Between frame changes and until the step ends the record is the previous snapshot's own.
    const WireValue& before = std::as_const(prev.state)["mobs"]["w"];
    if (rec["anim_frame"] == before["anim_frame"] && rec["is_moving"] == before["is_moving"]) {
      EXPECT_TRUE(rec.shares_storage_with(before)) << "tick " << i;
      ++shared_ticks;
    }
    if (i == 16) {  // a quarter of a second in: half way
      EXPECT_GT(pos->first, 11.4);
      EXPECT_LT(pos->first, 11.6);
    }
    prev = s;
  }
  EXPECT_GT(shared_ticks, 25);
  EXPECT_EQ(published(prev, "w"), (std::pair{12.0, 10.0}));  // the step is over
  EXPECT_FALSE(get_bool(c.game_state["mobs"]["w"], "is_moving"));
}

TEST(DrawnPositions, TheTableFollowsCreaturesThatComeJumpAndLeave) {
  EngineFixture f;
  GameClient& c = f.make();
  c.last_ping_sent = 1e18;
  c.game_state.as_map()["mobs"].as_map().set("w", walker(12, 10, f.clock.now));
  c.game_state.as_map()["mobs"].as_map().set("gone", WireValue::map({{"x", 3}, {"y", 3}, {"z", 7}}));
  for (int i = 0; i < 10; ++i) tick(f);

  // The next state: "gone" left, a newcomer whose step begins, a still one, and "w" far off
  // (a teleport: drawn at its tile at once).
  WireValue newcomer = walker(30, 12, f.clock.now);
  WireValue dummy = WireValue::map({{"x", 40}, {"y", 8}, {"z", 7}, {"render_x", 40.0}, {"render_y", 8.0}});
  c.incoming_snapshots.push(WireValue::map({
      {"players", WireValue::map()},
      {"mobs", WireValue::map({{"new", newcomer}, {"w", WireValue::map({{"x", 50}, {"y", 10}, {"z", 7}})}, {"d", dummy}})},
  }));
  RenderSnapshot s = tick(f);
  EXPECT_FALSE(published(s, "gone"));
  EXPECT_FALSE(c.mob_drawn_positions.contains("gone"));
  EXPECT_FALSE(c.mob_anim_timers.contains("gone"));
  ASSERT_TRUE(published(s, "new"));
  EXPECT_DOUBLE_EQ(published(s, "new")->first, 29.0);  // its step has just begun
  EXPECT_EQ(published(s, "w"), (std::pair{50.0, 10.0}));
  EXPECT_EQ(published(s, "d"), (std::pair{40.0, 8.0}));
  EXPECT_EQ(s.mob_positions->size(), 3u);

  c.incoming_snapshots.push(WireValue::map({{"players", WireValue::map()}, {"mobs", WireValue::map()}}));
  EXPECT_EQ(tick(f).mob_positions->size(), 0u);
  EXPECT_TRUE(c.mob_drawn_positions.empty());
}

TEST(DrawnPositions, LookupsFallBackToTheRecordAndSurviveBrokenEntries) {
  DrawnPositions table;
  table.add("a", 1.5, 2.0);
  table.add("c", 3.5, 4.0);  // "b" was not a map and has no entry
  EXPECT_EQ(table.find("c", 2)->x, 3.5);
  EXPECT_EQ(table.find("a", 7)->x, 1.5);
  EXPECT_EQ(table.find("c", 0)->x, 3.5);
  EXPECT_EQ(table.find("b", 1), nullptr);
  const WireValue rec = WireValue::map({{"x", 9}, {"y", 8}});
  const WireValue sent = WireValue::map({{"x", 9}, {"y", 8}, {"render_x", 8.5}, {"render_y", 8.0}});
  EXPECT_EQ(drawn_position_of(&table, "a", 0, rec), (std::pair{1.5, 2.0}));
  EXPECT_EQ(drawn_position_of(&table, "z", 0, rec), (std::pair{9.0, 8.0}));
  EXPECT_EQ(drawn_position_of(nullptr, "a", 0, rec), (std::pair{9.0, 8.0}));
  EXPECT_EQ(drawn_position_of(nullptr, "a", 0, sent), (std::pair{8.5, 8.0}));
}

}  // namespace
}  // namespace tharvik::client::testing
