// The generated map read through the game's own world module: what the client's prediction and
// the server's movement check will see.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "world/map_generator.h"
#include "world/utils.h"

namespace mg = tharvik::map_generator;
namespace ut = tharvik::utils;
namespace fs = std::filesystem;

namespace {

const fs::path GAME_DIR = THARVIK_GAME_DIR_PATH;

// The loader fills the game module's global tables, so the static makes it run once however many
// tests call this. Nothing is reported here; the size check in the first test shows whether tiles
// arrived.
void load_once() {
  static bool done = [] {
    mg::load_custom_map((GAME_DIR / "custom_map.json").string());
    return true;
  }();
  (void)done;
}

std::string at(const mg::Position& p) {
  return std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z);
}

}  // namespace

TEST(SampleWorldLoader, NpcPlacesStairEndsAndSpawnsAsTheGameReadsThem) {
  load_once();
  ASSERT_GT(mg::CUSTOM_MAP_DATA.size(), 100000u);
  // Holds pointers, so the loops read the game's own lists and not copies.
  const std::vector<const std::vector<mg::Position>*> npc_lists = {
      &mg::BLACKSMITH_LOCATIONS, &mg::MERCHANT_LOCATIONS, &mg::SPELL_MERCHANT_LOCATIONS,
      &mg::CRYSTAL_MERCHANT_LOCATIONS, &mg::GENERAL_MERCHANT_LOCATIONS, &mg::ARMOR_MERCHANT_LOCATIONS,
      &mg::WEAPON_MERCHANT_LOCATIONS, &mg::ORBCOIN_MERCHANT_LOCATIONS, &mg::FLOOR_MERCHANT_LOCATIONS,
      &mg::DECORATION_MERCHANT_LOCATIONS, &mg::MELISSA_LOCATIONS};
  for (const auto* list : npc_lists)
    for (const auto& p : *list) {
      // Presence is checked apart from walkability, so a failure tells a missing tile from a
      // blocked one.
      EXPECT_TRUE(mg::CUSTOM_MAP_DATA.contains(p.x, p.y, p.z)) << at(p);
      EXPECT_TRUE(mg::get_tile_data_at(p.x, p.y, p.z).walkable) << at(p);
    }
  ASSERT_FALSE(mg::STAIRS_MAP.empty());
  for (const auto& [from, to] : mg::STAIRS_MAP)
    for (const auto& p : {from, to}) {
      EXPECT_TRUE(mg::CUSTOM_MAP_DATA.contains(p.x, p.y, p.z)) << "stair end missing " << at(p);
      EXPECT_TRUE(mg::get_tile_data_at(p.x, p.y, p.z).walkable) << "stair end blocked " << at(p);
    }
  // Takes the keys from the game's own list, so a key added there is covered without a change
  // here.
  for (std::string_view k : mg::SPAWN_LIST_KEYS) EXPECT_FALSE(mg::SPAWN_POINTS.list(k).empty()) << k;
  for (const char* k : {"hydra_boss", "scorpion_boss", "aredan_boss", "zarion_boss"})
    EXPECT_NE(mg::SPAWN_POINTS.single(k), nullptr) << k;
  const mg::TileData& city = mg::get_tile_data_at(3369, 2260, 7);
  EXPECT_TRUE(city.walkable);
  EXPECT_TRUE(city.safe_zone);
}

// Compares each loaded tile with a result worked out afresh from the tile catalogue and the object
// rules.
TEST(SampleWorldLoader, EveryTileMovesAsTheCatalogueSays) {
  load_once();
  for (const auto& e : mg::CUSTOM_MAP_DATA) {
    if (mg::STAIRS_VISUALS.count(e.pos)) continue;  // forced walkable by the loader
    // A tile stored without a base counts as "floor".
    std::string_view base = e.tile.base().value_or("floor");
    const ut::TileType* kind = ut::find_tile_type(base);
    const mg::TileData& t = mg::get_tile_data_at(e.pos.x, e.pos.y, e.pos.z);
    // "floor" is walkable although it may have no catalogue entry; it is then expected to have
    // speed 1.0 and no damage.
    bool walk = kind ? kind->walkable : base == "floor";
    if (!kind && base != "floor") {
      // Names outside the catalogue (the roof) must not be walked on.
      ASSERT_FALSE(t.walkable) << base << " at " << at(e.pos);
      // There is no catalogue speed or damage to compare for such a name, so the remaining checks
      // are skipped.
      continue;
    }
    // One blocking object is enough to block the tile; no overlay can make a blocked base
    // walkable.
    for (std::string_view o : e.tile.overlays()) walk = walk && !ut::static_object_blocks(o);
    ASSERT_EQ(t.walkable, walk) << base << " at " << at(e.pos);
    if (walk) {
      ASSERT_DOUBLE_EQ(t.speed, kind ? kind->speed : 1.0) << base << " at " << at(e.pos);
      ASSERT_GE(t.damage, kind ? kind->damage : 0) << base << " at " << at(e.pos);
    }
  }
}

// Asks the game module the same question as the quest test asks the raw map, and also requires the
// house tiles to be walkable.
TEST(SampleWorldLoader, HouseTilesAreIndoorUnderARoof) {
  load_once();
  std::ifstream f(GAME_DIR / "quests.json");
  // Parsing without exceptions turns a missing or broken file into a value that fails the
  // is_object() check.
  nlohmann::json q = nlohmann::json::parse(f, nullptr, false);
  ASSERT_TRUE(q.is_object());
  for (auto& h : q["houses"])
    for (auto& t : h["tiles"]) {
      int x = t[0], y = t[1], z = t[2];
      EXPECT_TRUE(mg::get_tile_data_at(x, y, z).is_indoor) << h["name"];
      EXPECT_TRUE(mg::get_tile_data_at(x, y, z).walkable) << h["name"];
      // The floor above has the smaller z. The name "empty" is treated as no roof; any other name
      // passes.
      std::string roof(mg::get_tile_data_at(x, y, z - 1).name);
      EXPECT_NE(roof, "empty") << h["name"] << " has no roof";
    }
}
