/*
 * Tests chat history, houses and the server status through the same asynchronous calls the server
 * uses, against a real database. Most tests write through one call and read back through another,
 * using a direct admin connection to prepare rows those calls cannot produce or to look at what
 * was stored. Failures are provoked with bad data; the calls then log an error line instead of
 * throwing, so stdout is captured to see it.
 */
#include <gmock/gmock.h>

#include "db_fixture.h"

namespace tharvik::database::testing {
namespace {

using ::testing::HasSubstr;

class Chat : public DbTest {};

// Keeps the order of the messages, so the ElementsAre checks below also test the sorting.
std::vector<std::string> texts(const std::vector<WireValue>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) out.push_back(m["text"].as_text());
  return out;
}

TEST_F(Chat, GroupMessagesReachOnlyTheirGroupAndOnlyTodayIsRead) {
  // Quotes, backslashes, LIKE wildcards and an SQL statement must all come back unchanged, which
  // holds only if the text is passed as data and not built into the query.
  const std::string tricky = "it's a \\'test\\' %_ \"ok\"; DELETE FROM chat_messages";
  run(save_chat_message_async("Ana", tricky, "global"));
  run(save_chat_message_async("Bia", "só o grupo 7", "group", "7"));
  run(save_chat_message_async("Caio", "grupo 8", "group", "8"));
  // 23:59 yesterday, written directly.
  std::string yesterday = local_time_text(-86400).substr(0, 10) + " 23:59:00";
  // Inserted by hand because the save call takes no timestamp. The row is on the global channel,
  // so only its date can keep it out of the results.
  admin()->execute("INSERT INTO chat_messages (timestamp, username, channel, message) VALUES (?, 'Dan', 'global', 'ontem')",
                   {yesterday});

  EXPECT_THAT(texts(run(load_daily_chat_async("7"))), ::testing::ElementsAre(tricky, "só o grupo 7"));
  // Without a group only global messages are returned; the line for group 7 is left out as well as
  // the one for group 8.
  EXPECT_THAT(texts(run(load_daily_chat_async())), ::testing::ElementsAre(tricky));

  auto msgs = run(load_daily_chat_async("7"));
  const WireValue& g = msgs[1];
  EXPECT_EQ(g["username"].as_text(), "Bia");
  EXPECT_EQ(g["channel"].as_text(), "group");
  EXPECT_EQ(g["group_id"].as_text(), "7");
  // A global message has no group_id key at all, rather than one holding nil.
  EXPECT_FALSE(msgs[0].contains("group_id"));
  std::string now = local_time_text();
  // Builds day/month from a date that begins year-month-day: for 2026-03-05, characters 8-9 give
  // 05 and 5-6 give 03, so the text is 05/03.
  EXPECT_EQ(g["full_date"].as_text().substr(0, 5), now.substr(8, 2) + "/" + now.substr(5, 2));

  // A bounded tail: the newest lines, still oldest first.
  run(save_chat_message_async("Ana", "depois", "global"));
  // Three lines are visible to group 7 by now: the tricky one, the group line and the new one. A
  // limit of 2 drops the oldest. Without a group only two are visible, and a limit of 1 leaves the
  // newest.
  EXPECT_THAT(texts(run(load_daily_chat_async("7", 2))), ::testing::ElementsAre("só o grupo 7", "depois"));
  EXPECT_THAT(texts(run(load_daily_chat_async(std::nullopt, 1))), ::testing::ElementsAre("depois"));
}

// Year and seconds are dropped, and a fraction after the seconds is accepted. Text that is not a
// timestamp, including an empty one, gives nullopt instead of a partial result.
TEST(ChatDate, FullDateForm) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"2026-03-05 14:07:00", "05/03 14:07"},
      {"2026-12-31 23:59:59", "31/12 23:59"},
      {"2026-01-01 00:00:00.000000", "01/01 00:00"},
      {"ontem", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_full_date(c.in), c.out) << c.in;
}

class Houses : public DbTest {};

TEST_F(Houses, SeedLoadAndSaveState) {
  WireValue tiles = WireValue::list({WireValue::list({10, 20, 7}), WireValue::list({11, 20, 7})});
  create_seed_house_sync("Casa d'Água", tiles, 10, 19, 10, 20, 1500);
  // Seeding a name that exists must change nothing: the row count stays 1, and the tiles and the
  // rent of 1500 checked below are those of the first call.
  create_seed_house_sync("Casa d'Água", WireValue::list({}), 1, 1, 1, 1);
  create_seed_house_sync("Sem Tiles", WireValue(), 5, 5, 5, 6);
  auto c = admin();
  EXPECT_EQ(c->query("SELECT id FROM houses WHERE name = ?", {"Casa d'Água"}).size(), 1u);
  // Prepares two later checks: NULL tiles must load as an empty list, and paid_until must survive
  // a save that does not mention it.
  c->execute("UPDATE houses SET tiles_json = NULL, paid_until = 777 WHERE name = 'Sem Tiles'");
  c->execute("INSERT INTO auth_user (username, email, password) VALUES ('dono', 'd@x', 'p')");
  auto owner = static_cast<std::int64_t>(c->last_insert_id());

  auto houses = run(load_all_houses_async());
  ASSERT_EQ(houses.size(), 2u);
  auto id_of = [&](const std::string& n) {
    for (auto& [id, h] : houses)
      if (h["name"].as_text() == n) return id;
    return std::int64_t{-1};
  };
  // A reference into houses, so it may be used only until houses is assigned again after the save.
  const WireValue& casa = houses[id_of("Casa d'Água")];
  EXPECT_EQ(casa["tiles"], tiles);
  EXPECT_EQ(casa["rent_price"], WireValue(1500));
  // The seed call got only x and y for the door and the entry; both are loaded with 7 as a third
  // coordinate.
  EXPECT_EQ(casa["door_pos"], WireValue::list({10, 19, 7}));
  EXPECT_EQ(casa["entry_pos"], WireValue::list({10, 20, 7}));
  EXPECT_EQ(casa["door_direction"].as_text(), "HORIZONTAL");
  EXPECT_TRUE(casa["owner_id"].is_nil());
  EXPECT_EQ(casa["permissions"], WireValue::map({{"guest", WireValue::list()}, {"sub_owner", WireValue::list()}}));
  std::int64_t sem = id_of("Sem Tiles");
  EXPECT_EQ(houses[sem]["tiles"], WireValue::list());

  // The first item has no z and must come back with 7, while the second has z 6 and must keep it.
  // The quotes in the name check that the item survives being stored as JSON.
  WireList items = {WireValue::map({{"x", 5}, {"y", 6}, {"item", WireValue::map({{"name", "Mesa \"rústica\""}})}}),
                    WireValue::map({{"x", 5}, {"y", 7}, {"z", 6}, {"item", WireValue::map({{"name", "Vaso"}})}})};
  run(save_house_state_async(sem, owner, items));
  houses = run(load_all_houses_async());
  EXPECT_EQ(houses[sem]["owner_id"].as_int(), owner);
  EXPECT_EQ(houses[sem]["paid_until"].as_int(), 777);
  ASSERT_EQ(houses[sem]["items"].size(), 2u);
  EXPECT_EQ(houses[sem]["items"].as_list()[0],
            WireValue::map({{"x", 5}, {"y", 6}, {"z", 7}, {"item", items[0]["item"]}, {"house_id", sem}}));
  EXPECT_EQ(houses[sem]["items"].as_list()[1]["z"], WireValue(6));

  // Saving replaces the whole state: no owner clears the owner, and an empty list removes the two
  // items stored before.
  run(save_house_state_async(sem, std::nullopt, {}));
  houses = run(load_all_houses_async());
  EXPECT_TRUE(houses[sem]["owner_id"].is_nil());
  EXPECT_EQ(houses[sem]["items"].size(), 0u);
}

TEST_F(Houses, AFailedSaveChangesNothing) {
  create_seed_house_sync("Casa", WireValue::list(), 1, 1, 1, 2);
  auto id = (*admin()->query_one("SELECT id FROM houses"))["id"].as_int();
  // Stores one item at x = 1 as the state to return to. The failing save below starts with a valid
  // item at x = 2, so the x found afterwards tells which version remained.
  run(save_house_state_async(id, std::nullopt, {WireValue::map({{"x", 1}, {"y", 1}, {"item", WireValue::map({{"name", "A"}})}})}));
  auto c = admin();
  c->execute("INSERT INTO auth_user (username, email, password) VALUES ('dono', 'd@x', 'p')");
  auto owner = static_cast<std::int64_t>(c->last_insert_id());
  StdoutCapture out;
  // The owner and the delete go through; the second insert is out of range for its column, so
  // the whole change must be rolled back.
  run(save_house_state_async(id, owner,
                             {WireValue::map({{"x", 2}, {"y", 2}, {"item", WireValue::map({{"name", "B"}})}}),
                              WireValue::map({{"x", 1000000000000LL}, {"y", 2}, {"item", WireValue::map()}})}));
  EXPECT_THAT(out.text(), HasSubstr("[DB HOUSE SAVE ERROR] "));
  // The owner is the first thing the failed save changed, so finding it still NULL shows that the
  // rollback covers more than the items.
  EXPECT_TRUE((*c->query_one("SELECT owner_id FROM houses"))["owner_id"].is_nil());
  auto items = admin()->query("SELECT x FROM house_items WHERE house_id = ?", {id});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["x"].as_int(), 1);
}

TEST_F(Houses, ABrokenItemRowEndsLoadingWithWhatWasBuilt) {
  create_seed_house_sync("Casa", WireValue::list(), 1, 1, 1, 2);
  auto c = admin();
  auto id = (*c->query_one("SELECT id FROM houses"))["id"].as_int();
  // The JSON column checks validity; an older table might not, so drop the check for the test.
  c->execute("ALTER TABLE house_items MODIFY item_data LONGTEXT");
  c->execute("INSERT INTO house_items (house_id, x, y, item_data) VALUES (?, 1, 1, 'não é json')", {id});
  StdoutCapture out;
  auto houses = run(load_all_houses_async());
  EXPECT_THAT(out.text(), HasSubstr("[DB HOUSE ERROR] "));
  // The house itself was already built when its item failed to parse, so it is still returned; the
  // error costs the remaining data, not what came before it.
  EXPECT_EQ(houses.size(), 1u);
}

class Status : public DbTest {};

TEST_F(Status, TheOnlineCountIsStored) {
  run(update_server_count_async(37));
  auto row = admin()->query_one("SELECT online_count, last_update FROM server_status WHERE id = 1");
  EXPECT_EQ((*row)["online_count"].as_int(), 37);
  // Compares only the date, the first 10 characters, since the time of day moves on between the
  // update and the check.
  EXPECT_EQ((*row)["last_update"].as_text().substr(0, 10), local_time_text().substr(0, 10));
}

}  // namespace
}  // namespace tharvik::database::testing
