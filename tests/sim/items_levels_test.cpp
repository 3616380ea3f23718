/*
 * Checks item creation, inventory stacking, level-ups, derived stats and spell growth by building
 * records in memory, calling the simulation functions on them and reading the changed fields back.
 * Each fixture first fills a shared table, item templates or experience per level, that the called
 * functions consult. Players are dynamic maps changed in place, so consecutive calls on one record
 * build on each other and their order is part of the test. Random outcomes are fixed by queueing
 * the draw before the call that consumes it.
 */
#include <regex>

#include "sim/items.h"
#include "sim/levels.h"
#include "sim_fixture.h"

namespace tharvik::testing {
namespace {

class ItemsTest : public SimTest {
 protected:
  void SetUp() override {
    // GoogleTest calls just the most derived SetUp, so the base set-up has to be invoked here
    // explicitly.
    SimTest::SetUp();
    // Each template serves one path: a potion without durability, a sword with max_durability, a
    // bag whose contents must not leak into instances, food without a quantity, and an empty
    // record that counts as no item.
    GAME_ITEMS_LIB = WireValue::map(
        {{"Potion de Vida", WireValue::map({{"name", "Potion de Vida"}, {"type", "potion"}, {"weight", 0.5}})},
         {"Espada de Ferro", WireValue::map({{"name", "Espada de Ferro"}, {"type", "sword"}, {"max_durability", 100},
                                             {"repair_cost", 30}})},
         {"Bag", WireValue::map({{"name", "Bag"}, {"type", "bag"}, {"contents", WireValue::list({"stale"})}})},
         {"Comida", WireValue::map({{"name", "Comida"}, {"type", "food"}})},
         {"Vazio", WireValue::map({})}});
  }
  static WireValue stack(const char* name, std::int64_t q) {
    return WireValue::map({{"name", name}, {"type", "potion"}, {"quantity", q}});
  }
};

// A stack holds 50 and an inventory 25 entries. Adding 30 to a stack of 40 moves 10 into it and
// puts the other 20 in a new slot. With 24 fillers there is no free slot: the 10 stay merged, yet
// the call returns false with 20 still on the item. A false result therefore does not mean the
// inventory is unchanged.
TEST_F(ItemsTest, StackingFillsStacksThenTakesASlot) {
  struct Case {
    std::vector<std::int64_t> stacks;
    std::size_t filler;  // other entries added after the stacks
    std::int64_t adding;
    bool stored;
    std::vector<std::int64_t> after;
    // Quantity on the caller's item after the call. It is lowered when a stack takes part of it,
    // but stays as it was when one stack takes it all: adding 5 to a stack of 10 leaves 5 here, so
    // read the return value before treating it as a remainder.
    std::int64_t left;
  } cases[] = {
      {{40}, 0, 30, true, {50, 20}, 20},
      {{40}, 24, 30, false, {50}, 20},
      {{50, 45}, 0, 8, true, {50, 50, 3}, 3},
      {{10}, 24, 5, true, {15}, 5},
      {{50}, 24, 1, false, {50}, 1},
  };
  for (const auto& c : cases) {
    WireValue p = player_at(1, 1);
    WireList inv;
    for (auto q : c.stacks) inv.push_back(stack("Potion de Vida", q));
    for (std::size_t i = 0; i < c.filler; ++i) inv.push_back(WireValue::map({{"name", "Pedra"}, {"type", "misc"}}));
    p["inventory"] = WireValue(std::move(inv));
    WireValue item = stack("Potion de Vida", c.adding);
    EXPECT_EQ(add_item_to_inventory(p, item), c.stored);
    std::vector<std::int64_t> got;
    for (const auto& e : p["inventory"].as_list())
      if (get_str(e, "name") == "Potion de Vida") got.push_back(get_int(e, "quantity"));
    EXPECT_EQ(got, c.after);
    EXPECT_EQ(get_int(item, "quantity"), c.left);
  }
}

TEST_F(ItemsTest, EquipmentNeverStacksAndQuantityDefaultsToOne) {
  WireValue p = player_at(1, 1);
  for (int i = 0; i < 2; ++i) {
    auto sword = create_item_instance("Espada de Ferro");
    ASSERT_TRUE(sword);
    EXPECT_TRUE(add_item_to_inventory(p, *sword));
  }
  // Two equal swords must take two entries, each needing its own durability and unique_id.
  ASSERT_EQ(p["inventory"].size(), 2u);
  // The sword template has no quantity, so the 1 is written while adding.
  EXPECT_EQ(get_int(p["inventory"].as_list()[0], "quantity"), 1);
  auto food = create_item_instance("Comida");
  EXPECT_FALSE(food->contains("quantity"));  // creation leaves quantity alone
}

TEST_F(ItemsTest, InstancesAreFreshCopies) {
  auto sword = create_item_instance("Espada de Ferro");
  // Durability starts at the template's max_durability.
  EXPECT_EQ(get_int(*sword, "durability"), 100);
  EXPECT_EQ(get_int(*sword, "repair_cost"), 30);
  auto potion = create_item_instance("Potion de Vida");
  EXPECT_FALSE(potion->contains("durability"));
  // The fallback of -1 tells a stored 0 from a missing field: repair_cost is written even when the
  // template lacks it.
  EXPECT_EQ(get_int(*potion, "repair_cost", -1), 0);

  auto a = create_item_instance("Bag"), b = create_item_instance("Bag");
  // The template's "stale" entry is dropped, so every new bag starts empty.
  EXPECT_EQ((*a)["contents"].size(), 0u);
  EXPECT_TRUE(std::regex_match(get_str(*a, "unique_id"), std::regex("[0-9a-f]{16}")));
  EXPECT_NE(get_str(*a, "unique_id"), get_str(*b, "unique_id"));
  (*a)["contents"].as_list().push_back(*potion);
  EXPECT_EQ((*b)["contents"].size(), 0u);
  EXPECT_EQ(GAME_ITEMS_LIB["Bag"]["contents"].size(), 1u);  // the template is untouched

  // An unknown name and an empty template both give an empty result, which callers must test
  // before dereferencing.
  EXPECT_FALSE(create_item_instance("Nao Existe"));
  EXPECT_FALSE(create_item_instance("Vazio"));
}

class LevelsTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // Maps a level to the experience needed to leave it. Level 8 and above are absent on purpose,
    // so they use the fallback of 999999.
    for (auto [l, xp] : std::vector<std::pair<int, int>>{{0, 200}, {1, 400}, {2, 600}, {3, 800}, {4, 1000},
                                                         {5, 2400}, {6, 3000}, {7, 4000}})
      LEVELS_XP.set(l, xp);
  }
  // Stats of 1 keep the expected sums below small: at level 1 max_hp is 130, which is 100 plus 20
  // for the level and 10 for vitality.
  static WireValue hero(std::int64_t level, std::int64_t exp, const char* cls = "Humano") {
    WireValue p = player_at(1, 1);
    p["level"] = level;
    p["exp"] = exp;
    p["class"] = cls;
    p["strength"] = 1;
    p["intelligence"] = 1;
    p["agility"] = 1;
    p["vitality"] = 1;
    return p;
  }
};

// Each level-up spends its threshold and grants 5 points. From level 1 with 1000, 400 is spent to
// reach 2 and the remaining 600 exactly pays for 3, leaving 0 and 10 points. Meeting the threshold
// is enough, while 399 changes nothing.
TEST_F(LevelsTest, ExperienceCanCrossSeveralLevels) {
  struct Case {
    std::int64_t level, exp, level_after, exp_after, points;
  } cases[] = {{1, 400, 2, 0, 5}, {1, 1000, 3, 0, 10}, {1, 399, 1, 399, 0}, {2, 650, 3, 50, 5}};
  for (const auto& c : cases) {
    WireValue p = hero(c.level, c.exp, "Guerreiro");
    check_level_up(p);
    EXPECT_EQ(get_int(p, "level"), c.level_after) << c.exp;
    EXPECT_EQ(get_int(p, "exp"), c.exp_after) << c.exp;
    EXPECT_EQ(get_int(p, "stat_points"), c.points) << c.exp;
    if (c.level_after > c.level) {
      EXPECT_EQ(get_num(p, "hp"), get_num(p, "max_hp"));
      // When several levels are crossed, the last notice names the final one.
      EXPECT_EQ(notifications(p).back(), "LEVEL UP! (" + std::to_string(c.level_after) + ")");
    }
  }
  // With an empty table the threshold is 999999, so 999998 is one point short.
  LEVELS_XP.clear();
  WireValue p = hero(1, 999998);
  check_level_up(p);
  EXPECT_EQ(get_int(p, "level"), 1);
  p["exp"] = 999999;
  check_level_up(p);
  EXPECT_EQ(get_int(p, "level"), 2);
}

// A stored record may lack "hp" or "mana": the level-up inserts them, and the map may grow just
// then (each padding count below puts the growth at another insert).
TEST_F(LevelsTest, LevelUpFillsHpAndManaTheRecordLacked) {
  // Guerreiro ends with a max_mana of 0 and Mago with a mana pool, so both outcomes of the mana
  // fill are covered.
  for (const char* cls : {"Guerreiro", "Mago"}) {
    for (int padding = 0; padding < 40; ++padding) {
      WireValue p = WireValue::map({{"level", 1}, {"exp", 400}, {"class", cls}});
      for (int i = 0; i < padding; ++i) p["extra_" + std::to_string(i)] = i;
      check_level_up(p);
      ASSERT_EQ(get_int(p, "level"), 2) << cls << padding;
      EXPECT_TRUE(p["hp"].is_number()) << cls << padding;
      EXPECT_EQ(get_num(p, "hp"), get_num(p, "max_hp")) << cls << padding;
      EXPECT_EQ(get_num(p, "mana"), get_num(p, "max_mana")) << cls << padding;
    }
  }
}

// One call stops after 1000 level-ups and keeps the unspent experience, so level 1 becomes 1001
// and the next call carries on to 2001.
TEST_F(LevelsTest, AbsurdExperienceLevelsUpInBoundedSteps) {
  LEVELS_XP.clear();
  WireValue p = hero(1, std::int64_t{9'000'000'000'000'000'000}, "Guerreiro");
  check_level_up(p);  // would be nine trillion level-ups in one call
  EXPECT_EQ(get_int(p, "level"), 1001);
  EXPECT_EQ(get_int(p, "exp"), std::int64_t{9'000'000'000'000'000'000} - 1000 * std::int64_t{999999});
  check_level_up(p);
  EXPECT_EQ(get_int(p, "level"), 2001);
}

TEST_F(LevelsTest, AwakeningHappensExactlyAtLevelFive) {
  WireValue p = hero(4, 1000);
  // The queued 3 selects Necromante in the class draw.
  rng->ints = {3};
  check_level_up(p);
  EXPECT_EQ(get_str(p, "class"), "Necromante");
  auto n = notifications(p);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[1], "#DESPERTOU");
  EXPECT_EQ(n[2], "Classe: Necromante");
  // A Humano already at level 5 has passed the awakening: reaching 6 leaves the class alone.
  WireValue late = hero(5, 2400);
  check_level_up(late);
  EXPECT_EQ(get_int(late, "level"), 6);
  EXPECT_EQ(get_str(late, "class"), "Humano");
}

TEST_F(LevelsTest, SpellsLearnedByLevelAndClass) {
  // The sum pays for exactly two levels, 2400 to reach 6 and 3000 to reach 7.
  WireValue p = hero(5, 2400 + 3000, "Mago");
  check_level_up(p);
  EXPECT_EQ(get_int(p, "level"), 7);
  auto n = notifications(p);
  std::vector<std::string> learned;
  for (const auto& s : n)
    if (s.rfind("Nova Magia", 0) == 0) learned.push_back(s);
  EXPECT_EQ(learned, (std::vector<std::string>{"Nova Magia: Cura Total!", "Nova Magia: Defesa Perfeita!"}));
  // learned_spells maps a spell's name to its level, and a new spell starts at 1.
  EXPECT_EQ(get_int(p["learned_spells"], "Cura Total"), 1);
  WireValue nec = hero(6, 3000, "Necromante");
  check_level_up(nec);
  EXPECT_TRUE(nec["learned_spells"].contains("Invocacao Das Sombras"));
}

TEST_F(LevelsTest, DerivedStats) {
  WireValue w = hero(3, 0, "Guerreiro");
  // Guerreiro has no mana, so the 50 set here must be cut to the new maximum of 0.
  w["mana"] = 50;
  recalculate_stats(w);
  EXPECT_EQ(get_num(w, "max_mana"), 0);
  EXPECT_EQ(get_num(w, "mana"), 0);
  EXPECT_FALSE(get_bool(w, "show_mana_bar"));
  EXPECT_EQ(get_num(w, "max_hp"), 100 + 60 + 10);
  EXPECT_EQ(get_num(w, "next_level_exp"), 800);

  WireValue m = hero(10, 0, "Mago");
  m["intelligence"] = 8;
  m["vitality"] = 4;
  recalculate_stats(m);
  EXPECT_EQ(get_num(m, "max_mana"), 230);
  EXPECT_DOUBLE_EQ(get_num(m, "mana_regen_rate"), 1.0 + 0.8 + 0.2 + 2.0);
  EXPECT_DOUBLE_EQ(get_num(m, "defense"), 5 + 0.5 + 0.25);
  EXPECT_EQ(get_num(m, "next_level_exp"), 999999);  // level 10 not in the table

  // Only the first effect raises defense, from 5.75 to 15.75. The second lacks a value and the
  // third is no buff; both must be tolerated.
  m["active_effects"] = WireValue::list({WireValue::map({{"type", "buff"}, {"stat", "defense"}, {"value", 10}}),
                                         WireValue::map({{"type", "buff"}, {"stat", "max_hp"}}),
                                         WireValue::map({{"name", "Fogo", }, {"damage_per_tick", 5}})});
  recalculate_stats(m);
  EXPECT_DOUBLE_EQ(get_num(m, "defense"), 15.75);
}

// The figures fit a limit of 5 and a penalty of 0.01 per unit above it. Carrying 95 is 90 over:
// speed 1 - 0.9 = 0.1, cooldown 1 + 0.9 = 1.9. At 200 the cooldown keeps growing to 2.95 while
// speed stays at its floor of 0.1. The 100000 gold weighs 10, hence 5 over.
TEST_F(LevelsTest, WeightAndOverload) {
  struct Case {
    std::int64_t gold;
    double carried;
    double speed, cooldown;
  } cases[] = {{100000, 0, 0.95, 1.05}, {0, 5, 1.0, 1.0}, {0, 95, 0.1, 1.9}, {0, 200, 0.1, 2.95}};
  for (const auto& c : cases) {
    WireValue p = hero(1, 0);
    p["gold"] = c.gold;
    // Half the weight is the bag and half its contents, so both must be counted. The quantity of 3
    // must not multiply the bag, or the case of 5 would exceed the limit.
    p["inventory"] = WireValue::list({WireValue::map({{"type", "bag"},
                                                      {"weight", c.carried / 2},
                                                      {"quantity", 3},
                                                      {"contents", WireValue::list({WireValue::map({{"weight", c.carried / 2}})})}})});
    recalculate_stats(p);
    EXPECT_NEAR(get_num(p, "move_speed_factor"), c.speed, 1e-9) << c.gold << " " << c.carried;
    EXPECT_NEAR(get_num(p, "attack_cooldown_factor"), c.cooldown, 1e-9);
  }
}

TEST_F(LevelsTest, HydraSetAndBrokenArmour) {
  const char* slots[] = {"head", "chest", "legs", "feet_l", "feet_r", "arm_l", "arm_r"};
  WireValue p = hero(1, 0);
  WireMap eq;
  for (const char* s : slots)
    eq.set(s, WireValue::map({{"name", std::string("Peca de Hydra ") + s}, {"hp_bonus", 10}, {"durability", 5},
                              {"weight", 1}, {"stamina_cost", 2}}));
  p["equipment"] = WireValue(std::move(eq));
  recalculate_stats(p);
  // Base 130, seven pieces at 10 each, and 100 for wearing the full set.
  EXPECT_EQ(get_num(p, "max_hp"), 130 + 70 + 100);
  // One piece at zero durability loses its own 10 and also breaks the set, removing the 100: 130 +
  // 60 = 190.
  p["equipment"]["legs"]["durability"] = 0;
  p["hp"] = 1000;
  recalculate_stats(p);
  EXPECT_EQ(get_num(p, "max_hp"), 130 + 60);
  EXPECT_EQ(get_num(p, "hp"), 190);                  // clamped
  EXPECT_EQ(get_num(p, "current_weight"), 7);        // broken pieces still weigh
  EXPECT_EQ(get_num(p, "total_stamina_drain"), 14);
}

TEST_F(LevelsTest, SpellsEvolveOneLevelPerCallWhenIntelligenceAllows) {
  // Entry n of "levels", counted from zero, holds the requirement for level n + 1: level 2 needs
  // 20 intelligence and level 3 needs nothing. The other records are malformed and must be passed
  // over.
  SPELLS_LIB = WireValue::map(
      {{"Raio de Luz", WireValue::map({{"levels", WireValue::list({WireValue::map({{"req_int", 0}}),
                                                                   WireValue::map({{"req_int", 20}}),
                                                                   WireValue::map({})})}})},
       {"Quebrado", WireValue::map({{"levels", "nao e lista"}})},
       {"Outro", WireValue("texto")}});
  WireValue p = hero(1, 0, "Mago");
  p["learned_spells"] = WireValue::map({{"Raio de Luz", 1}, {"Quebrado", 1}, {"Outro", 1}, {"Sem Registro", 1}});
  p["intelligence"] = 19;
  check_spell_evolution(p);
  EXPECT_EQ(get_int(p["learned_spells"], "Raio de Luz"), 1);
  p["intelligence"] = 20;
  check_spell_evolution(p);
  EXPECT_EQ(get_int(p["learned_spells"], "Raio de Luz"), 2);
  // Comparing the whole list also proves that the malformed and unregistered spells raised no
  // notice.
  EXPECT_EQ(notifications(p), std::vector<std::string>{"Raio de Luz evoluiu para Nvl 2!"});
  // Level 3 has no requirement, yet it was not granted together with level 2; it takes this
  // separate call.
  check_spell_evolution(p);
  EXPECT_EQ(get_int(p["learned_spells"], "Raio de Luz"), 3);
  check_spell_evolution(p);
  EXPECT_EQ(get_int(p["learned_spells"], "Raio de Luz"), 3);  // no level beyond the record
  WireValue none = hero(1, 0);
  check_spell_evolution(none);
  // A player without spells must not gain an empty learned_spells map from the check.
  EXPECT_FALSE(none.contains("learned_spells"));
}

}  // namespace
}  // namespace tharvik::testing
