// One round of state messages (one frame for every player) from the server's SnapshotCache,
// against two baselines of the same world in the same run: serialize_data of the whole state
// once (every player's full record, every creature, loot and effects), and building each
// player's view as a plain value and encoding it (what the cache saves).
//   bench_server [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "protocol/records.h"
#include "protocol/server_protocol.h"
#include "server/rules.h"
#include "server/server_config.h"
#include "server/world_state.h"
#include "sim/system_functions.h"

using namespace tharvik;
namespace sp = tharvik::server_protocol;
using tharvik::server::ServerConfig;
using tharvik::server::WorldState;

namespace {

// Players crowd a town square; creatures roam the country around it.
constexpr std::int64_t TOWN_X = 1000, TOWN_Y = 1000;
constexpr int CREATURES = 400;
// Taken in turn with i % 6 in world_of(), so the divisor there has to change along with this list.
const char* KINDS[] = {"wolf", "rabbit", "skeleton", "bear", "naja", "ant"};

// One player record with a number of fields near that of a live one. Index i counts from 0 while
// the ids count from 1: i = 0 gives "bot0" with user_id 1 and id "1", the key world_of() files it
// under. Position, level, exp, move_seq and the inventory are drawn; the other fields are
// constant.
WireValue player_record(int i, std::mt19937& rng) {
  auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string name = "bot" + std::to_string(i);
  WireValue p = WireValue::map({
      {"user_id", i + 1}, {"username", name}, {"skin", "player_m1"}, {"class", "Humano"}, {"level", r(1, 40)},
      {"exp", r(0, 90000)}, {"stat_points", 0}, {"x", TOWN_X + r(-50, 50)}, {"y", TOWN_Y + r(-30, 30)}, {"z", 7},
      {"hp", 140.5}, {"max_hp", 140}, {"mana", 0}, {"max_mana", 0}, {"strength", 1}, {"intelligence", 1},
      {"agility", 1}, {"vitality", 1}, {"stamina", 99.5}, {"gold", 100}, {"orbcoins", 0}, {"vip_expires_at", nullptr},
      {"gm_rank", 0}, {"direction", "DOWN"}, {"is_vip", false}, {"xp_multiplier", 1.0}, {"dead", false},
      {"show_mana_bar", false}, {"server_name", "Vesper (EUA)"}, {"server_ip", "127.0.0.1"},
      {"equipment", WireValue(WireMap{})}, {"outfit", WireValue(WireMap{})}, {"hotbar", WireValue(WireMap{})},
      {"learned_spells", WireValue(WireMap{})}, {"shadows", WireValue(WireList{})}, {"quests", WireValue(WireMap{})},
      {"proficiencies", WireValue(WireMap{})}, {"title", nullptr}, {"is_banned", false}, {"is_invisible", false},
      {"is_god", false}, {"notifications", WireValue(WireList{})}, {"cooldowns", WireValue(WireMap{})},
      {"last_move", 1734650000.25}, {"last_attack", 0}, {"last_regen", 1734650000.5}, {"last_env_dmg", 0},
      {"active_effects", WireValue(WireList{})}, {"item_cooldowns", WireValue(WireMap{})}, {"capture_target", nullptr},
      {"id", std::to_string(i + 1)}, {"move_seq", r(0, 900)}, {"state", "walk"}, {"hp_regen_rate", 0.5},
      {"mana_regen_rate", 1.0}, {"next_level_exp", 100}, {"attack_power", 5.5}, {"defense", 1.5},
      {"total_agility", 1.0}, {"max_weight", 120.0}, {"current_weight", 9.5}, {"total_stamina_drain", 0.5},
      {"move_speed_factor", 1.0}, {"attack_cooldown_factor", 1.0}, {"move_dur", 0.495}, {"training_active", false},
  });
  WireList inv;
  for (const char* item : {"Potion de Vida", "Potion de Vida", "Comida", "Espada de Madeira"})
    // append, not "u" + ...: g++ 12 at -O3 warns falsely (-Wrestrict) on a literal plus a string.
    inv.push_back(WireValue::map({{"name", item}, {"type", "potion"}, {"quantity", r(1, 5)}, {"weight", 0.5},
                                  {"price", 10}, {"image_path", "assets/items/potion.png"},
                                  {"unique_id", std::string("u").append(std::to_string(r(0, 1 << 30)))}}));
  p["inventory"] = WireValue(std::move(inv));
  return p;
}

// A world and its players' keys in insertion order. The per-player benchmarks walk ids to produce
// one frame for each.
struct World {
  WorldState state;
  std::vector<std::string> ids;
};

// Returns the one world kept for a player count, building it on first use. The benchmarks given
// the same count therefore measure the same object, which makes their times comparable.
World& world_of(int players) {
  static std::map<int, std::unique_ptr<World>> worlds;
  // The lookup inserts an empty pointer for a new count, and w refers to that slot, so the
  // assignment below stores the world in the map directly.
  auto& w = worlds[players];
  if (w) return *w;
  w = std::make_unique<World>();
  // Each world starts from the same seed and draws its players first, so the 50 players of the
  // small world are also the first 50 of the large one.
  std::mt19937 rng(20261220);
  for (int i = 0; i < players; ++i) {
    WireValue p = player_record(i, rng);
    std::string id = std::to_string(i + 1);
    w->state.players.set(id, p);
    w->ids.push_back(id);
  }
  auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < CREATURES; ++i) {
    // A null result is skipped, so the world can hold fewer than CREATURES. The area reaches 200
    // tiles each way, much wider than the players' 50 by 30, so many creatures may be out of a
    // player's view.
    auto mob = make_mob(KINDS[i % 6], TOWN_X + r(-200, 200), TOWN_Y + r(-200, 200));
    if (mob) w->state.mobs.insert(mob);
  }
  for (int i = 0; i < 60; ++i)
    w->state.loot.push_back(WireValue::map({{"x", TOWN_X + r(-100, 100)}, {"y", TOWN_Y + r(-100, 100)}, {"z", 7},
                                            {"item", WireValue::map({{"name", "Comida"}, {"quantity", 1}})},
                                            {"drop_time", 1734650000.0}}));
  for (int i = 0; i < 20; ++i)
    w->state.effects.push_back(WireValue::map({{"type", "sprite"}, {"asset", "explosion"}, {"x", TOWN_X + r(-40, 40)},
                                               {"y", TOWN_Y + r(-25, 25)}, {"z", 7}, {"start_time", 1734650000.0}}));
  return *w;
}

// A default-constructed configuration shared by the cache and the plain baseline, so both are
// given the same view radii.
const ServerConfig& config() {
  static const ServerConfig c;
  return c;
}

void BM_SnapshotRound(benchmark::State& st) {
  World& w = world_of(static_cast<int>(st.range(0)));
  const WireList no_chats;
  std::size_t bytes = 0;
  for (auto _ : st) {
    // Created anew in each iteration: a cache serves one round, and the cost of building it
    // belongs to that round's time.
    server::rules::SnapshotCache cache(w.state, config());
    // Reset per iteration, so the counter reports the bytes of one round and not the sum over the
    // run.
    bytes = 0;
    for (const auto& id : w.ids) {
      std::string frame = cache.frame_for(id, no_chats, false);
      bytes += frame.size();
      benchmark::DoNotOptimize(frame.data());
    }
  }
  st.counters["bytes_per_round"] = static_cast<double>(bytes);
}

// Baseline 1: the whole world state encoded once.
void BM_WholeStateSerialize(benchmark::State& st) {
  World& w = world_of(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    WireMap mobs;
    // Converting the creatures and assembling the value happen inside the loop, so this baseline
    // times them together with the encoding.
    w.state.mobs.for_each([&](const std::string& id, Mob& m) { mobs.set(id, m.to_wire()); });
    WireValue all = WireValue::map({{"players", WireValue(w.state.players)}, {"mobs", WireValue(std::move(mobs))},
                                    {"loot", WireValue(w.state.loot)}, {"effects", WireValue(w.state.effects)}});
    auto bytes = sp::serialize_data(all);
    benchmark::DoNotOptimize(bytes);
  }
}

// Baseline 2: each player's view built as a value and encoded, with no sharing between players.
void BM_PlainRound(benchmark::State& st) {
  // The work grows with the square of the player count, as each viewer scans all players: 200
  // players mean 40,000 entries looked at per round, against 2,500 for 50.
  World& w = world_of(static_cast<int>(st.range(0)));
  const ServerConfig& c = config();
  // Keys removed from the records of other players. The viewer's own record keeps them.
  static const char* PRIVATE[] = {"inventory", "hotbar", "quests", "learned_spells", "cooldowns", "item_cooldowns",
                                  "notifications", "user_id", "proficiencies", "orbcoins", "gold", "is_banned",
                                  "stat_points", "active_effects", "exp", "vip_expires_at", "xp_multiplier",
                                  "server_ip", "shadows", "capture_target"};
  for (auto _ : st) {
    for (const auto& id : w.ids) {
      const WireValue& me = w.state.players.get(id);
      std::int64_t x = get_int(me, "x"), y = get_int(me, "y");
      // A rectangle around the viewer with its edges included: at x = 1000 and a radius of 10,
      // columns 990 to 1010 pass. The floor z is not compared.
      auto near = [&](std::int64_t ox, std::int64_t oy) {
        return std::abs(ox - x) <= c.view_radius_x && std::abs(oy - y) <= c.view_radius_y;
      };
      WireMap players;
      players.set(id, me);
      for (const auto& e : w.state.players) {
        // The viewer is skipped because the full record was stored above; setting it again would
        // replace it with the stripped one.
        if (e.key == id || !near(get_int(e.value, "x"), get_int(e.value, "y"))) continue;
        WireValue pub = e.value;
        // Erased from pub and not from e.value, because the stored record is read again for the
        // next viewer and the next round.
        for (const char* k : PRIVATE) pub.as_map().erase(k);
        players.set(e.key, std::move(pub));
      }
      WireMap mobs;
      w.state.mobs.for_each([&](const std::string& mid, Mob& m) {
        // Dead creatures are left out here, though the whole-state baseline includes them. The
        // conversion is repeated per viewer: a creature seen by 30 players is converted 30 times,
        // which is the repeated work this baseline is meant to show.
        if (!m.dead && near(m.x, m.y)) mobs.set(mid, m.to_wire());
      });
      WireList loot, fx;
      for (const auto& e : w.state.loot)
        if (near(get_int(e, "x"), get_int(e, "y"))) loot.push_back(e);
      for (const auto& e : w.state.effects)
        if (near(get_int(e, "x"), get_int(e, "y"))) fx.push_back(e);
      WireValue msg = WireValue::map({{"players", WireValue(std::move(players))}, {"mobs", WireValue(std::move(mobs))},
                                      {"loot", WireValue(std::move(loot))}, {"effects", WireValue(std::move(fx))},
                                      {"doors", WireValue(WireList{})}, {"group_data", WireValue(WireList{})},
                                      {"new_chats", WireValue(WireList{})}});
      auto frame = sp::encode_frame(msg);
      benchmark::DoNotOptimize(frame);
    }
  }
}

// The counts 50 and 200 also appear in main(), which builds those worlds ahead, and in Finalize(),
// which looks the medians up by them. A new count needs adding in all three places.
BENCHMARK(BM_SnapshotRound)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_WholeStateSerialize)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_PlainRound)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(5);

// Console output as usual, plus each round's time over the two baselines'.
class RatioReporter : public bench::MedianReporter {
 public:
  // Prints up to two ratios per player count once all benchmarks are done. A round of 2 ms against
  // 8 ms for the whole state shows as 0.25.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* n : {"50", "200"}) {
      const double* round = median(std::string("BM_SnapshotRound/") + n);
      const double* whole = median(std::string("BM_WholeStateSerialize/") + n);
      const double* plain = median(std::string("BM_PlainRound/") + n);
      // Without a snapshot figure there is nothing to compare. Each baseline is tested separately,
      // so a filter that drops one still leaves the other's ratio.
      if (!round) continue;
      if (whole) std::printf("%s players: snapshot round / whole state encoded once = %.2f\n", n, *round / *whole);
      if (plain) std::printf("%s players: snapshot round / plain per-player encoding = %.3f\n", n, *round / *plain);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::initialize_interleaved(argc, argv);
  // Fills the cache in world_of() before any benchmark runs; otherwise the first one to ask for a
  // count would build its world during its own run.
  world_of(50);
  world_of(200);  // built outside the timings
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
