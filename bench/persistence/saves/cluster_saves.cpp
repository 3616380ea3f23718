// Player saves per second through the asynchronous pool, 10 concurrent callers saving full
// records: on one MariaDB server (scripts/db, the baseline) and on the three-node Galera
// cluster (scripts/cluster), alternating in every iteration of the same run. Both servers are
// started in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "bench/persistence/bench_records.h"
#include "persistence/database.h"

namespace db = tharvik::database;
namespace fs = std::filesystem;
using tharvik::WireValue;
using Clock = std::chrono::steady_clock;

namespace {

using tharvik::bench::full_record;
using tharvik::bench::run;


fs::path g_dir;

// Builds the variable assignments put before a shell command. Both folder variables get the same
// path, so one prefix serves either script, and the trailing space separates it from the command.
std::string script_env(const std::string& kind) {
  fs::path d = g_dir / kind;
  return "THARVIK_DB_DIR='" + d.string() + "' THARVIK_CLUSTER_DIR='" + d.string() + "' THARVIK_ENV_FILE='" +
         (d / ".env").string() + "' ";
}

int script(const std::string& kind, const std::string& name, const std::string& args) {
  // The folder must exist before the command runs, because the shell opens script.log in it.
  fs::create_directories(g_dir / kind);
  std::string cmd = script_env(kind) + "'" THARVIK_SOURCE_DIR "/scripts/" + name + "' " + args + " >>'" +
                    (g_dir / kind / "script.log").string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  // Gives the script's exit code, or -1 when the shell did not exit normally, so callers need only
  // compare with 0.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Points the module at one of the two servers and opens its pool.
void use(const std::string& kind) {
  // The open connections belong to the server used before, so they go before the settings change.
  run(db::close_async_pool());
  db::close_pool();
  // A key that only the other server's file sets would otherwise stay in the environment and mix
  // the two configurations.
  for (const char* k : {"DB_HOST", "DB_PORT", "DB_HOSTS"}) ::unsetenv(k);
  std::ifstream in(g_dir / kind / ".env");
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first equals sign, so a value may contain more of them; lines without one are
    // passed over.
    auto eq = line.find('=');
    if (eq != std::string::npos) ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  run(db::init_async_pool(10, 10));
}


constexpr int CALLERS = 10;
constexpr int PER_CALLER = 40;

// The characters of the 10 callers on the current server (made once per server).
std::map<std::string, std::vector<WireValue>> g_records;

// The kind only picks the cache entry; the rows go to whichever server use() chose last, so
// use(kind) must come first. The returned reference survives later calls, as a std::map does not
// move its elements.
std::vector<WireValue>& records_on(const std::string& kind) {
  auto& recs = g_records[kind];
  if (recs.empty()) {
    auto conn = db::open_connection(true);
    db::create_tables(*conn);
    for (int i = 0; i < CALLERS; ++i) {
      std::string name = "Salva" + std::to_string(i);
      conn->execute("INSERT INTO auth_user (username, email, password) VALUES (?, ?, 'p')", {name, name + "@bench"});
      // The id is read on the connection that did the insert, before its next one, because the
      // server keeps it per connection.
      recs.push_back(full_record(static_cast<std::int64_t>(conn->last_insert_id()), name));
    }
  }
  return recs;
}

// Takes the record by value, so each coroutine changes its own copy and the cached one keeps its
// gold.
asio::awaitable<void> save_many(WireValue record) {
  for (int k = 0; k < PER_CALLER; ++k) {
    record["gold"] = k;
    co_await db::save_player_async(record);
  }
}

double saves_per_second(const std::string& kind) {
  use(kind);
  auto& recs = records_on(kind);
  asio::io_context io;
  // Starts after the pool is open and the characters exist, so neither setup is timed.
  auto t = Clock::now();
  for (int c = 0; c < CALLERS; ++c) asio::co_spawn(io, save_many(recs[c]), asio::detached);
  io.run();
  double s = std::chrono::duration<double>(Clock::now() - t).count();
  // Every save must have landed, or the figure would flatter a failing setup.
  auto check = db::open_connection(true);
  auto row = check->query_one("SELECT SUM(gold) AS g FROM players WHERE username LIKE 'Salva%'");
  // Each caller's last save writes gold 39, so ten characters must add up to 390.
  if (!row || (*row)["g"].as_text() != std::to_string(CALLERS * (PER_CALLER - 1)))
    throw std::runtime_error("a save did not land on " + kind);
  // 400 saves in 0.5 s give 800 per second.
  return CALLERS * PER_CALLER / s;
}

void BM_PlayerSavesOneServerVsCluster(benchmark::State& state) {
  double one_sum = 0, cluster_sum = 0, cluster_time = 0;
  int n = 0;
  for (auto _ : state) {
    double one = saves_per_second("single");
    double three = saves_per_second("cluster");
    one_sum += one;
    cluster_sum += three;
    cluster_time += CALLERS * PER_CALLER / three;
    // Turns the rate back into seconds, so the reported time is the cluster's alone.
    state.SetIterationTime(CALLERS * PER_CALLER / three);
    ++n;
  }
  state.counters["one_server_saves_per_s"] = one_sum / n;
  state.counters["cluster_saves_per_s"] = cluster_sum / n;
  // Both sums cover the same iterations, so their ratio is that of the means: 600 against 800
  // gives 0.75.
  state.counters["cluster_over_one_server"] = cluster_sum / one_sum;
  state.SetItemsProcessed(static_cast<std::int64_t>(n) * CALLERS * PER_CALLER);
}
BENCHMARK(BM_PlayerSavesOneServerVsCluster)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!fs::exists("/usr/lib/galera/libgalera_smm.so")) {
    std::printf("[BENCH] bench_cluster_saves skipped: galera-4 is not installed (scripts/bootstrap)\n");
    return 0;
  }
  g_dir = fs::temp_directory_path() / ("tharvik-bench-cluster-" + std::to_string(::getpid()));
  int rc = 0;
  // The cluster is started only if the single server came up. Either way the code below stops
  // both.
  if (script("single", "db", "start") != 0 || script("cluster", "cluster", "start") != 0) {
    std::printf("[BENCH] bench_cluster_saves failed: a server did not start, see %s\n", g_dir.c_str());
    rc = 1;
  } else {
    try {
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    } catch (const std::exception& e) {
      std::printf("[BENCH] bench_cluster_saves failed: %s\n", e.what());
      rc = 1;
    }
  }
  // Clients disconnect first, then the servers stop, and only then is the folder with their files
  // deleted.
  run(db::close_async_pool());
  db::close_pool();
  script("single", "db", "stop");
  script("cluster", "cluster", "stop");
  std::error_code ec;
  // With an error code passed in, a failed removal does not throw and rc is still returned.
  fs::remove_all(g_dir, ec);
  return rc;
}
