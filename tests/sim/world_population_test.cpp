/*
 * Checks how a new world is filled with creatures and loot, which server tiles can be walked on,
 * and how levels, items and spells load. The tests put spawn points, tiles, flags and scripted
 * random draws into the shared fixture state first, since the spawn and lookup functions read that
 * state instead of taking it as arguments. A spawn or a load also changes that state, so the order
 * of calls inside a test matters.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/items.h"
#include "sim/mob_hydra.h"
#include "sim_fixture.h"

namespace tharvik::testing {
namespace {

class PopulationTest : public SimTest {};

// Lays the points out in rows of 100 on floor 7: with the default x0, i = 250 gives x = 100 and y
// = 52. Rows start over after 100 of them, so points would repeat from i = 10000; the longest list
// used here has 9000.
std::vector<SpawnPos> points(std::size_t n, std::int64_t x0 = 50) {
  std::vector<SpawnPos> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back({x0 + static_cast<std::int64_t>(i % 100), 50 + static_cast<std::int64_t>(i / 100) % 100, 7});
  return v;
}

TEST_F(PopulationTest, SpawnCallsFollowDensityWithFloorOfThirty) {
  world->spawn_lists["rabbit"] = points(9000);  // density 40 -> 225
  // 2000 / 90 gives only 22 calls, so the minimum of 30 decides; 9000 / 40 = 225 is well above it.
  world->spawn_lists["ant"] = points(2000);     // density 90 -> floor of 30
  world->spawn_lists["wolf"] = {};              // 30 calls, none places anything
  world->boss_points["hydra_boss"] = {120, 130, 8};
  world->training_dummy_r = {{10, 11, 7}};
  world->training_dummy_l = {{12, 13, 6}};
  MobMap mobs;
  WireList loot;
  initialize_world(mobs, loot, *world, 400, 400);
  std::map<std::string, int> by_type;
  mobs.for_each([&](const std::string&, Mob& m) { by_type[m.type]++; });
  EXPECT_EQ(by_type["rabbit"], 225);
  EXPECT_EQ(by_type["ant"], 30);
  // count() asks whether the key exists, while [] would add a zero entry for it.
  EXPECT_EQ(by_type.count("wolf"), 0u);
  EXPECT_EQ(by_type["hydra"], 1);
  EXPECT_EQ(by_type["training_dummy_r"], 1);
  EXPECT_EQ(by_type["training_dummy_l"], 1);
  // Goes over the mobs again to check that the map key is the mob's own id and that the floor is
  // taken from the spawn point: 8 for the boss and 6 for the left dummy, not the usual 7.
  mobs.for_each([&](const std::string& key, Mob& m) {
    EXPECT_EQ(key, m.id);
    if (m.type == "hydra") {
      EXPECT_EQ(m.x, 120);
      EXPECT_EQ(m.floor(), 8);
    }
    if (m.type == "training_dummy_l") {
      EXPECT_EQ(m.floor(), 6);
    }
  });
  EXPECT_TRUE(loot.empty());  // empty items library: nothing to scatter
}

TEST_F(PopulationTest, BossSpawnsOnceWhileAlive) {
  world->boss_points["hydra_boss"] = {100, 100, 7};
  auto first = spawn_hydra();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, "hydra");
  // The first hydra still counts as alive, so a second call gives null instead of a second boss.
  EXPECT_EQ(spawn_hydra(), nullptr);
  hydra_alive = false;  // what the step does when the boss dies
  EXPECT_NE(spawn_hydra(), nullptr);
  EXPECT_EQ(spawn_zarion(), nullptr);  // no spawn point: absent, flag untouched
  EXPECT_FALSE(zarion_alive);
}

TEST_F(PopulationTest, ServerTileBlocksOverlaysAndMerchantsOnlyWhereDue) {
  // Both tiles are walkable by their own flag, so the overlay alone makes the difference:
  // TreeNormal blocks, while RugBear and a name the code does not know leave the tile open.
  tiles->set(10, 10, 7, "grass", true, false, WireValue::list({"TreeNormal"}));
  tiles->set(11, 10, 7, "grass", true, false, WireValue::list({"RugBear", "Unknown"}));
  // The entry on floor 7 blocks its own tile but not floor 6 at the same x and y. The entry on
  // floor 5 blocks neither its own tile nor floor 7.
  world->blocking_positions = {{3349, 2306, 7}, {3350, 2306, 5}};
  struct Case {
    std::int64_t x, y, z;
    bool walkable;
  } cases[] = {{10, 10, 7, false}, {11, 10, 7, true}, {3349, 2306, 7, false}, {3349, 2306, 6, true},
               {3350, 2306, 5, true}, {3350, 2306, 7, true}, {12, 12, 7, true}};
  for (const auto& c : cases) {
    WireValue t = get_server_tile_data(c.x, c.y, c.z);
    EXPECT_EQ(get_bool(t, "walkable"), c.walkable) << c.x << "," << c.y << "," << c.z;
  }
  // The lookup hands out a copy: changing it leaves the source alone.
  WireValue t = get_server_tile_data(10, 10, 7);
  t["walkable"] = true;
  EXPECT_FALSE(get_bool(get_server_tile_data(10, 10, 7), "walkable"));
}

// Creatures ask a typed question instead of reading the record: both must agree on every tile.
TEST_F(PopulationTest, CreaturePassabilityAgreesWithTheTileRecord) {
  tiles->set(10, 10, 7, "grass", true, false, WireValue::list({"TreeNormal"}));
  // The 3 is no overlay name; it must neither block the tile nor upset the scan of the others.
  tiles->set(11, 10, 7, "grass", true, false, WireValue::list({"RugBear", 3, "Unknown"}));
  tiles->set(12, 10, 7, "grass", true, true);
  tiles->set(13, 10, 7, "rock", false);
  tiles->tiles[{14, 10, 7}] = WireValue::map({{"name", "bare"}});  // no walkable, no overlays
  // A tree blocks only as an element of a list. Here the overlays member is a bare text, so the
  // tile stays passable.
  tiles->tiles[{15, 10, 7}] = WireValue::map({{"walkable", true}, {"overlays", "TreeNormal"}});
  tiles->tiles[{16, 10, 7}] = WireValue(5);  // not a record: water
  world->blocking_positions = {{17, 10, 7}};
  struct Case {
    std::int64_t x;
    bool passable;
  } cases[] = {{10, false}, {11, true}, {12, false}, {13, false}, {14, true}, {15, true}, {16, false}, {17, false},
               {18, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(server_tile_passable(c.x, 10), c.passable) << c.x;
    // The line above pins the answer itself; this one keeps the typed question and the record in
    // step, so a rule added to only one of them shows up.
    EXPECT_EQ(server_tile_passable(c.x, 10), tile_passable(get_server_tile_data(c.x, 10, 7))) << c.x;
  }
  EXPECT_TRUE(is_server_tile_lookup(server_tile_lookup()));
  // This lambda gives the same records for floor 7 and is still not recognised: the check goes by
  // which callable it is, not by its answers.
  EXPECT_FALSE(is_server_tile_lookup([](std::int64_t x, std::int64_t y) { return get_server_tile_data(x, y, 7); }));
  world->get_tile_data_at = nullptr;  // no map at all: water everywhere
  EXPECT_FALSE(server_tile_passable(18, 10));
  EXPECT_FALSE(tile_passable(get_server_tile_data(18, 10, 7)));
}

TEST_F(PopulationTest, ScatterPlacesOnlyAllowedItemsInsideTheBorder) {
  // Only the last two of these five may be scattered. Loot under one of the first three names
  // fails the name check below.
  GAME_ITEMS_LIB = WireValue::map({{"Gold", WireValue::map({{"name", "Gold"}, {"type", "currency"}})},
                                   {"Peitoral de Hydra", WireValue::map({{"name", "Peitoral de Hydra"}})},
                                   {"Livro de Magia", WireValue::map({{"name", "Livro de Magia"}})},
                                   {"Potion de Vida", WireValue::map({{"name", "Potion de Vida"}, {"type", "potion"}})},
                                   {"Espada de Ferro", WireValue::map({{"name", "Espada de Ferro"}})}});
  // A strip of water is never used.
  for (int x = 100; x <= 200; ++x) tiles->set(x, 150, 7, "Water", false);
  MobMap mobs;
  WireList loot;
  // In a world of 300 by 300 the border leaves 100 to 200 on both axes. The water strip at y = 150
  // spans that whole width, so ignoring the tile check would soon put an item on it.
  initialize_world(mobs, loot, *world, 300, 300);
  // Without this the loop below would also pass on an empty list.
  ASSERT_GT(loot.size(), 500u);
  for (const auto& e : loot) {
    std::string name = get_str(e["item"], "name");
    EXPECT_TRUE(name == "Potion de Vida" || name == "Espada de Ferro") << name;
    EXPECT_EQ(get_int(e, "z"), 7);
    EXPECT_GE(get_int(e, "x"), 100);
    EXPECT_LE(get_int(e, "x"), 200);
    EXPECT_GE(get_int(e, "y"), 100);
    EXPECT_LE(get_int(e, "y"), 200);
    EXPECT_NE(get_int(e, "y"), 150);
  }
}

TEST_F(PopulationTest, SpawnPointInWaterOrSafeZoneYieldsNothing) {
  world->spawn_lists["wolf"] = {{50, 50, 7}};
  // Covers offsets of up to 5 tiles each way, 11 by 11, so that a draw within that range still
  // ends on water.
  for (int dx = -5; dx <= 5; ++dx)
    for (int dy = -5; dy <= 5; ++dy) tiles->set(50 + dx, 50 + dy, 7, "water", true);  // name alone rules it out
  for (int i = 0; i < 20; ++i) EXPECT_EQ(spawn_wolf(), nullptr);
  world->spawn_lists["bear"] = {{150, 150, 8}};
  for (int dx = -5; dx <= 5; ++dx)
    for (int dy = -5; dy <= 5; ++dy) tiles->set(150 + dx, 150 + dy, 8, "SafeStone", true, true);
  EXPECT_EQ(spawn_bear(), nullptr);
  // Opens one tile of the 121 around the bear's point: 150 + 2 and 150 + 3, which the scripted
  // draws then pick.
  tiles->set(152, 153, 8, "grass", true);
  rng->ints = {0, 2, 3};  // the one open tile: point 0, offsets +2, +3
  auto bear = spawn_bear();
  ASSERT_TRUE(bear);
  EXPECT_EQ(bear->x, 152);
  EXPECT_EQ(bear->y, 153);
  EXPECT_EQ(bear->floor(), 8);
  EXPECT_EQ(make_mob("dragon", 1, 1), nullptr);  // unknown creature type
}

TEST_F(PopulationTest, ModuleLoadFallbacksAndBrokenSpellsFile) {
  // The process id in the name keeps test programs that run side by side out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("sim_load_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ModuleSources src;
  src.get_levels_data = [] { return std::optional<LevelRows>({{1, 400}, {2, 600}}); };
  src.get_all_items_library = [] { return std::optional<WireValue>(WireValue::map({{"Bag", WireValue::map({{"type", "bag"}})}})); };
  src.spells_path = (dir / "missing.json").string();
  // A spells file that does not exist is no failure: the load succeeds and leaves the spells
  // empty.
  EXPECT_TRUE(load_module_state(src).ok);
  EXPECT_EQ(LEVELS_XP.get(0, -1), 100);  // level 0 filled in
  EXPECT_EQ(LEVELS_XP.get(2, -1), 600);
  EXPECT_TRUE(GAME_ITEMS_LIB.contains("Bag"));
  EXPECT_EQ(SPELLS_LIB.size(), 0u);

  // A source that throws is no failure either, but its table ends up empty; the levels and items
  // of the first load must not linger.
  src.get_levels_data = []() -> std::optional<LevelRows> { throw std::runtime_error("no db"); };
  src.get_all_items_library = []() -> std::optional<WireValue> { throw std::runtime_error("bad items"); };
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // load reads it.
  std::ofstream(dir / "spells.json") << R"({"Cura Total": {"levels": [{"req_int": 0}]}})";
  src.spells_path = (dir / "spells.json").string();
  EXPECT_TRUE(load_module_state(src).ok);
  EXPECT_TRUE(LEVELS_XP.empty());
  EXPECT_EQ(GAME_ITEMS_LIB.size(), 0u);
  EXPECT_TRUE(SPELLS_LIB.contains("Cura Total"));

  // Nested deeper than any spell record (and than the wire allows): refused, not a stack overflow.
  const std::string deep = "{\"Cura\": " + std::string(30000, '[') + std::string(30000, ']') + "}";
  // A text cut short, valid JSON that is a list instead of an object, and the deep nest: each must
  // fail the load with the file's name in the error.
  for (const std::string& broken : {std::string("{\"Cura Total\": ["), std::string("[1, 2]"), deep}) {
    std::ofstream(dir / "spells.json", std::ios::trunc) << broken;
    LoadResult r = load_module_state(src);
    // Only the first 20 characters are printed, because the deep text is over 60000 long.
    EXPECT_FALSE(r.ok) << broken.substr(0, 20);
    EXPECT_NE(r.error.find("spells.json"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tharvik::testing
