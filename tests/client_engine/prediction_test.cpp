/*
 * Plays held keys through movement prediction and checks the steps taken locally, the MOVE
 * commands sent and the way server answers correct them. A step changes the logical tile at once
 * and takes the next sequence number, while the drawn position follows over move_dur. Sent steps
 * wait in pending_moves and input_history until an acknowledgement clears them; a rejection or a
 * differing state moves the player back, by replay, glide or snap. Tests work through hold, which
 * queues the keys, ticks and drains the sent commands in that order.
 */
#include <gtest/gtest.h>

#include "client/engine/prediction.h"
#include "client/engine/snapshot_merge.h"
#include "engine_fixture.h"

namespace tharvik::client::testing {
namespace {

// Same order as the fixture's input, so {false, false, false, true} means Right throughout.
struct Keys {
  bool up, down, left, right;
};

// Holds the keys for `ticks` logic ticks; returns the MOVE commands sent meanwhile.
std::vector<WireValue> hold(EngineFixture& f, Keys k, int ticks) {
  std::vector<WireValue> moves;
  for (int i = 0; i < ticks; ++i) {
    f.input(k.up, k.down, k.left, k.right);
    f.tick();
    // Reading the commands empties the queue, so each move is counted once and none is left over
    // for the next call.
    for (auto& m : moves_of(f.sent())) moves.push_back(m);
  }
  return moves;
}

// Ticks until `n` moves went out (at most `limit` ticks), keys held as given.
std::vector<WireValue> hold_until_moves(EngineFixture& f, Keys k, std::size_t n, int limit = 2000) {
  std::vector<WireValue> moves;
  // Goes one tick at a time to stop on the very tick that sends the last wanted move. The limit
  // turns a step that does not come into a wrong count instead of an endless loop, and n = 0
  // returns without ticking.
  for (int i = 0; i < limit && moves.size() < n; ++i) {
    for (auto& m : hold(f, k, 1)) moves.push_back(m);
  }
  return moves;
}

// A full world state without creatures; the key "me" matches the client's own id, so the record is
// treated as the own player.
WireValue state_with_me(WireValue me) {
  WireMap players;
  players.set("me", std::move(me));
  return WireValue::map({{"players", WireValue(std::move(players))}, {"mobs", WireValue::map()}});
}

// Opposite keys cancel on each axis: Left with Right gives no step, and Up, Down and Left together
// give LEFT. Y grows downwards, so UP is dy -1.
TEST(Prediction, HeldKeysGiveDirectionStepAndTiming) {
  struct Case {
    Keys keys;
    const char* dir;  // null: no step, no turn
    int dx, dy;
  };
  const Case cases[] = {
      {{true, false, false, false}, "UP", 0, -1},
      {{false, true, false, true}, "DOWN_RIGHT", 1, 1},
      {{true, false, true, false}, "UP_LEFT", -1, -1},
      {{false, false, true, true}, nullptr, 0, 0},
      {{true, true, true, false}, "LEFT", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir ? c.dir : "none");
    EngineFixture f;
    f.make(10, 10, 7, WireValue::map({{"direction", "DOWN"}}));
    std::vector<WireValue> moves = hold(f, c.keys, 1);
    if (!c.dir) {
      EXPECT_TRUE(moves.empty());
      EXPECT_EQ(get_str(f.me_ro(), "direction"), "DOWN");
      EXPECT_EQ(get_int(f.me_ro(), "x"), 10);
      continue;
    }
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(get_str(moves[0], "dir"), c.dir);
    EXPECT_EQ(get_int(moves[0], "dx"), c.dx);
    EXPECT_EQ(get_int(moves[0], "dy"), c.dy);
    EXPECT_EQ(get_int(moves[0], "seq"), 1);
    EXPECT_EQ(get_int(f.me_ro(), "x"), 10 + c.dx);
    EXPECT_EQ(get_int(f.me_ro(), "y"), 10 + c.dy);
    // This is the delay for agility 1 on normal ground. A diagonal takes 1.41 times as long, 0.495
    // * 1.41 = 0.69795 s.
    const double straight = 0.495;
    EXPECT_NEAR(get_num(f.me_ro(), "move_dur"), c.dx && c.dy ? straight * 1.41 : straight, 1e-9);
  }
}

// A queued step has not been sent or numbered yet, so a new direction can still replace it.
TEST(Prediction, ChangingDirectionEmptiesTheQueue) {
  EngineFixture f;
  f.make();
  ASSERT_EQ(hold(f, {false, false, false, true}, 1).size(), 1u);
  // Hold Right until the next step is lined up behind the running one.
  for (int i = 0; i < 100 && f.client->move_queue.empty(); ++i) hold(f, {false, false, false, true}, 1);
  ASSERT_EQ(f.client->move_queue.size(), 1u);
  EXPECT_EQ(f.client->move_queue.front().dir, "RIGHT");

  std::vector<WireValue> moves = hold_until_moves(f, {false, true, false, false}, 1);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(get_str(moves[0], "dir"), "DOWN");
  // Number 2 goes to DOWN, since the dropped RIGHT used none. The player ends at (11, 11): one
  // step right, one down.
  EXPECT_EQ(get_int(moves[0], "seq"), 2);
  EXPECT_EQ(get_int(f.me_ro(), "x"), 11);
  EXPECT_EQ(get_int(f.me_ro(), "y"), 11);
}

// Letting go stops new steps but does not cut the current one short. The wait of 1.44 s is well
// past its 0.495 s, so an unwanted second step would show.
TEST(Prediction, ReleasingKeysLetsTheRunningStepFinish) {
  EngineFixture f;
  f.make();
  ASSERT_EQ(hold(f, {false, false, false, true}, 1).size(), 1u);
  EXPECT_TRUE(get_bool(f.me_ro(), "is_moving"));
  std::vector<WireValue> later = hold(f, {false, false, false, false}, 90);  // 1.44 s
  EXPECT_TRUE(later.empty());
  EXPECT_EQ(get_int(f.me_ro(), "x"), 11);
  EXPECT_FALSE(get_bool(f.me_ro(), "is_moving"));
  EXPECT_DOUBLE_EQ(get_num(f.me_ro(), "render_x"), 11.0);
}

// A refused step still turns the figure, but takes no sequence number, so move_seq stays 0. The
// diagonal from (10, 10) aims at (11, 9), which is free; it fails because the character at (11,
// 10) stands beside the path. The two allowed cases show that floor and direction matter.
TEST(Prediction, RefusedStepsTurnWithoutMovingOrSending) {
  struct Case {
    const char* name;
    int x, y, z;
    Keys keys;
    bool refused;
    const char* dir;
  };
  // Water east of (10, 10); the blacksmith stands at (11, 10) on the ground floor.
  const Case cases[] = {
      {"water", 10, 11, 7, {false, false, false, true}, true, "RIGHT"},
      {"character tile", 10, 10, 7, {false, false, false, true}, true, "RIGHT"},
      {"diagonal past a character", 10, 10, 7, {true, false, false, true}, true, "UP_RIGHT"},
      {"same tile on floor 6", 10, 10, 6, {false, false, false, true}, false, "RIGHT"},
      {"diagonal away from it", 10, 12, 7, {false, true, false, true}, false, "DOWN_RIGHT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    f.world.water.insert({11, 11, 7});
    f.world.characters.push_back({11, 10, 7});
    f.make(c.x, c.y, c.z);
    std::vector<WireValue> moves = hold(f, c.keys, 1);
    EXPECT_EQ(get_str(f.me_ro(), "direction"), c.dir);
    if (c.refused) {
      EXPECT_TRUE(moves.empty());
      EXPECT_EQ(get_int(f.me_ro(), "x"), c.x);
      EXPECT_EQ(get_int(f.me_ro(), "y"), c.y);
      EXPECT_TRUE(f.client->move_queue.empty());
      EXPECT_EQ(f.client->move_seq, 0);
    } else {
      EXPECT_EQ(moves.size(), 1u);
    }
  }
}

// The agility cases fit 0.5 - 0.015 * agility, plus a fixed 0.01: agility 10 gives 0.35 + 0.01 =
// 0.36. Ground speed divides the first part, 0.485 / 0.5 + 0.01 = 0.98, and zero stamina doubles
// it.
TEST(Prediction, StepDelayFollowsAgilityTileStaminaAndLoad) {
  struct Case {
    const char* name;
    double speed;
    WireValue fields;
    double delay;
  };
  // The load is 10 for gold, 1 + 4 for the bag and its contents, and 10 for the chest piece, 25 kg
  // in all. That is 20 over, so the capacity at strength 1 is 5. The empty head slot adds nothing.
  WireValue heavy = WireValue::map({
      {"agility", 1},
      {"strength", 1},
      {"gold", 100000},  // 10 kg
      {"inventory", WireValue::list({WireValue::map({{"name", "Bolsa"}, {"type", "bag"}, {"weight", 1},
                                                     {"contents", WireValue::list({WireValue::map({{"weight", 4}})})}})})},
      {"equipment", WireValue::map({{"chest", WireValue::map({{"weight", 10}})}, {"head", WireValue()}})},
  });
  const Case cases[] = {
      {"agility 1", 1.0, WireValue::map({{"agility", 1}}), 0.495},
      {"agility 10", 1.0, WireValue::map({{"agility", 10}}), 0.36},
      {"total agility wins", 1.0, WireValue::map({{"agility", 1}, {"total_agility", 10}}), 0.36},
      {"agility 30", 1.0, WireValue::map({{"agility", 30}}), 0.06},
      {"slow ground", 0.5, WireValue::map({{"agility", 1}}), 0.98},
      {"exhausted", 1.0, WireValue::map({{"agility", 1}, {"stamina", 0}}), 0.485 * 2 + 0.01},
      {"20 kg over capacity", 1.0, heavy, 0.485 * 1.25 + 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    f.world.speed = c.speed;
    f.make(10, 10, 7, c.fields);
    // The fixture writes raw fields only, so derived stats such as move_speed_factor must be
    // recalculated before asking for the delay.
    recalculate_local_stats(*f.client);
    EXPECT_NEAR(calculate_client_move_delay(*f.client), c.delay, 1e-9);
  }
  EngineFixture f;
  f.make(10, 10, 7, heavy);
  recalculate_local_stats(*f.client);
  // The inverse of the 1.25 in the last case: speed falls to 0.8, so the step takes 1 / 0.8 as
  // long.
  EXPECT_NEAR(get_num(f.me_ro(), "move_speed_factor"), 0.8, 1e-9);
}

// An acknowledgement is cumulative: 5 also clears 3 and 4, and 6 stays. Without a number it clears
// nothing, rather than counting as 0 or as everything.
TEST(Prediction, AcknowledgementClearsThatStepAndOlderOnes) {
  EngineFixture f;
  GameClient& c = f.make();
  for (std::int64_t s = 3; s <= 6; ++s) {
    c.pending_moves[s] = PendingMove{};
    c.input_history.push_back(HistoryEntry{s, 1, 0, "RIGHT"});
  }
  apply_server_snapshot(c, WireValue::map({{"type", "MOVE_ACK"}}));  // no seq: nothing
  EXPECT_EQ(c.pending_moves.size(), 4u);
  apply_server_snapshot(c, WireValue::map({{"type", "MOVE_ACK"}, {"seq", 5}}));
  ASSERT_EQ(c.pending_moves.size(), 1u);
  EXPECT_TRUE(c.pending_moves.contains(6));
  ASSERT_EQ(c.input_history.size(), 1u);
  EXPECT_EQ(c.input_history.front().seq, 6);
}

// A cooldown rejection keeps the player's intent: steps 7, 8 and 9 go back into the queue, the
// position returns to the server's tile, and the steps are sent again as 10, 11 and 12.
TEST(Prediction, CooldownRejectionResendsUnderNewNumbers) {
  EngineFixture f;
  GameClient& c = f.make();
  c.move_seq = 6;
  std::vector<WireValue> first = hold_until_moves(f, {false, false, false, true}, 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(get_int(first[0], "seq"), 7);
  EXPECT_EQ(get_int(first[2], "seq"), 9);

  c.incoming_snapshots.push(
      WireValue::map({{"type", "MOVE_REJECT"}, {"seq", 7}, {"x", 10}, {"y", 10}, {"reason", "cooldown"}}));
  // No keys are held from here on, so whatever is sent next comes from the replay queue and not
  // from new input.
  f.input(false, false, false, false);
  f.tick();
  EXPECT_TRUE(c.pending_moves.empty());
  EXPECT_EQ(c.move_queue.size(), 3u);
  EXPECT_EQ(get_int(f.me_ro(), "x"), 10);

  std::vector<WireValue> again = moves_of(f.sent());
  // The rejection tick may already have sent some of the moves, so only the remainder is waited
  // for.
  for (auto& m : hold_until_moves(f, {false, false, false, false}, 3 - again.size())) again.push_back(m);
  ASSERT_EQ(again.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(get_int(again[i], "seq"), 10 + i);
    EXPECT_EQ(get_str(again[i], "dir"), "RIGHT");
  }
  // 120 ticks are 1.92 s, longer than several steps, so a fourth resend would be caught. Three
  // steps from x 10 end at 13; starting from the old predicted tile would end at 16.
  EXPECT_TRUE(hold(f, {false, false, false, false}, 120).empty());
  // Replayed from the server's tile, not from the end of the step that was running.
  EXPECT_EQ(get_int(f.me_ro(), "x"), 13);
}

// Unlike a cooldown, a stun throws the queued steps and history away and puts both logical and
// drawn position on the server's tile at once.
TEST(Prediction, StunRejectionClearsIntentUntilTheNextInput) {
  EngineFixture f;
  GameClient& c = f.make();
  ASSERT_EQ(hold(f, {false, false, false, true}, 1).size(), 1u);
  apply_server_snapshot(c, WireValue::map({{"type", "MOVE_REJECT"}, {"seq", 1}, {"x", 10}, {"y", 10}, {"reason", "stun"}}));
  EXPECT_FALSE(c.intent_active);
  EXPECT_TRUE(c.move_queue.empty());
  EXPECT_TRUE(c.input_history.empty());
  EXPECT_FALSE(get_bool(f.me_ro(), "is_moving"));
  EXPECT_EQ(get_int(f.me_ro(), "x"), 10);
  EXPECT_DOUBLE_EQ(get_num(f.me_ro(), "render_x"), 10.0);
  EXPECT_EQ(c.pending_moves.size(), 1u);  // left as it is

  std::vector<WireValue> next = hold_until_moves(f, {false, false, false, true}, 1);
  ASSERT_EQ(next.size(), 1u);
  // The rejected step's number is not used again; the next step continues with 2.
  EXPECT_EQ(get_int(next[0], "seq"), 2);
  EXPECT_EQ(get_int(f.me_ro(), "x"), 11);
}

// After one step the client believes it is at (11, 10). The first case is 17 - 11 = 6 tiles off;
// the other two name that same tile, so the floor or the death alone must cause the snap.
TEST(Prediction, LargeDisagreementSnapsAndForgetsPendingSteps) {
  struct Case {
    const char* name;
    int x, y, z;
    bool dead;
  };
  const Case cases[] = {
      {"six tiles away", 17, 10, 7, false},
      {"another floor", 11, 10, 6, false},
      {"died", 11, 10, 7, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EngineFixture f;
    GameClient& c = f.make();
    ASSERT_EQ(hold(f, {false, false, false, true}, 1).size(), 1u);
    ASSERT_FALSE(c.pending_moves.empty());
    c.incoming_snapshots.push(state_with_me(WireValue::map({{"x", k.x}, {"y", k.y}, {"z", k.z}, {"dead", k.dead}})));
    c.logic_tick();
    EXPECT_TRUE(c.pending_moves.empty());
    EXPECT_TRUE(c.input_history.empty());
    EXPECT_TRUE(c.move_queue.empty());
    EXPECT_FALSE(c.intent_active);
    EXPECT_EQ(get_int(f.me_ro(), "x"), k.x);
    EXPECT_DOUBLE_EQ(get_num(f.me_ro(), "render_x"), k.x);
    EXPECT_FALSE(get_bool(f.me_ro(), "is_moving"));
    // The snap reaches the published copy once and is gone from the live state after it.
    std::optional<RenderSnapshot> snap = c.render_queue.take_newest();
    ASSERT_TRUE(snap);
    EXPECT_TRUE(get_bool(snap->state["players"]["me"], "force_camera_snap"));
    EXPECT_FALSE(f.me_ro().contains("force_camera_snap"));
  }
}

// Two tiles apart is close enough to glide instead of snapping. At 16 ms a tick, arrival on the
// 24th tick means 0.384 s.
TEST(Prediction, SmallDisagreementGlidesThereOnThe24thTick) {
  EngineFixture f;
  GameClient& c = f.make();
  f.tick();  // the figure is drawn at its tile
  c.incoming_snapshots.push(state_with_me(WireValue::map({{"x", 12}, {"y", 10}, {"z", 7}, {"dead", false}})));
  int arrived_at = 0;
  for (int tick = 1; tick <= 40 && !arrived_at; ++tick) {
    f.tick();
    // The target is erased on arrival, which is the signal measured here; if it never went,
    // arrived_at would stay 0 and the check below would fail.
    if (!f.me_ro().contains("correction_target")) arrived_at = tick;
    if (tick == 1) {
      EXPECT_EQ(get_int(f.me_ro(), "x"), 10);  // the logical position waits for the glide
    }
  }
  EXPECT_EQ(arrived_at, 24);
  EXPECT_EQ(get_int(f.me_ro(), "x"), 12);
  EXPECT_DOUBLE_EQ(get_num(f.me_ro(), "render_x"), 12.0);
}

// Five ticks of held Right send nothing while spectating. Afterwards the first tick sends a single
// step, so no input piled up meanwhile, and ending also shows the GM panel.
TEST(Prediction, SpectatingIgnoresMovementKeys) {
  EngineFixture f;
  GameClient& c = f.make();
  apply_server_snapshot(c, WireValue::map({{"type", "SPECTATE_START"}, {"target_id", "p2"}, {"target_name", "Outro"}}));
  EXPECT_TRUE(hold(f, {false, false, false, true}, 5).empty());
  apply_server_snapshot(c, WireValue::map({{"type", "SPECTATE_END"}}));
  EXPECT_EQ(hold(f, {false, false, false, true}, 1).size(), 1u);
  EXPECT_TRUE(c.show_gm_panel);
}

}  // namespace
}  // namespace tharvik::client::testing
