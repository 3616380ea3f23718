// The server's house rules in process: the offer at the door, renting and buying with
// orbcoins, the owner's list, the owner-only way in, kept items and the rent running out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "protocol/records.h"
#include "server/rules.h"
#include "server/rules_support.h"
#include "server/server_config.h"
#include "server/sim_glue.h"
#include "sim/runtime.h"
#include "world/map_generator.h"

using namespace tharvik;
using namespace tharvik::server;

namespace {

// The suite's manual clock starts here. It is a whole number of seconds, so a rent deadline such
// as T0 plus 30 * 86400 can be compared exactly once it is cast to an integer.
constexpr double T0 = 1'800'000'000.0;

class HouseRules : public ::testing::Test {
 protected:
  // A patch of grass around the house; the walls are left out, the house's tiles are floor.
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's map.
    const auto file = std::filesystem::temp_directory_path() / ("tharvik-houses-" + std::to_string(getpid()) + ".json");
    {
      // The inner block closes the stream, and so flushes it, before the map is read back.
      std::ofstream m(file);
      m << "{";
      bool first = true;
      for (int x = 5; x <= 15; ++x)
        for (int y = 15; y <= 25; ++y) {
          // Writing the comma before all entries but the first keeps the JSON valid. The loops
          // give 11 by 11 tiles, from "5,15,7" to "15,25,7".
          m << (first ? "" : ",") << "\"" << x << "," << y << ",7\":{\"base\":\"grass\"}";
          first = false;
        }
      m << "}";
    }
    map_generator::testing::reload_custom_map(file.string());
    server::glue::set_ankil_locations(WireValue::list());
    std::filesystem::remove(file);
  }
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>(T0);
    set_sim_clock(clock_);
    std::map<std::int64_t, WireValue> houses;
    // The house is free (nil owner) and has no buying price of its own. The offer is expected to
    // show 10000, ten times the rent of 1000. The door at (10, 20) is not among the house's tiles;
    // the entry at (10, 19) is.
    houses[5] = WireValue::map({{"id", 5}, {"name", "Casa da Colina"}, {"owner_id", WireValue()}, {"rent_price", 1000},
                                {"buy_price", 0}, {"rent_period", "monthly"}, {"paid_until", 0},
                                {"door_pos", WireValue::list({10, 20, 7})}, {"entry_pos", WireValue::list({10, 19, 7})},
                                {"tiles", WireValue::list({WireValue::list({10, 19, 7}), WireValue::list({11, 19, 7})})},
                                {"items", WireValue::list({WireValue::map({{"x", 11}, {"y", 19}, {"z", 7},
                                                                           {"item", WireValue::map({{"name", "Mesa"}})}})})}});
    rules::set_houses(world_, std::move(houses));
    // p1 starts one tile below the door, so a single step with dy -1 reaches it. p2 starts well
    // away from it.
    add("p1", 41, 10, 21);
    add("p2", 42, 14, 24);
    // Both queues are emptied so that the tests count just the work and replies they cause
    // themselves.
    rules::take_house_work(world_);
    rules::take_replies(world_);
  }
  void TearDown() override { set_sim_clock(nullptr); }
  // The account number goes into user_id; it is this number, not the player id, that a house
  // stores as its owner.
  void add(const std::string& id, std::int64_t account, std::int64_t x, std::int64_t y) {
    WireValue p = WireValue::map({{"username", id}, {"user_id", account}, {"orbcoins", 0}, {"x", x}, {"y", y}, {"z", 7},
                                  {"agility", 1}, {"stamina", 100}});
    p["notifications"] = WireValue(WireList{});
    world_.players.set(id, std::move(p));
  }
  WireValue& who(const std::string& id) { return *world_.players.find(id); }
  // Runs one command through the rules and empties the reply queue, so the result holds what this
  // command produced. The player's entry in next_step_ starts at 0 and lives on between calls.
  std::vector<WireValue> send(const std::string& id, WireValue command) {
    double& next = next_step_[id];
    rules::Context ctx{world_, id, next, config_};
    rules::handle_command(ctx, command);
    return rules::take_replies(world_);
  }
  std::vector<WireValue> cmd(const std::string& id, const std::string& name, WireValue arg = WireValue()) {
    return send(id, WireValue::list({name, std::move(arg)}));
  }
  std::vector<WireValue> step(const std::string& id, int dx, int dy) {
    // Two seconds pass before each step, so the wait after an earlier step does not get in its
    // way. Tests that compute deadlines must count this time.
    clock_->advance(2.0);
    return send(id, WireValue::map({{"cmd", "MOVE"}, {"dx", dx}, {"dy", dy}, {"seq", ++seq_}}));
  }
  static WireValue deal(const char* action, std::int64_t hid = 5) {
    return WireValue::map({{"action", action}, {"hid", hid}});
  }
  static bool has_type(const std::vector<WireValue>& replies, const char* type) {
    for (const auto& r : replies)
      if (get_str(r, "type") == type) return true;
    return false;
  }

  std::shared_ptr<ManualClock> clock_;
  WorldState world_;
  std::map<std::string, double> next_step_;
  ServerConfig config_{};
  std::int64_t seq_ = 0;
};

TEST_F(HouseRules, TheDoorOffersAndPaymentIsCheckedAndTakenOnce) {
  EXPECT_EQ(world_.loot.size(), 1u) << "the kept table lies inside";
  auto replies = step("p1", 0, -1);  // onto the door (10, 20)
  ASSERT_TRUE(has_type(replies, "HOUSE_OFFER_POPUP"));
  for (const auto& r : replies)
    if (get_str(r, "type") == "HOUSE_OFFER_POPUP") {
      EXPECT_EQ(get_int(r, "house_id"), 5);
      EXPECT_EQ(get_int(r, "rent_price"), 1000);
      EXPECT_EQ(get_int(r, "buy_price"), 10000);
    }
  // Without an argument the command, sent from the door tile, asks for the offer again and buys
  // nothing.
  EXPECT_TRUE(has_type(cmd("p1", "BUY_HOUSE"), "HOUSE_OFFER_POPUP"));

  // A refused deal must leave both the coins and the owner alone. The amounts sit one below the
  // price: 999 against 1000 and 9999 against 10000.
  struct Case {
    const char* name;
    const char* player;
    std::int64_t orbcoins;
    WireValue deal;
    std::int64_t orbcoins_after;
  } refused[] = {
      {"too few orbcoins to rent", "p1", 999, deal("RENT"), 999},
      {"too few orbcoins to buy", "p1", 9999, deal("BUY"), 9999},
      {"an unknown house", "p1", 50000, deal("RENT", 6), 50000},
      {"an unknown action", "p1", 50000, deal("STEAL"), 50000},
      {"away from the door", "p2", 50000, deal("RENT"), 50000},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // The balance is set anew for each case, so no case depends on the one before. p1 still stands
    // on the door from the step above.
    who(c.player)["orbcoins"] = c.orbcoins;
    cmd(c.player, "HOUSE_TRANSACTION", c.deal);
    EXPECT_EQ(get_int(who(c.player), "orbcoins"), c.orbcoins_after);
    EXPECT_TRUE(world_.houses[5]["owner_id"].is_nil());
  }
  EXPECT_TRUE(rules::take_house_work(world_).empty());

  // 2500 would cover two rents, so a second charge would show: 1500 is left after one payment, 500
  // after two.
  who("p1")["orbcoins"] = 2500;
  for (int i = 0; i < 3; ++i) cmd("p1", "HOUSE_TRANSACTION", deal("RENT"));  // the button held
  cmd("p1", "HOUSE_TRANSACTION", deal("BUY"));
  EXPECT_EQ(get_int(who("p1"), "orbcoins"), 1500) << "paid once";
  EXPECT_EQ(get_int(world_.houses[5], "owner_id"), 41);
  // One step has been taken so far, so the clock reads T0 + 2 and the rent runs until T0 + 2 +
  // 2592000.
  EXPECT_EQ(get_int(world_.houses[5], "paid_until"), static_cast<std::int64_t>(clock_->now() + 30 * 86400.0));
  auto work = rules::take_house_work(world_);
  // Four commands were sent, but the one that succeeded is the one that leaves something to store.
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].kind, rules::HouseWork::OWNERSHIP);
  EXPECT_EQ(get_int(work[0].payer, "orbcoins"), 1500) << "the payment is stored with the house";
  EXPECT_EQ(work[0].rent_period, "monthly");
  who("p2")["x"] = 10;
  who("p2")["y"] = 21;
  EXPECT_FALSE(has_type(step("p2", 0, -1), "HOUSE_OFFER_POPUP")) << "no offer for an owned house";
  EXPECT_EQ(get_int(who("p2"), "y"), 20);

  // The owner's list.
  auto mine = cmd("p1", "GET_MY_HOUSES");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(get_str(mine[0], "type"), "MY_HOUSES_DATA");
  ASSERT_EQ(mine[0]["data"].size(), 1u);
  EXPECT_EQ(get_str(mine[0]["data"].as_list()[0], "rent_period"), "monthly");
  EXPECT_EQ(get_int(mine[0]["data"].as_list()[0], "x"), 10);
  // A player without houses still gets an answer, with an empty list in it.
  EXPECT_EQ(cmd("p2", "GET_MY_HOUSES")[0]["data"].size(), 0u);
}

TEST_F(HouseRules, OnlyTheOwnerEntersAndTheRentRunningOutEvicts) {
  // Exactly one rent, paid while standing on the door. No step has been taken yet, so the rent
  // runs out at T0 plus 30 days.
  who("p1")["orbcoins"] = 1000;
  who("p1")["x"] = 10;
  who("p1")["y"] = 20;
  cmd("p1", "HOUSE_TRANSACTION", deal("RENT"));
  // Drops the stored purchase, so the counts below start from zero.
  rules::take_house_work(world_);
  who("p2")["x"] = 11;
  who("p2")["y"] = 20;
  // (11, 19) is inside: the owner may step there, the other may not.
  auto other = step("p2", 0, -1);
  ASSERT_TRUE(has_type(other, "MOVE_REJECT"));
  EXPECT_EQ(get_int(who("p2"), "y"), 20);
  EXPECT_TRUE(has_type(step("p1", 0, -1), "MOVE_ACK"));
  EXPECT_EQ(get_int(who("p1"), "y"), 19);

  // An item placed inside is kept with the house.
  world_.loot.push_back(WireValue::map({{"x", 10}, {"y", 19}, {"z", 7}, {"item", "Gold"}, {"amount", 30}}));
  // The time is passed in and the manual clock stays where it is. Two items are expected: the
  // table from the setup and the gold just added.
  rules::check_houses(world_, T0 + 100);
  auto work = rules::take_house_work(world_);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].kind, rules::HouseWork::ITEMS);
  EXPECT_EQ(work[0].items.size(), 2u);
  rules::check_houses(world_, T0 + 200);
  EXPECT_TRUE(rules::take_house_work(world_).empty()) << "nothing changed inside";

  // One day past the end of the rent.
  rules::check_houses(world_, T0 + 31 * 86400.0);
  work = rules::take_house_work(world_);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].kind, rules::HouseWork::EVICT);
  rules::check_houses(world_, T0 + 31 * 86400.0 + 10);
  EXPECT_TRUE(rules::take_house_work(world_).empty()) << "one eviction at a time";

  // Items left in a house without an owner (an eviction that could not hand them over) are
  // stored with it too.
  WireValue& house = world_.houses[5];
  // Builds the state by hand: no owner, nothing in the stored list and no eviction under way,
  // while the table and the gold still lie on the house's tiles. The check must notice that the
  // floor and the stored list differ.
  house["owner_id"] = WireValue();
  house["items"] = WireValue(WireList{});
  house.as_map().erase("evicting");
  rules::check_houses(world_, T0 + 32 * 86400.0);
  work = rules::take_house_work(world_);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].kind, rules::HouseWork::ITEMS);
  EXPECT_FALSE(work[0].owner);
  EXPECT_EQ(work[0].items.size(), 2u);
}

}  // namespace
