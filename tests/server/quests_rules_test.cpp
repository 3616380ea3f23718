// The server's quest rules in process: the world state, the command table and the kill path,
// with a hand-driven clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "protocol/records.h"
#include "server/rules.h"
#include "server/rules_support.h"
#include "server/server_config.h"
#include "sim/runtime.h"
#include "sim/system_functions.h"
#include "world/map_generator.h"

using namespace tharvik;
using namespace tharvik::server;

namespace {

// Runs quest commands and kills straight against the rules code, with no server process, network
// or database. The fixture builds one player and a three-quest library, cmd() sends a command as
// that player, and kill() feeds a made-up mob to award_kill. The tests then read gold, quests,
// inventory and title back from the player's record. Position decides which giver answers, so a
// test moves the player beside Ankil or Melissa first. Talking through offers() also hands in
// finished quests, so where it is called matters as much as what it returns.
constexpr double DAY = 86400.0;
// 12:00 UTC on some day: well past the daily reset.
constexpr double NOON = 20000 * DAY + 12 * 3600.0;

// Each test gets a fresh fixture object, so world_, next_step_ and config_ start anew. The
// simulation clock, GAME_ITEMS_LIB and LEVELS_XP are shared by the whole process, which is why
// SetUp rebuilds them instead of relying on what an earlier test left.
class QuestRules : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>(NOON);
    set_sim_clock(clock_);
    GAME_ITEMS_LIB = WireValue::map({
        {"Potion de Vida", WireValue::map({{"name", "Potion de Vida"}, {"type", "potion"}, {"weight", 0.2}})},
        {"Cristal de Agilidade", WireValue::map({{"name", "Cristal de Agilidade"}, {"type", "crystal"}, {"weight", 0.1}})},
    });
    LEVELS_XP.clear();
    // Level l maps to 100 * l, so level 6 has 600. The class quest's 1000 XP is above that, which
    // the level-up check relies on.
    for (int l = 1; l < 60; ++l) LEVELS_XP.set(l, 100 * l);
    world_.quests_lib = WireValue::map({
        {"Torne-se o Monarca da Natureza",
         WireValue::map({{"title", "Torne-se o Monarca da Natureza"}, {"type", "class"}, {"min_level", 5},
                         {"classes", WireValue::list({"Guerreiro"})},
                         {"rewards", WireValue::map({{"gold", 3000}, {"xp", 1000},
                                                     {"items", WireValue::list({"Cristal de Agilidade"})}})},
                         {"requirements", WireValue::map({{"mobs", WireValue::map({{"wolf", 2}})},
                                                          {"bosses", WireValue::map({{"hydra", 1}})}})},
                         {"reward_title", "Monarca da Natureza"}})},
        {"daily_wolf_hunt",
         WireValue::map({{"title", "Caça aos Lobos"}, {"type", "daily"},
                         {"rewards", WireValue::map({{"gold", 500}, {"xp", 50}, {"items", WireValue::list({"Potion de Vida"})}})},
                         {"requirements", WireValue::map({{"mobs", WireValue::map({{"wolf", 3}})}})}})},
        {"daily_potion_supply",
         WireValue::map({{"title", "Estoque de Poções"}, {"type", "daily"},
                         {"rewards", WireValue::map({{"gold", 300}})},
                         {"requirements", WireValue::map({{"items", WireValue::map({{"Potion de Vida", 2}})}})}})},
    });
    // A single [x, y, z] entry on floor 7, the same floor as the player record below.
    world_.ankil_locations = WireValue::list({WireValue::list({ANKIL.first, ANKIL.second, 7})});
    WireValue p = WireValue::map({{"username", "Joana"}, {"level", 6}, {"class", "Guerreiro"}, {"exp", 0},
                                  {"gold", 10}, {"x", 0}, {"y", 0}, {"z", 7}});
    p["inventory"] = WireValue(WireList{});
    p["notifications"] = WireValue(WireList{});
    world_.players.set(id_, std::move(p));
  }
  // Detaches the manual clock so that the frozen time does not carry over into later tests.
  void TearDown() override { set_sim_clock(nullptr); }

  // Looks the player up afresh on each call and dereferences the result unchecked, so the record
  // SetUp stores under id_ must stay in world_.players.
  WireValue& me() { return *world_.players.find(id_); }
  // Writes the coordinates directly, with no movement rules involved; z keeps the 7 set in SetUp.
  void stand_at(std::int64_t x, std::int64_t y) {
    me()["x"] = x;
    me()["y"] = y;
  }
  void at_ankil() { stand_at(ANKIL.first + 1, ANKIL.second); }
  void at_melissa() {
    const auto& m = map_generator::MELISSA_LOCATIONS.at(0);
    stand_at(m.x, m.y + 2);
  }
  // Packs the command as a two-element list, [name, argument]. A command without an argument still
  // carries a default WireValue in second place.
  void cmd(const std::string& name, WireValue arg = WireValue()) {
    rules::Context ctx{world_, id_, next_step_, config_};
    rules::handle_command(ctx, WireValue::list({name, std::move(arg)}));
  }
  // Not a plain query: INTERACT_NPC also pays out completed quests of the giver nearby. The list
  // is read from ankil_offers even when the player stands beside Melissa.
  std::vector<std::string> offers() {
    cmd("INTERACT_NPC");
    std::vector<std::string> out;
    for (const auto& k : std::as_const(me())["ankil_offers"].as_list()) out.push_back(k.as_text());
    return out;
  }
  // Skips combat: each mob is created one tile east of the player and goes directly to award_kill.
  // An ASSERT here leaves only this helper, not the calling test.
  void kill(const std::string& type, int n = 1) {
    for (int i = 0; i < n; ++i) {
      // A hydra is built from the wolf and renamed below, so the quest count sees the type "hydra"
      // on a mob made as a wolf.
      auto mob = make_mob(type == "hydra" ? "wolf" : type, get_int(me(), "x") + 1, get_int(me(), "y"));
      ASSERT_TRUE(mob);
      mob->type = type;
      // Names the player as the one participant, so that the kill has somebody to be credited to.
      mob->combat_participants = {id_};
      rules::award_kill(world_, *mob, 5);
    }
  }
  const WireValue& quest(const std::string& key) { return std::as_const(me())["quests"][key]; }

  static constexpr std::pair<int, int> ANKIL{3300, 2200};
  std::shared_ptr<ManualClock> clock_;
  WorldState world_;
  std::string id_ = "p1";
  // Lives in the fixture because cmd() builds a new Context for every command.
  double next_step_ = 0;
  ServerConfig config_{};
};

// The quest asks for 2 wolves and 1 hydra, so it has to stay active when only the wolves are done.
TEST_F(QuestRules, AClassQuestIsTakenProgressedByKillsAndPaidWithItsTitle) {
  stand_at(10, 10);
  EXPECT_TRUE(offers().empty()) << "nobody to talk to far from the givers";
  at_ankil();
  ASSERT_EQ(offers(), std::vector<std::string>{"Torne-se o Monarca da Natureza"});

  cmd("ACCEPT_QUEST", "Torne-se o Monarca da Natureza");
  EXPECT_EQ(get_str(quest("Torne-se o Monarca da Natureza"), "status"), "active");
  EXPECT_TRUE(offers().empty()) << "a class quest is not offered while held";

  kill("wolf", 5);  // the count stops at the goal
  kill("rabbit");   // not asked for
  EXPECT_EQ(get_int(quest("Torne-se o Monarca da Natureza")["progress"], "wolf"), 2);
  EXPECT_FALSE(quest("Torne-se o Monarca da Natureza")["progress"].contains("rabbit"));
  EXPECT_EQ(get_str(quest("Torne-se o Monarca da Natureza"), "status"), "active");
  kill("hydra");
  EXPECT_EQ(get_str(quest("Torne-se o Monarca da Natureza"), "status"), "completed");
  EXPECT_EQ(get_int(me(), "gold"), 10) << "paid only on return to Ankil";

  // With a title already worn, the reward title waits in pending_title_swap for an answer instead
  // of replacing it.
  me()["title"] = "Caçador";
  const std::int64_t level_before = get_int(me(), "level");
  offers();  // the hand-in
  offers();  // a second talk pays nothing more
  // 10 at the start plus the 3000 reward; a second payment would show as 6010.
  EXPECT_EQ(get_int(me(), "gold"), 3010);
  EXPECT_GT(get_int(me(), "level"), level_before) << "1000 XP from level 6 is a level-up";
  std::int64_t crystals = 0;
  for (const auto& it : std::as_const(me())["inventory"].as_list()) crystals += get_str(it, "name") == "Cristal de Agilidade";
  EXPECT_EQ(crystals, 1);
  EXPECT_EQ(get_str(me(), "pending_title_swap"), "Monarca da Natureza");

  // An answer other than YES or NO must leave the question open.
  cmd("TITLE_SWAP_RESPONSE", "MAYBE");
  EXPECT_TRUE(me().contains("pending_title_swap"));
  cmd("TITLE_SWAP_RESPONSE", "YES");
  cmd("TITLE_SWAP_RESPONSE", "NO");  // the repeat of a held button finds nothing to answer
  EXPECT_EQ(get_str(me(), "title"), "Monarca da Natureza");
  EXPECT_FALSE(me().contains("pending_title_swap"));
}

// The quest needs Guerreiro and level 5. Level 4 fails on level alone; Mago at 20 and Humano at 6
// fail on class alone.
TEST_F(QuestRules, AnkilOffersByClassAndLevel) {
  at_ankil();
  struct Case {
    const char* cls;
    int level;
    bool offered;
  } cases[] = {{"Guerreiro", 6, true}, {"Guerreiro", 4, false}, {"Mago", 20, false}, {"Humano", 6, false}};
  for (const auto& c : cases) {
    me()["class"] = c.cls;
    me()["level"] = c.level;
    EXPECT_EQ(offers().size(), c.offered ? 1u : 0u) << c.cls << " " << c.level;
    // Sent even when nothing was offered, so that acceptance is shown to check class and level
    // itself and not just the offer list.
    cmd("ACCEPT_QUEST", "Torne-se o Monarca da Natureza");
    EXPECT_EQ(me()["quests"].contains("Torne-se o Monarca da Natureza"), c.offered) << c.cls << " " << c.level;
    // Drops the quest taken in this round; while held it would not be offered, and later rows
    // would be refused for the wrong reason.
    me()["quests"] = WireValue(WireMap{});
  }
}

TEST_F(QuestRules, ADailyIsTakenOnceADayAndComesBackAfterTheReset) {
  at_melissa();
  auto has = [](const std::vector<std::string>& v, const char* k) { return std::find(v.begin(), v.end(), k) != v.end(); };
  ASSERT_TRUE(has(offers(), "daily_wolf_hunt"));
  cmd("ACCEPT_QUEST", "Torne-se o Monarca da Natureza");  // Ankil's quest is not Melissa's to give
  EXPECT_FALSE(me()["quests"].contains("Torne-se o Monarca da Natureza"));

  cmd("ACCEPT_QUEST", "daily_wolf_hunt");
  cmd("ACCEPT_QUEST", "daily_wolf_hunt");  // held or repeated: still one quest, no progress lost
  kill("wolf", 3);
  EXPECT_EQ(get_str(quest("daily_wolf_hunt"), "status"), "completed");
  // This talk is the hand-in: 10 + 500 gold gives the 510 below, and the status moves from
  // completed to rewarded.
  offers();
  EXPECT_EQ(get_int(me(), "gold"), 510);
  EXPECT_EQ(get_str(quest("daily_wolf_hunt"), "status"), "rewarded");

  EXPECT_FALSE(has(offers(), "daily_wolf_hunt")) << "the same day";
  cmd("ACCEPT_QUEST", "daily_wolf_hunt");
  EXPECT_EQ(get_str(quest("daily_wolf_hunt"), "status"), "rewarded") << "refused the same day";

  clock_->set(NOON + 12 * 3600.0);  // 00:00 the next day: before the 06:00 reset
  EXPECT_FALSE(has(offers(), "daily_wolf_hunt"));
  // 12:00 the next day, six hours past the reset, so the rewarded entry no longer blocks the
  // quest.
  clock_->set(NOON + DAY);
  ASSERT_TRUE(has(offers(), "daily_wolf_hunt"));
  cmd("ACCEPT_QUEST", "daily_wolf_hunt");
  EXPECT_EQ(get_str(quest("daily_wolf_hunt"), "status"), "active");
  EXPECT_EQ(get_int(quest("daily_wolf_hunt")["progress"], "wolf"), 0) << "a fresh count";
}

TEST_F(QuestRules, AbandoningAndItemQuests) {
  at_melissa();
  offers();
  cmd("ACCEPT_QUEST", "daily_potion_supply");
  // Two separate entries of quantity 1 have to add up to the required 2.
  for (int i = 0; i < 2; ++i) {
    auto potion = WireValue::map({{"name", "Potion de Vida"}, {"type", "potion"}, {"quantity", 1}, {"weight", 0.2}});
    me()["inventory"].as_list().push_back(potion);
  }
  // The potions were pushed straight into the record, so the item count has to be refreshed by
  // hand before the status can change.
  rules::refresh_quests(me());
  EXPECT_EQ(get_str(quest("daily_potion_supply"), "status"), "completed");
  offers();
  EXPECT_EQ(get_int(me(), "gold"), 310);
  EXPECT_TRUE(std::as_const(me())["inventory"].as_list().empty()) << "the potions are handed over";

  cmd("ACCEPT_QUEST", "daily_wolf_hunt");
  kill("wolf");
  cmd("ABANDON_QUEST", "daily_wolf_hunt");
  // Giving up twice, or giving up an unknown quest, must change nothing.
  cmd("ABANDON_QUEST", "daily_wolf_hunt");
  cmd("ABANDON_QUEST", "no_such_quest");
  EXPECT_EQ(get_str(quest("daily_wolf_hunt"), "status"), "abandoned") << "hidden from the log";
  // With the one wolf already counted, these three would reach the goal of 3 if an abandoned quest
  // still counted.
  kill("wolf", 3);
  EXPECT_EQ(get_int(quest("daily_wolf_hunt")["progress"], "wolf"), 1) << "no more counting";
  cmd("ACCEPT_QUEST", "daily_wolf_hunt");
  EXPECT_EQ(get_str(quest("daily_wolf_hunt"), "status"), "abandoned") << "given up counts as taken today";

  at_ankil();
  offers();
  cmd("ACCEPT_QUEST", "Torne-se o Monarca da Natureza");
  cmd("ABANDON_QUEST", "Torne-se o Monarca da Natureza");
  // Unlike a daily, whose entry stays as "abandoned" to block a retake that day, a class quest is
  // erased and so can be offered again.
  EXPECT_FALSE(me()["quests"].contains("Torne-se o Monarca da Natureza"));
  EXPECT_EQ(offers().size(), 1u) << "a class quest given up may be taken again";
}

}  // namespace
