/*
 * Drives creatures of several kinds one update at a time and checks movement, targeting, damage,
 * loot and wire records. The fixture supplies a clock that moves only when told to, scripted
 * random rolls, a tile map, and the player and mob maps that every update reads. A test places
 * creatures, queues the rolls in the order the code will draw them, advances time and compares
 * exact tiles and values. An extra or missing draw in a creature's code therefore shifts the later
 * rolls and can break tests that look unrelated.
 */
#include "sim/mob_aredan.h"
#include "sim/mob_bear.h"
#include "sim/mob_dummy.h"
#include "sim/mob_hydra.h"
#include "sim/mob_mage_servant.h"
#include "sim/mob_rabbit.h"
#include "sim/mob_scorpion.h"
#include "sim/mob_wolf.h"
#include "sim/mob_zarion.h"
#include "sim/mob_updater.h"
#include "sim_fixture.h"

namespace tharvik::testing {
namespace {

// Holds the world that update() passes to a creature. With indexed set, the neighbour index is
// used instead of the plain maps, so a test can run both paths and expect the same outcome.
class CreatureTest : public SimTest {
 protected:
  // Creates the creature and puts it in the map the others see. The returned pointer shares
  // ownership, so a test can go on changing it there.
  template <class T>
  std::shared_ptr<T> add(std::int64_t x, std::int64_t y) {
    auto m = std::make_shared<T>(x, y);
    mobs.insert(m);
    return m;
  }
  void add_player(const std::string& id, std::int64_t x, std::int64_t y, std::int64_t z = 7) {
    players.set(id, player_at(x, y, z));
  }
  // Moves the clock before updating. The default of 5 seconds is longer than the move intervals
  // checked here, so a creature is normally free to step; smaller values test the timing itself.
  void update(Mob& m, double dt = 5.0) {
    clock->advance(dt);
    const NeighbourIndex* idx = nullptr;
    if (indexed) {
      // Rebuilt for each update, because tests move, kill and remove creatures and players in
      // between.
      index.build(players, mobs);
      idx = &index;
    }
    m.update(200, 200, server_tile_lookup(), players, mobs, idx);
  }
  MobMap mobs;
  WireMap players;
  NeighbourIndex index;
  bool indexed = false;
};

// The player is 3 tiles right and 2 down, so one update steps on both axes, to 51,51, and the
// vertical part decides the facing.
TEST_F(CreatureTest, HunterChasesDiagonallyAndFacesDown) {
  auto wolf = add<Wolf>(50, 50);
  add_player("p1", 53, 52);
  update(*wolf);
  EXPECT_EQ(wolf->x, 51);
  EXPECT_EQ(wolf->y, 51);
  EXPECT_EQ(wolf->direction, "DOWN");
  EXPECT_DOUBLE_EQ(wolf->move_interval, 0.8);
}

// A step that would leave the roaming square is refused without using up the move: last_move keeps
// its old value, so a second update at the same instant may try again.
TEST_F(CreatureTest, RoamingSquareRefusalRetriesAtOnce) {
  auto wolf = add<Wolf>(50, 50);
  wolf->x = 30;  // home_x - 20
  rng->ints = {2, 3};  // LEFT (refused), then RIGHT
  update(*wolf);
  EXPECT_EQ(wolf->x, 30);
  double refused_at = wolf->last_move;
  EXPECT_LT(refused_at, clock->now());  // last_move untouched
  // Called directly because update() would advance the clock and hide whether the retry was
  // allowed at once.
  wolf->update(200, 200, server_tile_lookup(), players, mobs, nullptr);  // same instant
  EXPECT_EQ(wolf->x, 31);
}

// At x 80 the wolf is 30 tiles from home, beyond its square of 20, so no roaming step is accepted
// in ten updates. Chasing is not bound by the square: a player 5 tiles away draws it to 81.
TEST_F(CreatureTest, WildHunterStrandedOutsideItsSquareWaitsForATarget) {
  auto wolf = add<Wolf>(50, 50);
  wolf->x = 80;
  for (int i = 0; i < 10; ++i) update(*wolf);
  EXPECT_EQ(wolf->x, 80);
  EXPECT_EQ(wolf->y, 50);
  add_player("p1", 85, 50);
  update(*wolf);
  EXPECT_EQ(wolf->x, 81);
}

// A living bear on the only tile toward the player blocks the wolf; once dead it no longer does.
// Run with and without the index, since both must answer occupancy alike.
TEST_F(CreatureTest, NeverStepsOntoALivingBodyOnAnyFloor) {
  for (bool idx : {false, true}) {
    indexed = idx;
    mobs.clear();
    players.clear();
    auto wolf = add<Wolf>(50, 50);
    add_player("p1", 52, 50, 8);  // sight and occupancy ignore floors
    auto other = add<Bear>(51, 50);
    update(*wolf);
    EXPECT_EQ(wolf->x, 50) << idx;
    other->dead = true;
    update(*wolf);
    EXPECT_EQ(wolf->x, 51) << idx;
    update(*wolf);  // next to the player: keeps stepping toward it, refused by occupancy
    EXPECT_EQ(wolf->x, 51) << idx;
  }
}

// Both players are 3 tiles away. Swapping the order in which they are added must swap the winner,
// with the index as well as without it.
TEST_F(CreatureTest, EqualDistanceTieGoesToTheFirstPlayerInMapOrder) {
  for (bool idx : {false, true}) {
    for (bool left_first : {true, false}) {
      indexed = idx;
      mobs.clear();
      players = WireMap{};
      auto wolf = add<Wolf>(50, 50);
      if (left_first) {
        add_player("L", 47, 50);
        add_player("R", 53, 50);
      } else {
        add_player("R", 53, 50);
        add_player("L", 47, 50);
      }
      // The comma expression builds the index first and then yields its address, so the lookup
      // never sees a stale one.
      auto t = wolf->find_player_target(players, mobs, idx ? (index.build(players, mobs), &index) : nullptr);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->id, left_first ? "L" : "R") << idx;
    }
  }
}

// Damage returns 0 while the target lives and the reward of 100 on the killing blow: 200 - 30
// leaves 170, and the next 170 ends it. A hit without an attacker leaves the recorded one in
// place.
TEST_F(CreatureTest, TakeDamageRecordsAttackersAndReportsTheKill) {
  auto wolf = add<Wolf>(10, 10);
  EXPECT_EQ(wolf->take_damage(30, "p1"), 0);
  EXPECT_EQ(wolf->hp, 170);
  EXPECT_EQ(wolf->combat_participants, std::vector<std::string>{"p1"});
  EXPECT_EQ(wolf->last_attacker_id, "p1");
  EXPECT_EQ(wolf->take_damage(170), 100);
  EXPECT_TRUE(wolf->dead);
  EXPECT_EQ(wolf->last_attacker_id, "p1");
  EXPECT_EQ(wolf->take_damage(5, ""), 100);  // already dead: reward again, empty attacker ignored
  EXPECT_EQ(wolf->combat_participants.size(), 1u);
}

TEST_F(CreatureTest, LootTiersAndShadowsDropNothing) {
  // The rolls sit on both sides of the tier limits: 0.49 still gives 4 pieces and 0.5 gives 2,
  // while 0.94 gives 1 and 0.95 nothing. A limit thus belongs to the poorer tier.
  struct Case {
    double roll;
    std::size_t count;
  } cases[] = {{0.0, 4}, {0.49, 4}, {0.5, 2}, {0.94, 1}, {0.95, 0}, {0.999, 0}};
  auto bear = add<Bear>(1, 1);
  for (const auto& c : cases) {
    rng->reals = {c.roll};
    EXPECT_EQ(bear->get_loot().size(), c.count) << c.roll;
  }
  auto wolf = add<Wolf>(1, 1);
  wolf->is_shadow = true;
  rng->reals = {0.0};
  EXPECT_TRUE(wolf->get_loot().empty());
}

// Walks a shadow through its priorities: a wild creature, then its owner when too far away, then
// idling. The move interval shows which branch ran: 0.8 hunting, 0.6 following, 1.5 idle.
TEST_F(CreatureTest, ShadowHuntsCreaturesFollowsItsOwnerAndNeverWanders) {
  auto wolf = add<Wolf>(50, 50);
  wolf->is_shadow = true;
  wolf->owner_id = "me";
  add_player("me", 60, 50);
  update(*wolf);  // owner 10 away (> 5): follows
  EXPECT_EQ(wolf->x, 51);
  EXPECT_DOUBLE_EQ(wolf->move_interval, 0.6);
  auto prey = add<Bear>(51, 45);
  // This player is 3 tiles away and the bear 5, so the step up to y 49 shows that the shadow does
  // not simply take the nearest body.
  add_player("other", 51, 53);
  update(*wolf);  // a wild creature first, even with another player nearer
  EXPECT_EQ(wolf->y, 49);
  EXPECT_DOUBLE_EQ(wolf->move_interval, 0.8);
  prey->dead = true;
  players.erase("other");
  // One tile from the owner at 60, well inside the follow distance, so only the idle roll could
  // move it.
  wolf->x = 59;
  wolf->y = 50;
  rng->reals = {0.9};  // no idle step
  update(*wolf);
  EXPECT_EQ(wolf->x, 59);
  EXPECT_DOUBLE_EQ(wolf->move_interval, 1.5);
  players.erase("me");  // owner gone: stands still
  update(*wolf);
  EXPECT_EQ(wolf->x, 59);
}

// The same rabbit is first wild, taking a scripted step right, and then a shadow, stepping from 51
// back to 50 toward its owner at 40 with the interval fixed at 0.8.
TEST_F(CreatureTest, RabbitWandersInsideItsSquareAndShadowRabbitFollows) {
  auto rabbit = add<Rabbit>(50, 50);
  rng->ints = {3};      // RIGHT
  rng->reals = {0.0};   // next interval 1.5
  update(*rabbit);
  EXPECT_EQ(rabbit->x, 51);
  EXPECT_DOUBLE_EQ(rabbit->move_interval, 1.5);
  rabbit->is_shadow = true;
  rabbit->owner_id = "me";
  add_player("me", 40, 50);
  update(*rabbit);
  EXPECT_EQ(rabbit->x, 50);
  EXPECT_DOUBLE_EQ(rabbit->move_interval, 0.8);
}

// A huge hit returns no reward and leaves the health full; an update also restores health that was
// lowered from outside.
TEST_F(CreatureTest, TrainingDummyNeverDies) {
  auto d = std::make_shared<TrainingDummy>(5, 5, "r");
  EXPECT_EQ(d->type, "training_dummy_r");
  EXPECT_EQ(d->take_damage(99999, "p1"), 0);
  EXPECT_EQ(d->hp, 10000);
  d->hp = 10;
  d->update(200, 200, server_tile_lookup(), players, mobs);
  EXPECT_EQ(d->hp, 10000);
  EXPECT_FALSE(d->dead);
  EXPECT_TRUE(d->get_loot().empty());
  auto other = std::make_shared<TrainingDummy>(5, 5);
  EXPECT_NE(other->id, d->id);
}

// Fixes which keys each kind sends. A key missing from a record is as much a part of the format as
// one present, so the mage and the rabbit are checked for absences too.
TEST_F(CreatureTest, RecordsCarryEachKindsFields) {
  auto wolf = add<Wolf>(3, 4);
  // Extra fields are merged into the top level of the record, beside the built-in keys.
  wolf->extra_fields.set("summoned_at", 12.5);
  WireValue w = wolf->to_wire();
  for (const char* k : {"id", "name", "type", "x", "y", "z", "hp", "max_hp", "damage", "attack_range", "exp_reward",
                        "respawn_time", "level", "dead", "direction", "can_be_shadow", "is_shadow", "owner_id",
                        "shadow_unique_id", "combat_participants", "last_attacker_id", "xp_processed", "home_x",
                        "home_y", "roam_radius", "vision_radius", "move_interval", "last_move", "last_atk",
                        "summoned_at"})
    EXPECT_TRUE(w.contains(k)) << k;
  EXPECT_EQ(w.as_map().entry(0).key, "id");
  EXPECT_EQ(get_str(w, "name"), "Lobo");
  EXPECT_FALSE(add<Rabbit>(1, 1)->to_wire().contains("vision_radius"));
  WireValue mage = add<MageServant>(1, 1)->to_wire();
  for (const char* k : {"attack_range", "home_x", "roam_radius", "shadow_unique_id"}) EXPECT_FALSE(mage.contains(k)) << k;
  EXPECT_EQ(get_int(mage, "damage"), 260);
  EXPECT_TRUE(mage.contains("visual_requests"));
  EXPECT_EQ(get_str(add<Hydra>(1, 1)->to_wire()["on_hit_effect"], "name"), "Veneno de Hydra");
}

// ---- bosses --------------------------------------------------------------------------------

TEST_F(CreatureTest, HydraRegeneratesOnlyWhenLeftAlone) {
  auto hydra = add<Hydra>(100, 100);
  hydra->hp = 4000;
  for (int i = 0; i < 5; ++i) {
    rng->reals = {0.9};  // not blocked
    hydra->take_damage(1, "p");
    update(*hydra, 1.0);
  }
  EXPECT_EQ(hydra->hp, 3995);
  update(*hydra, 0.6);  // 1.6 s since the last hit
  EXPECT_EQ(hydra->hp, 4045);
  update(*hydra, 0.5);  // less than a second since the last tick
  EXPECT_EQ(hydra->hp, 4045);
  // 0.5 + 0.6 makes 1.1 seconds since the last tick, so the second 50 is due.
  update(*hydra, 0.6);
  EXPECT_EQ(hydra->hp, 4095);
}

// A blocked hit returns -1, costs no health and records no attacker, yet it still restarts the
// wait for regeneration.
TEST_F(CreatureTest, BlockedHydraHitChangesNothingButPostponesRegeneration) {
  auto hydra = add<Hydra>(100, 100);
  hydra->hp = 1000;
  // Moves the clock away from the creation time; otherwise the final comparison could pass without
  // the hit having touched the timestamp.
  clock->advance(10);
  rng->reals = {0.1};
  EXPECT_EQ(hydra->take_damage(500, "p1"), -1);
  EXPECT_EQ(hydra->hp, 1000);
  EXPECT_TRUE(hydra->combat_participants.empty());
  EXPECT_DOUBLE_EQ(hydra->last_damage_taken, clock->now());
}

// Two limits on a boss's steps: it stops approaching once its target is in reach, and beyond its
// leash it turns home even with a player next to it.
TEST_F(CreatureTest, LeashedBossClosesInOnlyUntilInReachAndWalksHome) {
  auto hydra = add<Hydra>(100, 100);
  add_player("p1", 103, 100);
  update(*hydra);
  EXPECT_EQ(hydra->x, 100);  // 3 <= reach 4
  // Now 6 tiles away against a reach of 4, so it takes one step to 101.
  players.set("p1", player_at(106, 100));
  update(*hydra);
  EXPECT_EQ(hydra->x, 101);
  EXPECT_EQ(hydra->direction, "RIGHT");

  auto scorpion = add<Scorpion>(50, 50);
  scorpion->x = 66;  // 16 from spawn, leash 15
  add_player("p2", 67, 50);
  update(*scorpion);
  EXPECT_EQ(scorpion->x, 65);
  EXPECT_EQ(scorpion->direction, "LEFT");
}

// With both 5 tiles away the player wins, with or without the index. Moving the shadow to 4 tiles
// makes it the target, so the preference only settles ties.
TEST_F(CreatureTest, BossPrefersAPlayerToAShadowAtTheSameDistance) {
  auto hydra = add<Hydra>(100, 100);
  auto shadow = add<Wolf>(100, 105);
  shadow->is_shadow = true;
  add_player("p1", 105, 100);
  for (bool idx : {false, true}) {
    auto t = hydra->find_target(players, mobs, idx ? (index.build(players, mobs), &index) : nullptr);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->is_player);
  }
  shadow->y = 104;
  EXPECT_FALSE(hydra->find_target(players, mobs)->is_player);
}

TEST_F(CreatureTest, HydraLootCanYieldEveryPiece) {
  auto hydra = add<Hydra>(1, 1);
  std::set<std::string> pieces;
  for (int i = 0; i < 7; ++i) {
    rng->reals = {0.3};
    // The first integer selects the piece and the second is the gold amount, so i from 0 to 6 must
    // produce seven different names.
    rng->ints = {i, 1500};
    WireList loot = hydra->get_loot();
    ASSERT_EQ(loot.size(), 4u);
    pieces.insert(loot[0].as_text());
    EXPECT_EQ(loot[1].as_list()[1].as_int(), 1500);
  }
  EXPECT_EQ(pieces.size(), 7u);
}

// ---- focus kinds ---------------------------------------------------------------------------

TEST_F(CreatureTest, AredanSwitchesModeByDistanceAndChance) {
  auto aredan = add<Aredan>(100, 100);
  add_player("p1", 105, 100);
  rng->reals = {0.9, 0.5};  // no random pick (keeps the nearest), then the mode roll
  update(*aredan);
  EXPECT_EQ(aredan->mode, "RANGED");
  EXPECT_DOUBLE_EQ(*aredan->attack_range, 10.0);
  EXPECT_EQ(aredan->damage, 200);
  EXPECT_EQ(aredan->x, 100);  // 5 <= 10: no step

  players.set("p1", player_at(102, 100));
  // Pushing the end of the focus into the future prevents a new target pick, so the single queued
  // roll goes to the mode choice.
  aredan->focus_end_time = clock->now() + 100;
  rng->reals = {0.5};
  update(*aredan, 0.1);
  EXPECT_EQ(aredan->mode, "MELEE");
  EXPECT_EQ(aredan->damage, 150);
  // At the same 2 tiles, a roll of 0.5 chose melee and 0.2 goes back to ranged, so closeness alone
  // does not settle the mode.
  rng->reals = {0.2};
  update(*aredan, 0.1);
  EXPECT_EQ(aredan->mode, "RANGED");
}

// The interval follows the distance: 0.25 when the target is 10 tiles away, 0.45 at 2 tiles and
// 1.0 with no target.
TEST_F(CreatureTest, ZarionPaceDependsOnItsTarget) {
  auto zarion = add<Zarion>(100, 100);
  add_player("p1", 110, 100);
  update(*zarion);
  EXPECT_DOUBLE_EQ(zarion->move_interval, 0.25);
  EXPECT_EQ(zarion->x, 101);
  players.set("p1", player_at(102, 100));
  update(*zarion, 0.3);
  EXPECT_DOUBLE_EQ(zarion->move_interval, 0.45);
  players.erase("p1");
  update(*zarion, 0.3);
  EXPECT_DOUBLE_EQ(zarion->move_interval, 1.0);
}

// Unlike the leashed bosses, it goes on following 50 tiles from its spawn and heads home only when
// the target is gone.
TEST_F(CreatureTest, GeneralFollowsAnywhereThenWalksBack) {
  auto aredan = add<Aredan>(100, 100);
  aredan->x = 150;
  add_player("p1", 160, 100);
  rng->reals = {0.9, 0.5, 0.9};
  update(*aredan);
  EXPECT_EQ(aredan->x, 150);  // in ranged reach, holds
  players.set("p1", player_at(162, 100));
  aredan->focus_end_time = clock->now() + 100;
  rng->reals = {0.9};
  update(*aredan);
  EXPECT_EQ(aredan->x, 151);  // 12 > 10: follows, 51 tiles from spawn
  players.erase("p1");
  update(*aredan);
  EXPECT_EQ(aredan->x, 150);  // lost: patrol walks back toward spawn
}

// Checks the distance bands through the mage's steps: at 3 tiles it flees, at 10 it holds and at
// 16 it approaches.
TEST_F(CreatureTest, MageServantKeepsItsDistanceAndCasts) {
  auto mage = add<MageServant>(100, 100);
  add_player("p1", 103, 100);
  rng->reals = {0.9};
  update(*mage);
  EXPECT_EQ(mage->x, 99);  // 3 < 4: flees
  ASSERT_EQ(mage->visual_requests()->size(), 1u);
  // Health may go below zero here: 100 - 260 leaves -160. The burn left behind does 78 per tick,
  // which is 30 percent of the hit.
  EXPECT_EQ(get_int(players["p1"], "hp"), 100 - 260);
  EXPECT_EQ(notifications(players["p1"]), std::vector<std::string>{"-260 (Fogo)"});
  EXPECT_EQ(get_int(players["p1"]["active_effects"].as_list()[0], "damage_per_tick"), 78);

  players.set("p1", player_at(109, 100));  // 10 away: holds; casts again only after 4 s
  mage->focus_end_time = clock->now() + 100;
  // Two seconds after the cast the request list is empty again, so the earlier visual was not
  // carried over. The further 2.1 seconds pass the four-second wait.
  update(*mage, 2.0);
  EXPECT_EQ(mage->x, 99);
  EXPECT_TRUE(mage->visual_requests()->empty());
  update(*mage, 2.1);
  EXPECT_EQ(mage->visual_requests()->size(), 1u);

  players.set("p1", player_at(115, 100));  // 16 away: approaches, out of spell range
  update(*mage, 5.0);
  EXPECT_EQ(mage->x, 100);
  EXPECT_TRUE(mage->visual_requests()->empty());
}

// Casts the spell directly at 100,100 so that movement and targeting play no part. The radius
// includes a distance of exactly 5, while one row further down is already outside.
TEST_F(CreatureTest, SongOfFireReachesExactlyFiveAndSparesSafeZonesAndWildKin) {
  auto mage = add<MageServant>(100, 100);
  add_player("at5", 105, 100);
  add_player("beyond", 105, 101);  // 5.09
  add_player("safe", 103, 100);
  tiles->set(103, 100, 7, "SafeStone", true, true);
  auto wild = add<Wolf>(101, 100);
  auto shadow = add<Wolf>(99, 100);
  shadow->is_shadow = true;
  shadow->owner_id = "someone";
  rng->reals = {0.9, 0.9, 0.9};
  mage->cast_song_of_fire(100, 100, players, mobs, server_tile_lookup());
  EXPECT_EQ(get_int(players["at5"], "hp"), -160);
  EXPECT_EQ(get_int(players["beyond"], "hp"), 100);
  EXPECT_EQ(get_int(players["safe"], "hp"), 100);
  // The wild wolf stands one tile from the centre and keeps its full 200, whereas the shadow, just
  // as near, takes the damage and the burn.
  EXPECT_EQ(wild->hp, 200);
  EXPECT_EQ(shadow->hp, 200 - 260);
  ASSERT_TRUE(shadow->active_effects);
  EXPECT_EQ(shadow->active_effects->at(0).name, "Fogo Místico");
}

// Unlike the hydra, a blocked hit leaves last_damage_taken alone, so healing is not delayed.
TEST_F(CreatureTest, BlockedZarionHitKeepsRegenerationRunning) {
  auto zarion = add<Zarion>(100, 100);
  zarion->hp = 1000;
  double before = zarion->last_damage_taken;
  rng->reals = {0.1};
  EXPECT_EQ(zarion->take_damage(100, "p1"), -1);
  EXPECT_EQ(zarion->hp, 1000);
  EXPECT_DOUBLE_EQ(zarion->last_damage_taken, before);
  rng->reals = {0.9, 0.1};  // lands, and drops the focus
  // Set far in the future so that the reset to 0 can only come from the hit that follows.
  zarion->focus_end_time = 5e9;
  EXPECT_EQ(zarion->take_damage(100, "p1"), 0);
  EXPECT_EQ(zarion->hp, 900);
  EXPECT_DOUBLE_EQ(zarion->focus_end_time, 0.0);
}

}  // namespace
}  // namespace tharvik::testing
