// The persistence module against a real three-node Galera cluster on loopback ports, started in a
// folder of its own by scripts/cluster: node failover, certification retries, catching up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "persistence/database.h"
#include "persistence/sessions.h"

namespace tharvik::database {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Blocks the calling thread until the coroutine ends. The context is private to the call, so
// io.run() returns once this work is done and the future is ready; get() then hands back the
// result or rethrows the coroutine's exception.
template <class T>
T run(asio::awaitable<T> a) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return fut.get();
}

// Ports run from 1 to 65535, so 0 and 65536 are refused, and spaces around an entry are dropped.
// One bad entry refuses the whole list: "a:1,,b:2" gives nothing rather than two nodes.
TEST(ClusterSettings, DbHostsListsTheNodesInOrder) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::pair<std::string, unsigned>> want;
  };
  const Case cases[] = {
      {"127.0.0.1:3306", true, {{"127.0.0.1", 3306}}},
      {"a:1, b:2 ,c:65535", true, {{"a", 1}, {"b", 2}, {"c", 65535}}},
      {"db1.example:3306,db2.example:3307", true, {{"db1.example", 3306}, {"db2.example", 3307}}},
      {"", false, {}},
      {"host", false, {}},
      {"host:", false, {}},
      {":3306", false, {}},
      {"a:1,,b:2", false, {}},
      {"a:0", false, {}},
      {"a:65536", false, {}},
      {"a:-1", false, {}},
      {"a:12x", false, {}},
  };
  for (const auto& c : cases) {
    auto got = parse_db_hosts(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (!got) continue;
    // The sizes must match before the loop indexes both lists.
    ASSERT_EQ(got->size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ((*got)[i].host, c.want[i].first) << c.text;
      EXPECT_EQ((*got)[i].port, c.want[i].second) << c.text;
    }
  }
}

// Splits at the first '=', so "A=b=c" gives "A" the value "b=c". Lines without '=' are skipped, a
// repeated name keeps its last value, and a missing file gives an empty map.
std::map<std::string, std::string> read_env_file(const fs::path& p) {
  std::map<std::string, std::string> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Returns what the command wrote to its standard output. The exit code is dropped, and a command
// that cannot be started gives an empty string.
std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  return out;
}

// The settings put back after the suite. One that the cluster's .env sets but this list lacks
// would stay changed for later tests.
const char* const kSettings[] = {"DB_HOST", "DB_PORT", "DB_HOSTS", "DB_USER", "DB_PASS", "DB_NAME", "DB_RETRY_SECONDS"};

// One cluster for the whole suite (starting one takes about fifteen seconds), stopped at the end.
class Cluster : public ::testing::Test {
 protected:
  // Failures are noted in skip_ or broken_ instead of asserted here, and SetUp turns them into a
  // skip or a failure for each test. The old settings are saved first, so that the tear-down can
  // restore them after an early return too.
  static void SetUpTestSuite() {
    for (const char* k : kSettings)
      if (const char* v = std::getenv(k)) saved_[k] = v;
    if (!fs::exists("/usr/lib/galera/libgalera_smm.so")) {
      skip_ = "galera-4 is not installed (scripts/bootstrap installs it)";
      return;
    }
    unsigned char raw[4];
    RAND_bytes(raw, sizeof raw);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x", raw[0], raw[1], raw[2], raw[3]);
    dir_ = fs::path(::testing::TempDir()) / ("tharvik-cluster-" + std::string(suffix));
    // The folder has to exist before the first script call, whose output is redirected into it.
    fs::create_directories(dir_);
    int rc = script("start");
    if (rc != 0) {
      broken_ = "scripts/cluster start failed (exit " + std::to_string(rc) + "), see " + dir_.string();
      return;
    }
    for (const auto& [k, v] : read_env_file(dir_ / ".env")) ::setenv(k.c_str(), v.c_str(), 1);
    // Closed after the settings change, so that no connection opened under the old ones is used
    // against the cluster.
    close_pool();
    run(close_async_pool());
    auto setup = open_connection(true);
    create_tables(*setup);
  }
  // The pools close before the nodes stop. An empty dir_ means that no start was tried, so there
  // is nothing to stop or remove.
  static void TearDownTestSuite() {
    close_pool();
    run(close_async_pool());
    if (!dir_.empty()) {
      script("stop");
      std::error_code ec;
      if (broken_.empty()) fs::remove_all(dir_, ec);  // kept for its logs when the start failed
    }
    for (const char* k : kSettings) {
      auto it = saved_.find(k);
      if (it != saved_.end()) ::setenv(k, it->second.c_str(), 1);
      else ::unsetenv(k);
    }
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    // Installed but not starting is a fault of the cluster set-up, not a reason to skip.
    if (!broken_.empty()) GTEST_FAIL() << broken_;
  }

  static std::string env_prefix() {
    return "THARVIK_CLUSTER_DIR='" + dir_.string() + "' THARVIK_ENV_FILE='" + (dir_ / ".env").string() + "' ";
  }
  // Returns the script's exit code, or -1 when it did not exit normally, so a killed script never
  // looks like success. Output is appended, which keeps the log of earlier calls.
  static int script(const std::string& args) {
    std::string cmd = env_prefix() + "'" THARVIK_SOURCE_DIR "/scripts/cluster' " + args + " >>'" +
                      (dir_ / "script.log").string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // "node answer" per line, the query run on each node by itself.
  static std::string on_every_node(const std::string& sql) {
    // The query stands in double quotes on a shell command line: it may hold single quotes, but
    // not double quotes, dollar signs or backticks.
    return shell_output(env_prefix() + "'" THARVIK_SOURCE_DIR "/scripts/cluster' count \"" + sql + "\" 2>&1");
  }
  static std::int64_t new_account(const std::string& name) {
    auto c = open_connection(true);
    // The id has to be read on the connection that made the insert, since the last insert id
    // belongs to a connection.
    c->execute("INSERT INTO auth_user (username, email, password) VALUES (?, ?, 'p')", {name, name + "@x"});
    return static_cast<std::int64_t>(c->last_insert_id());
  }

  // A connection to node i (0..2) alone.
  static std::unique_ptr<Connection> node(std::size_t i) {
    // Copied, because the setenv calls below may invalidate the pointer that getenv returns.
    // DB_HOSTS names a single node only while the connection opens; it belongs to the whole
    // process, so no other thread should be opening connections meanwhile.
    std::string all = std::getenv("DB_HOSTS");
    auto hosts = parse_db_hosts(all);
    if (!hosts || hosts->size() <= i) throw std::runtime_error("DB_HOSTS lacks node " + std::to_string(i + 1));
    ::setenv("DB_HOSTS", ((*hosts)[i].host + ":" + std::to_string((*hosts)[i].port)).c_str(), 1);
    auto c = open_connection(true);
    ::setenv("DB_HOSTS", all.c_str(), 1);
    return c;
  }

  static inline fs::path dir_;
  static inline std::string skip_;
  static inline std::string broken_;
  static inline std::map<std::string, std::string> saved_;
};

// The gold tells one save from another; the level is the same in each.
WireValue record(std::int64_t uid, const std::string& name, std::int64_t gold) {
  return WireValue::map({{"user_id", uid}, {"username", name}, {"gold", gold}, {"level", 3}});
}

// Saves one character again and again until `stop`, noting the last save acknowledged.
asio::awaitable<void> keep_saving(std::int64_t uid, std::string name, const std::atomic<bool>* stop,
                                  std::int64_t* acked, std::atomic<int>* failed, std::atomic<long>* longest_ms) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // The gold rises after a failed save too, so `acked` holds the last accepted value, not a count
  // of saves.
  for (std::int64_t gold = 1; !*stop; ++gold) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<WireValue> batch;
    batch.push_back(record(uid, name, gold));
    bool ok = co_await save_players_async(std::move(batch));
    // The time covers everything the save waited for, so a change of node shows up here.
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (ms > *longest_ms) *longest_ms = ms;
    if (ok) *acked = gold;
    else ++*failed;
    pause.expires_after(20ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// Saves run for 1.5 s, node 1 is killed, they go on for 4 s without it, and it returns for the
// last 1.5 s. Copies of the acknowledged values before and during the outage show whether saving
// went on.
TEST_F(Cluster, SavesKeepLandingWhileTheNodeWrittenThroughIsKilledAndRestarted) {
  constexpr int kPlayers = 6;
  std::vector<std::int64_t> uids;
  for (int i = 0; i < kPlayers; ++i) uids.push_back(new_account("falha" + std::to_string(i)));
  // The pool must be open before the coroutines start, since a save without one does nothing.
  run(init_async_pool(2, 8));

  std::atomic<bool> stop{false};
  // Sized once and never grown, because the coroutines keep pointers to its elements.
  std::vector<std::int64_t> acked(kPlayers, 0);
  std::atomic<int> failed{0};
  std::atomic<long> longest_ms{0};
  asio::io_context io;
  for (int i = 0; i < kPlayers; ++i)
    asio::co_spawn(io, keep_saving(uids[i], "falha" + std::to_string(i), &stop, &acked[i], &failed, &longest_ms),
                   asio::detached);
  std::thread loop([&] { io.run(); });
  std::this_thread::sleep_for(1500ms);
  std::vector<std::int64_t> before_kill = acked;
  EXPECT_EQ(script("kill 1"), 0);  // the node every connection writes through
  std::this_thread::sleep_for(4s);
  std::vector<std::int64_t> while_down = acked;
  EXPECT_EQ(script("start-node 1"), 0);
  std::this_thread::sleep_for(1500ms);
  // Each coroutine ends at its next look at the flag; with none left, io.run() returns and the
  // join can finish.
  stop = true;
  loop.join();

  // The outage may make a save slower, but must never be reported as a failed one.
  EXPECT_EQ(failed, 0);
  EXPECT_LT(longest_ms, 5000) << "a save waited longer than the launcher's time-out";
  auto check = open_connection(true);
  for (int i = 0; i < kPlayers; ++i) {
    EXPECT_GT(while_down[i], before_kill[i] + 5) << "saves stalled while node 1 was down";
    auto row = check->query_one("SELECT gold FROM players WHERE user_id = ?", {uids[i]});
    ASSERT_TRUE(row);
    // Saving has ended, so the row must hold exactly the last acknowledged value: less is a lost
    // save.
    EXPECT_EQ((*row)["gold"].as_int(), acked[i]) << "the last acknowledged save of player " << i;
  }
  // The restarted node caught up: every node holds the same rows and values.
  std::string sums = on_every_node("SELECT COUNT(*), SUM(gold) FROM players WHERE username LIKE 'falha%'");
  std::int64_t total = 0;
  for (auto g : acked) total += g;
  // One node's answer, with a tab between the columns: if the six values add up to 900, it is "6",
  // a tab and "900". The name pattern keeps the other tests' characters out of the count.
  std::string want = std::to_string(kPlayers) + "\t" + std::to_string(total);
  EXPECT_EQ(sums, "1 " + want + "\n2 " + want + "\n3 " + want + "\n");
}

// The gold starts at 10. The first attempt makes it 11 without committing, the other node commits
// 110, and the first commit fails. The second attempt reads 110 and stores 111.
TEST_F(Cluster, ACertificationFailureRunsTheTransactionAgainWhole) {
  auto uid = new_account("disputa");
  run(save_player_async(record(uid, "disputa", 10)));  // without an open pool this does nothing
  run(init_async_pool(1, 2));
  run(save_player_async(record(uid, "disputa", 10)));
  auto hosts = parse_db_hosts(std::getenv("DB_HOSTS"));
  ASSERT_TRUE(hosts && hosts->size() == 3);

  int attempts = 0;
  // The callback may run more than once, so everything from begin to commit is inside it and
  // starts over from the current row.
  run(with_async_connection([&](Connection& c) {
    ++attempts;
    c.begin();
    c.execute("UPDATE players SET gold = gold + 1 WHERE user_id = ?", {uid});
    // Only in the first attempt; otherwise each new attempt would meet a new conflict and another
    // 100.
    if (attempts == 1) {
      // Another server changes the same row through another node and commits first.
      node(1)->execute("UPDATE players SET gold = gold + 100 WHERE user_id = ?", {uid});
    }
    c.commit();
  }));
  EXPECT_EQ(attempts, 2);
  auto row = open_connection(true)->query_one("SELECT gold FROM players WHERE user_id = ?", {uid});
  ASSERT_TRUE(row);
  // 11 would mean that the other server's change was lost, 110 that this one was.
  EXPECT_EQ((*row)["gold"].as_int(), 111);
}

TEST_F(Cluster, ATokenIssuedThroughOneNodeIsAcceptedOnceThroughTheOthers) {
  auto issuer = node(0);
  // Opened before the threads start, because node() changes the environment, and one for each
  // thread, so they share no connection.
  std::unique_ptr<Connection> redeemers[] = {node(1), node(2)};
  for (int round = 0; round < 20; ++round) {
    std::string token = issue_login_token(*issuer, 500 + round, 60, "mundo-a");
    std::atomic<int> ready{0};
    std::optional<std::int64_t> got[2];
    std::thread racers[2];
    for (int r = 0; r < 2; ++r)
      racers[r] = std::thread([&, r] {
        // Each thread waits until both have arrived, so the two redemptions overlap; otherwise the
        // first could end before the second began.
        ++ready;
        while (ready < 2) std::this_thread::yield();
        // An exception that left the thread's function would end the whole program.
        try {
          got[r] = redeem_login_token(*redeemers[r], token);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "redeem threw: " << e.what();
        }
      });
    for (auto& t : racers) t.join();
    EXPECT_NE(got[0].has_value(), got[1].has_value()) << "round " << round << ": exactly one server accepts";
    // The loser adds 0, so the sum is the winner's id, which differs in each round.
    EXPECT_EQ(got[0].value_or(0) + got[1].value_or(0), 500 + round);
  }
}

}  // namespace
}  // namespace tharvik::database
