// The creature step over worlds of 1,000 to 20,000 creatures and 100 or 500 players spread over
// the map, with the full-scan target search and with the neighbourhood index. Each figure is
// also given against a baseline measured in the same loop: one bare walk over the creature map
// reading every creature's position and timers (the least any step does). Beside the sparse
// 6000 x 6000 world, a crowded one: 20,000 creatures on 600 x 600, and 1,000 and 5,000 at the
// same density of creatures and of players, where every creature has players and others near.
// The crowded sizes are also measured side by side (BM_CrowdedSpread): the cost per creature at
// each size in the same stretch of time and of world time, in processor time, and its spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/mob_updater.h"
#include "sim/runtime.h"
#include "sim/system_functions.h"
#include "sim/utils.h"

using namespace tharvik;

namespace {

constexpr int MAP = 6000;
constexpr double TICK = 0.1;  // seconds of world time per step

struct World {
  MobMap mobs;
  WireMap players;
  WireList loot, respawns, effects;
  utils::SpatialGrid grid;
  std::shared_ptr<ManualClock> clock;
};

std::shared_ptr<WorldData> grass_world() {
  auto w = std::make_shared<WorldData>();
  WireValue grass = WireValue::map({{"name", "grass"}, {"walkable", true}, {"collision", false}, {"speed", 1.0},
                                    {"safe_zone", false}, {"is_indoor", false}, {"overlays", WireValue::list()},
                                    {"damage", 0}});
  w->get_tile_data_at = [grass](std::int64_t, std::int64_t, std::int64_t) { return grass; };
  return w;
}

std::unique_ptr<World> make_world(int creatures, int players, int MAP = ::MAP) {
  auto w = std::make_unique<World>();
  w->clock = std::make_shared<ManualClock>(1.0e6);
  set_sim_clock(w->clock);
  set_sim_rng(std::make_shared<MersenneRng>(2024));
  set_world_data(grass_world());
  MersenneRng layout(99);
  // The mix of the spawn table: mostly hunters and rabbits, a few casters.
  const char* kinds[] = {"rabbit", "wolf", "wolf_ice", "skeleton", "bear", "bear_ice", "naja", "ant", "mage_servant", "wolf"};
  for (int i = 0; i < creatures; ++i) {
    auto m = make_mob(kinds[i % 10], layout.randint(0, MAP - 1), layout.randint(0, MAP - 1));
    m->z = 7;
    m->last_move = w->clock->now() - layout.uniform(0, 2.0);
    w->mobs.insert(m);
  }
  for (int i = 0; i < players; ++i) {
    std::int64_t x = layout.randint(0, MAP - 1), y = layout.randint(0, MAP - 1);
    std::string id = "player" + std::to_string(i);
    w->players.set(id, WireValue::map({{"username", id}, {"x", x}, {"y", y}, {"z", 7}, {"dead", false},
                                       {"hp", 1000000000}, {"max_hp", 100}, {"defense", 5}, {"class", "Guerreiro"}}));
    w->grid.add_or_update(id, static_cast<double>(x), static_cast<double>(y), 7);
  }
  return w;
}

void step(World& w, int map = MAP) {
  w.clock->advance(TICK);
  mob_updater_step(w.mobs, w.players, w.loot, w.respawns, w.effects, WireValue(), map, map, SPAWN_FUNCTIONS(),
                   LEVELS_XP, w.grid);
}

// The bare walk: every creature in map order, reading its position and timers. Timed in the
// same loop as the step, so both meet the same caches and the same world.
double walk_seconds(World& w) {
  auto t0 = std::chrono::steady_clock::now();
  double sum = 0;
  w.mobs.for_each_mob([&](Mob& m) { sum += static_cast<double>(m.x + m.y) + m.last_move + m.last_atk; });
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The crowded world's side for `creatures` (20,000 on 600 x 600) and its players for a count
// given at 20,000 creatures.
int crowded_side(int creatures) { return static_cast<int>(std::lround(600.0 * std::sqrt(creatures / 20000.0))); }
int crowded_players(int creatures, int players_at_20k) {
  return std::max(1, static_cast<int>(std::lround(players_at_20k * (creatures / 20000.0))));
}

void run_step(benchmark::State& state, int creatures, int players, TargetSearch mode, int map) {
  set_target_search(mode);
  auto w = make_world(creatures, players, map);
  for (int i = 0; i < 20; ++i) step(*w, map);  // every creature has decided at least once
  double total = 0, walked = 0;
  std::int64_t steps = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    step(*w, map);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++steps;
    state.PauseTiming();
    walked += walk_seconds(*w);
    for (auto& e : w->players) e.value["notifications"] = WireValue(WireList{});
    state.ResumeTiming();
  }
  double per_step = total / static_cast<double>(steps);
  double per_walk = walked / static_cast<double>(steps);
  state.counters["us_per_creature"] = per_step * 1e6 / creatures;
  state.counters["ms_per_step"] = per_step * 1e3;
  state.counters["walk_us_per_creature"] = per_walk * 1e6 / creatures;
  state.counters["x_baseline_walk"] = per_step / per_walk;
  state.counters["creatures_left"] = static_cast<double>(w->mobs.size());
  state.SetLabel(std::string(mode == TargetSearch::Indexed ? "indexed" : "scan") + " map " + std::to_string(map) +
                 " players " + std::to_string(players));
  set_target_search(TargetSearch::Indexed);
}

void BM_MobUpdaterStep(benchmark::State& state) {
  run_step(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
           state.range(2) ? TargetSearch::Indexed : TargetSearch::Scan, MAP);
}

// The crowded world; the players argument is the count at 20,000 creatures.
void BM_MobUpdaterStepCrowded(benchmark::State& state) {
  const int creatures = static_cast<int>(state.range(0));
  run_step(state, creatures, crowded_players(creatures, static_cast<int>(state.range(1))), TargetSearch::Indexed,
           crowded_side(creatures));
}

// This thread's processor time: on a shared machine a step that lost the processor to another
// program for a while is not counted as slower.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The crowded world's cost per creature at 1,000, 5,000 and 20,000 creatures, measured side by
// side: each round steps every world in a block of steps, the first of which is not timed (it
// refiles the world, which the step before stepped another one). The worlds thus share the
// machine's load over the same seconds and span the same world time, and each round's spread
// (highest over lowest cost per creature) comes from one stretch of time.
void BM_CrowdedSpread(benchmark::State& state) {
  const int players_at_20k = static_cast<int>(state.range(0));
  set_target_search(TargetSearch::Indexed);
  constexpr int SIZES[] = {1000, 5000, 20000};
  constexpr int BLOCK = 6;  // steps of one world in a row, the first untimed
  struct Side {
    std::unique_ptr<World> w;
    std::shared_ptr<MersenneRng> rng;
    int map = 0;
    double seconds = 0;
    std::int64_t steps = 0;
  };
  Side sides[3];
  for (int i = 0; i < 3; ++i) {
    sides[i].map = crowded_side(SIZES[i]);
    sides[i].w = make_world(SIZES[i], crowded_players(SIZES[i], players_at_20k), sides[i].map);
    sides[i].rng = std::make_shared<MersenneRng>(2024);
  }
  auto enter = [](Side& s) {
    set_sim_clock(s.w->clock);
    set_sim_rng(s.rng);
  };
  for (auto& s : sides) {
    enter(s);
    for (int i = 0; i < 20; ++i) step(*s.w, s.map);  // every creature has decided at least once
  }
  std::vector<double> spreads;
  for (auto _ : state) {
    double per_creature[3];
    for (int i = 0; i < 3; ++i) {
      Side& s = sides[i];
      enter(s);
      double round = 0;
      for (int k = 0; k < BLOCK; ++k) {
        const double t0 = thread_seconds();
        step(*s.w, s.map);
        if (k > 0) round += thread_seconds() - t0;
        for (auto& e : s.w->players) e.value["notifications"] = WireValue(WireList{});
      }
      s.seconds += round;
      s.steps += BLOCK - 1;
      per_creature[i] = round / (BLOCK - 1) / SIZES[i];
    }
    spreads.push_back(*std::max_element(per_creature, per_creature + 3) /
                      *std::min_element(per_creature, per_creature + 3));
  }
  std::sort(spreads.begin(), spreads.end());
  const char* names[] = {"ns_per_creature_1k", "ns_per_creature_5k", "ns_per_creature_20k"};
  for (int i = 0; i < 3; ++i) state.counters[names[i]] = sides[i].seconds * 1e9 / sides[i].steps / SIZES[i];
  state.counters["ms_per_step_20k"] = sides[2].seconds * 1e3 / sides[2].steps;
  double lo = 1e300, hi = 0;
  for (const char* n : names) {
    lo = std::min(lo, state.counters[n].value);
    hi = std::max(hi, state.counters[n].value);
  }
  state.counters["spread"] = hi / lo;
  state.counters["round_spread_median"] = spreads.empty() ? 0 : spreads[spreads.size() / 2];
  state.SetLabel("players " + std::to_string(crowded_players(1000, players_at_20k)) + "/" +
                 std::to_string(crowded_players(5000, players_at_20k)) + "/" + std::to_string(players_at_20k));
}

}  // namespace

BENCHMARK(BM_MobUpdaterStep)
    ->ArgNames({"creatures", "players", "indexed"})
    ->ArgsProduct({{1000, 5000, 20000}, {100, 500}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3);
BENCHMARK(BM_MobUpdaterStep)
    ->ArgNames({"creatures", "players", "indexed"})
    ->ArgsProduct({{1000, 5000, 20000}, {100, 500}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3);

BENCHMARK(BM_MobUpdaterStepCrowded)
    ->ArgNames({"creatures", "players_at_20k"})
    ->ArgsProduct({{1000, 5000, 20000}, {100, 500}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3);

// A fixed number of rounds, so every repetition spans the same world time (each world steps
// 20 + 30 * 6 times).
BENCHMARK(BM_CrowdedSpread)->ArgName("players_at_20k")->Arg(100)->Arg(500)->Iterations(30)->Unit(benchmark::kMillisecond);

namespace {
// Console output as usual, then the crowded world's figures against its goals: the median of
// the repetitions when there are any.
class CrowdReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool agg = r.run_type == Run::RT_Aggregate;
      if (agg && r.aggregate_name != "median") continue;
      const std::string name = r.run_name.function_name + "/" + r.run_name.args;
      if (!agg && seen_median_.count(name)) continue;
      if (agg) seen_median_[name] = true;
      auto get = [&](const char* k) { auto it = r.counters.find(k); return it == r.counters.end() ? 0.0 : it->second.value; };
      ms_[name] = get("ms_per_step");
      us_[name] = get("us_per_creature");
      if (r.run_name.function_name == "BM_CrowdedSpread") {
        Side& s = spread_[r.run_name.args];
        s.figures = {get("ns_per_creature_1k"), get("ns_per_creature_5k"), get("ns_per_creature_20k"),
                     get("spread"), get("ms_per_step_20k")};
        s.median = agg;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* p : {"100", "500"}) {
      auto key = [&](const char* n) { return std::string("BM_MobUpdaterStepCrowded/creatures:") + n + "/players_at_20k:" + p; };
      if (!ms_.count(key("20000"))) continue;
      std::printf("crowded, %s players at 20,000 creatures: step %.2f ms (goal < 10 with 500)", p, ms_[key("20000")]);
      if (us_.count(key("1000")) && us_[key("1000")] > 0) {
        double lo = std::min({us_[key("1000")], us_[key("5000")], us_[key("20000")]});
        double hi = std::max({us_[key("1000")], us_[key("5000")], us_[key("20000")]});
        std::printf("; us per creature 1k %.3f, 5k %.3f, 20k %.3f (run one after another): spread %.2fx", us_[key("1000")],
                    us_[key("5000")], us_[key("20000")], hi / lo);
      }
      std::printf("\n");
    }
    for (const auto& [args, s] : spread_) {
      std::printf("side by side, %s: ns per creature 1k %.1f, 5k %.1f, 20k %.1f: spread %.2fx (goal <= 2), "
                  "20k step %.2f ms%s\n",
                  args.c_str(), s.figures[0], s.figures[1], s.figures[2], s.figures[3], s.figures[4],
                  s.median ? " (medians of the repetitions)" : "");
    }
  }

 private:
  std::map<std::string, double> ms_, us_;
  std::map<std::string, bool> seen_median_;
  struct Side {
    std::array<double, 5> figures{};
    bool median = false;
  };
  std::map<std::string, Side> spread_;
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CrowdReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
