// The cost of publishing one logic tick's state for drawing, with 100 players and 1,000
// creatures, against the 16 ms tick budget and against a plain deep copy of the same keys.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "client/engine/animation.h"
#include "client/engine/game_client.h"
#include "protocol/records.h"

namespace tharvik::client {
namespace {

WireValue item(int i) {
  return WireValue::map({{"name", "Item " + std::to_string(i)}, {"type", i % 5 == 0 ? "bag" : "weapon"},
                         {"weight", 1.5}, {"price", 40 + i}, {"image_path", "item_sword"},
                         {"atk_bonus", 3}, {"durability", 50}, {"max_durability", 60},
                         {"unique_id", "00ab" + std::to_string(i)}, {"description", "Uma espada comum de ferro."}});
}

WireValue player(int i) {
  WireList inventory;
  for (int k = 0; k < 12; ++k) inventory.push_back(item(k));
  WireValue p = WireValue::map({
      {"username", "Jogador" + std::to_string(i)}, {"user_id", i}, {"class", "Guerreiro"}, {"skin", "player_m1"},
      {"x", 3300 + i % 40}, {"y", 2200 + i / 40}, {"z", 7}, {"direction", "DOWN"}, {"state", "idle"},
      {"dead", false}, {"move_seq", 17}, {"level", 12}, {"exp", 1234}, {"next_level_exp", 5000},
      {"strength", 8}, {"intelligence", 3}, {"agility", 6}, {"vitality", 7}, {"hp", 240.0}, {"max_hp", 260.0},
      {"mana", 30.0}, {"max_mana", 40.0}, {"stamina", 350.0}, {"gold", 1520}, {"attack_power", 31.0},
      {"defense", 12.0}, {"total_agility", 7.0}, {"max_weight", 40.0}, {"current_weight", 18.5},
      {"move_speed_factor", 1.0}, {"inventory", WireValue(std::move(inventory))},
      {"equipment", WireValue::map({{"chest", item(90)}, {"hand_r", item(91)}, {"head", item(92)}})},
      {"hotbar", WireValue::map({{"1", "Poção de Vida"}, {"2", "Bola de Fogo"}})},
      {"learned_spells", WireValue::map({{"Bola de Fogo", 2}, {"Cura", 1}})},
      {"cooldowns", WireValue::map({{"Bola de Fogo", 1.7e9}})}, {"active_effects", WireValue::list()},
      {"notifications", WireValue::list()}, {"chat_msg", ""}, {"chat_timer", 0.0}, {"gm_rank", 0},
      {"is_vip", false}, {"orbcoins", 0}, {"server_name", "Vesper (EUA)"}, {"title", "Novato"},
  });
  return p;
}

WireValue mob(int i) {
  return WireValue::map({
      {"id", "mob_" + std::to_string(i)}, {"name", "Lobo Cinzento"}, {"type", "wolf"}, {"x", 3000 + i % 100},
      {"y", 2000 + i / 100}, {"z", 7}, {"hp", 80.0}, {"max_hp", 80.0}, {"damage", 6.0}, {"level", 4},
      {"direction", "LEFT"}, {"dead", false}, {"can_be_shadow", true}, {"is_shadow", false},
      {"attack_range", 1.0}, {"exp_reward", 25}, {"respawn_time", 30.0}, {"combat_participants", WireValue::list()},
      {"xp_processed", false}, {"move_interval", 1.2}, {"last_move", 1.7e9}, {"last_atk", 1.7e9},
      {"home_x", 3000}, {"home_y", 2000}, {"roam_radius", 6}, {"vision_radius", 8}, {"state", i % 3 ? "idle" : "walk"},
      {"move_dur", 0.6},
  });
}

// One creature in `every` walks a long step, so its drawn position changes on every tick.
void start_walking(WireValue& m, int i, int every, double now) {
  if (every <= 0 || i % every != 0) return;
  WireMap& r = m.as_map();
  r.set("is_moving", true);
  r.set("from_x", get_int(m, "x") - 1);
  r.set("from_y", get_int(m, "y"));
  r.set("to_x", get_int(m, "x"));
  r.set("to_y", get_int(m, "y"));
  r.set("move_start", now);
  r.set("move_dur", 1e6);
}

WireValue big_state(double now, int walking_every) {
  WireMap players, mobs;
  // append, not "p" + ...: g++ 12 at -O3 warns falsely (-Wrestrict) on a literal plus a string.
  for (int i = 0; i < 100; ++i) players.set(i == 0 ? "me" : std::string("p").append(std::to_string(i)), player(i));
  for (int i = 0; i < 1000; ++i) {
    WireValue m = mob(i);
    start_walking(m, i, walking_every, now);
    mobs.set("mob_" + std::to_string(i), std::move(m));
  }
  WireList loot;
  for (int i = 0; i < 50; ++i) loot.push_back(WireValue::map({{"x", i}, {"y", i}, {"item", item(i)}}));
  return WireValue::map({{"players", WireValue(std::move(players))}, {"mobs", WireValue(std::move(mobs))},
                         {"loot", WireValue(std::move(loot))}, {"effects", WireValue::list()},
                         {"doors", WireValue::list()}, {"group_data", WireValue::list()}, {"new_chats", WireValue::list()}});
}

// What a publication without structural sharing would cost: every map and list rebuilt.
WireValue deep_copy(const WireValue& v) {
  if (v.is_map()) {
    WireMap m;
    m.reserve(v.size());
    for (const auto& e : v.as_map()) m.set(e.key, deep_copy(e.value));
    return WireValue(std::move(m));
  }
  if (v.is_list()) {
    WireList l;
    l.reserve(v.size());
    for (const WireValue& e : v.as_list()) l.push_back(deep_copy(e));
    return WireValue(std::move(l));
  }
  return v;
}

WorldAccess open_ground() {
  WorldAccess w;
  w.tile = [](int, int, int) { return TileRules{true, false, 1.0}; };
  w.character_tiles = [] { return std::vector<TilePos>{}; };
  w.set_ankil_locations = [](const WireValue&) {};
  return w;
}

// Where the own player stands, as the world view sees it.
enum View {
  AWAY = 1,  // a 1920x1080 view at zoom 1, about 300 tiles from the creatures
  AMID = 2,  // the same view in the middle of the crowd: about 670 of the 1,000 in it
};

struct Bench {
  ManualClock clock;
  GameClient client{nullptr, ClientSettings{}, clock.as_clock(), open_ground()};
  explicit Bench(int walking_every = 3, int view = AWAY) {
    client.my_id = "me";
    client.game_state = big_state(clock.now, walking_every);
    client.last_ping_sent = 1e18;  // no pings in the measurement
    if (view == AMID) {
      WireMap& me = client.game_state.as_map()["players"].as_map()["me"].as_map();
      me.set("x", 3050);
      me.set("y", 2005);
    }
  }
  // The animation work of one tick exactly as the tick does it, without any publication.
  void animate() {
    for (auto& e : client.game_state.as_map()["players"].as_map()) {
      update_creature_animation(e.value, LOGIC_STEP, client.player_anim_timers[std::string(e.key)]);
      update_visual_position(e.value, clock.now);
    }
    for (auto& e : client.game_state.as_map()["mobs"].as_map()) {
      update_creature_animation(e.value, LOGIC_STEP, client.mob_anim_timers[std::string(e.key)]);
      update_visual_position(e.value, clock.now, client.mob_drawn_positions[std::string(e.key)]);
    }
    clock.now += LOGIC_STEP;
  }
  void tick() {
    client.logic_tick();
    clock.now += LOGIC_STEP;
  }
};

using steady = std::chrono::steady_clock;
double seconds_since(steady::time_point t) { return std::chrono::duration<double>(steady::now() - t).count(); }
// This thread's processor time: on a shared machine a tick that lost the processor to another
// program for a while is not counted as slower.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One full logic tick (animation, publication into the render queue, live-state swap).
void BM_TickWithPublication(benchmark::State& state) {
  Bench b;
  for (auto _ : state) b.tick();
}
BENCHMARK(BM_TickWithPublication)->Unit(benchmark::kMicrosecond);

// Baseline: the same tick's animation on a state nobody else holds.
void BM_TickWithoutPublication(benchmark::State& state) {
  Bench b;
  for (auto _ : state) b.animate();
}
BENCHMARK(BM_TickWithoutPublication)->Unit(benchmark::kMicrosecond);

// Baseline: a deep copy of the state, what publication would cost without sharing.
void BM_DeepCopyOfState(benchmark::State& state) {
  Bench b;
  for (auto _ : state) benchmark::DoNotOptimize(deep_copy(b.client.game_state));
}
BENCHMARK(BM_DeepCopyOfState)->Unit(benchmark::kMicrosecond);

// The figure asked for: publication's share of a tick, measured as the difference between a
// tick with and one without it (so the copies made later on write are counted), in the same run.
// The arguments: one creature in N walks during the measurement (0: none); the view (above).
void BM_PublicationShareOfTickBudget(benchmark::State& state) {
  const int every = static_cast<int>(state.range(0));
  const int view = static_cast<int>(state.range(1));
  Bench with(every, view), without(every, view);
  double t_with = 0, t_without = 0;
  for (auto _ : state) {
    double t0 = thread_seconds();
    with.tick();
    t_with += thread_seconds() - t0;
    t0 = thread_seconds();
    without.animate();
    t_without += thread_seconds() - t0;
  }
  // The deep copy, for comparison, after the loop: a 5 ms copy between ticks would leave the
  // caches and the heap to the ticks in a state no client sees.
  Bench copy(every, view);
  double t_copy = 0;
  const int copies = 5;
  for (int i = 0; i < copies; ++i) {
    auto t0 = steady::now();
    benchmark::DoNotOptimize(deep_copy(copy.client.game_state));
    t_copy += seconds_since(t0);
  }
  const double n = static_cast<double>(state.iterations());
  const double publication = (t_with - t_without) / n;
  state.counters["publication_ms"] = publication * 1e3;
  state.counters["tick_ms"] = t_with / n * 1e3;  // the whole tick, publication included
  state.counters["budget_fraction"] = publication / LOGIC_STEP;
  state.counters["vs_deep_copy"] = publication / (t_copy / copies);
}
BENCHMARK(BM_PublicationShareOfTickBudget)
    ->ArgsProduct({{0, 3, 1}, {AWAY, AMID}})
    ->ArgNames({"walk_every", "view"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
}  // namespace tharvik::client

BENCHMARK_MAIN();
