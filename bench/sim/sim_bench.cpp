// The creature step over worlds of 1,000 to 20,000 creatures and 100 or 500 players spread over
// the map, with the full-scan target search and with the neighbourhood index. Each figure is
// also given against a baseline measured in the same loop: one bare walk over the creature map
// reading every creature's position and timers (the least any step does).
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

// The bare walk: every creature in map order, reading its position and timers. Timed in the
// same loop as the step, so both meet the same caches and the same world.
double walk_seconds(World& w) {
  auto t0 = std::chrono::steady_clock::now();
  double sum = 0;
  w.mobs.for_each_mob([&](Mob& m) { sum += static_cast<double>(m.x + m.y) + m.last_move + m.last_atk; });
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MobUpdaterStep(benchmark::State& state) {
  const int creatures = static_cast<int>(state.range(0));
  const int players = static_cast<int>(state.range(1));
  const auto mode = state.range(2) ? TargetSearch::Indexed : TargetSearch::Scan;
  set_target_search(mode);
  auto w = make_world(creatures, players);
  for (int i = 0; i < 20; ++i) step(*w);  // every creature has decided at least once
  double total = 0, walked = 0;
  std::int64_t steps = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    step(*w);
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
