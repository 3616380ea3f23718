// The generator itself: the same seed gives the same world, and the large benchmark world keeps
// every fixed place usable.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "sample_names.h"
#include "tile_catalog.h"
#include "world_gen.h"

using namespace tharvik_data;

namespace {

// The hash depends on order, so swapped tiles or renumbered names change it too. std::hash may
// differ between programs, so compare digests only within one run and never store them as expected
// values.
uint64_t digest(const World& w) {
  uint64_t h = 1469598103934665603ull;
  auto mixin = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  auto tile = [&](const Tile& t) {
    mixin(t.base);
    for (int i = 0; i < t.nov; ++i) mixin(t.ov[i]);
    // Packs three fields into one number without overlap while indoor stays between -1 and 2: safe
    // 1, indoor 0 and mob 3 give 2 + 4 + 48 = 54.
    mixin(t.safe * 2 + (t.indoor + 1) * 4 + t.mob * 16);
  };
  for (const Tile& t : w.ground) tile(t);
  for (const auto& [k, t] : w.other) tile(t);
  for (const auto& n : w.names) mixin(std::hash<std::string>{}(n));
  return h;
}

// Judges by base and overlays alone. A missing tile, base 0 and a name unknown to the catalogue
// all count as blocked.
bool walkable(const World& w, int x, int y, int z) {
  const Tile* t = w.find(x, y, z);
  if (!t || !t->base) return false;
  const TileKind* k = find_kind(w.name(t->base));
  if (!k || !k->walkable) return false;
  for (int i = 0; i < t->nov; ++i)
    if (blocks(w.name(t->ov[i]))) return false;
  return true;
}

}  // namespace

TEST(WorldGenerator, SameSeedSameWorldOtherSeedOtherWorld) {
  uint64_t a = digest(generate_world(7, 1));
  EXPECT_EQ(a, digest(generate_world(7, 1)));
  EXPECT_NE(a, digest(generate_world(8, 1)));
}

TEST(WorldGenerator, LargeWorldKeepsTheFixedPlacesAndAllSpawnKinds) {
  World w = generate_world(20261220, 2);
  size_t land = 0;
  // The ground holds slots without a tile, marked by base 0, so its size alone would overstate the
  // land.
  for (const Tile& t : w.ground) land += t.base != 0;
  EXPECT_GT(land + w.other.size(), 900000u);
  for (auto [x, y, z] : required_walkable()) EXPECT_TRUE(walkable(w, x, y, z)) << x << "," << y << "," << z;
  std::set<std::string> kinds;
  // Only marks on the ground count here, and index 0 means no mark.
  for (const Tile& t : w.ground)
    if (t.mob) kinds.insert(w.mob_names[t.mob]);
  for (const char* k : SPAWN_LIST_KEYS) EXPECT_TRUE(kinds.count(k)) << k;
  for (const char* k : BOSS_KEYS) EXPECT_TRUE(kinds.count(k)) << k;
}

// The generator's catalogue is the game's tile table read through, not a copy that can drift.
TEST(WorldGenerator, CatalogueIsTheGamesTileTable) {
  const auto& rows = tharvik::tile_table::TILE_ROWS;
  ASSERT_EQ(TILE_KINDS.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Compares the addresses of the characters, so equal text stored elsewhere would fail.
    EXPECT_EQ(TILE_KINDS[i].name.data(), rows[i].name.data()) << i;  // the same text, not a copy
    EXPECT_EQ(TILE_KINDS[i].walkable, rows[i].walkable) << rows[i].name;
    EXPECT_EQ(TILE_KINDS[i].speed, rows[i].speed) << rows[i].name;
    EXPECT_EQ(TILE_KINDS[i].damage, rows[i].damage) << rows[i].name;
  }
  for (const auto& o : tharvik::tile_table::OBJECT_ROWS) EXPECT_EQ(blocks(o.name), !o.walkable) << o.name;
  EXPECT_FALSE(blocks("Grass"));
}
