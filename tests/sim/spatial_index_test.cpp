#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <deque>
#include <string>
#include <vector>

#include "sim/mob_wolf.h"
#include "sim/runtime.h"
#include "sim/utils.h"

using namespace tharvik;
using namespace tharvik::utils;

namespace {

struct Thing {
  double x, y;
  std::string name;
};

std::vector<std::string> names_of(const std::vector<Thing*>& v) {
  std::vector<std::string> out;
  for (auto* t : v) out.push_back(t->name);
  return out;
}

TEST(Rect, EdgesTouchButRightAndBottomAreOutside) {
  const Rect r(0, 0, 10, 10);
  EXPECT_EQ(r.right, 10);
  EXPECT_EQ(r.bottom, 10);
  EXPECT_TRUE(r.intersects(Rect(10, 10, 5, 5)));   // touches a corner
  EXPECT_TRUE(r.intersects(Rect(-5, 3, 5, 1)));    // touches the left edge
  EXPECT_FALSE(r.intersects(Rect(10.01, 0, 5, 5)));
  EXPECT_FALSE(r.intersects(Rect(0, -5, 5, 4.99)));
  EXPECT_TRUE(r.contains_point(0, 0));
  EXPECT_TRUE(r.contains_point(9.99, 9.99));
  EXPECT_FALSE(r.contains_point(10, 5));
  EXPECT_FALSE(r.contains_point(5, 10));
  EXPECT_FALSE(r.contains_point(-0.01, 5));
}

TEST(QuadTree, InsertRespectsTheBoundaryAndFillsNodesFirst) {
  std::deque<Thing> things;
  QuadTree<Thing> tree(Rect(0, 0, 100, 100));
  auto add = [&](double x, double y, std::string n) { return tree.insert(things.emplace_back(Thing{x, y, n})); };

  EXPECT_FALSE(add(100, 50, "right edge"));
  EXPECT_FALSE(add(50, 100, "bottom edge"));
  EXPECT_TRUE(add(0, 50, "left edge"));
  EXPECT_TRUE(add(50, 0, "top edge"));
  EXPECT_FALSE(tree.divided);

  // Five at one position: the root keeps four, the fifth goes to the child holding it.
  QuadTree<Thing> same(Rect(0, 0, 100, 100), 4);
  std::deque<Thing> five;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(same.insert(five.emplace_back(Thing{10, 70, std::to_string(i)})));
  EXPECT_EQ(names_of(same.points), (std::vector<std::string>{"0", "1", "2", "3"}));
  ASSERT_TRUE(same.divided);
  EXPECT_EQ(names_of(same.southwest->points), std::vector<std::string>{"4"});
  EXPECT_TRUE(same.northeast->points.empty() && same.northwest->points.empty() && same.southeast->points.empty());

  // Piling up one position only halves the children until they vanish: the tree refuses the
  // rest instead of recursing forever.
  QuadTree<Thing> pile(Rect(0, 0, 100, 100), 4);
  std::deque<Thing> many;
  int stored = 0;
  for (int i = 0; i < 2000; ++i) stored += pile.insert(many.emplace_back(Thing{33.3, 66.6, ""}));
  EXPECT_GT(stored, 100);
  EXPECT_LT(stored, 2000);
  EXPECT_EQ(pile.query(Rect(33, 66, 1, 1)).size(), static_cast<std::size_t>(stored));

  // A point on the vertical midline goes east.
  QuadTree<Thing> mid(Rect(0, 0, 100, 100), 1);
  Thing a{1, 1, "a"}, m{50, 10, "m"}, s{50, 60, "s"};
  ASSERT_TRUE(mid.insert(a));
  ASSERT_TRUE(mid.insert(m));
  ASSERT_TRUE(mid.insert(s));
  EXPECT_EQ(names_of(mid.northeast->points), std::vector<std::string>{"m"});
  EXPECT_EQ(names_of(mid.southeast->points), std::vector<std::string>{"s"});
  EXPECT_EQ(mid.northeast->boundary.left, 50);
  EXPECT_EQ(mid.southwest->boundary.top, 50);
  EXPECT_EQ(mid.northwest->boundary.w, 50);
}

TEST(QuadTree, QueryOrderAndEdges) {
  QuadTree<Thing> tree(Rect(0, 0, 100, 100), 1);
  std::deque<Thing> things;
  for (auto& t : std::vector<Thing>{{10, 10, "root"}, {75, 25, "ne"}, {25, 25, "nw"}, {75, 75, "se"}, {25, 75, "sw"}})
    ASSERT_TRUE(tree.insert(things.emplace_back(t)));
  // Depth first: the node, then northwest, northeast, southwest, southeast.
  EXPECT_EQ(names_of(tree.query(Rect(0, 0, 100, 100))),
            (std::vector<std::string>{"root", "nw", "ne", "sw", "se"}));

  // A range that only touches a node still visits it, but its right/bottom edge is outside.
  EXPECT_EQ(names_of(tree.query(Rect(75, 75, 10, 10))), std::vector<std::string>{"se"});
  EXPECT_TRUE(tree.query(Rect(65, 65, 10, 10)).empty());  // se sits on the right/bottom edge
  EXPECT_EQ(names_of(tree.query(Rect(100, 0, 5, 5))), std::vector<std::string>{});

  // The optional list receives the results and is returned.
  std::vector<Thing*> found{&things[0]};
  auto& same = tree.query(Rect(70, 20, 10, 10), found);
  EXPECT_EQ(&same, &found);
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"root", "ne"}));
}

TEST(QuadTree, HoldsRecordsByReference) {
  std::vector<WireValue> players = {WireValue::map({{"x", 5}, {"y", 5}, {"name", "ana"}}),
                                    WireValue::map({{"x", 60.5}, {"y", 5}, {"name", "bia"}})};
  QuadTree<WireValue> tree(Rect(0, 0, 100, 100));
  for (auto& p : players) ASSERT_TRUE(tree.insert(p));
  auto hits = tree.query(Rect(50, 0, 50, 50));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], &players[1]);
}

TEST(SpatialGrid, CellCoordinatesTruncateThenFloor) {
  SpatialGrid g;
  struct Case {
    double x;
    std::int64_t cell;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, 0}, {19, 0}, {20, 1}, {39.9, 1}, {-0.5, 0}, {-1, -1}, {-20, -1}, {-21, -2}, {-40.5, -2}}) {
    EXPECT_EQ(g._get_cell_coords(c.x, 0).x, c.cell) << c.x;
    EXPECT_EQ(g._get_cell_coords(0, c.x).y, c.cell) << c.x;
  }
  EXPECT_EQ(g._get_cell_coords(0, 0).z, 7);
  EXPECT_EQ(g._get_cell_coords(0, 0, 8.7).z, 8);
  EXPECT_EQ(SpatialGrid(7)._get_cell_coords(-8, 15).x, -2);
}

TEST(SpatialGrid, FilingMovingAndRemoving) {
  SpatialGrid g;
  g.add_or_update("p1", 19, 5);
  ASSERT_EQ(g.grid.size(), 1u);
  EXPECT_EQ(g.grid.begin()->first, (SpatialGrid::CellKey{0, 0, 7}));

  g.add_or_update("p1", 20, 5);  // into cell 1; cell 0 disappears with its last member
  ASSERT_EQ(g.grid.size(), 1u);
  EXPECT_EQ(g.grid.begin()->first, (SpatialGrid::CellKey{1, 0, 7}));
  EXPECT_EQ(g.entity_positions.at("p1"), (SpatialGrid::CellKey{1, 0, 7}));

  g.add_or_update("m1", 3, 3);
  g.add_or_update("m2", 4, 4);
  g.add_or_update("m1", 17, 3);  // same cell: nothing changes
  EXPECT_EQ(g.grid.at({0, 0, 7}).size(), 2u);
  g.add_or_update("m1", 17, 3, 8);  // another floor is another cell
  EXPECT_EQ(g.grid.at({0, 0, 7}).size(), 1u);
  EXPECT_EQ(g.grid.at({0, 0, 8}).size(), 1u);

  g.remove("never-filed");
  EXPECT_EQ(g.entity_positions.size(), 3u);
  g.remove("m2");
  g.remove("m2");
  EXPECT_EQ(g.grid.count({0, 0, 7}), 0u);
  EXPECT_EQ(g.entity_positions.count("m2"), 0u);
  EXPECT_EQ(g.grid.size(), 2u);
}

TEST(SpatialGrid, NearbyCoversTheNeighbourhoodOfItsFloorOnly) {
  SpatialGrid g;
  g.add_or_update("upper", 100, 100, 7);
  g.add_or_update("lower", 100, 100, 8);
  EXPECT_EQ(g.query_nearby(100, 100, 7), SpatialGrid::IdSet{"upper"});
  EXPECT_EQ(g.query_nearby(100, 100, 8), SpatialGrid::IdSet{"lower"});
  EXPECT_TRUE(g.query_nearby(100, 100, 6).empty());

  // Within 20 in both axes always found, 40 or more in either never, wherever the cells fall.
  for (int ox = -45; ox <= 45; ox += 3)
    for (int oy = -45; oy <= 45; oy += 5)
      for (int base : {0, 7, 19, -13}) {
        const bool near = std::abs(ox) <= 20 && std::abs(oy) <= 20;
        const bool far = std::abs(ox) >= 40 || std::abs(oy) >= 40;
        SpatialGrid probe;
        probe.add_or_update("e", base, base);
        const bool hit = probe.query_nearby(base + ox, base + oy).count("e") > 0;
        if (near) {
          EXPECT_TRUE(hit) << base << " " << ox << " " << oy;
        }
        if (far) {
          EXPECT_FALSE(hit) << base << " " << ox << " " << oy;
        }
      }
}

// The creature step's index counts its creatures per tile so that "is this tile taken" needs no
// visit of the cell. Through moves inside and across cells, deaths, arrivals, teleports, side
// changes and removals by the server, the counts name exactly the tiles where creatures stand.
TEST(NeighbourIndex, TileCountsStayInStepWithTheCreatures) {
  set_sim_clock(std::make_shared<ManualClock>(1000.0));
  MersenneRng rng(7);
  MobMap mobs;
  WireMap players;
  players.set("p1", WireValue::map({{"x", 3}, {"y", 3}, {"dead", false}}));
  int made = 0;
  auto spawn = [&](std::int64_t x, std::int64_t y) {
    auto m = std::make_shared<Wolf>(x, y);
    m->id = "m" + std::to_string(made++);
    mobs.insert(m);
    return m;
  };
  for (int i = 0; i < 60; ++i) spawn(rng.randint(-20, 40), rng.randint(-20, 40));
  spawn(5, 5);
  spawn(5, 5);  // two on one tile: one leaving must not free it
  const std::int64_t far = 1'000'000'000'000'000;  // beyond the range of cells
  spawn(far, -far);

  NeighbourIndex index;
  auto check = [&](const char* when, int round) {
    std::map<std::pair<std::int64_t, std::int64_t>, int> truth;
    mobs.for_each_mob([&](Mob& m) { ++truth[{m.x, m.y}]; });
    for (std::int64_t x = -24; x <= 44; ++x)
      for (std::int64_t y = -24; y <= 44; ++y)
        ASSERT_EQ(index.tile_maybe_taken(x, y), truth.count({x, y}) > 0)
            << when << " round " << round << " tile " << x << "," << y;
    mobs.for_each_mob([&](Mob& m) { ASSERT_TRUE(index.tile_maybe_taken(m.x, m.y)) << m.id << " " << when; });
  };
  std::vector<Mob*> all;
  for (int round = 0; round < 30; ++round) {
    all.clear();
    mobs.for_each_mob([&](Mob& m) { all.push_back(&m); });
    index.sync(players, mobs, all);
    check("after sync", round);

    // The step: each creature moves a tile or stays and is refiled; some die and are removed.
    std::vector<std::string> dead;
    for (Mob* m : all) {
      m->x += rng.randint(-1, 1);
      m->y += rng.randint(-1, 1);
      index.moved(*m);
      if (rng.random() < 0.03) {
        m->dead = true;  // still standing there until the step removes it
        dead.push_back(m->id);
      }
    }
    check("after moves", round);
    for (const auto& id : dead) {
      index.forget(*mobs.find(id));
      mobs.erase(id);
    }
    index.settle(mobs);
    check("after deaths", round);

    // The server between steps.
    if (round % 3 == 0) spawn(rng.randint(-20, 40), rng.randint(-20, 40));
    if (round % 4 == 1 && !all.empty()) {
      Mob* m = mobs.find(mobs.entries().front().first);
      m->x = rng.randint(-20, 40);  // teleported
      m->y = rng.randint(-20, 40);
    }
    if (round % 5 == 2) mobs.entries().back().second->is_shadow = true;
    if (round == 13) mobs.erase(mobs.entries()[3].first);  // removed behind the index's back
  }
  set_sim_clock(nullptr);
}

// "Does a living creature other than me stand here" is answered from the tiles the index filed
// its creatures on: through moves inside and across cells, deaths and removals it agrees with a
// look at every creature, for a kept index and a one-off one alike.
TEST(NeighbourIndex, CreatureAtSeesExactlyTheLivingOthersOnTheTile) {
  set_sim_clock(std::make_shared<ManualClock>(1000.0));
  MersenneRng rng(11);
  MobMap mobs;
  WireMap players;
  for (int i = 0; i < 80; ++i) {
    auto m = std::make_shared<Wolf>(rng.randint(-10, 30), rng.randint(-10, 30));
    m->id = "m" + std::to_string(i);
    mobs.insert(m);
  }
  for (int k = 0; k < 3; ++k) {  // three on one tile
    auto m = std::make_shared<Wolf>(7, 7);
    m->id = "same" + std::to_string(k);
    mobs.insert(m);
  }
  auto truth = [&](const Mob& self, std::int64_t x, std::int64_t y) {
    bool hit = false;
    mobs.for_each_mob([&](Mob& m) { hit = hit || (&m != &self && !m.dead && m.x == x && m.y == y); });
    return hit;
  };
  auto check = [&](const NeighbourIndex& index, const char* when, int round) {
    const Mob* selves[] = {mobs.find("same0"), mobs.find("m5")};
    for (const Mob* self : selves)
      for (std::int64_t x = -12; x <= 32; ++x)
        for (std::int64_t y = -12; y <= 32; ++y)
          ASSERT_EQ(index.creature_at(*self, x, y), truth(*self, x, y))
              << when << " round " << round << " tile " << x << "," << y;
  };
  NeighbourIndex index;
  std::vector<Mob*> all;
  for (int round = 0; round < 12; ++round) {
    all.clear();
    mobs.for_each_mob([&](Mob& m) { all.push_back(&m); });
    index.sync(players, mobs, all);
    check(index, "after sync", round);
    std::vector<std::string> dead;
    for (Mob* m : all) {
      if (m->id.rfind("same", 0) == 0 && round < 6) continue;  // the pile stays a while
      m->x += rng.randint(-1, 1);
      m->y += rng.randint(-1, 1);
      index.moved(*m);
      if (rng.random() < 0.05 && m->id != "m5" && m->id != "same0") {  // the two asking stay
        m->dead = true;  // filed until the step removes it, but no obstacle
        dead.push_back(m->id);
      }
    }
    check(index, "after moves", round);
    NeighbourIndex once;
    once.build(players, mobs);
    check(once, "one-off", round);
    for (const auto& id : dead) {
      index.forget(*mobs.find(id));
      mobs.erase(id);
    }
    index.settle(mobs);
    check(index, "after deaths", round);
  }
  set_sim_clock(nullptr);
}

}  // namespace
