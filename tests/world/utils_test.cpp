/*
 * Pins the tile type catalogue and the static object table to fixed contents, so an edit to either
 * table that moves an id or changes a checked value fails here. The first test goes from
 * uniqueness over the whole table to sampled rows, then the lookups' edges and the map form. The
 * second checks lookups by name, then a total over the table. The tests share no mutable state and
 * can run in either order.
 */
#include "world/utils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/records.h"

using namespace tharvik;
using namespace tharvik::utils;

TEST(TileTypes, CatalogueEntries) {
  // Ids are positions; names are unique.
  std::set<std::string_view> seen;
  for (const auto& t : TILE_TYPES) EXPECT_TRUE(seen.insert(t.name).second) << t.name;
  // Since ids are positions, 81 distinct names mean ids 0 to 80.
  EXPECT_EQ(seen.size(), 81u);

  struct Row {
    int id;
    const char* name;
    bool walkable;
    double speed;
    int damage;
    bool safe;
  };
  for (const Row& r : std::initializer_list<Row>{{0, "Grass", true, 1.0, 0, false},
                                                 {3, "Lava", true, 0.5, 20, false},
                                                 {19, "MazeWall4", false, 0.0, 0, false},
                                                 {20, "MazeWall3", false, 0.0, 0, false},
                                                 {42, "FloorIce", true, 1.5, 0, false},
                                                 {62, "Bonfire", true, 1.0, 5, false},
                                                 {67, "MazeWallMarmore2", false, 0.0, 0, false},
                                                 {73, "MazeWallMarmore8", false, 0.0, 0, false},
                                                 {80, "ParkBench2", true, 1.0, 0, false}}) {
    const TileType* t = find_tile_type(r.id);
    // Ends the test on a missing id, before the lines below dereference the pointer.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, r.name);
    EXPECT_EQ(t->walkable, r.walkable) << r.name;
    // Exact comparison works because 0.0, 0.5, 1.0 and 1.5 have exact binary forms.
    EXPECT_EQ(t->speed, r.speed) << r.name;
    EXPECT_EQ(t->damage, r.damage) << r.name;
    EXPECT_EQ(t->safe_zone, r.safe) << r.name;
  }
  EXPECT_EQ(find_tile_type(81), nullptr);
  EXPECT_EQ(find_tile_type(-1), nullptr);
  // Compares addresses: the lookup by name must return the table's own element, not a copy.
  EXPECT_EQ(find_tile_type("BridgeWoodInf"), &TILE_TYPES[64]);

  // Only some kinds carry is_indoor and bg, and the map form says so.
  const WireValue bridge = TILE_TYPES[64].to_wire();
  EXPECT_EQ(get_int(bridge, "bg"), 61);
  EXPECT_FALSE(get_bool(bridge, "is_indoor", true));
  EXPECT_EQ(get_int(TILE_TYPES[63].to_wire(), "bg"), 2);
  const WireValue indoor = TILE_TYPES[8].to_wire();
  EXPECT_TRUE(get_bool(indoor, "is_indoor"));
  EXPECT_FALSE(has_key(indoor, "bg"));
  EXPECT_FALSE(has_key(TILE_TYPES[0].to_wire(), "is_indoor"));
  EXPECT_EQ(get_num(TILE_TYPES[3].to_wire(), "speed"), 0.5);
}

TEST(StaticObjects, WalkabilityByName) {
  EXPECT_TRUE(static_object_blocks("MazeWall"));
  EXPECT_TRUE(static_object_blocks("MazeWallMarmore8"));
  EXPECT_TRUE(static_object_blocks("LampPost"));
  EXPECT_FALSE(static_object_blocks("MazeWall9"));  // the one walkable wall
  EXPECT_EQ(static_object_walkable("MazeWall9"), true);
  EXPECT_EQ(static_object_walkable("Bonfire"), true);
  // An unknown name is distinct from a walkable one here, yet the next check requires that it not
  // block.
  EXPECT_EQ(static_object_walkable("SomethingNew"), std::nullopt);
  EXPECT_FALSE(static_object_blocks("SomethingNew"));
  EXPECT_FALSE(static_object_blocks("mazewall"));  // names are exact
  int blocking = 0;
  // Each non-walkable object adds 1, so adding or removing one means updating the total below.
  for (const auto& o : STATIC_OBJECTS) blocking += !o.walkable;
  EXPECT_EQ(blocking, 36);
}
