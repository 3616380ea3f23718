#include <cmath>
#include <functional>
#include <limits>

#include "sim/items.h"
#include "sim/mob_ant.h"
#include "sim/mob_bear.h"
#include "sim/mob_hydra.h"
#include "sim/mob_naja.h"
#include "sim/mob_rabbit.h"
#include "sim/mob_updater.h"
#include "sim/mob_wolf.h"
#include "sim_fixture.h"

namespace tharvik::testing {
namespace {

class StepTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    GAME_ITEMS_LIB = WireValue::map({{"Potion de Vida", WireValue::map({{"name", "Potion de Vida"}, {"type", "potion"}})},
                                     {"Espada de Ferro", WireValue::map({{"name", "Espada de Ferro"}, {"type", "sword"}})}});
  }
  template <class T>
  std::shared_ptr<T> add(std::int64_t x, std::int64_t y) {
    auto m = std::make_shared<T>(x, y);
    m->last_move = 1e12;  // keeps it from moving unless a test wants it to
    mobs.insert(m);
    return m;
  }
  // A shadow creature of `owner` whose entry in the owner's list is "s1".
  template <class T>
  std::shared_ptr<T> add_shadow(std::int64_t x, std::int64_t y, const std::string& owner) {
    auto m = add<T>(x, y);
    m->is_shadow = true;
    m->owner_id = owner;
    m->shadow_unique_id = "s1";
    return m;
  }
  // A wolf of 10 HP filed in the grid, for a shadow beside it to kill.
  std::shared_ptr<Wolf> add_prey(std::int64_t x, std::int64_t y) {
    auto m = add<Wolf>(x, y);
    m->hp = 10;
    grid.add_or_update(m->id, x, y, 7);
    return m;
  }
  WireValue& add_player(const std::string& id, std::int64_t x, std::int64_t y) {
    players.set(id, player_at(x, y));
    grid.add_or_update(id, x, y, 7);
    return players[id];
  }
  // A player of class `cls` whose shadow wolf ("s1", active) stands beside a prey it can kill;
  // answers the prey.
  std::shared_ptr<Wolf> shadow_beside_prey(const std::string& owner, const char* cls) {
    add_shadow<Wolf>(50, 50, owner);
    auto prey = add_prey(51, 50);
    WireValue& p = add_player(owner, 10, 10);
    p["class"] = cls;
    p["shadows"] = WireValue::list({WireValue::map({{"unique_id", "s1"}, {"name", "Lobo"}, {"active", true}})});
    return prey;
  }
  void step(double dt = 1.5) {
    clock->advance(dt);
    mob_updater_step(mobs, players, loot, respawns, effects, WireValue(), 200, 200, SPAWN_FUNCTIONS(), LEVELS_XP, grid);
  }
  MobMap mobs;
  WireMap players;
  WireList loot, respawns, effects;
  utils::SpatialGrid grid;
};

TEST_F(StepTest, DeathBetweenStepsDropsLootAndQueuesOneRespawn) {
  auto wolf = add<Wolf>(20, 30);
  wolf->z = 8;
  wolf->take_damage(500, "p1");
  rng->reals = {0.6};  // tier 2: "Potion de Mana" (not in the library) and "Potion de Vida"
  step();
  EXPECT_FALSE(mobs.contains(wolf->id));
  ASSERT_EQ(respawns.size(), 1u);
  EXPECT_EQ(get_str(respawns[0], "type"), "wolf");
  EXPECT_DOUBLE_EQ(get_num(respawns[0], "time"), clock->now() + 120);
  ASSERT_EQ(loot.size(), 1u);
  EXPECT_EQ(get_str(loot[0]["item"], "name"), "Potion de Vida");
  EXPECT_EQ(get_int(loot[0], "z"), 8);
  EXPECT_EQ(get_int(loot[0], "x"), 20);
  step();
  EXPECT_EQ(respawns.size(), 1u);
  EXPECT_EQ(loot.size(), 1u);
}

TEST_F(StepTest, GoldEntriesBecomePiles) {
  auto hydra = add<Hydra>(5, 5);
  hydra_alive = true;
  hydra->dead = true;
  rng->reals = {0.8};    // tier 3: gold 1000-3000 and three names
  rng->ints = {2500};
  step();
  ASSERT_FALSE(loot.empty());
  EXPECT_EQ(loot[0]["item"].as_text(), "Gold");
  EXPECT_EQ(get_int(loot[0], "amount"), 2500);
  EXPECT_FALSE(hydra_alive);
  EXPECT_EQ(get_str(respawns[0], "type"), "hydra");
  auto ant = add<Ant>(6, 6);
  ant->dead = true;
  rng->reals = {0.1};  // "Gold" alone: 5 to 15 coins
  rng->ints = {12};
  loot.clear();
  step();
  ASSERT_EQ(loot.size(), 1u);
  EXPECT_EQ(get_int(loot[0], "amount"), 12);
}

TEST_F(StepTest, DamageSubtractsTruncatedDefense) {
  struct Case {
    double defense;
    std::int64_t hp_after;
  } cases[] = {{30.5, 99}, {7.9, 82}, {0, 75}};
  for (const auto& c : cases) {
    mobs.clear();
    players = WireMap{};
    auto wolf = add<Wolf>(50, 50);
    grid.add_or_update(wolf->id, 50, 50, 7);
    WireValue& p = add_player("p", 51, 50);
    p["defense"] = c.defense;
    rng->reals = {0.9};  // no armour wear
    step();
    EXPECT_EQ(get_int(players["p"], "hp"), c.hp_after) << c.defense;
  }
}

TEST_F(StepTest, ExtremeHpAndDefenseStayInRangeInsteadOfOverflowing) {
  constexpr std::int64_t LOW = std::numeric_limits<std::int64_t>::min();
  struct Case {
    WireValue hp;
    double defense;
    double hp_at_most;  // and above -1e19
  } cases[] = {
      {LOW + 10, 0, static_cast<double>(LOW)},    // the sum stops at the lowest integer
      {100, -1e300, -9e18},                        // a huge hit, not a wrapped one
      {100, std::nan(""), 75},                     // no defense
      {100, 1e300, 99},                            // the one-point minimum
  };
  for (const auto& c : cases) {
    mobs.clear();
    players = WireMap{};
    auto wolf = add<Wolf>(50, 50);
    grid.add_or_update(wolf->id, 50, 50, 7);
    WireValue& p = add_player("p", 51, 50);
    p["hp"] = c.hp;
    p["defense"] = c.defense;
    rng->reals = {0.9};  // no armour wear
    step();
    const double hp = get_num(players["p"], "hp");
    EXPECT_LE(hp, c.hp_at_most) << c.defense;
    EXPECT_GT(hp, -1e19) << c.defense;
  }
  EXPECT_EQ(get_int(players["p"], "hp"), 99);
}

TEST_F(StepTest, OneHitPerStepAndAtMostOncePerSecond) {
  auto bear = add<Bear>(50, 50);
  add_player("a", 51, 50);
  add_player("b", 49, 50);
  rng->reals = {0.9};
  step();
  std::int64_t total = 200 - get_int(players["a"], "hp") - get_int(players["b"], "hp");
  EXPECT_EQ(total, 65);
  step(0.5);
  EXPECT_EQ(200 - get_int(players["a"], "hp") - get_int(players["b"], "hp"), 65);
  rng->reals = {0.9};
  step(0.6);
  EXPECT_EQ(200 - get_int(players["a"], "hp") - get_int(players["b"], "hp"), 130);
}

TEST_F(StepTest, ReachDecidesDiagonalBites) {
  struct Case {
    const char* kind;
    std::int64_t px, py;
    bool hit;
  } cases[] = {{"rabbit", 51, 50, true}, {"rabbit", 51, 51, false}, {"ant", 51, 51, false},
               {"naja", 51, 51, true},   {"ant", 51, 50, true}};
  for (const auto& c : cases) {
    mobs.clear();
    players = WireMap{};
    auto m = make_mob(c.kind, 50, 50);
    m->last_move = 1e12;
    mobs.insert(m);
    add_player("p", c.px, c.py);
    rng->reals = {0.9};
    step();
    EXPECT_EQ(get_int(players["p"], "hp") < 100, c.hit) << c.kind << " " << c.px << "," << c.py;
  }
}

TEST_F(StepTest, GodModeIsImmuneButTheTimerRestarts) {
  auto wolf = add<Wolf>(50, 50);
  WireValue& p = add_player("p", 51, 50);
  p["is_god"] = true;
  step();
  EXPECT_EQ(notifications(players["p"]), std::vector<std::string>{"Imune (God Mode)"});
  EXPECT_EQ(get_int(players["p"], "hp"), 100);
  EXPECT_DOUBLE_EQ(wolf->last_atk, clock->now());
}

TEST_F(StepTest, WornOutBootMovesToTheEndOfAFullInventory) {
  add<Wolf>(50, 50);
  WireValue& p = add_player("p", 51, 50);
  p["equipment"] = WireValue::map({{"feet_r", WireValue::map({{"name", "Bota"}, {"durability", 1}, {"def_bonus", 3}})}});
  WireList inv;
  for (int i = 0; i < 25; ++i) inv.push_back(WireValue::map({{"name", "Pedra"}}));
  p["inventory"] = WireValue(std::move(inv));
  rng->reals = {0.1};  // wear
  rng->ints = {3};     // "feet_r"
  step();
  const WireValue& after = players["p"];
  EXPECT_FALSE(after["equipment"].contains("feet_r"));
  ASSERT_EQ(after["inventory"].size(), 26u);
  const WireValue& boot = after["inventory"].as_list().back();
  EXPECT_EQ(get_str(boot, "name"), "Bota (QUEBRADO)");
  EXPECT_EQ(get_int(boot, "durability"), 7 - 7);
  auto n = notifications(after);
  EXPECT_EQ(n.back(), "ARMADURA QUEBROU!");
  EXPECT_TRUE(after.contains("max_hp"));  // stats recalculated
}

TEST_F(StepTest, ShadowCooldownsAndRepairOfStaleEntries) {
  auto shadow = add_shadow<Bear>(50, 50, "nec");
  shadow->level = 12;
  WireValue& nec = add_player("nec", 10, 10);
  nec["class"] = "Necromante";
  nec["shadows"] = WireValue::list({WireValue::map({{"unique_id", "s1"}, {"name", "Urso"}, {"active", true}}),
                                    WireValue::map({{"unique_id", "s2"}, {"name", "Lobo"}, {"active", true}})});
  shadow->hp = 0;
  step();
  const WireList& sh = players["nec"]["shadows"].as_list();
  EXPECT_FALSE(get_bool(sh[0], "active"));
  EXPECT_DOUBLE_EQ(get_num(sh[0], "cooldown_end"), clock->now() + 60);
  EXPECT_FALSE(get_bool(sh[1], "active"));  // its creature is gone: repaired
  EXPECT_DOUBLE_EQ(get_num(sh[1], "cooldown_end"), clock->now() + 10);
  EXPECT_EQ(notifications(players["nec"]), std::vector<std::string>{"Sombra Urso dissipada."});
  EXPECT_TRUE(respawns.empty());
  EXPECT_TRUE(loot.empty());

  WireValue plain = player_at(1, 1);
  EXPECT_FALSE(validate_necromancer_shadows(plain, mobs).has_value());
  plain["shadows"] = WireValue::list();
  EXPECT_EQ(validate_necromancer_shadows(plain, mobs), false);
}

TEST_F(StepTest, ShadowKillsPayTheOwnerAndOfferTheSoul) {
  LEVELS_XP.set(1, 1000);
  auto prey = shadow_beside_prey("nec", "Necromante");
  players["nec"]["learned_spells"] = WireValue::map({{"Invocacao Das Sombras", 1}});
  rng->reals = {0.99};  // prey drops nothing
  step();
  EXPECT_FALSE(mobs.contains(prey->id));  // killed and handled in the same step (its turn was later)
  const WireValue& after = players["nec"];
  EXPECT_EQ(get_int(after, "exp"), 100);
  auto n = notifications(after);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0], "+100 XP (Shadow)");
  EXPECT_EQ(n[1], "#ALMA VULNERÁVEL!");
  EXPECT_EQ(get_str(after["capture_target"], "type"), "wolf");
  EXPECT_DOUBLE_EQ(get_num(after["capture_target"], "expires"), clock->now() + 10);
  EXPECT_TRUE(get_bool(after["shadows"].as_list()[0], "active"));  // its creature lives
}

// The owner paid by its shadow's kill reaches level 5 and awakens as a Necromante within the
// step: its stale shadow entries are repaired at the step's end like any Necromante's.
TEST_F(StepTest, OwnerAwakenedAsNecromanteInTheStepHasItsShadowsChecked) {
  LEVELS_XP.set(4, 50);
  auto prey = shadow_beside_prey("hum", "Humano");
  WireValue& hum = players["hum"];
  hum["level"] = 4;
  hum["shadows"].as_list().push_back(WireValue::map({{"unique_id", "gone"}, {"name", "Urso"}, {"active", true}}));
  rng->ints = {3};      // the class drawn: Necromante
  rng->reals = {0.99};  // prey drops nothing
  step();
  const WireValue& after = players["hum"];
  ASSERT_EQ(get_str(after, "class"), "Necromante");
  const WireList& sh = after["shadows"].as_list();
  EXPECT_TRUE(get_bool(sh[0], "active"));  // its creature lives
  EXPECT_FALSE(get_bool(sh[1], "active"));
  EXPECT_DOUBLE_EQ(get_num(sh[1], "cooldown_end"), clock->now() + 10);
}

// A creature filed under a player's name takes that name's place in the grid when the step files
// it: a creature after it no longer finds the player named near, though one before it did.
TEST_F(StepTest, CreatureUnderAPlayersNameMovesThatNameInTheGrid) {
  WireValue& p1 = add_player("p1", 10, 10);
  p1["hp"] = 1000;
  add<Wolf>(11, 10);
  auto namesake = std::make_shared<Wolf>(100, 100);
  namesake->id = "p1";
  namesake->last_move = 1e12;
  mobs.insert(namesake);
  add<Wolf>(9, 10);
  rng->reals = {0.9};  // the bite wears no armour
  step();
  EXPECT_EQ(notifications(players["p1"]), std::vector<std::string>{"-25 (Lobo)"});
}

TEST_F(StepTest, DamageOverTimeTicksFiveTimesThenEnds) {
  auto bear = add<Bear>(50, 50);
  bear->active_effects = std::vector<DotEffect>{{"Fogo Místico", 10, 5, 0}};
  for (int i = 0; i < 8; ++i) step(1.0);
  EXPECT_EQ(bear->hp, 750 - 50);
  EXPECT_TRUE(bear->active_effects->empty());
  bear->active_effects->push_back({"Fogo Místico", 10, 5, clock->now()});
  step(0.5);
  EXPECT_EQ(bear->hp, 700);  // less than a second since the last tick
  bear->active_effects->push_back({"Veneno", 800, 3, 0});
  step(0.6);
  EXPECT_FALSE(mobs.contains(bear->id));
}

TEST_F(StepTest, CreaturesAreFiledAndDeadOnesForgotten) {
  auto wolf = add<Wolf>(50, 50);
  wolf->z = 9;
  step();
  EXPECT_TRUE(grid.entity_positions.count(wolf->id));
  EXPECT_TRUE(grid.query_nearby(50, 50, 9).count(wolf->id));
  wolf->dead = true;
  step();
  EXPECT_FALSE(grid.entity_positions.count(wolf->id));
}

// Whatever the server does to the grid between steps, the next step leaves every living
// creature filed where it stands, also when it did not move.
TEST_F(StepTest, LivingCreaturesAreFiledAgainWhateverTheServerDidToTheGrid) {
  struct Case {
    const char* what;
    std::function<void(utils::SpatialGrid&, const std::string& id)> act;
  } cases[] = {
      {"creature removed", [](utils::SpatialGrid& g, const std::string& id) { g.remove(id); }},
      {"grid replaced", [](utils::SpatialGrid& g, const std::string&) { g = utils::SpatialGrid(); }},
      {"grid copied from another", [](utils::SpatialGrid& g, const std::string&) {
         utils::SpatialGrid other;
         other.add_or_update("p9", 1, 1, 7);
         g = other;
       }},
      {"creature filed elsewhere", [](utils::SpatialGrid& g, const std::string& id) { g.add_or_update(id, 150, 150, 7); }},
      {"a player removed, then the creature", [](utils::SpatialGrid& g, const std::string& id) {
         g.remove("p1");
         g.remove(id);
       }},
  };
  for (const auto& c : cases) {
    mobs.clear();
    grid = utils::SpatialGrid();
    auto wolf = add<Wolf>(50, 50);
    auto bear = add<Bear>(80, 80);
    step();
    step();
    c.act(grid, wolf->id);
    step();
    for (const auto& m : {std::static_pointer_cast<Mob>(wolf), std::static_pointer_cast<Mob>(bear)}) {
      ASSERT_TRUE(grid.entity_positions.count(m->id)) << c.what;
      EXPECT_EQ(grid.entity_positions.at(m->id), grid._get_cell_coords(m->x, m->y, 7)) << c.what;
      EXPECT_TRUE(grid.query_nearby(m->x, m->y, 7).count(m->id)) << c.what;
    }
  }
}

TEST_F(StepTest, MalformedRecordsAreSkippedNotFatal) {
  for (auto mode : {TargetSearch::Scan, TargetSearch::Indexed}) {
    set_target_search(mode);
    mobs.clear();
    players = WireMap{};
    auto wolf = add<Wolf>(50, 50);
    wolf->last_move = 0;
    players.set("nopos", WireValue::map({{"username", "a"}}));
    players.set("textpos", WireValue::map({{"x", "51"}, {"y", 50}}));
    players.set("odd", WireValue::map({{"x", 49}, {"y", 50}, {"equipment", WireValue::list({1, 2})}, {"hp", "cheio"},
                                       {"shadows", "nenhuma"}, {"class", "Necromante"}}));
    grid.add_or_update("nopos", 50, 50, 7);
    grid.add_or_update("textpos", 51, 50, 7);
    grid.add_or_update("odd", 49, 50, 7);
    players.set("notamap", WireValue(42));
    rng->reals = {0.1};  // armour wear on a list of "equipment": nothing to wear
    step();
    EXPECT_EQ(get_int(players["odd"], "hp"), -25);  // the one readable target was bitten
    EXPECT_EQ(players["odd"]["equipment"].size(), 2u);
    EXPECT_EQ(players["notamap"].as_int(), 42);
  }
  set_target_search(TargetSearch::Indexed);
}

// Every creature and player of a world as text, in map order: what two runs compare.
std::vector<std::string> world_dump(MobMap& ms, const WireMap& ps) {
  std::vector<std::string> out;
  ms.for_each([&](const std::string&, Mob& m) { out.push_back(m.to_wire().debug_string()); });
  for (const auto& e : ps) out.push_back(e.value.debug_string());
  return out;
}

// Runs `world` (which builds and steps a world and answers its dump) once with the full scan
// and once with the index, each from the same seed and clock, and expects the same dumps;
// answers the scan's.
template <class World>
std::vector<std::string> expect_both_searches_alike(std::uint64_t seed, double start, World&& world,
                                                    const std::string& what = "") {
  auto run = [&](TargetSearch mode) {
    set_target_search(mode);
    set_sim_rng(std::make_shared<MersenneRng>(seed));
    set_sim_clock(std::make_shared<ManualClock>(start));
    return world();
  };
  const auto scan = run(TargetSearch::Scan);
  const auto indexed = run(TargetSearch::Indexed);
  set_target_search(TargetSearch::Indexed);
  EXPECT_EQ(scan.size(), indexed.size()) << what;
  for (std::size_t i = 0; i < std::min(scan.size(), indexed.size()); ++i) {
    EXPECT_EQ(scan[i], indexed[i]) << what << " entry " << i;
    if (scan[i] != indexed[i]) break;  // the first difference tells; the rest follow from it
  }
  return scan;
}

// Both target searches must give the same world, step by step, from one seed.
TEST_F(StepTest, IndexedSearchMatchesFullScan) {
  const int steps = 40;
  const auto scan = expect_both_searches_alike(42, 5000.0, [&] {
    MobMap ms;
    WireMap ps;
    utils::SpatialGrid g;
    MersenneRng layout(9);
    std::vector<std::string> kinds = {"wolf", "bear", "naja", "rabbit", "mage_servant", "aredan", "hydra", "zarion", "ant"};
    for (int i = 0; i < 250; ++i) {
      auto m = make_mob(kinds[i % kinds.size()], layout.randint(0, 120), layout.randint(0, 120));
      m->z = 7 + (i % 3 == 0);
      if (i % 17 == 0) {
        m->is_shadow = true;
        m->owner_id = "p" + std::to_string(i % 20);
      }
      m->id = "mob" + std::to_string(i);  // the grid answers in id order here: same ids in both runs
      ms.insert(m);
    }
    for (int i = 0; i < 40; ++i) {
      std::int64_t x = layout.randint(0, 120), y = layout.randint(0, 120);
      ps.set("p" + std::to_string(i), player_at(x, y, 7 + (i % 4 == 0)));
      ps["p" + std::to_string(i)]["hp"] = 1000000;
      g.add_or_update("p" + std::to_string(i), x, y, 7 + (i % 4 == 0));
    }
    WireList lo, rq, fx;
    auto& clk = static_cast<ManualClock&>(sim_clock());
    for (int s = 0; s < steps; ++s) {
      clk.advance(0.25);
      // The server changes the world between steps; the step keeps its index from one step to the
      // next and must notice. Creatures early in map order look at the changed ones before those
      // get their own turn.
      auto beside = [&](const std::string& who, const std::string& observer) {
        Mob* m = ms.find(who);
        Mob* o = ms.find(observer);
        if (!m || !o) return;
        m->x = o->x + 1;
        m->y = o->y;
        m->z = o->floor();
      };
      if (s == 10)
        for (int k = 0; k < 8; ++k) {  // a pack arrives in a far corner and stands still
          auto m = make_mob("wolf", 4 + 6 * k, 118 - 10 * (k / 4));
          m->id = "late" + std::to_string(k);
          m->last_move = 1e12;
          if (k >= 4) {
            m->is_shadow = true;
            m->owner_id = "p5";
          }
          ms.insert(m);
        }
      if (s == 12) {  // teleported far from where they were filed: shadows beside casters, prey beside shadows
        const char* casters[] = {"mob4", "mob5", "mob13", "mob14"};
        for (int k = 4; k < 8; ++k) beside("late" + std::to_string(k), casters[k - 4]);
        beside("late0", "mob0");
        beside("late1", "mob17");
      }
      if (s == 14) {
        beside("late2", "mob22");
        beside("late3", "mob16");
      }
      if (s == 15)
        for (int k = 0; k < 4; ++k)
          if (Mob* m = ms.find("late" + std::to_string(k))) {
            m->is_shadow = true;  // changed sides where it stands: now hunted
            m->owner_id = "p6";
          }
      if (s == 18) {
        ms.erase("mob30");
        ms.erase("late5");
      }
      if (s == 22) {
        auto m = make_mob("bear", 60, 62);  // a new object under a known key
        m->id = "mob40";
        ms.set("mob40", m);
      }
      mob_updater_step(ms, ps, lo, rq, fx, WireValue(), 121, 121, SPAWN_FUNCTIONS(), LEVELS_XP, g);
    }
    std::vector<std::string> out = world_dump(ms, ps);
    out.push_back(std::to_string(lo.size()) + "/" + std::to_string(rq.size()) + "/" + std::to_string(fx.size()));
    return out;
  });
  ASSERT_FALSE(scan.empty());
  EXPECT_NE(scan.back(), "0/0/0");  // the run did fight, die and cast
}

// Players side by side amid a crowd: a creature with several of them in reach bites the one the
// grid's answer names first, as the full walk does, whether the index lays the players out in a
// box of cells or, with one of them far away, files them in its table.
TEST_F(StepTest, CrowdAroundPlayersSideBySideBitesAsTheFullWalk) {
  for (bool far_player : {false, true}) {
    expect_both_searches_alike(5, 3000.0, [&] {
      MobMap ms;
      WireMap ps;
      utils::SpatialGrid g;
      MersenneRng layout(21);
      const char* kinds[] = {"wolf", "ant", "bear", "rabbit", "mage_servant"};
      for (int i = 0; i < 160; ++i) {
        auto m = make_mob(kinds[i % 5], layout.randint(0, 39), layout.randint(0, 39));
        m->id = "mob" + std::to_string(i);
        if (i % 40 == 7) {  // a few shadows in the crowd: in reach, they leave the choice to the walk
          m->is_shadow = true;
          m->owner_id = "p0";
        }
        ms.insert(m);
      }
      // Pairs side by side and diagonal, and a row of three.
      const std::int64_t spots[][2] = {{10, 10}, {11, 10}, {20, 20}, {21, 21}, {30, 8}, {31, 8}, {32, 8}, {8, 30}, {9, 31}};
      int n = 0;
      auto put = [&](std::int64_t x, std::int64_t y) {
        const std::string id = "p" + std::to_string(n++);
        ps.set(id, player_at(x, y));
        ps[id]["hp"] = 1000000;
        g.add_or_update(id, x, y, 7);
      };
      for (const auto& s : spots) put(s[0], s[1]);
      if (far_player) put(5000000, 5000000);
      WireList lo, rq, fx;
      for (int s = 0; s < 30; ++s) {
        static_cast<ManualClock&>(sim_clock()).advance(0.5);
        mob_updater_step(ms, ps, lo, rq, fx, WireValue(), 40, 40, SPAWN_FUNCTIONS(), LEVELS_XP, g);
      }
      return world_dump(ms, ps);
    }, far_player ? "players in the table," : "players in a box,");
  }
}

}  // namespace
}  // namespace tharvik::testing
