/*
 * Tests the database schema against a real server: what init_db creates and seeds, that running it
 * again leaves everything as it was, and how deleting an account affects the rows that refer to
 * it. The first fixture runs init_db before its test and keeps the captured output, so the test
 * can compare the seeding run with a second one. The second fixture adds nothing to the common
 * one.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db_fixture.h"

namespace tharvik::database::testing {
namespace {

using ::testing::HasSubstr;

class InitDb : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check init_db
    // would still run with no database to work on.
    if (IsSkipped()) return;
    StdoutCapture out;
    init_db(items_file());
    seeded_output = out.text();
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a missing file, as after a skipped test, from throwing during
    // teardown.
    std::filesystem::remove(items_file(), ec);
    DbTest::TearDown();
  }
  // The schema name is part of the file name, so runs using different schemas do not share an
  // items file.
  static std::string items_file() { return ::testing::TempDir() + "/items-" + test_schema() + ".json"; }
  std::string seeded_output;
};

// Everything a second init_db could touch: the table definitions, the status row, the levels.
std::string schema_fingerprint(Connection& c) {
  std::string out;
  for (const char* t : {"auth_user", "players", "levels", "chat_messages", "houses", "house_items", "server_status"}) {
    auto row = c.query_one(std::string("SHOW CREATE TABLE ") + t);
    // SHOW CREATE TABLE answers with the table name and then its definition; entry 1 is the
    // definition, taken by position.
    out += row->as_map().entry(1).value.as_text() + "\n";
  }
  // last_update is included so that a second run which merely rewrites the status row with the
  // same count is still noticed.
  auto status = c.query_one("SELECT id, online_count, CAST(last_update AS CHAR) AS t FROM server_status");
  out += status->debug_string() + "\n";
  out += c.query_one("SELECT COUNT(*) AS n, SUM(exp_req) AS s FROM levels")->debug_string();
  return out;
}

TEST_F(InitDb, SeedsOnceAndASecondRunChangesNothing) {
  EXPECT_THAT(seeded_output, HasSubstr("[DB] Gerando tabela de XP (DECIMAL para números grandes)..."));
  EXPECT_THAT(seeded_output, HasSubstr("[DB] XP concluída."));
  EXPECT_TRUE(std::filesystem::exists(items_file()));
  auto c = admin();
  auto count = c->query_one("SELECT COUNT(*) AS n FROM levels");
  // Levels run from 0 to 1,000,000 inclusive, which makes 1,000,001 rows.
  EXPECT_EQ((*count)["n"].as_int(), 1'000'001);
  // Read as text because the value, about 5.0e19, is beyond even an unsigned 64-bit integer, which
  // ends near 1.8e19.
  auto top = c->query_one("SELECT CAST(exp_req AS CHAR) AS v FROM levels WHERE level = 1000000");
  EXPECT_EQ((*top)["v"].as_text(), "49999700000849999400");
  EXPECT_EQ(c->query("SELECT id FROM server_status").size(), 1u);

  std::string before = schema_fingerprint(*c);
  StdoutCapture out;
  init_db(items_file());
  EXPECT_THAT(out.text(), ::testing::Not(HasSubstr("Gerando tabela de XP")));
  EXPECT_EQ(schema_fingerprint(*c), before);

  auto levels = get_levels_data();
  // Stops here on a wrong size, before the at() calls below could throw.
  ASSERT_EQ(levels.size(), 1'000'001u);
  EXPECT_EQ(to_decimal(levels.at(1'000'000)), "49999700000849999400");
  EXPECT_EQ(to_decimal(levels.at(569'257)), to_decimal(level_exp_requirement(569'257)));
  EXPECT_EQ(to_decimal(levels.at(0)), "200");
}

class Schema : public DbTest {};

TEST_F(Schema, DeletingAnAccountRemovesItsCharactersAndFreesItsHouses) {
  auto c = admin();
  c->execute("INSERT INTO auth_user (username, email, password) VALUES ('dono', 'dono@x', 'p')");
  auto uid = static_cast<std::int64_t>(c->last_insert_id());
  c->execute("INSERT INTO players (user_id, username) VALUES (?, 'Personagem')", {uid});
  c->execute("INSERT INTO houses (name, owner_id, door_x, door_y, entry_x, entry_y) VALUES ('Casa', ?, 1, 1, 1, 2)",
             {uid});
  // This single DELETE must do both jobs through the table definitions: the character row
  // disappears, while the house row stays and only its owner becomes NULL.
  c->execute("DELETE FROM auth_user WHERE id = ?", {uid});
  EXPECT_TRUE(c->query("SELECT id FROM players WHERE user_id = ?", {uid}).empty());
  auto house = c->query_one("SELECT owner_id FROM houses WHERE name = 'Casa'");
  ASSERT_TRUE(house);
  EXPECT_TRUE((*house)["owner_id"].is_nil());
}

}  // namespace
}  // namespace tharvik::database::testing
