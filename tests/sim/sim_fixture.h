// Shared test fixtures: a hand-driven clock, a random source with scripted draws, a small world
// of tiles, and a stand-in for the spatial grid until the real one is linked.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "protocol/records.h"
#include "sim/mob.h"
#include "sim/runtime.h"
#include "sim/system_functions.h"

namespace tharvik::testing {

// Answers scripted draws first, then falls back to a seeded generator.
class ScriptedRng : public Rng {
 public:
  // The fixed default seed makes unscripted draws repeat from run to run, so a test that scripts
  // only some draws still gets the same result each time.
  explicit ScriptedRng(std::uint64_t seed = 7) : fallback_(seed) {}
  // Real and integer draws queue separately and are used front first, so the order between a
  // random() and a randint() call is not checked. Scripted draws leave the fallback generator's
  // sequence where it was.
  std::deque<double> reals;
  std::deque<std::int64_t> ints;
  double random() override {
    if (!reals.empty()) {
      double v = reals.front();
      reals.pop_front();
      return v;
    }
    return fallback_.random();
  }
  std::int64_t randint(std::int64_t lo, std::int64_t hi) override {
    // A scripted value is returned as it stands: lo and hi are ignored, so a test must queue
    // numbers that fit the range the code under test asks for.
    if (!ints.empty()) {
      std::int64_t v = ints.front();
      ints.pop_front();
      return v;
    }
    return fallback_.randint(lo, hi);
  }

 private:
  MersenneRng fallback_;
};

// A world of grass with chosen exceptions; positions not listed are walkable grass.
struct TileWorld {
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, WireValue> tiles;
  WireValue grass = WireValue::map({{"name", "grass"},
                                    {"walkable", true},
                                    {"collision", false},
                                    {"speed", 1.0},
                                    {"safe_zone", false},
                                    {"is_indoor", false},
                                    {"overlays", WireValue::list()},
                                    {"damage", 0}});
  // Setting the same position again replaces the whole tile. Collision is derived as the opposite
  // of walkable, so the two cannot disagree here.
  void set(std::int64_t x, std::int64_t y, std::int64_t z, const std::string& name, bool walkable,
           bool safe = false, WireValue overlays = WireValue::list()) {
    tiles[{x, y, z}] = WireValue::map({{"name", name},
                                       {"walkable", walkable},
                                       {"collision", !walkable},
                                       {"speed", 1.0},
                                       {"safe_zone", safe},
                                       {"is_indoor", false},
                                       {"overlays", overlays},
                                       {"damage", 0}});
  }
};

inline std::shared_ptr<WorldData> make_world(std::shared_ptr<TileWorld> tw) {
  auto w = std::make_shared<WorldData>();
  // The lambda shares ownership of the tile world and looks tiles up on each call, so tiles set
  // after this point are still seen.
  w->get_tile_data_at = [tw](std::int64_t x, std::int64_t y, std::int64_t z) {
    auto it = tw->tiles.find({x, y, z});
    return it == tw->tiles.end() ? tw->grass : it->second;
  };
  w->static_objects = {{"TreeNormal", false}, {"RugBear", true}, {"MazeWall9", true}, {"LampPost", false}};
  return w;
}

// Stand-in grid: files ids by (cell x, cell y, floor) with 20-tile cells, answers the nine cells.
class TestGrid {
 public:
  void add_or_update(const std::string& id, std::int64_t x, std::int64_t y, std::int64_t z) {
    // Each id has one entry, so filing it again moves it and leaves nothing behind in the old
    // cell.
    pos_[id] = {cell(x), cell(y), z};
  }
  void remove(const std::string& id) { pos_.erase(id); }
  // Scans every filed id and keeps those on the same floor whose cell differs by at most one on
  // both axes. A query at x = 19 is in cell 0 and so reaches cells -1 to 1, which is x from -20 to
  // 39. An id filed at the queried spot is included.
  std::set<std::string> query_nearby(std::int64_t x, std::int64_t y, std::int64_t z) const {
    std::set<std::string> out;
    for (const auto& [id, k] : pos_)
      if (std::get<2>(k) == z && std::llabs(std::get<0>(k) - cell(x)) <= 1 && std::llabs(std::get<1>(k) - cell(y)) <= 1)
        out.insert(id);
    return out;
  }
  bool has(const std::string& id) const { return pos_.count(id) > 0; }

 private:
  // Floor keeps cells 20 wide below zero: -1 gives -0.05 and so cell -1, where integer division
  // would give 0 and merge -19 to 19 into one cell.
  static std::int64_t cell(std::int64_t v) { return static_cast<std::int64_t>(std::floor(static_cast<double>(v) / 20.0)); }
  std::map<std::string, std::tuple<std::int64_t, std::int64_t, std::int64_t>> pos_;
};

inline WireValue player_at(std::int64_t x, std::int64_t y, std::int64_t z = 7) {
  return WireValue::map({{"username", "p"}, {"x", x}, {"y", y}, {"z", z}, {"dead", false}, {"hp", 100},
                         {"max_hp", 100}, {"defense", 0}});
}

inline std::vector<std::string> notifications(const WireValue& p) {
  std::vector<std::string> out;
  for (const auto& n : p["notifications"].as_list()) out.push_back(n.as_text());
  return out;
}

// Installs a manual clock, a scripted random source and a grass world for each test.
class SimTest : public ::testing::Test {
 protected:
  // The simulation reads process-wide state, so everything a previous test may have changed is
  // replaced or emptied here. A derived fixture that overrides this must call it first.
  void SetUp() override {
    clock = std::make_shared<ManualClock>(1000000.0);
    rng = std::make_shared<ScriptedRng>();
    set_sim_clock(clock);
    set_sim_rng(rng);
    tiles = std::make_shared<TileWorld>();
    world = make_world(tiles);
    set_world_data(world);
    hydra_alive = scorpion_alive = aredan_alive = zarion_alive = false;
    GAME_ITEMS_LIB = WireValue(WireMap{});
    SPELLS_LIB = WireValue(WireMap{});
    LEVELS_XP.clear();
  }
  void TearDown() override {
    // Uninstalls the globals so that they don't keep this test's objects beyond it. The flags and
    // libraries stay as they are until the next SetUp.
    set_sim_clock(nullptr);
    set_sim_rng(nullptr);
    set_world_data(nullptr);
  }
  // These are the same objects that were installed, so a test can queue draws or change tiles
  // midway and the simulation sees it.
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<ScriptedRng> rng;
  std::shared_ptr<TileWorld> tiles;
  std::shared_ptr<WorldData> world;
};

}  // namespace tharvik::testing
