/*
 * Tests how settings reach the connection pools and what callers see when a pool is missing, shut
 * or crowded. The settings tests change the process environment through a guard that puts it back,
 * and capture stdout to check both the expected log lines and the absence of the password. The
 * no-pool test needs the asynchronous pool closed when it starts. The fixture tests run against a
 * real server, driving coroutines either one at a time with run() or many at once on an io_context
 * of their own.
 */
#include <gmock/gmock.h>


#include <cstdlib>
#include <fstream>
#include <array>
#include <map>
#include <thread>

#include <asio/detached.hpp>

#include "db_fixture.h"

namespace tharvik::database::testing {
namespace {

using ::testing::HasSubstr;

// Sets or unsets environment variables for one scope.
class EnvOverride {
 public:
  // A null value unsets the variable. The old state is remembered before the change, so the
  // destructor can put it back.
  void set(const char* key, const char* value) {
    // Only the first call for a key saves its value. A later call would otherwise record the
    // override itself, and the destructor would restore that instead of the original.
    if (!saved_.count(key)) {
      const char* old = std::getenv(key);
      // nullopt records that the variable did not exist, which is different from existing with an
      // empty value.
      saved_[key] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(key, value, 1);
    else ::unsetenv(key);
  }
  ~EnvOverride() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Settings, EnvFileFillsOnlyWhatTheEnvironmentLacks) {
  EnvOverride env;
  env.set("THARVIK_T_SET", "do ambiente");
  // Unsetting through env also registers the key, so the value that load_env_file puts there is
  // removed when the test ends.
  env.set("THARVIK_T_NEW", nullptr);
  env.set("THARVIK_T_QUOTED", nullptr);
  std::string path = ::testing::TempDir() + "/settings-test.env";
  // The file covers a comment, a key the environment already has, a value holding a second equals
  // sign, a blank line and a quoted value. Only the first equals sign splits, so THARVIK_T_NEW
  // becomes novo=valor.
  std::ofstream(path) << "# comentário\nTHARVIK_T_SET=do arquivo\nTHARVIK_T_NEW=novo=valor\n\nTHARVIK_T_QUOTED=\"a b\"\n";
  ASSERT_TRUE(load_env_file(path));
  EXPECT_STREQ(std::getenv("THARVIK_T_SET"), "do ambiente");
  EXPECT_STREQ(std::getenv("THARVIK_T_NEW"), "novo=valor");
  EXPECT_STREQ(std::getenv("THARVIK_T_QUOTED"), "a b");
  EXPECT_FALSE(load_env_file(::testing::TempDir() + "/nao-existe.env"));
}

TEST(Settings, PoolsFailWithTheirFatalLinesWithoutSettingsAndNeverPrintThePassword) {
  EnvOverride env;
  read_settings();  // the .env of the working directory is read once, before the overrides
  for (const char* k : {"DB_HOST", "DB_USER", "DB_NAME"}) env.set(k, nullptr);
  env.set("DB_PASS", "segredo-que-nao-aparece");
  StdoutCapture out;
  EXPECT_THROW(init_pool(), DbError);
  EXPECT_THROW(run(init_async_pool()), DbError);
  // The failed start must not leave a half-open pool that later calls would take for a usable one.
  EXPECT_FALSE(async_pool_open());
  std::string text = out.text();
  EXPECT_THAT(text, HasSubstr("[DB FATAL] Erro ao criar pool sync: "));
  EXPECT_THAT(text, HasSubstr("[DB FATAL] Erro ao criar pool async: "));
  // Checks for a prefix of the password, so a truncated copy in the output fails the test too.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("segredo")));
}

TEST(Settings, AWrongPasswordIsReportedWithoutIt) {
  if (!db_configured()) GTEST_SKIP() << "no database settings";
  close_pool();  // the next borrow must create the pool with the wrong password
  EnvOverride env;
  env.set("DB_PASS", "senha-errada-123");
  StdoutCapture out;
  EXPECT_THROW(get_db_connection(), DbError);
  std::string text = out.text();
  EXPECT_THAT(text, HasSubstr("[DB FATAL] Erro ao criar pool sync: "));
  EXPECT_THAT(text, HasSubstr("[DB ERROR] Conexão falhou: "));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("senha-errada-123")));
}

TEST(NeutralResults, EveryAsyncOperationWithoutAPool) {
  // All the expectations below depend on this, so the test stops here if a pool was left open.
  ASSERT_FALSE(async_pool_open());
  StdoutCapture out;
  auto created = run(create_user_async("a", "b", "c"));
  EXPECT_FALSE(created.ok);
  EXPECT_FALSE(created.message.empty());
  auto auth = run(authenticate_user_async("a", "b"));
  EXPECT_FALSE(auth.user);
  // This exact text marks the missing pool. The reopening test further down relies on it to tell a
  // closed pool from an unknown account.
  EXPECT_EQ(auth.error, "DB Async Off");
  auto ban = run(check_ban_status_async("a"));
  EXPECT_FALSE(ban.banned);
  EXPECT_FALSE(ban.reason);
  EXPECT_FALSE(ban.expires_at);
  EXPECT_FALSE(run(load_player_async("a")));
  run(save_player_async(WireValue::map({{"username", "a"}})));
  EXPECT_FALSE(run(load_player_by_id_async(1)));
  EXPECT_TRUE(run(get_characters_by_user_id_async(1)).empty());
  EXPECT_FALSE(run(save_player_inventory_async("a", WireValue::list())));
  run(save_chat_message_async("a", "b", "global"));
  EXPECT_TRUE(run(load_daily_chat_async()).empty());
  EXPECT_TRUE(run(load_all_houses_async()).empty());
  run(save_house_state_async(1, 1, {}));
  run(update_server_count_async(3));
  run(close_async_pool());
  // Nothing was attempted, so nothing failed.
  EXPECT_THAT(out.text(), ::testing::Not(HasSubstr("ERROR")));
}

class AsyncPool : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    close_pool();  // only the asynchronous pool's connections are counted
  }
  // Connections to the test schema open on the server, other than the one asking.
  std::int64_t server_connections(Connection& c) {
    // Leaving out CONNECTION_ID() keeps the asking connection from counting itself, so the result
    // can be compared directly with the pool's limit.
    auto row = c.query_one(
        "SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE DB = ? AND ID <> CONNECTION_ID()",
        {test_schema()});
    return (*row)["n"].as_int();
  }
};

TEST_F(AsyncPool, ManyCallersShareAtMostTenConnectionsAndFailuresReturnThem) {
  asio::io_context io;
  int done = 0, failed = 0;
  std::int64_t peak = 0;
  // Of the workers 0 to 59, the 20 divisible by 3 run a failing query and the other 40 read one
  // row each, hence failed == 20 and done == 40. The plain int counters need no lock, because the
  // workers resume on the single thread that calls io.run().
  auto worker = [&](int i) -> asio::awaitable<void> {
    if (i % 3 == 0) {
      try {
        co_await with_async_connection([](Connection& c) { c.execute("SELECT * FROM tabela_que_nao_existe"); });
      } catch (const DbError&) {
        ++failed;
      }
    } else {
      auto n = co_await with_async_connection([](Connection& c) {
        // Holds the connection for 50 ms so that callers overlap. With 40 such calls on ten
        // connections the work lasts at least 200 ms, which gives the sampler time to see it.
        c.execute("DO SLEEP(0.05)");
        return c.query("SELECT 1 AS one").size();
      });
      done += static_cast<int>(n);
    }
  };
  // co_spawn only queues the workers; they start in io.run(). They refer to the worker lambda and
  // the counters, which must therefore outlive the run.
  for (int i = 0; i < 60; ++i) asio::co_spawn(io, worker(i), asio::detached);
  // Sample the server's view while they run (from a thread other than the loop).
  auto probe = admin();
  std::thread sampler([&] {
    for (int k = 0; k < 40; ++k) peak = std::max(peak, server_connections(*probe));
  });
  io.run();
  // Joining comes before peak is read, since the sampler thread writes it without a lock.
  sampler.join();
  EXPECT_EQ(done, 40);
  EXPECT_EQ(failed, 20);
  EXPECT_LE(peak, 10);
  EXPECT_GE(peak, 2);
  // Every connection came back: a full round of ten still runs.
  int again = 0;
  for (int i = 0; i < 10; ++i)
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      co_await with_async_connection([](Connection& c) { c.execute("DO 1"); });
      ++again;
    }, asio::detached);
  // The first run() ended because it ran out of work, which leaves the context stopped. Without
  // restart() the next run() would return at once and again would stay 0.
  io.restart();
  io.run();
  EXPECT_EQ(again, 10);
  EXPECT_LE(server_connections(*probe), 10);
}

TEST_F(AsyncPool, WorkRunsOffTheLoopThreadAndTheCallerResumesOnIt) {
  // Slot 0 is the loop thread before any await, slot 1 the thread that ran the work, and slot 2
  // the thread on which the coroutine continued after two awaits.
  auto ids = run([]() -> asio::awaitable<std::array<std::thread::id, 3>> {
    std::array<std::thread::id, 3> out;
    out[0] = std::this_thread::get_id();
    out[1] = co_await with_async_connection([](Connection&) { return std::this_thread::get_id(); });
    co_await load_player_async("ninguém");
    out[2] = std::this_thread::get_id();
    co_return out;
  }());
  EXPECT_NE(ids[1], ids[0]);
  EXPECT_EQ(ids[2], ids[0]);
}

TEST_F(AsyncPool, ClosingMakesLaterOperationsNeutralAndReopeningWorks) {
  StdoutCapture out;
  run(close_async_pool());
  EXPECT_THAT(out.text(), HasSubstr("[DB ASYNC] Pool fechado."));
  EXPECT_FALSE(async_pool_open());
  EXPECT_EQ(run(authenticate_user_async("x", "y")).error, "DB Async Off");
  EXPECT_THROW(run(with_async_connection([](Connection&) { return 1; })), DbError);
  run(init_async_pool());
  // An answer about the unknown email means the lookup reached the database again, not just that
  // the pool reports itself open.
  EXPECT_EQ(run(authenticate_user_async("x", "y")).error, "Email não cadastrado.");
}

}  // namespace
}  // namespace tharvik::database::testing
