// The server's rules for souls and shadows, the training stand and the game-master ranks,
// driven command by command on a world of its own with the rules library's clock held still.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "protocol/gm_ranks.h"
#include "protocol/records.h"
#include "server/rules.h"
#include "server/rules_support.h"
#include "sim/mob_dummy.h"
#include "sim/runtime.h"
#include "sim/system_functions.h"

using namespace tharvik;
using namespace tharvik::server;

namespace {

// Players from add_player start on this tile and creatures are placed as offsets from it, so PX +
// 1 is the tile next to a player and PX + 5 is five tiles away.
constexpr int PX = 500, PY = 500;

// Googletest builds a new fixture for each test, so each starts with an empty world. Commands
// enter through send, time moves only when a test advances the clock, and rules that depend on
// elapsed time are then given a world_step before the result is read.
class RulesDesk : public ::testing::Test {
 protected:
  // The clock goes in before the world is used, because deadlines such as the ten seconds of a
  // soul offer are compared with it. Draining replies and outbox lets a later check for emptiness
  // speak only of what the test itself caused.
  void SetUp() override {
    clock = std::make_shared<ManualClock>(1000000.0);
    set_sim_clock(clock);
    rules::take_replies(world);
    rules::take_outbox(world);
  }
  // The clock is installed through a free function and not in a member, so it is withdrawn here to
  // keep this test's time from carrying over into the next.
  void TearDown() override { set_sim_clock(nullptr); }

  // The fields in extra are written after the defaults and win over them: passing gm_rank 3
  // replaces the 0. The returned reference points into world.players, so it must not be used once
  // that map has been replaced; the tests look the record up again through player().
  WireValue& add_player(const std::string& id, WireValue extra = WireValue(WireMap{})) {
    WireValue p = WireValue::map({{"id", id}, {"username", "user_" + id}, {"x", PX}, {"y", PY}, {"z", 7},
                                  {"level", 5}, {"hp", 100}, {"max_hp", 100}, {"mana", 300}, {"max_mana", 300},
                                  {"gm_rank", 0}, {"inventory", WireValue(WireList{})},
                                  {"equipment", WireValue(WireMap{})}, {"notifications", WireValue(WireList{})}});
    for (const auto& e : extra.as_map()) p[e.key] = e.value;
    world.players.set(id, std::move(p));
    // A position is held twice, in the record and in the grid, and both have to name the same
    // tile.
    world.grid.add_or_update(id, PX, PY, 7);
    return *world.players.find(id);
  }
  WireValue& necromancer(const std::string& id = "me") {
    return add_player(id, WireValue::map({{"class", "Necromante"},
                                          {"learned_spells", WireValue::map({{"Invocacao Das Sombras", 1}})},
                                          {"shadows", WireValue(WireList{})}}));
  }
  Mob& add_mob(std::shared_ptr<Mob> m, std::int64_t x, std::int64_t y) {
    m->x = x;
    m->y = y;
    m->z = 7;
    // The reference is taken before the pointer is moved into world.mobs, since m is empty
    // afterwards. The creature itself stays where it is in memory, so the reference holds for as
    // long as something still owns it.
    Mob& ref = *m;
    world.grid.add_or_update(m->id, x, y, 7);
    world.mobs.insert(std::move(m));
    return ref;
  }
  // A fresh next of 0 goes with each command and is dropped afterwards, so nothing kept in it can
  // delay the following one. That lets a test send several commands in a row while the clock
  // stands still.
  void send(const std::string& who, const WireValue& command) {
    double next = 0;
    rules::Context ctx{world, who, next, config};
    rules::handle_command(ctx, command);
  }
  static WireValue pair(const char* name, WireValue arg) { return WireValue::list({name, std::move(arg)}); }
  // Removes creatures, players and loot between rounds of one test. Keys are gathered first so
  // that world.mobs is not erased from while for_each is walking it. The clock and
  // rules::pending() are left as they are.
  void reset_world() {
    std::vector<std::string> keys;
    world.mobs.for_each([&](const std::string& k, Mob&) { keys.push_back(k); });
    for (const auto& k : keys) {
      world.grid.remove(k);
      world.mobs.erase(k);
    }
    // The grid entries must go while the map still holds the ids; once it is replaced there is no
    // key left to remove them by.
    for (const auto& e : world.players) world.grid.remove(e.key);
    world.players = WireMap{};
    world.loot.clear();
  }
  WireValue& player(const std::string& id) { return *world.players.find(id); }
  // Reading through a const reference picks the const lookup, so asking for a key that is absent
  // cannot add it to the record. A missing or non-list value counts as 0.
  std::size_t shadow_count(const std::string& id) {
    const WireValue& s = static_cast<const WireValue&>(player(id))["shadows"];
    return s.is_list() ? s.size() : 0;
  }
  // Counts the summoned creatures of all owners together: one for "me" and one for "other" gives
  // 2.
  std::size_t shadow_mobs() {
    std::size_t n = 0;
    world.mobs.for_each([&](const std::string&, Mob& m) { n += m.is_shadow ? 1 : 0; });
    return n;
  }
  // A captured soul of a wolf, without the kill (for the tests after capture).
  std::string give_shadow(const std::string& id) {
    // The offer is written straight into the record with the same fields a kill would leave. Each
    // capture costs 100 mana, so a necromancer starting at 300 can pay for this three times.
    player(id)["capture_target"] =
        WireValue::map({{"name", "Wolf"}, {"type", "wolf"}, {"level", 3}, {"expires", clock->now() + 10}});
    send(id, pair("TRY_CAPTURE", WireValue()));
    const WireValue& s = static_cast<const WireValue&>(player(id))["shadows"];
    // The id is read from the last entry, which relies on a capture appending to the list. Without
    // any shadow the result is an empty string.
    return s.is_list() && s.size() ? get_str(s.as_list().back(), "unique_id") : "";
  }

  // Shared with the simulation through set_sim_clock, so advancing it here moves the time the
  // rules see.
  std::shared_ptr<ManualClock> clock;
  WorldState world;
  ServerConfig config;
};

TEST_F(RulesDesk, ANecromancersKillOffersASoulForTenSeconds) {
  necromancer();
  player("me")["direction"] = "RIGHT";
  auto wolf = make_mob("wolf", 0, 0);
  // With one hit point left, a single blow that lands is a kill. The wolf stands one tile to the
  // right, which is why the player is turned to RIGHT first.
  wolf->hp = 1;
  add_mob(wolf, PX + 1, PY);
  send("me", WireValue("ATTACK"));
  rules::world_step(world);
  const WireValue& offer = static_cast<const WireValue&>(player("me"))["capture_target"];
  ASSERT_TRUE(offer.is_map());
  EXPECT_EQ(get_str(offer, "type"), "wolf");
  EXPECT_DOUBLE_EQ(get_num(offer, "expires"), clock->now() + 10);

  clock->advance(9.9);
  rules::world_step(world);
  EXPECT_TRUE(static_cast<const WireValue&>(player("me"))["capture_target"].is_map());
  // This brings the clock from 9.9 to 10 seconds, the expiry mark itself. The offer must already
  // be gone there, so the deadline is exclusive.
  clock->advance(0.1);
  rules::world_step(world);
  EXPECT_FALSE(static_cast<const WireValue&>(player("me"))["capture_target"].is_map());
  // Too late: the capture changes nothing.
  send("me", pair("TRY_CAPTURE", WireValue()));
  EXPECT_EQ(shadow_count("me"), 0u);
  EXPECT_EQ(get_num(player("me"), "mana"), 300);
}

TEST_F(RulesDesk, CaptureCostsManaNeedsAFreeSlotAndDismissDropsTheOffer) {
  // Each refused row changes what matters for one rule: 99 mana is one short of the price, and a
  // level 2 player who already holds 2 shadows has no slot left.
  struct Case {
    const char* name;
    double mana;
    int level;
    int already;
    bool dismiss_first;
    const char* kind;
    bool captured;
  } cases[] = {
      {"captured", 300, 5, 0, false, "wolf", true},
      {"too little mana", 99, 5, 0, false, "wolf", false},
      {"every slot used", 300, 2, 2, false, "wolf", false},
      {"dismissed first", 300, 5, 0, true, "wolf", false},
      {"a kind that cannot be a shadow", 300, 5, 0, false, "hydra", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new map drops the shadows, mana and offer of the previous row, which would otherwise
    // decide this one.
    world.players = WireMap{};
    necromancer();
    player("me")["mana"] = c.mana;
    player("me")["level"] = c.level;
    for (int i = 0; i < c.already; ++i)
      player("me")["shadows"].as_list().push_back(WireValue::map({{"unique_id", "old" + std::to_string(i)}}));
    player("me")["capture_target"] =
        WireValue::map({{"name", "Wolf"}, {"type", c.kind}, {"level", 3}, {"expires", clock->now() + 5}});
    if (c.dismiss_first) send("me", pair("DISMISS_CAPTURE", WireValue()));
    // Held on the prompt, the command comes every frame: only one soul is ever taken.
    for (int frame = 0; frame < 3; ++frame) send("me", pair("TRY_CAPTURE", WireValue()));
    EXPECT_EQ(shadow_count("me"), static_cast<std::size_t>(c.already + (c.captured ? 1 : 0)));
    // In the first row mana goes from 300 to 200 and stays there through the other two frames; a
    // second capture would leave 100. A refused capture must cost nothing, so 99 stays 99.
    EXPECT_EQ(get_num(player("me"), "mana"), c.captured ? c.mana - 100 : c.mana);
  }
}

TEST_F(RulesDesk, SummonRecallAndReleaseActOnlyOnTheSendersOwnShadows) {
  necromancer("me");
  necromancer("other");
  // The order matters: a is at index 0 of the sender's list and b at index 1, and the checks by
  // index further down depend on it.
  std::string a = give_shadow("me"), b = give_shadow("me"), theirs = give_shadow("other");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());

  // Someone else's shadow cannot be summoned by its id; one's own can, once, one at a time.
  send("me", pair("SUMMON_SHADOW", WireValue(theirs)));
  EXPECT_EQ(shadow_mobs(), 0u);
  send("me", pair("SUMMON_SHADOW", WireValue(a)));
  send("me", pair("SUMMON_SHADOW", WireValue(a)));
  send("me", pair("SUMMON_SHADOW", WireValue(b)));
  ASSERT_EQ(shadow_mobs(), 1u);
  // The limit of one summoned shadow is per owner, so the other player can still summon while the
  // first one's creature is out.
  send("other", pair("SUMMON_SHADOW", WireValue(theirs)));
  ASSERT_EQ(shadow_mobs(), 2u);
  std::string my_mob, their_mob;
  world.mobs.for_each([&](const std::string& key, Mob& m) {
    if (m.is_shadow) (m.owner_id == "me" ? my_mob : their_mob) = key;
  });
  // Two ids are in play: the key of the creature in world.mobs, and the unique_id of the shadow in
  // the player's list. Summon and release are given the second, while the recall that succeeds
  // below is given the first.
  EXPECT_EQ(world.mobs.find(my_mob)->shadow_unique_id, a);

  // Recall by a foreign creature, a wild creature, a foreign unique id or junk: nothing happens.
  Mob& wild = add_mob(make_mob("rabbit", 0, 0), PX + 3, PY);
  // The id is copied because a wrongly accepted recall could remove the creature and leave the
  // reference dangling.
  std::string wild_id = wild.id;
  for (const WireValue& arg : {WireValue(their_mob), WireValue(wild_id), WireValue(theirs), WireValue(7),
                               WireValue("no such id")}) {
    send("me", pair("RECALL_SHADOW", arg));
    EXPECT_EQ(shadow_mobs(), 2u);
  }
  EXPECT_NE(world.mobs.find(wild_id), nullptr);

  // An active shadow cannot be released; recalled by its creature id it can.
  send("me", pair("RELEASE_SHADOW", WireValue(a)));
  EXPECT_EQ(shadow_count("me"), 2u);
  send("me", pair("RECALL_SHADOW", WireValue(my_mob)));
  EXPECT_EQ(shadow_mobs(), 1u);
  // Recall removes the creature but keeps the shadow in the list, marked inactive; it is release
  // that takes the entry out.
  EXPECT_FALSE(get_bool(player("me")["shadows"].as_list()[0], "active"));
  send("me", pair("RELEASE_SHADOW", WireValue(theirs)));
  EXPECT_EQ(shadow_count("other"), 1u);
  send("me", pair("RELEASE_SHADOW", WireValue(a)));
  ASSERT_EQ(shadow_count("me"), 1u);
  EXPECT_EQ(get_str(player("me")["shadows"].as_list()[0], "unique_id"), b);

  // A shadow on cooldown can be neither summoned nor released.
  player("me")["shadows"].as_list()[0]["cooldown_end"] = clock->now() + 5;
  // Here b is not summoned and the clock does not move, so the five seconds never run out and the
  // cooldown is what refuses both commands.
  send("me", pair("SUMMON_SHADOW", WireValue(b)));
  send("me", pair("RELEASE_SHADOW", WireValue(b)));
  // The one creature still counted belongs to the other player.
  EXPECT_EQ(shadow_mobs(), 1u);
  EXPECT_EQ(shadow_count("me"), 1u);
}

TEST_F(RulesDesk, ASummonedShadowFightsBesideItsOwnerAndLeavesWithIt) {
  necromancer();
  std::string uid = give_shadow("me");
  send("me", pair("SUMMON_SHADOW", WireValue(uid)));
  ASSERT_EQ(shadow_mobs(), 1u);
  Mob& rabbit = add_mob(make_mob("rabbit", 0, 0), PX, PY + 2);
  std::string rabbit_id = rabbit.id;
  std::int64_t hp0 = rabbit.hp;
  bool hurt = false;
  // Up to 40 steps of half a second give the shadow 20 simulated seconds to strike, and the loop
  // ends at the first wound.
  for (int i = 0; i < 40 && !hurt; ++i) {
    clock->advance(0.5);
    rules::world_step(world);
    // The rabbit is looked up anew after each step because a killing blow may remove it; a missing
    // rabbit counts as hurt.
    Mob* r = world.mobs.find(rabbit_id);
    hurt = !r || r->hp < hp0;
  }
  EXPECT_TRUE(hurt) << "the shadow never struck the creature beside its owner";

  // The record handed back on leaving must keep the shadow but mark it inactive. If it stayed
  // active with its creature gone, release would refuse it, as it does for any active shadow.
  WireValue saved = rules::leave_world(world, "me");
  EXPECT_EQ(shadow_mobs(), 0u);
  ASSERT_TRUE(saved["shadows"].is_list());
  ASSERT_EQ(saved["shadows"].size(), 1u);
  EXPECT_FALSE(get_bool(saved["shadows"].as_list()[0], "active"));
}

TEST_F(RulesDesk, TrainingIsForVipsBesideADummyAndStopsAwayFromIt) {
  Mob& dummy = add_mob(std::make_shared<TrainingDummy>(0, 0, "h"), PX + 1, PY);
  std::string dummy_id = dummy.id;
  auto wand = WireValue::map({{"name", "Training Wand Sword"}, {"type", "training_wand"}, {"unique_id", "w1"}});
  auto set = WireValue::map({{"action", "SET_WAND"}, {"inv_idx", 0}});
  auto toggle = WireValue::map({{"action", "TOGGLE_AUTO"}, {"target_id", dummy_id}});

  struct Case {
    const char* name;
    bool vip, god;
    bool trains;
  } cases[] = {{"vip", true, false, true}, {"god", false, true, true}, {"neither", false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the players are replaced, so the dummy and its id serve all three rows.
    world.players = WireMap{};
    WireValue& p = add_player("me", WireValue::map({{"is_vip", c.vip}, {"is_god", c.god}}));
    p["inventory"].as_list().push_back(wand);
    // The wand has to be set before the toggle, since training does not start without one.
    send("me", pair("TRAINING_ACTION", set));
    send("me", pair("TRAINING_ACTION", toggle));
    EXPECT_EQ(get_bool(player("me"), "training_active"), c.trains);
    EXPECT_EQ(player("me")["training_wand"].is_map(), c.trains);
    // The wand is moved and not copied: while it is held in training_wand, the inventory is empty.
    EXPECT_EQ(player("me")["inventory"].size(), c.trains ? 0u : 1u);
    if (!c.trains) {
      const WireList& notes = player("me")["notifications"].as_list();
      ASSERT_FALSE(notes.empty());
      ASSERT_TRUE(notes.back().is_text());
      EXPECT_EQ(notes.back().as_text(), "Exclusivo para VIPs!");
      continue;
    }
    for (int i = 0; i < 10; ++i) {
      clock->advance(1.0);
      rules::world_step(world);
    }
    // Either experience or a level makes the sum positive, so experience that falls back to 0 on
    // gaining a level does not fail the check: level 1 with 0 xp gives 100.
    EXPECT_GT(get_num(player("me")["proficiencies"]["sword"], "xp") +
                  100 * get_num(player("me")["proficiencies"]["sword"], "level"),
              0);
    // Ten seconds of training must not wear the dummy down.
    EXPECT_EQ(world.mobs.find(dummy_id)->hp, 10000);
    // Two tiles away the training stops; the wand comes back on REMOVE_WAND.
    player("me")["x"] = PX - 1;
    // The new position is written directly into the record, so a world step is needed before the
    // rules notice the distance: the player is at PX - 1 and the dummy at PX + 1.
    rules::world_step(world);
    EXPECT_FALSE(get_bool(player("me"), "training_active"));
    send("me", pair("TRAINING_ACTION", WireValue::map({{"action", "REMOVE_WAND"}})));
    EXPECT_FALSE(player("me")["training_wand"].is_map());
    ASSERT_EQ(player("me")["inventory"].size(), 1u);
    EXPECT_EQ(get_str(player("me")["inventory"].as_list()[0], "unique_id"), "w1");
  }
}

TEST_F(RulesDesk, TrainingBadInputAndLeavingLoseNothing) {
  Mob& dummy = add_mob(std::make_shared<TrainingDummy>(0, 0, "h"), PX, PY - 1);
  std::string dummy_id = dummy.id;
  Mob& wolf = add_mob(make_mob("wolf", 0, 0), PX + 1, PY);
  std::string wolf_id = wolf.id;
  WireValue& p = add_player("me", WireValue::map({{"is_vip", true}}));
  p["inventory"].as_list().push_back(WireValue::map({{"name", "Potion de Vida"}, {"type", "potion"}}));
  p["inventory"].as_list().push_back(
      WireValue::map({{"name", "Training Wand Bow"}, {"type", "training_wand"}, {"unique_id", "w2"}}));
  // Slot 0 is a potion, slot 2 is one past the end, -1 is below the range, and "1" is the right
  // slot sent as text. Each must leave both items in place and training off.
  for (const WireValue& arg : {WireValue::map({{"action", "SET_WAND"}, {"inv_idx", 0}}),
                               WireValue::map({{"action", "SET_WAND"}, {"inv_idx", 2}}),
                               WireValue::map({{"action", "SET_WAND"}, {"inv_idx", -1}}),
                               WireValue::map({{"action", "SET_WAND"}, {"inv_idx", "1"}}),
                               WireValue::map({{"action", "TOGGLE_AUTO"}, {"target_id", dummy_id}}),  // no wand
                               WireValue::map({{"action", "BOGUS"}}), WireValue(5)}) {
    send("me", pair("TRAINING_ACTION", arg));
    EXPECT_EQ(player("me")["inventory"].size(), 2u);
    EXPECT_FALSE(get_bool(player("me"), "training_active"));
  }
  send("me", pair("TRAINING_ACTION", WireValue::map({{"action", "SET_WAND"}, {"inv_idx", 1}})));
  // A creature that is not a dummy is no training target.
  send("me", pair("TRAINING_ACTION", WireValue::map({{"action", "TOGGLE_AUTO"}, {"target_id", wolf_id}})));
  EXPECT_FALSE(get_bool(player("me"), "training_active"));
  send("me", pair("TRAINING_ACTION", WireValue::map({{"action", "TOGGLE_AUTO"}, {"target_id", dummy_id}})));
  EXPECT_TRUE(get_bool(player("me"), "training_active"));
  // The player leaves in the middle of training, with the wand outside the inventory. The saved
  // record must have it back behind the potion, at index 1, or the item would be lost.
  WireValue saved = rules::leave_world(world, "me");
  EXPECT_FALSE(get_bool(saved, "training_active"));
  EXPECT_FALSE(saved["training_wand"].is_map());
  ASSERT_EQ(saved["inventory"].size(), 2u);
  EXPECT_EQ(get_str(saved["inventory"].as_list()[1], "unique_id"), "w2");
}

TEST_F(RulesDesk, EveryGameMasterActionByARankTooLowDoesNothing) {
  // Walking the rank table itself means an action added there is tested without touching this
  // loop.
  for (const auto& a : gm_ranks::ACTION_RANKS) {
    SCOPED_TRACE(std::string(a.action));
    reset_world();
    // One below the minimum is the highest rank that must still be refused.
    WireValue& gm = add_player("gm", WireValue::map({{"gm_rank", a.min_rank - 1}, {"class", "Guerreiro"}}));
    // The game master stands apart from the victim, on the tile with the gold. If they shared a
    // tile, moving one to the other would leave both records unchanged and go unseen.
    gm["x"] = PX + 5;
    world.grid.add_or_update("gm", PX + 5, PY, 7);
    add_player("victim");
    world.loot.push_back(WireValue::map({{"x", PX + 5}, {"y", PY}, {"z", 7}, {"item", "Gold"}, {"amount", 5}}));
    // Whole records are copied and compared, so a change to any field shows, including an added
    // notification.
    WireValue gm_before = player("gm"), victim_before = player("victim");
    std::size_t mobs_before = world.mobs.size();
    // The pending requests are reached without the world and are not cleared by reset_world, so
    // they are emptied by hand for each action.
    rules::pending().save_soon = false;
    rules::pending().reloads.clear();
    rules::pending().kicked.clear();
    // One command carries arguments for several kinds of action, so that a refusal is less likely
    // to come from a missing field than from the rank.
    send("gm", WireValue::map({{"cmd", "GM_ACTION"}, {"action", std::string(a.action)}, {"target", "user_victim"},
                               {"mob_name", "Wolf"}, {"item_name", "Gold"}, {"qty", 1},
                               {"target_class", "Mago"}}));
    EXPECT_EQ(player("gm"), gm_before);
    EXPECT_EQ(player("victim"), victim_before);
    EXPECT_EQ(world.mobs.size(), mobs_before);
    EXPECT_EQ(world.loot.size(), 1u);
    EXPECT_TRUE(rules::take_replies(world).empty());
    EXPECT_TRUE(rules::take_outbox(world).empty());
    // Nor does the server read or store anything for it.
    EXPECT_FALSE(rules::pending().save_soon);
    EXPECT_TRUE(rules::pending().reloads.empty());
    EXPECT_TRUE(rules::pending().kicked.empty());
  }
  // From its rank on, the same action does act (a sample: the panel's creature names spawn).
  reset_world();
  add_player("gm", WireValue::map({{"gm_rank", gm_ranks::GM}}));
  send("gm", WireValue::map({{"cmd", "GM_ACTION"}, {"action", "SPAWN_MOB"}, {"mob_name", "Wolf_Ice"}}));
  EXPECT_EQ(world.mobs.size(), 1u);
  // A reload is asked for a player in the world only; the forced save asks for the store.
  reset_world();
  add_player("gm", WireValue::map({{"gm_rank", gm_ranks::GOD}}));
  add_player("victim");
  rules::pending().reloads.clear();
  rules::pending().save_soon = false;
  // The username is matched without regard to case and the player's id is what gets queued. The
  // unknown and the empty target add nothing, so three commands leave one entry.
  for (const char* target : {"USER_VICTIM", "nobody", ""})
    send("gm", WireValue::map({{"cmd", "GM_ACTION"}, {"action", "RELOAD_PLAYER"}, {"target", target}}));
  EXPECT_EQ(rules::pending().reloads, std::vector<std::string>{"victim"});
  EXPECT_FALSE(rules::pending().save_soon);
  send("gm", WireValue::map({{"cmd", "GM_ACTION"}, {"action", "TRIGGER_AUTOSAVE"}}));
  EXPECT_TRUE(rules::pending().save_soon);
  // These requests outlive the fixture, so they are cleared again before the next test.
  rules::pending().reloads.clear();
  rules::pending().save_soon = false;
  EXPECT_FALSE(gm_ranks::allowed("TRIGGER_AUTOSAVE", gm_ranks::ADMIN));
  EXPECT_TRUE(gm_ranks::allowed("TRIGGER_AUTOSAVE", gm_ranks::GOD));
}

}  // namespace
