/*
 * Gives the database tests a schema of their own. When settings are present, the environment
 * registered in main creates a randomly named schema before the first test and points DB_NAME at
 * it, so connections opened later use it. Around each test the fixture creates the tables, opens
 * the asynchronous pool, empties the tables and closes the pool again. At the end both pools are
 * closed and the schema is dropped.
 */
#include "db_fixture.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace tharvik::database::testing {

namespace {

std::string g_schema;

class SchemaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!db_configured()) return;
    unsigned char raw[6];
    RAND_bytes(raw, sizeof raw);
    char name[64];
    std::snprintf(name, sizeof name, "tharvik_t_%02x%02x%02x%02x%02x%02x", raw[0], raw[1], raw[2], raw[3], raw[4],
                  raw[5]);
    g_schema = name;
    auto server = open_connection(true, false);
    // The name is made here from hex digits only; an identifier cannot be a bound parameter.
    server->execute("CREATE DATABASE `" + g_schema + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    ::setenv("DB_NAME", g_schema.c_str(), 1);
  }
  void TearDown() override {
    // The name is still empty when SetUp found no settings, and then there is nothing to drop.
    if (g_schema.empty()) return;
    close_pool();
    run(close_async_pool());
    try {
      auto server = open_connection(true, false);
      server->execute("DROP DATABASE IF EXISTS `" + g_schema + "`");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "could not drop test schema %s: %s\n", g_schema.c_str(), e.what());
    }
  }
};

}  // namespace

bool db_configured() {
  read_settings();  // loads .env of the working directory when there is one
  return std::getenv("DB_HOST") && std::getenv("DB_USER") && std::getenv("DB_PASS");
}

const std::string& test_schema() { return g_schema; }

std::unique_ptr<Connection> admin() { return open_connection(true); }

void DbTest::SetUp() {
  if (!db_configured()) GTEST_SKIP() << "no database settings (run scripts/db start and source .env)";
  {
    StdoutCapture quiet;
    // Only the tests of init_db seed the experience table; the others need the tables.
    create_tables(*admin());
    run(init_async_pool());
  }
  clear_tables();
}

void DbTest::TearDown() {
  // GoogleTest calls TearDown even when SetUp skipped the test, so close_async_pool must cope with
  // a pool that was never opened.
  StdoutCapture quiet;
  run(close_async_pool());
}

void clear_tables() {
  auto c = admin();
  // The switch belongs to this session only. It lets the tables be emptied in any order, whatever
  // refers to what.
  c->execute("SET FOREIGN_KEY_CHECKS = 0");
  for (const char* t : {"house_items", "houses", "players", "auth_user", "chat_messages"})
    c->execute(std::string("DELETE FROM ") + t);
  c->execute("SET FOREIGN_KEY_CHECKS = 1");
}

}  // namespace tharvik::database::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tharvik::database::testing::SchemaEnvironment);
  return RUN_ALL_TESTS();
}
