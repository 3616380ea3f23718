// The creature step over worlds of 1,000 to 20,000 creatures and 100 or 500 players spread over
// the map, with the full-scan target search and with the neighbourhood index. Each figure is
// also given against a baseline measured in the same run: one walk over the creature map that
// copies its entries and reads every creature's position (the least any step does).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

std::unique_ptr<World> make_world(int creatures, int players) {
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

void step(World& w) {
  w.clock->advance(TICK);
  mob_updater_step(w.mobs, w.players, w.loot, w.respawns, w.effects, WireValue(), MAP, MAP, SPAWN_FUNCTIONS(),
                   LEVELS_XP, w.grid);
}

double walk_seconds(World& w) {
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    std::int64_t sum = 0;
    for (auto& m : w.mobs.values()) sum += m->x + m->y;
    benchmark::DoNotOptimize(sum);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void BM_MobUpdaterStep(benchmark::State& state) {
  const int creatures = static_cast<int>(state.range(0));
  const int players = static_cast<int>(state.range(1));
  const auto mode = state.range(2) ? TargetSearch::Indexed : TargetSearch::Scan;
  set_target_search(mode);
  auto w = make_world(creatures, players);
  for (int i = 0; i < 20; ++i) step(*w);  // every creature has decided at least once
  double baseline = walk_seconds(*w);
  double total = 0;
  std::int64_t steps = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    step(*w);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++steps;
    state.PauseTiming();
    for (auto& e : w->players) e.value["notifications"] = WireValue(WireList{});
    state.ResumeTiming();
  }
  double per_step = total / static_cast<double>(steps);
  state.counters["us_per_creature"] = per_step * 1e6 / creatures;
  state.counters["ms_per_step"] = per_step * 1e3;
  state.counters["x_baseline_walk"] = per_step / baseline;
  state.SetLabel(mode == TargetSearch::Indexed ? "indexed" : "scan");
  set_target_search(TargetSearch::Indexed);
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

BENCHMARK_MAIN();
