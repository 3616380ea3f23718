/*
 * Tests the map loader by writing JSON maps into a private folder, loading them, and comparing the
 * global tables, the tile lookups and the printed messages with what is expected. A load starts
 * the tables afresh, so a test loads first and then reads what that load left. The loader has two
 * reading paths, a lookup of repeated tile texts and a direct read once a file has shown thousands
 * of different ones, so many cases are run on both. The later tests take their expected values
 * from a second JSON library and a plain restatement of the derivation rules.
 */
#include "world/map_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "protocol/records.h"

using namespace tharvik;
using namespace tharvik::map_generator;

namespace {

// The loader's messages as it prints them. Tests compare captured output with these, so a change
// of wording there has to be made here too. The error text is only a prefix, because the reason
// follows it.
const std::string LOADING_LINE = ">>> INICIALIZANDO MAPA VIA JSON (CUSTOM MAP) <<<\n";
const std::string MISSING_LINE =
    "[MAP GENERATOR] Nenhum custom_map.json encontrado. O mundo será um grande oceano!\n";
const std::string ERROR_PREFIX = "[MAP GENERATOR] Erro ao carregar custom_map.json: ";

// Gives the tests a folder and turns a load into the text it printed. The loaded tables are
// global, not members, so they outlast a test until the next load replaces them.
class MapFiles : public ::testing::Test {
 protected:
  static std::filesystem::path dir() {
    // Made once, on first use. The process id in the name keeps programs that run side by side
    // apart.
    static const std::filesystem::path d = [] {
      auto p = std::filesystem::temp_directory_path() / ("tharvik_world_" + std::to_string(::getpid()));
      std::filesystem::create_directories(p);
      return p;
    }();
    return d;
  }
  // Runs after the last test of the suite, not after each one, so files of earlier tests are still
  // there. A test that needs a missing file must use a name no other test writes.
  static void TearDownTestSuite() { std::filesystem::remove_all(dir()); }

  // Writes the file and loads it; answers what the loader printed.
  static std::string load_text(const std::string& name, const std::string& json) {
    const auto path = dir() / name;
    // The unnamed stream closes at the end of the statement, so the whole text is in the file
    // before the load opens it. Binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << json;
    return load_path(path.string());
  }
  static std::string load_path(const std::string& path) {
    ::testing::internal::CaptureStdout();
    map_generator::testing::reload_custom_map(path);
    return ::testing::internal::GetCapturedStdout();
  }
};

std::vector<std::string> names(std::span<const std::string_view> v) { return {v.begin(), v.end()}; }

TEST_F(MapFiles, WithoutAFileTheWorldIsWaterAndStairsStillShow) {
  const std::string out = load_path((dir() / "absent.json").string());
  EXPECT_EQ(out, LOADING_LINE + MISSING_LINE);
  EXPECT_TRUE(CUSTOM_MAP_DATA.empty());

  // With no map, floor 7 answers water and the other floors asked here answer empty. Neither can
  // be walked on, and both have speed 0.
  const TileData& ground = get_tile_data_at(3369, 2260, 7);
  EXPECT_EQ(ground.name, "water");
  EXPECT_FALSE(ground.walkable);
  EXPECT_TRUE(ground.collision);
  EXPECT_EQ(ground.speed, 0.0);
  EXPECT_EQ(get_tile_data_at(3369, 2260, 6).name, "empty");
  EXPECT_EQ(get_tile_data_at(3369, 2260).name, "water");  // z defaults to the ground
  // Every unnamed position shares one record per kind.
  EXPECT_EQ(&get_tile_data_at(1, 1, 7), &get_tile_data_at(5000, 3, 7));

  // The stair sprite is laid over the floor's default: the name stays empty, but the tile gains
  // the overlay and becomes walkable, so the stair can be used without a map.
  const TileData& stair = get_tile_data_at(3352, 2304, 5);
  EXPECT_EQ(stair.name, "empty");
  EXPECT_TRUE(stair.walkable);
  EXPECT_FALSE(stair.collision);
  EXPECT_EQ(names(stair.overlays), std::vector<std::string>{"staircase_wood_down"});
  // A stair link without a sprite is left as the map has it.
  EXPECT_FALSE(get_tile_data_at(3301, 2116, 7).walkable);
}

TEST_F(MapFiles, TileDataFollowsTheDerivationRules) {
  // Each entry tries one rule. Without physics, a name that holds water, border or empty blocks
  // the tile, and one that holds indoor, wood or chez marks it as indoors, in upper or lower case.
  // An explicit is_indoor wins over the name, which is why the two wood floors differ.
  const std::string out = load_text("rules.json", R"({
    "10,20,7": {"base": "grass", "physics": {"w": false}},
    "11,20,7": {"base": "DarkWOODFloor"},
    "12,20,7": {"base": "DarkWoodFloor", "is_indoor": false},
    "13,20,7": {"base": "BorderRock"},
    "14,20,7": {"base": "sand", "overlays": ["TreeNormal", "Bush1"], "safe_zone": true},
    "15,20,7": {"base": "Water2", "physics": {"d": 5, "s": 0.5}},
    "16,20,7": {"overlays": []},
    "17,20,7": {"base": "lava", "physics": {}},
    " 0 , 20 , 7 ": {"base": "chez_floor", "is_indoor": true},
    "3360,2304,7": {"base": "grass", "overlays": ["TreeNormal"], "physics": {"w": false, "s": 0.0}},
    "-21,-4,8": {"base": "cave"},
    "9000000,-9000000,20000": {"base": "far"}
  })");
  EXPECT_EQ(out, LOADING_LINE + "[MAP GENERATOR] Sucesso! Mapa de 12 blocos carregado instantaneamente.\n");

  struct Case {
    double x, y, z;
    const char* name;
    bool walkable;
    double speed, damage;
    bool safe_zone, is_indoor;
    std::vector<std::string> overlays;
  };
  // Coordinates lose their fraction toward zero: (-0.7, 20.5, 7.9) finds the tile at (0, 20, 7),
  // where rounding down would look at x = -1. (-22.5, -4, 8) becomes x = -22, next to the cave at
  // -21, and gets the floor's default.
  const std::vector<Case> cases = {
      {10, 20, 7, "grass", false, 1.0, 0, false, false, {}},
      {10.9, 20.2, 7.0, "grass", false, 1.0, 0, false, false, {}},  // cut toward zero
      {11, 20, 7, "DarkWOODFloor", true, 1.0, 0, false, true, {}},
      {12, 20, 7, "DarkWoodFloor", true, 1.0, 0, false, false, {}},
      {13, 20, 7, "BorderRock", false, 1.0, 0, false, false, {}},
      {14, 20, 7, "sand", true, 1.0, 0, true, false, {"TreeNormal", "Bush1"}},
      {15, 20, 7, "Water2", true, 0.5, 5, false, false, {}},  // physics beats the name
      {16, 20, 7, "floor", true, 1.0, 0, false, false, {}},
      {17, 20, 7, "lava", true, 1.0, 0, false, false, {}},  // empty physics: derived from the name
      {-0.7, 20.5, 7.9, "chez_floor", true, 1.0, 0, false, true, {}},
      {3360, 2304, 7, "grass", true, 0.0, 0, false, false, {"TreeNormal", "staircase_stone_up"}},
      {-21, -4, 8, "cave", true, 1.0, 0, false, false, {}},
      {-22.5, -4, 8, "empty", false, 0.0, 0, false, false, {}},
      {9000000, -9000000, 20000, "far", true, 1.0, 0, false, false, {}},
      {10, 20, 6, "empty", false, 0.0, 0, false, false, {}},
      // Coordinates no map names answer the floor's default.
      {std::nan(""), 20, 7, "water", false, 0.0, 0, false, false, {}},
      {10, 20, std::nan(""), "empty", false, 0.0, 0, false, false, {}},
      {1e300, -1e300, 7.5, "water", false, 0.0, 0, false, false, {}},
      {3e9, 0, 7, "water", false, 0.0, 0, false, false, {}},
  };
  // Three rows need sorting out before any conversion to int: 3e9 is above the largest value,
  // 2147483647, and 1e300 and NaN have no int form. A NaN for x still leaves floor 7 and so water;
  // a NaN for z names no floor and gives empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<double>{c.x, c.y, c.z}));
    const TileData& t = get_tile_data_at(c.x, c.y, c.z);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.walkable, c.walkable);
    // Collision has no source of its own; it must be the opposite of walkable in each case.
    EXPECT_EQ(t.collision, !c.walkable);
    EXPECT_EQ(t.speed, c.speed);
    EXPECT_EQ(t.damage, c.damage);
    EXPECT_EQ(t.safe_zone, c.safe_zone);
    EXPECT_EQ(t.is_indoor, c.is_indoor);
    EXPECT_EQ(names(t.overlays), c.overlays);
  }

  const WireValue w = get_tile_data_at(15, 20, 7).to_wire();
  EXPECT_EQ(get_str(w, "name"), "Water2");
  EXPECT_EQ(get_num(w, "speed"), 0.5);
  EXPECT_EQ(get_int(w, "damage"), 5);
  EXPECT_TRUE(get_bool(w, "walkable"));
  EXPECT_FALSE(get_bool(w, "collision"));
  EXPECT_EQ(w["overlays"].size(), 0u);
  // Both flags are false for this tile and must still be written, so that a reader of the wire
  // form finds the keys.
  EXPECT_TRUE(has_key(w, "is_indoor") && has_key(w, "safe_zone"));

  // The stair sprite does not leak into the map data itself.
  ASSERT_NE(CUSTOM_MAP_DATA.find(3360, 2304, 7), nullptr);
  EXPECT_EQ(names(CUSTOM_MAP_DATA.find(3360, 2304, 7)->overlays()), std::vector<std::string>{"TreeNormal"});
  // Iteration follows the order of the file, so the first tile written is the first entry.
  EXPECT_EQ(CUSTOM_MAP_DATA.begin()->pos, (Position{10, 20, 7}));
}

TEST_F(MapFiles, TileObjectsAreKeptAsRead) {
  // Two views of one tile are checked here. to_wire() on the map tile gives back all that the file
  // said, with unknown members and unexpected types, while get_tile_data_at() draws the game's
  // meaning from it.
  load_text("kept.json", R"({
    "1,1,7": {"base": "grass", "overlays": ["A", 3, {"k": "v"}, "B\"q"], "mob": "wolf",
              "physics": {"w": 0, "d": 2, "note": "x"}, "safe_zone": 1,
              "owner": {"name": "Ana", "ids": [1, 2.5, -3]}, "is_indoor": null},
    "2,1,7": {"base": "grass", "physics": {"w": true, "d": 1.5}}
  })");
  const MapTile* t = CUSTOM_MAP_DATA.find(1, 1, 7);
  ASSERT_NE(t, nullptr);
  const WireValue w = t->to_wire();
  EXPECT_EQ(get_str(w, "base"), "grass");
  EXPECT_EQ(get_str(w, "mob"), "wolf");
  ASSERT_EQ(w["overlays"].size(), 4u);
  EXPECT_EQ(w["overlays"].as_list()[3].as_text(), "B\"q");
  EXPECT_EQ(w["overlays"].as_list()[1].as_int(), 3);
  EXPECT_EQ(get_str(w["overlays"].as_list()[2], "k"), "v");
  // The fallback of -1 tells a kept 0 from a member that was lost.
  EXPECT_EQ(get_int(w["physics"], "w", -1), 0);
  EXPECT_EQ(get_int(w["physics"], "d"), 2);
  EXPECT_EQ(get_str(w["physics"], "note"), "x");
  EXPECT_EQ(get_int(w, "safe_zone"), 1);
  EXPECT_EQ(get_str(w["owner"], "name"), "Ana");
  EXPECT_EQ(w["owner"]["ids"].as_list()[1].as_double(), 2.5);
  EXPECT_EQ(w["owner"]["ids"].as_list()[2].as_int(), -3);
  // A member given as null stays present with a nil value; dropping it would change the object.
  ASSERT_TRUE(has_key(w, "is_indoor"));
  EXPECT_TRUE(w["is_indoor"].is_nil());

  // Members of another type than the format's still count by their truth.
  const TileData& d = get_tile_data_at(1, 1, 7);
  // The number 0 for "w" counts as false and the 1 for safe_zone as true.
  EXPECT_FALSE(d.walkable);
  EXPECT_EQ(d.damage, 2.0);
  EXPECT_TRUE(d.safe_zone);
  // Only texts become overlay names. The 3 and the nested object are passed over, so four kept
  // elements give two names.
  EXPECT_EQ(names(d.overlays), (std::vector<std::string>{"A", "B\"q"}));

  const WireValue w2 = CUSTOM_MAP_DATA.find(2, 1, 7)->to_wire();
  EXPECT_TRUE(w2["physics"]["d"].is_float());
  EXPECT_EQ(w2["physics"].size(), 2u);
  // extra_json() holds the members that do not fit the format, by name or by type. This tile has
  // none, so the text is empty rather than an empty object.
  EXPECT_EQ(CUSTOM_MAP_DATA.find(2, 1, 7)->extra_json(), "");
}

// Kept member names that need escaping come back as they were, on both reading paths (the
// first tiles go through the text lookup, later ones past 8192 different tiles do not).
TEST_F(MapFiles, KeptMemberNamesWithEscapesSurvive) {
  std::string json = "{";
  // The number i makes each text different, so tile 0 is read through the lookup and tile 8999
  // after the loader has left it.
  for (int i = 0; i < 9000; ++i)
    json += "\"" + std::to_string(i) + ",0,7\": {\"base\": \"b\", \"q\\\"k\\u0001\\\\\": " + std::to_string(i) +
            ", \"n\": [" + std::to_string(i) + "]}, ";
  json += "\"0,1,7\": {\"base\": \"b\"}}";
  load_text("escaped.json", json);
  ASSERT_EQ(CUSTOM_MAP_DATA.size(), 9001u);
  for (int x : {0, 8999}) {
    const MapTile* t = CUSTOM_MAP_DATA.find(x, 0, 7);
    ASSERT_NE(t, nullptr) << x;
    // The kept text has its escapes as written but no blanks after colons and commas, although the
    // file has them.
    EXPECT_EQ(t->extra_json(),
              "{\"q\\\"k\\u0001\\\\\":" + std::to_string(x) + ",\"n\":[" + std::to_string(x) + "]}");
    const WireValue w = t->to_wire();
    // In the wire form the escapes are resolved: the name is q, a quote, k, the byte 1 and a
    // backslash.
    EXPECT_EQ(get_int(w, std::string("q\"k\x01\\")), x);
    EXPECT_EQ(w["n"].as_list()[0].as_int(), x);
  }
  EXPECT_EQ(CUSTOM_MAP_DATA.find(0, 1, 7)->extra_json(), "");
}

// A path that exists but is no readable file is a load error, not a crash or an empty success.
TEST_F(MapFiles, ADirectoryIsNoMapFile) {
  const std::string out = load_path(dir().string());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(out.rfind(LOADING_LINE + ERROR_PREFIX, 0), 0u) << out;
  EXPECT_TRUE(CUSTOM_MAP_DATA.empty());
}

TEST_F(MapFiles, MobMarksFillTheSpawnTables) {
  // Nine tiles cover the kinds of mark: a boss named twice, a listed creature named twice, a type
  // without a spawn table, an empty name, a dummy, and a name that belongs to a fixed place.
  load_text("spawns.json", R"({
    "1,1,7": {"base": "grass", "mob": "hydra_boss"},
    "2,2,7": {"mob": "wolf"},
    "3,3,7": {"mob": "goblin"},
    "4,4,8": {"mob": "hydra_boss"},
    "5,5,7": {"mob": "dragon_boss"},
    "6,6,7": {"mob": "wolf"},
    "7,7,7": {"mob": ""},
    "8,8,7": {"mob": "training_dummy_h"},
    "9,9,7": {"mob": "main_city"}
  })");
  ASSERT_NE(SPAWN_POINTS.single("hydra_boss"), nullptr);
  // A boss has one position, so the later mark at (4, 4, 8) replaces the one at (1, 1, 7). The
  // wolf list below collects both of its marks.
  EXPECT_EQ(*SPAWN_POINTS.single("hydra_boss"), (Position{4, 4, 8}));
  ASSERT_NE(SPAWN_POINTS.single("dragon_boss"), nullptr);
  EXPECT_EQ(*SPAWN_POINTS.single("dragon_boss"), (Position{5, 5, 7}));
  EXPECT_EQ(SPAWN_POINTS.single("zarion_boss"), nullptr);
  // The mark at (9, 9, 7) must not move this fixed position.
  EXPECT_EQ(*SPAWN_POINTS.single("main_city"), (Position{3369, 2260, 7}));  // not a list key
  EXPECT_EQ(SPAWN_POINTS.list("wolf"), (std::vector<Position>{{2, 2, 7}, {6, 6, 7}}));
  EXPECT_FALSE(SPAWN_POINTS.contains("goblin"));
  EXPECT_TRUE(SPAWN_POINTS.list("bear").empty());

  // Marks with a name are recorded here in file order, whether or not the type has a spawn table:
  // nine tiles less the empty name make eight. Goblin is therefore entry 2, and both hydra marks
  // are kept, as entries 0 and 3.
  ASSERT_EQ(CUSTOM_MOB_SPAWNS.size(), 8u);
  EXPECT_EQ(CUSTOM_MOB_SPAWNS[2].mob_type, "goblin");
  EXPECT_EQ((Position{CUSTOM_MOB_SPAWNS[2].x, CUSTOM_MOB_SPAWNS[2].y, CUSTOM_MOB_SPAWNS[2].z}), (Position{3, 3, 7}));
  EXPECT_EQ(get_str(CUSTOM_MOB_SPAWNS[3].to_wire(), "mob_type"), "hydra_boss");
  EXPECT_EQ(get_int(CUSTOM_MOB_SPAWNS[3].to_wire(), "z"), 8);

  // The training dummy lists are the spawn lists themselves.
  EXPECT_EQ(&TRAINING_DUMMY_H_LOCS, &SPAWN_POINTS.list("training_dummy_h"));
  EXPECT_EQ(TRAINING_DUMMY_H_LOCS, (std::vector<Position>{{8, 8, 7}}));
  EXPECT_TRUE(TRAINING_DUMMY_R_LOCS.empty());

  const WireValue sp = SPAWN_POINTS.to_wire();
  EXPECT_EQ(sp["wolf"].size(), 2u);
  // A list goes out as a list of positions, a single place as one flat x, y, z; index 2 is
  // therefore the floor.
  EXPECT_EQ(sp["hydra_boss"].as_list()[2].as_int(), 8);
  // A boss that no tile names gets no key at all, not an empty value.
  EXPECT_FALSE(has_key(sp, "aredan_boss"));

  // A second load starts the tables afresh.
  load_text("spawns2.json", R"({"1,1,7": {"mob": "wolf"}})");
  // Tables that carried over would show three wolves here, two from the first file and one from
  // the second.
  EXPECT_EQ(SPAWN_POINTS.list("wolf").size(), 1u);
  EXPECT_EQ(SPAWN_POINTS.single("hydra_boss"), nullptr);
  EXPECT_EQ(CUSTOM_MOB_SPAWNS.size(), 1u);
}

// The later tile replaces the earlier one in its place, and so does its creature: one spawn
// (or none) for the position, never one per time it was written.
TEST_F(MapFiles, TheSamePositionTwiceKeepsTheLaterTileAndItsSpawnOnly) {
  struct Case {
    const char* what;
    const char* later;
    std::vector<std::string> spawns;  // mob types in order
  } cases[] = {
      {"same creature", R"({"base": "lava", "mob": "wolf"})", {"wolf", "bear"}},
      {"other creature", R"({"base": "lava", "mob": "rabbit"})", {"rabbit", "bear"}},
      {"no creature", R"({"base": "lava"})", {"bear"}},
      {"empty creature", R"({"base": "lava", "mob": ""})", {"bear"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The repeated key is written with blanks, so its text differs while the position is the same.
    // Comparing key texts would miss the repeat and store three tiles.
    const std::string out = load_text("dup.json", std::string(R"({
      "1,2,7": {"base": "grass", "mob": "wolf"},
      "5,5,7": {"base": "sand", "mob": "bear"},
      "1, 2, 7": )") + c.later + "}");
    EXPECT_NE(out.find("Mapa de 2 blocos"), std::string::npos) << out;
    EXPECT_EQ(get_tile_data_at(1, 2, 7).name, "lava");
    // The later tile takes over the earlier one's place at the front; it is not moved to the end.
    EXPECT_EQ(CUSTOM_MAP_DATA.begin()->tile.base(), "lava");
    EXPECT_EQ(get_tile_data_at(5, 5, 7).name, "sand");
    std::vector<std::string> got;
    for (const auto& m : CUSTOM_MOB_SPAWNS) got.push_back(m.mob_type);
    EXPECT_EQ(got, c.spawns);
    // With a wolf in both versions the list must hold one entry, not two. In the other cases the
    // earlier wolf has to disappear from it.
    EXPECT_EQ(SPAWN_POINTS.list("wolf").size(), c.spawns[0] == "wolf" ? 1u : 0u);
  }
}

// Every form of a position key a map may use, on both sides of the short digits-only form.
TEST_F(MapFiles, PositionKeysInEveryAcceptedForm) {
  // Rows are in file order, since the check below walks the stored entries beside them, and keys
  // that share text must stay neighbours. Leading zeros are plain decimal: 010 is 10, not 8. The
  // smallest int is spelled -2147483647 - 1 because the literal 2147483648 does not fit an int.
  struct Case {
    const char* key;
    Position at;
  } cases[] = {
      {"0,0,7", {0, 0, 7}},
      {"007,010,8", {7, 10, 8}},
      {"-5,3,7", {-5, 3, 7}},
      {"+4,3,-1", {4, 3, -1}},
      {" 6 , 3 ,\\t7 ", {6, 3, 7}},  // a blank given as an escape
      {"999999999,1,7", {999999999, 1, 7}},
      {"1000000000,2,7", {1000000000, 2, 7}},
      {"2147483647,3,7", {2147483647, 3, 7}},
      {"-2147483648,4,7", {-2147483647 - 1, 4, 7}},
      {"000000000012,5,7", {12, 5, 7}},
      {"12345678,4321,09", {12345678, 4321, 9}},  // the longest read in one step
      // Keys that share the text after x with the key before them, and keys that nearly do.
      {"12,3,45", {12, 3, 45}},
      {"13,3,45", {13, 3, 45}},
      {"-1,3,45", {-1, 3, 45}},
      {" 2,3,45", {2, 3, 45}},
      {"14,4,45", {14, 4, 45}},
      {"14,4,46", {14, 4, 46}},
      {"14,4,460", {14, 4, 460}},
      {"15,4,46", {15, 4, 46}},
      {"1,54,46", {1, 54, 46}},
      {"150,4,46", {150, 4, 46}},
      {"12345678,5,6", {12345678, 5, 6}},
      {"87654321,5,6", {87654321, 5, 6}},
      {"123456789,5,6", {123456789, 5, 6}},
  };
  std::string json = "{";
  for (const Case& c : cases) json += std::string(json.size() > 1 ? ", " : "") + "\"" + c.key + "\": {\"base\": \"sand\"}";
  const std::string out = load_text("keys.json", json + "}");
  // The printed number equals the number of rows only if no two rows name the same position; a new
  // row has to keep that.
  EXPECT_NE(out.find("Mapa de " + std::to_string(std::size(cases)) + " blocos"), std::string::npos) << out;
  auto entry = CUSTOM_MAP_DATA.begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_NE(entry, CUSTOM_MAP_DATA.end());
    EXPECT_EQ(entry->pos, c.at);
    EXPECT_TRUE(CUSTOM_MAP_DATA.contains(c.at.x, c.at.y, c.at.z));
    ++entry;
  }
  // 2147483648 is one past the largest int. The others have text after the last number, a missing
  // number, a comma too many, or nothing at all.
  for (const char* bad : {"2147483648,1,7", "1,2,7 x", "1,2,", ",1,2", "1,2,7,", ""}) {
    SCOPED_TRACE(bad);
    const std::string refused = load_text("bad_key.json", std::string("{\"") + bad + "\": {}}");
    EXPECT_NE(refused.find("invalid position key"), std::string::npos) << refused;
    // The refused key is the first in the file, so nothing has been stored before it.
    EXPECT_EQ(CUSTOM_MAP_DATA.size(), 0u);
  }
  // Refused also right after a key with the same text from the comma on.
  for (const char* bad : {"1,,3,45", "a1,3,45", "1a,3,45"}) {
    SCOPED_TRACE(bad);
    // The valid key in front ends in the same ",3,45" as the bad ones, so a reader that reuses the
    // previous y and z must still check the part before that comma. The tile in front stays
    // stored, hence a size of 1.
    const std::string refused = load_text("bad_key.json", std::string(R"({"12,3,45": {}, ")") + bad + "\": {}}");
    EXPECT_NE(refused.find("invalid position key"), std::string::npos) << refused;
    EXPECT_EQ(CUSTOM_MAP_DATA.size(), 1u);
  }
  // The same key twice in a row names one position, the later tile standing.
  load_text("twice.json", R"({"7,8,9": {"base": "sand"}, "7,8,9": {"base": "lava"}})");
  ASSERT_EQ(CUSTOM_MAP_DATA.size(), 1u);
  EXPECT_EQ(CUSTOM_MAP_DATA.begin()->pos, (Position{7, 8, 9}));
  EXPECT_EQ(get_tile_data_at(7, 8, 9).name, "lava");
}

TEST_F(MapFiles, BrokenFilesKeepWhatWasStoredBeforeTheError) {
  // Two sound tiles, one with a creature, stand before most of the errors, so that it can be seen
  // what survives.
  const std::string good = R"("1,1,7": {"base": "grass", "mob": "wolf"}, "2,1,7": {"base": "sand"})";
  struct Case {
    const char* what;
    std::string json;
    std::size_t kept;
  };
  // Tiles are stored one by one, so an error inside or at the third leaves the first two. What
  // spoils the file as a whole, such as an open end, text behind the object or a list at the top,
  // is noticed before the first tile and leaves nothing.
  const std::vector<Case> cases = {
      {"two numbers", "{" + good + R"(, "1,2": {"base": "x"}, "3,1,7": {}})", 2},
      {"letters", "{" + good + R"(, "a,b,c": {"base": "x"}})", 2},
      {"four numbers", "{" + good + R"(, "1,2,3,4": {}})", 2},
      {"fraction", "{" + good + R"(, "1.5,2,7": {}})", 2},
      {"empty part", "{" + good + R"(, "1,,7": {}})", 2},
      {"out of range", "{" + good + R"(, "1,99999999999,7": {}})", 2},
      {"not an object", "{" + good + R"(, "3,1,7": 5, "4,1,7": {}})", 2},
      {"list as tile", "{" + good + R"(, "3,1,7": ["grass"]})", 2},
      {"bad value", "{" + good + R"(, "3,1,7": {"base": }})", 2},
      {"bad kept member", "{" + good + R"(, "3,1,7": {"x": [1,,2]}})", 2},
      {"bad literal in physics", "{" + good + R"(, "3,1,7": {"base": "x", "physics": {"g": falsvfalse, "s": 0.0}}})", 2},
      {"unterminated", "{" + good + R"(, "3,1,7": {"base": "gr)", 0},  // caught before any entry
      {"trailing", "{" + good + "} []", 0},  // refused before any entry
      {"top level list", R"([{"1,1,7": {}}])", 0},
      {"empty file", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = load_text("broken.json", c.json);
    EXPECT_EQ(out.rfind(LOADING_LINE + ERROR_PREFIX, 0), 0u) << out;
    // A file that fails part way must not report success for the tiles it did store.
    EXPECT_EQ(out.find("Sucesso"), std::string::npos) << out;
    EXPECT_EQ(CUSTOM_MAP_DATA.size(), c.kept);
    if (c.kept) {
      // The tiles kept after an error answer lookups and fill the spawn tables as usual.
      EXPECT_EQ(get_tile_data_at(2, 1, 7).name, "sand");
      EXPECT_EQ(SPAWN_POINTS.list("wolf").size(), 1u);
    }
    // Water here shows that neither a half-read tile nor one written after the error was stored;
    // several cases have a good tile at this position behind the bad one.
    EXPECT_EQ(get_tile_data_at(3, 1, 7).name, "water");
  }

  // A folder where the file should be cannot be read.
  std::filesystem::create_directories(dir() / "folder.json");
  const std::string out = load_path((dir() / "folder.json").string());
  EXPECT_EQ(out.rfind(LOADING_LINE + ERROR_PREFIX, 0), 0u) << out;
}

TEST_F(MapFiles, TwoThreadsLookUpAtOnce) {
  std::string json = "{";
  // The map is 60 by 40 on floor 7, while the walk below covers 70 by 45 on floors 6 to 8, so it
  // also meets positions without a tile.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      if (x || y) json += ',';
      json += "\"" + std::to_string(x) + "," + std::to_string(y) + ",7\": {\"base\": \"" +
              ((x + y) % 3 ? "grass" : "BorderWater") + "\"}";
    }
  json += "}";
  load_text("threads.json", json);

  // Each thread walks the frame over three floors many times; every answer must be the
  // record a single thread gets.
  std::vector<const TileData*> expected;
  // Fills the list by floor, then y, then x, so the index is (z - 6) * 3150 + y * 70 + x. walk()
  // has to use the same order.
  for (int z = 6; z <= 8; ++z)
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 70; ++x) expected.push_back(&get_tile_data_at(x, y, z));
  // Compares addresses, so an equal copy would count as a mismatch. The added 0.5 and 0.25 are cut
  // off again and must lead to the same record.
  auto walk = [&](int& mismatches) {
    for (int round = 0; round < 50; ++round) {
      std::size_t i = 0;
      for (int z = 6; z <= 8; ++z)
        for (int y = 0; y < 45; ++y)
          for (int x = 0; x < 70; ++x)
            if (&get_tile_data_at(x + 0.5, y + 0.25, z) != expected[i++]) ++mismatches;
    }
  };
  int a = 0, b = 0;
  // Each thread counts into its own variable, and the counts are read only after both joins, so
  // the test adds no data race. std::ref is needed because a thread copies its arguments.
  std::thread t1(walk, std::ref(a)), t2(walk, std::ref(b));
  t1.join();
  t2.join();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  // 70 * 45 is the first index on floor 7. At x = 1, y = 0 the sum 1 is not divisible by 3, which
  // gives grass; at x = 0 it is, which gives BorderWater. Index 0 lies on floor 6, which this map
  // leaves empty.
  EXPECT_EQ(expected[70 * 45 + 1]->name, "grass");
  EXPECT_EQ(expected[70 * 45]->name, "BorderWater");
  EXPECT_EQ(expected[0]->name, "empty");
}

TEST(MapTables, FixedPlacesAndAnkil) {
  // This test needs no map file, since these tables do not come from one.
  EXPECT_EQ(STAIRS_MAP.size(), 28u);
  // A stair has a landing place of its own, not just another floor: here x grows by 2 and y by 1
  // while z drops from 7 to 6.
  EXPECT_EQ(STAIRS_MAP.at({3297, 2094, 7}), (Position{3299, 2095, 6}));
  EXPECT_EQ(STAIRS_MAP.at({3355, 2238, 9}), (Position{3355, 2237, 8}));
  EXPECT_EQ(STAIRS_VISUALS.size(), 10u);
  EXPECT_EQ(STAIRS_VISUALS.at({3352, 2181, 7}), "staircase_sewage_down");
  // A sprite without a link would show a stair that leads nowhere. The reverse is allowed: 28
  // links share only 10 sprites.
  for (const auto& [from, sprite] : STAIRS_VISUALS) EXPECT_TRUE(STAIRS_MAP.count(from)) << sprite;
  EXPECT_EQ(SPELL_MERCHANT_LOCATIONS, (std::vector<Position>{{3350, 2306, 5}}));
  EXPECT_EQ(MELISSA_LOCATIONS.front().x, 3405);

  EXPECT_TRUE(ANKIL_LOCATIONS.empty());
  set_ankil_locations({{3400, 2250, 7}});
  EXPECT_EQ(ANKIL_LOCATIONS, (std::vector<Position>{{3400, 2250, 7}}));
  // The list is global and would outlive this test, so it is emptied again, as it was found.
  set_ankil_locations({});
}

}  // namespace

namespace {

// Past a few thousand tiles that are nearly all different, the loader stops looking texts up
// and reads each object directly; both ways must give the same tables and the same errors.
TEST_F(MapFiles, VariedLargeFilesReadTheSame) {
  // Writes n tiles in rows of 500 on floor 7, each with a base name of its own. Every tile ends in
  // a comma, so `tail` has to bring the last entry and the closing brace. The wolf marks fall on i
  // = 7, 1007, 2007 and so on, the owner members on 11, 3011, 6011 and 9011.
  auto file = [](int n, const std::string& tail) {
    std::string json = "{";
    for (int i = 0; i < n; ++i) {
      json += "\"" + std::to_string(i % 500) + "," + std::to_string(i / 500) + ",7\": {\"base\": \"b" +
              std::to_string(i) + "\", \"safe_zone\": true" + (i % 1000 == 7 ? ", \"mob\": \"wolf\"" : "") +
              (i % 3000 == 11 ? ", \"owner\": [1, {\"a\": null}]" : "") + "}, ";
    }
    return json + tail;
  };
  std::string out = load_text("varied.json", file(12000, "\"9,9,9\": {\"physics\": {\"w\": false}}}"));
  EXPECT_NE(out.find("Mapa de 12001 blocos"), std::string::npos) << out;
  // Tile 11999 lies at x = 499, y = 23, far behind the point where the text lookup stops.
  const TileData& late = get_tile_data_at(11999 % 500, 11999 / 500, 7);
  EXPECT_EQ(late.name, "b11999");
  EXPECT_TRUE(late.safe_zone);
  EXPECT_FALSE(get_tile_data_at(9, 9, 9).walkable);
  // One wolf in each thousand of the 12000 tiles, from both sides of the change of path.
  EXPECT_EQ(SPAWN_POINTS.list("wolf").size(), 12u);
  // Tile 9011 lies at x = 11, y = 18. Its nested list shows that the direct read keeps unknown
  // members too.
  const WireValue owner = CUSTOM_MAP_DATA.find(9011 % 500, 9011 / 500, 7)->to_wire()["owner"];  // read directly
  ASSERT_EQ(owner.size(), 2u);
  EXPECT_EQ(owner.as_list()[0].as_int(), 1);
  EXPECT_TRUE(has_key(owner.as_list()[1], "a"));

  out = load_text("varied_bad.json", file(12000, "\"9,9,9\": {\"base\": }}"));
  EXPECT_EQ(out.rfind(LOADING_LINE + ERROR_PREFIX, 0), 0u) << out;
  // The error is in the last tile, so the 12000 before it stay, just as the two do in the small
  // broken files.
  EXPECT_EQ(CUSTOM_MAP_DATA.size(), 12000u);
  EXPECT_EQ(get_tile_data_at(9, 9, 9).name, "empty");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The loaded tables against a plain parse, by another JSON library, of every tile written.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

// A value as one text: maps sorted by key, whole numbers and fractions told apart but not
// signed from unsigned.
std::string canon(const WireValue& v) {
  switch (v.type()) {
    case WireType::Nil: return "null";
    case WireType::Bool: return v.as_bool() ? "true" : "false";
    case WireType::Int: return "i" + std::to_string(v.as_int());
    case WireType::UInt: return "i" + std::to_string(v.as_uint());
    case WireType::Float: {
      char b[40];
      // 17 significant digits tell any two doubles apart. The letter in front keeps the fraction
      // 1.0, written "f1", apart from the whole number 1, written "i1".
      std::snprintf(b, sizeof b, "f%.17g", v.as_double());
      return b;
    }
    case WireType::Text: return "\"" + std::string(v.as_text()) + "\"";
    case WireType::List: {
      std::string s = "[";
      for (const auto& e : v.as_list()) s += canon(e) + ",";
      return s + "]";
    }
    case WireType::Map: {
      std::vector<std::string> items;
      for (const auto& e : v.as_map()) items.push_back("\"" + e.key + "\":" + canon(e.value));
      std::sort(items.begin(), items.end());
      std::string s = "{";
      for (const auto& i : items) s += i + ",";
      return s + "}";
    }
    default: return "?";
  }
}

// Must write each kind of value exactly as the overload above does, because the tests compare the
// two results as text. A change to one needs the same change in the other.
std::string canon(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return j.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer: return "i" + std::to_string(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return "i" + std::to_string(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      char b[40];
      std::snprintf(b, sizeof b, "f%.17g", j.get<double>());
      return b;
    }
    case nlohmann::json::value_t::string: return "\"" + j.get<std::string>() + "\"";
    case nlohmann::json::value_t::array: {
      std::string s = "[";
      for (const auto& e : j) s += canon(e) + ",";
      return s + "]";
    }
    case nlohmann::json::value_t::object: {
      std::vector<std::string> items;
      for (const auto& [k, e] : j.items()) items.push_back("\"" + k + "\":" + canon(e));
      std::sort(items.begin(), items.end());
      std::string s = "{";
      for (const auto& i : items) s += i + ",";
      return s + "}";
    }
    default: return "?";
  }
}

Position key_position(const std::string& key) {
  Position p;
  // A blank in the format matches any run of white space or none, so "1,2,7" and " 1 , 2 ,\t7 "
  // both give three numbers. It takes decoded keys; an escape still spelled out would stop the
  // scan.
  if (std::sscanf(key.c_str(), " %d , %d , %d", &p.x, &p.y, &p.z) != 3) ADD_FAILURE() << key;
  return p;
}

// Tile data as the lookup rules give it, for tiles whose members have the format's types.
struct Derived {
  std::string name;
  std::vector<std::string> overlays;
  bool walkable, safe_zone, is_indoor;
  double speed, damage;
};
// Works out the tile data from the parsed JSON alone, as a second opinion on the loader. A tile
// with a member of another type gives no result, because this version does not restate how such
// values count; the callers then compare only the kept object.
std::optional<Derived> derive_plainly(const nlohmann::ordered_json& t) {
  auto lower_has = [](std::string s, std::initializer_list<const char*> words) {
    // tolower is undefined for negative values, which bytes beyond ASCII can be as plain char;
    // hence the cast. The text is taken by value, so the caller's name keeps its case.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return s.find(w) != std::string::npos; });
  };
  Derived d;
  // Each member with a known name must have its one proper type, and physics may hold only w, d
  // and s. Members with other names pass, since they have no effect on the tile data.
  for (const auto& [k, v] : t.items()) {
    const bool ok = (k == "base" || k == "mob") ? v.is_string()
                    : k == "overlays"           ? v.is_array() && std::all_of(v.begin(), v.end(), [](auto& e) { return e.is_string(); })
                    : (k == "safe_zone" || k == "is_indoor") ? v.is_boolean()
                    : k == "physics" ? v.is_object() && std::all_of(v.items().begin(), v.items().end(), [](auto e) {
                                         return (e.key() == "w" && e.value().is_boolean()) ||
                                                ((e.key() == "d" || e.key() == "s") && e.value().is_number());
                                       })
                                     : true;
    if (!ok) return std::nullopt;
  }
  d.name = t.value("base", std::string("floor"));
  if (t.contains("overlays")) d.overlays = t["overlays"].get<std::vector<std::string>>();
  d.safe_zone = t.value("safe_zone", false);
  d.is_indoor = t.contains("is_indoor") ? t["is_indoor"].get<bool>() : lower_has(d.name, {"indoor", "wood", "chez"});
  // An empty physics object counts as none, so the name decides. As soon as it holds anything, the
  // name no longer matters and missing parts take defaults: Water2 with only "d": 5 is walkable at
  // speed 1.
  if (t.contains("physics") && !t["physics"].empty()) {
    const auto& p = t["physics"];
    d.walkable = p.value("w", true);
    d.damage = p.value("d", 0.0);
    d.speed = p.value("s", 1.0);
  } else {
    d.walkable = !lower_has(d.name, {"water", "border", "empty"});
    d.speed = 1.0;
    d.damage = 0.0;
  }
  return d;
}

// Maps like the benchmark's (the same few tiles over and over, or every tile different), and
// one of the forms the plain scanner leaves to the full reader: escapes, text beyond ASCII,
// exponents, nested kept values, members of other types, odd blanks and keys.
struct TestMap {
  std::string json;
  std::vector<std::pair<std::string, std::string>> tiles;  // key and object, as written
};
TestMap write_test_map(const std::string& kind, int tiles) {
  TestMap map;
  // The fixed seed makes the same draws on each run, so a failing tile comes up again.
  std::mt19937 rng(77);
  // The draws below use the lengths 12, 7 and 6 of these three lists as plain numbers, so an entry
  // added here is not picked until its number is raised too.
  const char* bases[] = {"grass", "Grass1", "sand", "Dirt1", "FloorWood2", "Indoor_Open", "BorderWater",
                         "Water2", "UpperFloor", "FloorChez", "Lava", "MazeWall"};
  const char* objects[] = {"TreeNormal", "Bush1", "PineSnow", "MazeWall", "RugBear", "TableWood", "roof_red"};
  const char* mobs[] = {"wolf", "rabbit", "skeleton", "hydra_boss", "goblin", ""};
  // Each entry is one or more whole members, ready to stand between commas. The name check below
  // looks only at the first name of an entry.
  const char* odd[] = {
      R"("base": "Pedra_ção")", R"("base": "Tree\u004eormal")", R"("overlays": ["a\"b", "木"])",
      R"("physics": {"w": 1})", R"("physics": {"d": 1e2, "s": 2.5E-1})", R"("physics": {"d": -0, "s": -0.0})",
      R"("physics": {"note": "x", "w": false})", R"("physics": {})", R"("safe_zone": 1)", R"("is_indoor": 0.0)",
      R"("owner": {"a": [1, {"b": null}], "c": "d"})", R"("tags": ["x", 2, true])", R"("overlays": ["A", 3, {"k": "v"}])",
      R"("n": 12345678901234567890)", R"("n": -0.5e-3)", "\"sp\":\t\n\r 7", R"("base": 5)", R"("mob": null)",
      R"("q\"k\\": "v\n")", R"("physics": {"w": true, "d": 0.1, "s": 123456789012})", R"("is_indoor": null)",
      R"("overlays": [])", R"("x": [])", R"("y": {})", R"("safe_zone": true, "safe_zone": false)",
      // Whole numbers beyond 64 bits, which the full parser refuses, beside members kept with them.
      R"("big": 1234567890123456789012, "tag": "kept")", R"("neg": [-123456789012345678901, 1], "t": {"u": 2})",
  };
  std::string json = "{";
  for (int i = 0; i < tiles; ++i) {
    if (i) json += rng() % 7 ? ", " : ",\n\t ";
    // Rows of 300 give each tile an x and y of its own: i = 301 lies at (101, 51). The random
    // floor therefore cannot make two tiles collide, and the stored count must equal the written
    // one.
    const int x = 100 + i % 300, y = 50 + i / 300, z = 6 + static_cast<int>(rng() % 3);
    std::string key = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
    if (kind == "odd" && rng() % 10 == 0) key = " " + std::to_string(x) + " , " + std::to_string(y) + " ,\\t" + std::to_string(z) + " ";
    else if (kind == "odd" && rng() % 50 == 0) key = "\\u003" + key;  // an escaped first digit ("\u0031" is "1")
    // Members and gaps longer than the loader's read window, which it then has to grow.
    if (kind == "odd" && i == tiles / 3) key = std::string(5000, ' ') + key + std::string(70000, ' ');
    if (kind == "odd" && i % 4000 == 5) json += std::string(9000, ' ');
    std::string obj = "{";
    std::vector<std::string> members;
    members.push_back("\"base\": \"" + std::string(bases[rng() % 12]) + "\"");
    // One draw picks at most one of these members: 30 in 100 tiles get overlays, 8 of them two, 10
    // a blocking physics, 4 a full physics, 5 a safe zone and 2 an indoor mark.
    const unsigned r = rng() % 100;
    if (r < 30) {
      std::string o = "\"overlays\": [\"" + std::string(objects[rng() % 7]) + "\"";
      if (r < 8) o += ", \"" + std::string(objects[rng() % 7]) + "\"";
      members.push_back(o + "]");
    }
    if (r >= 30 && r < 40) members.push_back("\"physics\": {\"w\": false}");
    if (r >= 40 && r < 44) members.push_back("\"physics\": {\"w\": true, \"d\": 5, \"s\": 0.5}");
    if (r >= 50 && r < 55) members.push_back("\"safe_zone\": true");
    if (r >= 60 && r < 62) members.push_back("\"is_indoor\": true");
    if (rng() % 50 == 0) members.push_back("\"mob\": \"" + std::string(mobs[rng() % 6]) + "\"");
    // The running number makes each text different, so this kind leaves the text lookup, while
    // "repeated" goes on meeting the same texts.
    if (kind == "varied") members.push_back("\"n\": " + std::to_string(i));
    // A single member of 2 MiB, 2097152 characters, in the middle of the file.
    if (kind == "odd" && i == tiles / 2) members.push_back("\"blob\": \"" + std::string(1 << 21, 'b') + "\"");
    // An odd member only under a name the tile does not have yet: which of two members of one
    // name counts is no concern here.
    if (kind == "odd" && rng() % 3 == 0) {
      const std::string m = odd[rng() % std::size(odd)];
      // The name is compared with its quotes, so "base" would not be mistaken for a longer name
      // that starts the same way.
      const std::string name = m.substr(0, m.find(':'));
      if (std::none_of(members.begin(), members.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
        members.push_back(m);
    }
    if (kind == "odd" && rng() % 5 == 0) members.push_back("\"n\": " + std::to_string(i % 997) + (i % 2 ? ".25" : ""));
    // The order of members carries no meaning, and shuffling keeps the loader from relying on base
    // coming first.
    std::shuffle(members.begin(), members.end(), rng);
    for (std::size_t m = 0; m < members.size(); ++m) obj += (m ? ", " : "") + members[m];
    obj += "}";
    json += "\"" + key + "\": " + obj;
    // Keeps key and object as written, so that the test can parse each tile on its own, in file
    // order.
    map.tiles.emplace_back(key, obj);
  }
  map.json = json + "}\n";
  return map;
}

TEST_F(MapFiles, LoadedTablesMatchAPlainParseOfTheWholeFile) {
  for (const char* kind : {"repeated", "varied", "odd"}) {
    SCOPED_TRACE(kind);
    // 12000 tiles go past the 8192 different texts after which the loader changes its way of
    // reading, at least for the kind that varies them all.
    const TestMap map = write_test_map(kind, 12000);
    const std::string out = load_text(std::string(kind) + ".json", map.json);
    ASSERT_NE(out.find("Sucesso"), std::string::npos) << out;
    ASSERT_EQ(CUSTOM_MAP_DATA.size(), map.tiles.size());

    auto entry = CUSTOM_MAP_DATA.begin();
    std::size_t derived = 0, spawns = 0;
    // The entries are walked in step with the written tiles, so a wrong order shows as a wrong
    // position. ASSERT ends the test at the first bad tile instead of reporting thousands that
    // follow from it.
    for (const auto& [raw_key, text] : map.tiles) {
      // Keys with an escape are decoded by the second library first, since key_position() reads
      // plain characters only.
      const std::string key =
          raw_key.find('\\') == std::string::npos ? raw_key : nlohmann::json::parse("\"" + raw_key + "\"").get<std::string>();
      const auto tile = nlohmann::ordered_json::parse(text);
      const Position p = key_position(key);
      ASSERT_EQ(entry->pos, p) << key;
      ASSERT_EQ(canon(entry->tile.to_wire()), canon(tile)) << key;
      // The lookup by position must lead to the very entry the iteration shows, not to an equal
      // copy.
      ASSERT_EQ(CUSTOM_MAP_DATA.find(p.x, p.y, p.z), &entry->tile) << key;
      if (const auto d = derive_plainly(tile)) {
        const TileData& t = get_tile_data_at(p.x, p.y, p.z);
        const bool same = t.name == d->name && names(t.overlays) == d->overlays && t.walkable == d->walkable &&
                          t.collision == !d->walkable && t.speed == d->speed && t.damage == d->damage &&
                          t.safe_zone == d->safe_zone && t.is_indoor == d->is_indoor;
        ASSERT_TRUE(same) << key << ": " << canon(t.to_wire());
        ++derived;
      }
      if (tile.contains("mob") && tile["mob"].is_string() && !tile["mob"].get<std::string>().empty()) {
        // The bound is checked before the index is used, so a missing spawn fails here rather than
        // reading past the end.
        ASSERT_LT(spawns, CUSTOM_MOB_SPAWNS.size());
        const MobSpawn& m = CUSTOM_MOB_SPAWNS[spawns++];
        ASSERT_EQ((Position{m.x, m.y, m.z}), p) << key;
        ASSERT_EQ(m.mob_type, tile["mob"].get<std::string>()) << key;
      }
      ++entry;
    }
    // Each expected spawn was found in order; equal counts show that there are no extra ones
    // behind them.
    EXPECT_EQ(spawns, CUSTOM_MOB_SPAWNS.size());
    EXPECT_GT(derived, map.tiles.size() / 2);  // the rules were checked on most tiles
  }
}

}  // namespace

namespace {

// Tile objects at the edges of the forms the plain scanner reads itself (separators, number
// and text lengths, member names close to the format's), on both reading paths: each is read
// as a plain parse reads it, with the same tile data. Texts that are no JSON are refused on
// both paths.
TEST_F(MapFiles, TileTextsAtThePlainFormsEdgesReadAsAPlainParseDoes) {
  // An entry's index here becomes its x on the map. Each text is loaded twice, at y = 0 at the top
  // of the file and at y = 1 behind the fillers, so both reading paths see it.
  const std::vector<std::string> valid = {
      R"({"base":"grass","n":1})",
      R"({ "base" : "grass" , "n" : 1 })",
      "{\"base\":  \"grass\",  \"n\":\t1,\t\"m\" :\n2}",
      "{\n\"base\":\n\"Water2\"\n,\r\n\"n\": 1\n}",
      R"({"overlays":[ "A" , "B" ],"base":"x"})",
      R"({"overlays": [ ], "base": "x"})",
      R"({"overlays":["A","B","C"]})",
      R"({})",
      R"({ })",
      R"({"physics": { "w" : false , "d" : 2 }})",
      R"({"physics":{"s":0.25,"w":true}})",
      R"({"physics": {"d": -7, "s": 123456789012345}, "n": 1})",
      R"({"physics": {"d": 1234567890123456, "s": -1.5}})",
      R"({"n": 0, "a": -0, "b": 0.0, "c": -0.0, "d": 0.000001, "e": -12.25})",
      R"({"n": 12345678, "a": 123456789, "b": 1234567890123456, "c": 123456789012345678})",
      R"({"n": 1234567890123456789, "a": 0.12345678901234567, "b": 12345678.5})",
      R"({"base": "g", "safe_zone": 0.0, "is_indoor": 10})",
      R"({"base": "g", "safe_zone": 0.001, "is_indoor": -0})",
      R"({"safe_zone": true, "n": 1, "is_indoor": false, "base": "FloorWood2"})",
      R"({"base": "abcdefghijklmno", "mob": "abcdefghijklmnop"})",
      R"({"base": "abcdefghijklmnopq", "abcdefghijklmnop": "abcdefghijklmnopqrstuvwxyz01234"})",
      R"({"base": "abcdefghijklmnopqrstuvwxyz012345", "k": "abcdefghijklmnopqrstuvwxyz0123456"})",
      R"({"abcdefghijklmnopqrstuvwxyz0123456789": "abcdefghijklmnopqrstuvwxyz0123", "base": "g", "n": 7})",
      "{\"base\": \"del\x7f~\", \"t\\u00e9\": \"x\"}",
      R"({"base": 5, "mob": null, "bas": "x", "basex": "y", "Base": "z"})",
      R"({"safe_zone": "yes", "is_indoor": null, "mob": "wolf"})",
      R"({"base": "g", "safe_zonE": true, "is_indoors": true, "bas": "Water", "mob": "wolf", "mo": "x"})",
      R"({"physics": [1], "overlays": {"a": 1}, "x": [], "y": {}})",
      R"({"base": "a", "base": "b", "overlays": ["c"], "overlays": []})",
      // Around the 64 bytes whose brackets are counted in one step, and brackets nested deeper,
      // inside texts, or closing early.
      R"({"base": "g", "k": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})",
      R"({"base": "g", "k": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})",
      R"({"base": "g", "k": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})",
      R"({"a": [[1], {"b": {}}], "base": "g"})",
      R"({"x": {"y": [2]}, "z": [3]})",
      R"({"k": "}]{[", "base": "g", "o": ["]", "{"]})",
      R"({"a": [], "b": {}, "c": [{}], "d": "[]"})",
  };
  std::string json = "{";
  // The fillers that follow use y = 10 to 27, so they cannot replace a tile of either copy.
  for (std::size_t k = 0; k < valid.size(); ++k) json += "\"" + std::to_string(k) + ",0,7\": " + valid[k] + ", ";
  // Different texts with the same members of the format: the text lookup stops.
  for (int i = 0; i < 9000; ++i)
    json += "\"" + std::to_string(i % 500) + "," + std::to_string(10 + i / 500) + ",7\": {\"base\": \"f\", \"i\": " +
            std::to_string(i) + "}, ";
  // The second copy also varies the blanks around the colon and has none after the comma. The last
  // entry closes the object.
  for (std::size_t k = 0; k < valid.size(); ++k)
    json += "\"" + std::to_string(k) + ",1,7\"" + (k % 2 ? ":" : " :  ") + valid[k] + (k + 1 < valid.size() ? "," : "}");
  const std::string out = load_text("edges.json", json);
  ASSERT_NE(out.find("Sucesso"), std::string::npos) << out;
  for (std::size_t k = 0; k < valid.size(); ++k) {
    const auto tile = nlohmann::ordered_json::parse(valid[k]);
    const auto d = derive_plainly(tile);
    for (int y : {0, 1}) {
      SCOPED_TRACE(valid[k] + " at y " + std::to_string(y));
      const MapTile* t = CUSTOM_MAP_DATA.find(static_cast<int>(k), y, 7);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(canon(t->to_wire()), canon(tile));
      // Texts with members of other types have no plain derivation; for them only the kept object
      // was compared above.
      if (d) {
        const TileData& td = get_tile_data_at(static_cast<int>(k), y, 7);
        EXPECT_EQ(td.name, d->name);
        EXPECT_EQ(names(td.overlays), d->overlays);
        EXPECT_EQ(td.walkable, d->walkable);
        EXPECT_EQ(td.speed, d->speed);
        EXPECT_EQ(td.damage, d->damage);
        EXPECT_EQ(td.safe_zone, d->safe_zone);
        EXPECT_EQ(td.is_indoor, d->is_indoor);
      }
    }
  }
  // Members kept as read keep their text as written; numbers of the format count by their truth.
  auto x_of = [&](const std::string& text) {
    // Finds a text's index, which is its x. A text that is not in the list gives the list's size,
    // and the check below catches that when an entry was edited in only one place.
    return static_cast<int>(std::find(valid.begin(), valid.end(), text) - valid.begin());
  };
  const int numbers = x_of(R"({"n": 0, "a": -0, "b": 0.0, "c": -0.0, "d": 0.000001, "e": -12.25})");
  const int falsy = x_of(R"({"base": "g", "safe_zone": 0.0, "is_indoor": 10})");
  const int truthy = x_of(R"({"base": "g", "safe_zone": 0.001, "is_indoor": -0})");
  ASSERT_LT(std::max({numbers, falsy, truthy}), static_cast<int>(valid.size()));
  // Numbers come back as spelled, not as a parser would print them: -0 keeps its sign and 0.000001
  // does not turn into 1e-06. Only the blanks are gone.
  EXPECT_EQ(CUSTOM_MAP_DATA.find(numbers, 1, 7)->extra_json(), R"({"n":0,"a":-0,"b":0.0,"c":-0.0,"d":0.000001,"e":-12.25})");
  EXPECT_EQ(CUSTOM_MAP_DATA.find(falsy, 1, 7)->extra_json(), R"({"safe_zone":0.0,"is_indoor":10})");
  // A number counts as true when it is not zero: 0.0 and -0 are false, 10 and 0.001 are true.
  // Cutting 0.001 to a whole number first would wrongly make it false.
  EXPECT_FALSE(get_tile_data_at(falsy, 1, 7).safe_zone);
  EXPECT_TRUE(get_tile_data_at(falsy, 1, 7).is_indoor);
  EXPECT_TRUE(get_tile_data_at(truthy, 1, 7).safe_zone);
  EXPECT_FALSE(get_tile_data_at(truthy, 1, 7).is_indoor);

  // Each text breaks the JSON rules at one point: the spelling of a number or word, a missing or
  // extra comma, a raw control character inside a text, or the wrong closing bracket.
  const std::vector<std::string> broken = {
      R"({"n": 01})", R"({"n": 1.})", R"({"n": .5})", R"({"n": -})", R"({"n": +1})", R"({"n": 1e})",
      R"({"n": 12345678x})", R"({"n": 1 2})", R"({"base": "a",})", R"({,"base": "a"})", R"({"base" "a"})",
      R"({"base": tru})", R"({"base": nul})", R"({"base": falsey})", R"({"base": "a" "n": 1})",
      R"({"overlays": ["a",]})", R"({"overlays": ["a" "b"]})", R"({"overlays": [,"a"]})",
      R"({"physics": {"w": false,}})", "{\"base\": \"a\x01\"}", R"({"base": "a" ])",
  };
  // Built once and reused for all cases. It ends in a comma, so the broken tile becomes the last
  // entry; the 9000 different texts make sure that it is read on the direct path.
  std::string fillers = "{";
  for (int i = 0; i < 9000; ++i)
    fillers += "\"" + std::to_string(i % 500) + "," + std::to_string(i / 500) + ",7\": {\"base\": \"f\", \"i\": " +
               std::to_string(i) + "}, ";
  for (const std::string& b : broken) {
    SCOPED_TRACE(b);
    // Here the broken tile is the only one, so it is read on the first path.
    EXPECT_EQ(load_text("broken_first.json", "{\"1,1,7\": " + b + "}").rfind(LOADING_LINE + ERROR_PREFIX, 0), 0u);
    EXPECT_EQ(load_text("broken_late.json", fillers + "\"1,1,9\": " + b + "}").rfind(LOADING_LINE + ERROR_PREFIX, 0), 0u);
    // The fillers all lie on floor 7, so a tile at (1, 1, 9) could come only from the broken
    // entry.
    EXPECT_EQ(CUSTOM_MAP_DATA.find(1, 1, 9), nullptr);
  }
}

}  // namespace
