// A save interrupted by the death of the database server leaves the previous row intact. The
// test runs its own throwaway server so it can kill it.
#include <gmock/gmock.h>

#include <openssl/rand.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <asio/detached.hpp>

#include "db_fixture.h"

namespace tharvik::database::testing {
namespace {

using namespace std::chrono_literals;

std::map<std::string, std::string> read_env_file(const std::filesystem::path& p) {
  std::map<std::string, std::string> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// A second server in its own folder, stopped and removed at the end whatever happens.
class ThrowawayServer {
 public:
  ThrowawayServer() {
    unsigned char raw[4];
    RAND_bytes(raw, sizeof raw);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x", raw[0], raw[1], raw[2], raw[3]);
    dir_ = std::filesystem::path(::testing::TempDir()) / ("tharvik-crash-" + std::string(suffix));
    std::filesystem::create_directories(dir_);
  }
  ~ThrowawayServer() {
    script("stop");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A restart keeps the port, so connections of a running pool can find the server again.
  bool start() {
    bool ok = script("start") == 0;
    if (ok && port_.empty()) port_ = read_env_file(dir_ / ".env")["DB_PORT"];
    return ok;
  }
  void kill_hard() {
    std::ifstream in(dir_ / "mysqld.pid");
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Wait (bounded) until the process is gone.
    for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  }
  // Points the module's settings at this server.
  void use() {
    auto env = read_env_file(dir_ / ".env");
    for (const char* k : {"DB_HOST", "DB_PORT", "DB_USER", "DB_PASS", "DB_NAME", "DB_RETRY_SECONDS"}) ::setenv(k, env[k].c_str(), 1);
  }

 private:
  int script(const char* what) {
    std::string port = port_.empty() ? std::string() : "THARVIK_DB_PORT=" + port_ + " ";
    std::string cmd = port + "THARVIK_DB_DIR='" + dir_.string() + "' THARVIK_ENV_FILE='" + (dir_ / ".env").string() +
                      "' THARVIK_DB_NAME=tharvik_crash '" THARVIK_SOURCE_DIR "/scripts/db' " + what + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
  std::filesystem::path dir_;
  std::string port_;
};

// Restores the settings of the suite's own server.
class SettingsGuard {
 public:
  SettingsGuard() {
    for (const char* k : {"DB_HOST", "DB_PORT", "DB_USER", "DB_PASS", "DB_NAME", "DB_RETRY_SECONDS"})
      if (const char* v = std::getenv(k)) saved_[k] = v;
  }
  ~SettingsGuard() {
    close_pool();
    run(close_async_pool());
    for (const char* k : {"DB_HOST", "DB_PORT", "DB_USER", "DB_PASS", "DB_NAME", "DB_RETRY_SECONDS"}) {
      auto it = saved_.find(k);
      if (it != saved_.end()) ::setenv(k, it->second.c_str(), 1);
      else ::unsetenv(k);
    }
  }

 private:
  std::map<std::string, std::string> saved_;
};

WireValue record(std::int64_t uid, int gold, const char* item) {
  return WireValue::map({{"user_id", uid},
                         {"username", "Sobrevivente"},
                         {"gold", gold},
                         {"level", 12},
                         {"inventory", WireValue::list({WireValue::map({{"name", item}})})}});
}

// A connection to a server that has only just started may be refused for a moment on a busy
// machine: try again for a bounded time.
std::unique_ptr<Connection> connect_soon() {
  for (int i = 0;; ++i) {
    try {
      return open_connection(true);
    } catch (const std::exception&) {
      if (i >= 50) throw;
      std::this_thread::sleep_for(200ms);
    }
  }
}

// Runs an event loop on its own thread and always stops and joins it, even when the test
// leaves early.
struct LoopThread {
  asio::io_context& io;
  std::thread thread;
  explicit LoopThread(asio::io_context& c) : io(c), thread([this] { io.run(); }) {}
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~LoopThread() {
    if (thread.joinable()) {
      io.stop();
      thread.join();
    }
  }
};

TEST(Reliability, ASaveInterruptedByKillingTheServerLeavesThePreviousRow) {
  SettingsGuard restore;
  close_pool();
  run(close_async_pool());
  ThrowawayServer server;
  ASSERT_TRUE(server.start()) << "scripts/db could not start a second throwaway server";
  server.use();
  // The save below retries while the server is down; a short budget keeps the test quick.
  ::setenv("DB_RETRY_SECONDS", "1", 1);

  auto setup = connect_soon();
  create_tables(*setup);
  setup->execute("INSERT INTO auth_user (username, email, password) VALUES ('conta', 'c@x', 'p')");
  auto uid = static_cast<std::int64_t>(setup->last_insert_id());
  StdoutCapture out;
  run(init_async_pool(2));  // one connection stays idle through the crash and must be replaced
  run(save_player_async(record(uid, 100, "Espada")));

  // Holds the next save inside its transaction, after its row change, until the server dies.
  setup->execute("CREATE TRIGGER hold_save AFTER UPDATE ON players FOR EACH ROW SET @held = SLEEP(120)");
  asio::io_context io;
  bool finished = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await save_player_async(record(uid, 999, "Machado"));
    finished = true;
  }, asio::detached);
  LoopThread loop(io);

  auto watcher = connect_soon();
  watcher->execute("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
  bool held = false;
  for (int i = 0; i < 200 && !held; ++i) {
    held = !watcher->query("SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep' AND INFO LIKE '%@held%'").empty();
    if (!held) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(held) << "the save never reached its open transaction";
  if (!held)
    for (const auto& r : watcher->query("SELECT STATE, INFO FROM information_schema.PROCESSLIST"))
      std::fprintf(stderr, "%s\n", r.debug_string().c_str());
  // The change is written inside the open transaction, not committed.
  EXPECT_EQ((*watcher->query_one("SELECT gold FROM players WHERE username = 'Sobrevivente'"))["gold"].as_int(), 999);

  server.kill_hard();
  loop.join();  // the save returns once its connection is lost
  EXPECT_TRUE(finished);
  EXPECT_THAT(out.text(), ::testing::HasSubstr("[DB ASYNC ERROR] Falha ao salvar Sobrevivente: "));
  setup.reset();
  watcher.reset();

  // The same pool, still open, reconnects to the restarted server.
  ASSERT_TRUE(server.start());
  auto after = run(load_player_async("Sobrevivente"));
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["gold"], WireValue(100));
  EXPECT_EQ((*after)["level"], WireValue(12));
  EXPECT_EQ((*after)["inventory"], WireValue::list({WireValue::map({{"name", "Espada"}})}));
}

}  // namespace
}  // namespace tharvik::database::testing
