// Autosave and eviction against the real database (scripts/db start); skipped without settings.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <cstdlib>

#include "persistence/database.h"
#include "sim/autosave.h"
#include "sim/runtime.h"
#include "sim_fixture.h"

namespace tharvik::testing {
namespace {

namespace db = database;

// Drives a coroutine to completion from a plain test body. Each call owns a fresh io_context;
// run() returns once the coroutine has finished, so get() finds the result ready or rethrows the
// exception that escaped it.
template <class T>
T await(asio::awaitable<T> a) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return f.get();
}

// Gives each test a schema of its own, named by schema_, so counts such as "one house" hold
// whatever earlier runs stored. The name stays empty when the test is skipped, and TearDown relies
// on that.
class StoredWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::read_settings();
    if (!std::getenv("DB_HOST") || !std::getenv("DB_USER") || !std::getenv("DB_PASS"))
      GTEST_SKIP() << "no database settings (scripts/db start, then source .env)";
    // Set only after the settings check: GTEST_SKIP returns from SetUp but TearDown still runs,
    // and an empty name tells it that there is nothing to close or drop.
    schema_ = "tharvik_sim_" + random_hex(6);
    {
      auto server = db::open_connection(true, false);
      // The name is built here from hexadecimal digits only.
      server->execute("CREATE DATABASE `" + schema_ + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    }
    ::setenv("DB_NAME", schema_.c_str(), 1);
    // The order matters: DB_NAME already names the new schema, the old pool is closed, then the
    // tables are made before the async pool starts.
    db::close_pool();
    db::create_tables(*db::open_connection(true));
    await(db::init_async_pool());
  }
  void TearDown() override {
    if (schema_.empty()) return;
    // Both pools are closed before the schema they were using is dropped.
    await(db::close_async_pool());
    db::close_pool();
    db::open_connection(true, false)->execute("DROP DATABASE IF EXISTS `" + schema_ + "`");
  }
  std::string schema_;
};

// Runs an eviction end to end through database_eviction_ops and reads the result back from
// storage. The character is saved with odd values first, so the level, gold and position checks
// would show an eviction that rewrote more than the inventory.
TEST_F(StoredWorldTest, EvictionHandsTheRescueBagToTheStoredCharacterOnly) {
  auto account = await(db::create_user_async("ana", "segredo123", "ana@example.com"));
  ASSERT_TRUE(account.ok) << account.message;
  WireValue ana = WireValue::map({{"username", "Ana"}, {"user_id", account.user_id}, {"level", 9}, {"gold", 1234},
                                  {"x", 10}, {"y", 20}, {"z", 7}, {"hp", 50}, {"max_hp", 100}, {"mana", 0},
                                  {"max_mana", 0}, {"dead", false},
                                  {"inventory", WireValue::list({WireValue::map({{"name", "Pedra"}})})}});
  await(db::save_player_async(ana));

  db::create_seed_house_sync("Casa Azul", WireValue::list({WireValue::list({100, 100, 7}), WireValue::list({101, 100, 7})}),
                             100, 101, 100, 99);
  auto houses = await(db::load_all_houses_async());
  ASSERT_EQ(houses.size(), 1u);
  std::int64_t house_id = houses.begin()->first;
  await(db::save_house_state_async(house_id, account.user_id,
                                   {WireValue::map({{"x", 100}, {"y", 100}, {"item", WireValue::map({{"name", "Mesa"}})}})}));
  // Loaded again after the save, so the record passed to the eviction carries the stored owner.
  WireValue house = await(db::load_all_houses_async())[house_id];
  ASSERT_EQ(get_int(house, "owner_id"), account.user_id);

  WireList loot;
  // Two house tiles hold three items: "Cadeira" starts with C and goes to x 101, the other two
  // share x 100.
  for (const char* n : {"Mesa", "Cadeira", "Vaso"})
    loot.push_back(WireValue::map({{"x", n[0] == 'C' ? 101 : 100}, {"y", 100}, {"z", 7}, {"item", WireValue::map({{"name", n}})}}));
  // Same x and y but floor 6, which the tile map does not list, so this is the one entry left in
  // loot afterwards.
  loot.push_back(WireValue::map({{"x", 100}, {"y", 100}, {"z", 6}, {"item", WireValue::map({{"name", "Acima"}})}}));
  TileHouseMap tiles = {{{100, 100, 7}, house_id}, {{101, 100, 7}, house_id}};
  await(perform_eviction(house_id, house, loot, tiles, database_eviction_ops()));
  EXPECT_EQ(loot.size(), 1u);

  auto stored = await(db::load_player_async("Ana"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(get_int(*stored, "level"), 9);
  EXPECT_EQ(get_int(*stored, "gold"), 1234);
  EXPECT_EQ(get_int(*stored, "x"), 10);
  const WireList& inv = (*stored)["inventory"].as_list();
  // The bag is appended behind the "Pedra" already owned, so the old inventory survives at index
  // 0.
  ASSERT_EQ(inv.size(), 2u);
  EXPECT_EQ(get_str(inv[0], "name"), "Pedra");
  EXPECT_EQ(get_str(inv[1], "name"), "Rescue Bag (Casa Azul)");
  EXPECT_EQ(inv[1]["contents"].size(), 3u);
  WireValue after = await(db::load_all_houses_async())[house_id];
  EXPECT_TRUE(after["owner_id"].is_nil());
  EXPECT_EQ(after["items"].size(), 0u);

  // The autosave step writes live records back; a record without a name is left out.
  WireMap players;
  // A copy with level 10 against the stored 9, so the final load shows whether the step really
  // wrote.
  WireValue live = *stored;
  live["level"] = 10;
  players.set("1", live);
  players.set("2", WireValue::map({{"spectator", true}}));
  EXPECT_EQ(autosave_worker_step(players), 1);
  EXPECT_EQ(get_int(*await(db::load_player_async("Ana")), "level"), 10);
}

// Closes the async pool just before the eviction and checks that the failed hand-over costs
// nothing: both entries stay in loot and the stored inventory stays empty.
TEST_F(StoredWorldTest, EvictionWithTheDatabaseGoneLeavesTheItemsOnTheGround) {
  auto account = await(db::create_user_async("bia", "segredo123", "bia@example.com"));
  ASSERT_TRUE(account.ok) << account.message;
  await(db::save_player_async(WireValue::map({{"username", "Bia"}, {"user_id", account.user_id}, {"level", 3},
                                              {"inventory", WireValue::list()}})));
  db::create_seed_house_sync("Casa Verde", WireValue::list({WireValue::list({200, 200, 7})}), 200, 201, 200, 199);
  const std::int64_t house_id = await(db::load_all_houses_async()).begin()->first;
  // An update of a house that does not exist is reported, not taken for done.
  EXPECT_FALSE(await(db::save_house_state_async(house_id + 100, std::nullopt, {})));
  EXPECT_FALSE(await(db::save_player_inventory_async("Ninguem", WireValue::list())));

  // Built by hand with the owner set, because the stored house was never assigned to the account.
  WireValue house = WireValue::map({{"id", house_id}, {"name", "Casa Verde"}, {"owner_id", account.user_id}});
  WireList loot = {WireValue::map({{"x", 200}, {"y", 200}, {"z", 7}, {"item", WireValue::map({{"name", "Mesa"}})}}),
                   WireValue::map({{"x", 200}, {"y", 200}, {"z", 7}, {"item", "Gold"}, {"amount", 75}})};
  TileHouseMap tiles = {{{200, 200, 7}, house_id}};
  await(db::close_async_pool());  // the database goes away
  ::testing::internal::CaptureStdout();
  await(perform_eviction(house_id, house, loot, tiles, database_eviction_ops()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Reopened before the assertions, since the last check loads the character through it and an
  // ASSERT that fails would leave the test early.
  await(db::init_async_pool());
  EXPECT_NE(out.find("[RENT ERROR]"), std::string::npos) << out;
  EXPECT_NE(out.find("2 itens mantidos na casa"), std::string::npos) << out;
  ASSERT_EQ(loot.size(), 2u);
  // The pile is still at index 1 with its 75 intact.
  EXPECT_EQ(get_int(loot[1], "amount"), 75);
  EXPECT_EQ((*await(db::load_player_async("Bia")))["inventory"].size(), 0u);
}

}  // namespace
}  // namespace tharvik::testing
