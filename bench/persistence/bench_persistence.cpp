// Database benchmarks against the throwaway server, each against a baseline in the same run:
//  - seeding the experience table by its rule vs LOAD DATA LOCAL INFILE of the same rows;
//  - save + load of a full player record by 10 concurrent callers vs the same statements on
//    one raw connection;
//  - the event loop's longest stall while 10 logins run vs the same password checks run on
//    the loop itself.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <openssl/rand.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/persistence/bench_records.h"
#include "persistence/database.h"
#include "protocol/records.h"

namespace db = tharvik::database;
using tharvik::WireValue;
using Clock = std::chrono::steady_clock;

namespace {

using tharvik::bench::full_record;
using tharvik::bench::run;


double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }


// The e-mail is always the name plus "@bench", which the login benchmark rebuilds to sign in. A
// refused account throws, and the exception ends the run in main's catch block.
std::int64_t make_account(const std::string& name, const std::string& password) {
  auto r = run(db::create_user_async(name, password, name + "@bench"));
  if (!r.ok) throw std::runtime_error("account: " + r.message);
  return r.user_id;
}

// --- experience table -------------------------------------------------------------------------

void BM_LevelSeedingVsLoadData(benchmark::State& state) {
  // The process id in the name keeps two runs at the same time from writing the same file. The
  // block below closes the stream, so every row is on disk before LOAD DATA reads it.
  auto path = std::filesystem::temp_directory_path() / ("tharvik-levels-" + std::to_string(::getpid()) + ".csv");
  {
    std::ofstream out(path);
    // Both ends count, so this is 1,000,001 rows, one "level,experience" pair per line.
    for (std::int64_t n = 0; n <= 1'000'000; ++n) out << n << ',' << db::to_decimal(db::level_exp_requirement(n)) << '\n';
  }
  auto settings = db::read_settings();
  MYSQL* raw = mysql_init(nullptr);
  unsigned on = 1;
  // The client library has to be told before connecting that it may send local files; setting this
  // on an open connection would be too late.
  mysql_options(raw, MYSQL_OPT_LOCAL_INFILE, &on);
  if (!mysql_real_connect(raw, settings.host->c_str(), settings.user->c_str(), settings.pass->c_str(),
                          settings.name->c_str(), settings.port.value_or(0), nullptr, 0)) {
    state.SkipWithError(mysql_error(raw));
    mysql_close(raw);
    return;
  }
  // With autocommit off, the load ends in an explicit commit inside its timed part, as the rule's
  // side does.
  mysql_autocommit(raw, 0);
  double rule_total = 0, load_total = 0;
  for (auto _ : state) {
    {
      auto conn = db::get_db_connection();
      // Emptying the table comes before the clock starts, so only the inserts and their commit are
      // timed.
      conn->execute("TRUNCATE TABLE levels");
      auto t = Clock::now();
      db::create_default_levels(*conn);
      conn->commit();
      double s = seconds_since(t);
      rule_total += s;
      // Only the rule's side becomes the benchmark's reported time; the load shows up in the
      // counters alone.
      state.SetIterationTime(s);
    }
    {
      // Removes the rows the rule has just written, so the load also starts from an empty table.
      auto conn = db::get_db_connection();
      conn->execute("TRUNCATE TABLE levels");
    }
    // The path is our own temporary file; LOAD DATA takes it only as a literal.
    std::string sql = "LOAD DATA LOCAL INFILE '" + path.string() + "' INTO TABLE levels FIELDS TERMINATED BY ','";
    auto t = Clock::now();
    if (mysql_query(raw, sql.c_str()) != 0 || mysql_commit(raw) != 0) {
      state.SkipWithError(mysql_error(raw));
      break;
    }
    load_total += seconds_since(t);
  }
  mysql_close(raw);
  std::filesystem::remove(path);
  double n = static_cast<double>(state.iterations());
  state.counters["rule_s"] = rule_total / n;
  state.counters["load_data_s"] = load_total / n;
  // Above 1 the rule is slower: 6 s against 4 s in total gives 1.5.
  state.counters["rule_over_load_data"] = rule_total / load_total;
}
BENCHMARK(BM_LevelSeedingVsLoadData)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- player records ---------------------------------------------------------------------------

constexpr int CALLERS = 10;

void BM_SaveLoadFullRecord10Callers(benchmark::State& state) {
  std::vector<WireValue> records;
  for (int i = 0; i < CALLERS; ++i) {
    std::string name = "Bench Jogador " + std::to_string(i);
    // Accounts carry the process id, characters do not. The record holds the new account's id, and
    // saving it once here keeps the first save out of the timing.
    records.push_back(full_record(make_account("conta" + std::to_string(i) + "_" + std::to_string(::getpid()), "x"), name));
    run(db::save_player_async(records.back()));
  }
  const int per_caller = 50;
  double async_s = 0, raw_s = 0;
  std::int64_t ops = 0;
  for (auto _ : state) {
    asio::io_context io;
    // The clock covers all ten callers: io.run() returns only when the last coroutine has
    // finished. The index c is captured by value because the coroutines start inside io.run(),
    // after the for loop has ended.
    auto t = Clock::now();
    for (int c = 0; c < CALLERS; ++c)
      asio::co_spawn(io, [&, c]() -> asio::awaitable<void> {
        for (int k = 0; k < per_caller; ++k) {
          // A new value each round gives every save a real change to write, since MySQL skips an
          // UPDATE that leaves the row as it was.
          records[c]["gold"] = k;
          co_await db::save_player_async(records[c]);
          auto back = co_await db::load_player_async(tharvik::get_str(records[c], "username"));
          benchmark::DoNotOptimize(back);
        }
      }, asio::detached);
    io.run();
    double s = seconds_since(t);
    async_s += s;
    state.SetIterationTime(s);
    // One operation is a save and a load together, so an iteration adds 10 * 50 = 500.
    ops += CALLERS * per_caller;

    // Baseline: the same two statements, back to back on one raw connection.
    auto conn = db::open_connection(true);
    // The clock is restarted after connecting, so the baseline does not pay for opening its
    // connection.
    t = Clock::now();
    for (int k = 0; k < CALLERS * per_caller; ++k) {
      // Walks the ten records in turn, 50 rounds each, to match the callers' 500 operations.
      const WireValue& r = records[k % CALLERS];
      conn->execute("UPDATE players SET gold = ?, inventory = ?, equipment = ? WHERE username = ?",
                    {k, db::to_json_text(r["inventory"]), db::to_json_text(r["equipment"]), tharvik::get_str(r, "username")});
      benchmark::DoNotOptimize(conn->query("SELECT * FROM players WHERE username = ?", {tharvik::get_str(r, "username")}));
    }
    raw_s += seconds_since(t);
  }
  state.SetItemsProcessed(ops);
  state.counters["async_10_callers_ops_per_s"] = static_cast<double>(ops) / async_s;
  state.counters["raw_1_conn_ops_per_s"] = static_cast<double>(ops) / raw_s;
  // Both sides do the same number of operations, so the inverted ratio of times is the ratio of
  // rates: 6 s raw against 2 s async gives 3.
  state.counters["async_over_raw"] = raw_s / async_s;
}
BENCHMARK(BM_SaveLoadFullRecord10Callers)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- event loop during logins -----------------------------------------------------------------

// Runs `work` on a fresh loop with a 1 ms ticker and returns the ticker's longest lateness.
double longest_stall_ms(const std::function<void(asio::io_context&, int& pending)>& work) {
  asio::io_context io;
  int pending = 0;
  double worst = 0;
  // The ticker is queued before work is called but first runs inside io.run(). So work must set
  // pending before it returns, or the ticker finds 0 and stops at once. Each task lowers pending
  // when done, which lets the ticker and then the loop end. The counter needs no lock because one
  // thread runs the loop.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(io);
    auto next = Clock::now();
    while (pending > 0) {
      next += std::chrono::milliseconds(1);
      timer.expires_at(next);
      co_await timer.async_wait(asio::use_awaitable);
      // A tick due at 1 ms that resumes at 41 ms counts as a 40 ms stall.
      worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - next).count());
      // The next tick is planned from now, not from the missed time. Otherwise one 40 ms stall
      // would make the following ticks late as well.
      next = Clock::now();
    }
  }, asio::detached);
  work(io, pending);
  io.run();
  return worst;
}

void BM_LoopStallDuring10Logins(benchmark::State& state) {
  const std::string password = "senha-do-bench";
  std::vector<std::string> emails;
  for (int i = 0; i < CALLERS; ++i) {
    std::string name = "login" + std::to_string(i) + "_" + std::to_string(::getpid());
    make_account(name, password);
    emails.push_back(name + "@bench");
  }
  std::string encoded = db::make_password(password);
  auto t = Clock::now();
  // Times a single check alone, as a scale for reading the stalls.
  db::check_password(password, encoded);
  double pbkdf2_ms = seconds_since(t) * 1000;

  double async_worst = 0, inline_worst = 0, idle_worst = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    double stall = longest_stall_ms([&](asio::io_context& io, int& pending) {
      pending = CALLERS;
      for (const auto& e : emails)
        asio::co_spawn(io, [&, e]() -> asio::awaitable<void> {
          auto r = co_await db::authenticate_user_async(e, password);
          // A refused login is reported but still lowers pending; otherwise the ticker would keep
          // the loop alive for ever.
          if (!r.user) std::fprintf(stderr, "login failed: %s\n", r.error.value_or("?").c_str());
          --pending;
        }, asio::detached);
    });
    async_worst = std::max(async_worst, stall);
    // The reported time is the stall in seconds, not how long the logins took.
    state.SetIterationTime(stall / 1000);
    // Noise floor: the ticker alone for as long as the logins took.
    auto span = Clock::now() - started;
    stall = longest_stall_ms([&](asio::io_context& io, int& pending) {
      pending = 1;
      asio::co_spawn(io, [&, span]() -> asio::awaitable<void> {
        asio::steady_timer t(io, span);
        co_await t.async_wait(asio::use_awaitable);
        --pending;
      }, asio::detached);
    });
    idle_worst = std::max(idle_worst, stall);
    // Baseline: the same checks done inside the loop's own tasks.
    stall = longest_stall_ms([&](asio::io_context& io, int& pending) {
      pending = CALLERS;
      for (int i = 0; i < CALLERS; ++i)
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
          // Nothing here suspends, so the ticker cannot run during a check, and queued checks may
          // follow one another before it gets its turn.
          benchmark::DoNotOptimize(db::check_password(password, encoded));
          --pending;
          co_return;
        }, asio::detached);
    });
    inline_worst = std::max(inline_worst, stall);
  }
  // The stall counters are the worst over all iterations, not means.
  state.counters["pbkdf2_ms"] = pbkdf2_ms;
  state.counters["stall_ms_async"] = async_worst;
  state.counters["stall_ms_on_loop"] = inline_worst;
  state.counters["stall_ms_idle_loop"] = idle_worst;
  // The floor of 0.001 ms avoids a division by zero. A stall of 400 ms on the loop against 4 ms
  // gives 100.
  state.counters["on_loop_over_async"] = inline_worst / std::max(async_worst, 1e-3);
}
BENCHMARK(BM_LoopStallDuring10Logins)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto settings = db::read_settings();  // also reads .env of the working directory
  // Missing settings count as a skip with exit code 0, not as a failure.
  if (!settings.host || !settings.user || !settings.pass) {
    std::printf("[BENCH] bench_persistence skipped: no database settings (run scripts/db start; .env or DB_* variables)\n");
    return 0;
  }
  unsigned char raw[4];
  // Eight random hex digits give each run a schema of its own, so it neither meets another run's
  // tables nor drops them.
  RAND_bytes(raw, sizeof raw);
  char schema[48];
  std::snprintf(schema, sizeof schema, "tharvik_bench_%02x%02x%02x%02x", raw[0], raw[1], raw[2], raw[3]);
  int rc = 0;
  try {
    // The order matters: the schema is created first, DB_NAME then points later connections at it,
    // and the tables exist before the pool opens and the benchmarks run.
    db::open_connection(true, false)->execute(std::string("CREATE DATABASE `") + schema + "` CHARACTER SET utf8mb4");
    ::setenv("DB_NAME", schema, 1);
    {
      auto conn = db::open_connection(false);
      db::create_tables(*conn);
    }
    run(db::init_async_pool());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& e) {
    std::printf("[BENCH] bench_persistence failed: %s\n", e.what());
    rc = 1;
  }
  // Reached after success and failure alike. The pools close before the schema they use is
  // dropped.
  run(db::close_async_pool());
  db::close_pool();
  try {
    // IF EXISTS covers a run that failed before creating the schema. An error here is swallowed so
    // that rc still tells how the benchmarks went.
    db::open_connection(true, false)->execute(std::string("DROP DATABASE IF EXISTS `") + schema + "`");
  } catch (const std::exception&) {
  }
  return rc;
}
