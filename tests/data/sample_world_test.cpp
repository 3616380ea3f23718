// Loads the generated install folder and checks the content the game code relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <charconv>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>

#include "art.h"

#include "sample_names.h"
#include "tile_catalog.h"

namespace fs = std::filesystem;
using namespace tharvik_data;
using Pos = std::tuple<int, int, int>;

namespace {

// The map, JSON, picture and sound paths used by these tests are all built from this one folder.
const fs::path GAME = THARVIK_GAME_DIR_PATH;

// The defaults stand for members that a tile's JSON entry leaves out, so an entry of {} becomes a
// plain "floor" tile with no overlays, no mark and no physics.
struct MapTile {
  std::string base = "floor";
  std::vector<std::string> overlays;
  // w, d and s count only when has_physics is true; otherwise lookup() ignores them and goes by
  // the base name.
  bool has_physics = false, w = true, safe = false;
  double d = 0, s = 1.0;
  // Three states: -1 means the file gives no is_indoor, 0 and 1 are explicit answers. Keep -1
  // apart from 0, because only -1 falls back to the name rule in the house check.
  int indoor = -1;
  std::string mob;
};

// What the map loader answers for a position, following its rules: physics when present, else
// the name rule; stair tiles with a sprite are forced walkable.
struct Lookup {
  // The two flags are independent: a stair start with a sprite but no tile gives present = false
  // and walkable = true. A check for real ground has to test both.
  bool present, walkable;
  double speed, damage;
};

// A non-empty error means the load stopped early and tiles may hold only part of the map, so tests
// assert on it before reading anything else.
struct LoadedMap {
  std::map<Pos, MapTile> tiles;  // ordered: checks report the first fault by position
  std::map<std::string, std::vector<Pos>> spawn_lists;
  // Holds one position per name; a later tile with the same mark replaces the earlier one.
  std::map<std::string, Pos> bosses;
  std::string error;

  // Applies the rules in rising priority: the name rule, then physics, then the stair override. It
  // reads only the base name, so an overlay affects the answer only through the tile's physics.
  Lookup lookup(Pos p) const {
    auto it = tiles.find(p);
    bool stair_sprite = false;
    // Only the from end of a stair with a non-empty sprite name gets the override; the to end is
    // judged by its own tile.
    for (const auto& s : STAIRS)
      if (s.from == p && s.sprite[0]) stair_sprite = true;
    if (it == tiles.end()) return {false, stair_sprite, 0.0, 0.0};
    const MapTile& t = it->second;
    Lookup l{true, true, 1.0, 0.0};
    // Physics replaces the whole answer, not single members. With only "d": 5 in the file the
    // result is walkable, speed 1.0, damage 5, whatever the base name says. Without physics, speed
    // stays 1.0 and damage 0.
    if (t.has_physics) l = {true, t.w, t.s, t.d};
    else l.walkable = name_rule_walkable(t.base);
    // Must come after the physics step so that it also wins over an explicit w = false. Speed and
    // damage keep the tile's values.
    if (stair_sprite) l.walkable = true;
    return l;
  }
};

// Parses the map on the first call and keeps it in a function-local static, so the tests in this
// program share one read-only copy. Failures are stored in error instead of thrown, for the
// calling test to report.
const LoadedMap& world() {
  static LoadedMap m = [] {
    LoadedMap m;
    // operator[] creates an empty list for each known key. That makes the later at() calls valid
    // for keys without points, and lets the count() test below drop marks with unknown names.
    for (const char* k : SPAWN_LIST_KEYS) m.spawn_lists[k];
    simdjson::ondemand::parser parser;
    auto json = simdjson::padded_string::load((GAME / "custom_map.json").string());
    if (json.error()) {
      m.error = "cannot read custom_map.json";
      return m;
    }
    // The on-demand parser reads values only as the loop reaches them, so a malformed or wrongly
    // typed value can surface anywhere in this walk. The whole walk therefore sits inside the try.
    try {
      simdjson::ondemand::document doc = parser.iterate(json.value());
      for (auto field : doc.get_object()) {
        std::string_view key = field.unescaped_key();
        int v[3];
        const char* c = key.data();
        const char* end = key.data() + key.size();
        bool ok = true;
        // For "3369,2260,7" the first two numbers must stop at a comma and the third at the end of
        // the key. "1,2" fails because no comma follows the 2, "1,2,3,4" because the third number
        // does not end the key, and "1, 2,3" because from_chars does not skip spaces.
        for (int i = 0; i < 3 && ok; ++i) {
          auto r = std::from_chars(c, end, v[i]);
          ok = r.ec == std::errc() && (i == 2 ? r.ptr == end : (r.ptr < end && *r.ptr == ','));
          c = r.ptr + 1;
        }
        if (!ok) {
          m.error = "bad key " + std::string(key);
          return m;
        }
        int x = v[0], y = v[1], z = v[2];
        MapTile t;
        // Members may come in any order, and unknown names are ignored.
        for (auto member : field.value().get_object()) {
          std::string_view k = member.unescaped_key();
          auto v = member.value();
          // The string_view points into the parser's buffer, which dies with this lambda, so the
          // text is copied into the tile.
          if (k == "base") t.base = std::string(std::string_view(v.get_string()));
          else if (k == "overlays")
            for (auto o : v.get_array()) t.overlays.emplace_back(std::string_view(o.get_string()));
          else if (k == "safe_zone") t.safe = bool(v.get_bool());
          else if (k == "is_indoor") t.indoor = bool(v.get_bool());
          else if (k == "mob") t.mob = std::string(std::string_view(v.get_string()));
          else if (k == "physics") {
            // Set by the mere presence of the object: an empty physics object already switches the
            // name rule off and makes the tile walkable at speed 1.0.
            t.has_physics = true;
            for (auto pm : v.get_object()) {
              std::string_view pk = pm.unescaped_key();
              if (pk == "w") t.w = bool(pm.value().get_bool());
              else if (pk == "d") t.d = double(pm.value().get_double());
              else if (pk == "s") t.s = double(pm.value().get_double());
            }
          }
        }
        Pos p{x, y, z};
        if (!t.mob.empty()) {
          // The length test comes first because size() - 4 would wrap around for a shorter name
          // and make compare() throw. "hydra_boss" ends in "boss" and goes to bosses; such a name
          // never reaches the spawn lists.
          if (t.mob.size() >= 4 && t.mob.compare(t.mob.size() - 4, 4, "boss") == 0) m.bosses[t.mob] = p;
          else if (m.spawn_lists.count(t.mob)) m.spawn_lists[t.mob].push_back(p);
        }
        // The move has to stay last, since t.mob is still read above. A position that occurs twice
        // keeps the later tile.
        m.tiles[p] = std::move(t);
      }
    } catch (const simdjson::simdjson_error& e) {
      // The tiles read before the exception stay in the map; only error shows that it is
      // incomplete.
      m.error = e.what();
    }
    return m;
  }();
  return m;
}

// With exceptions turned off, a missing or malformed file yields a discarded value, for which
// is_object() is false. Asserting is_object() in the test turns that into a clear failure.
nlohmann::json load_json(const std::string& name) {
  std::ifstream f(GAME / name);
  return nlohmann::json::parse(f, nullptr, false);
}

// Uses the same "x,y,z" form as the map's keys, so a position from a failure message can be
// searched for in custom_map.json.
std::string pos_str(Pos p) {
  auto [x, y, z] = p;
  return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
}

}  // namespace

TEST(SampleMap, ParsesAndHasTheTown) {
  const LoadedMap& m = world();
  ASSERT_EQ(m.error, "");
  // A floor on the size catches a map that parses without error but holds far too little.
  EXPECT_GT(m.tiles.size(), 100000u);
  Lookup c = m.lookup({3369, 2260, 7});
  EXPECT_TRUE(c.present && c.walkable) << "main_city must be walkable land";
  EXPECT_TRUE(m.tiles.at({3369, 2260, 7}).safe);
}

// Presence is tested along with walkability because lookup() can call a stair start walkable where
// no tile exists.
TEST(SampleMap, NpcTilesAndBothEndsOfEveryStairAreWalkableOnTheirFloor) {
  const LoadedMap& m = world();
  ASSERT_EQ(m.error, "");
  for (const auto& n : NPC_PLACES) {
    Lookup l = m.lookup(n.pos);
    EXPECT_TRUE(l.present && l.walkable) << n.list << " at " << pos_str(n.pos);
  }
  for (const auto& s : STAIRS) {
    for (Pos p : {s.from, s.to}) {
      Lookup l = m.lookup(p);
      // The sprite makes the loader force a tile walkable; the tile must still exist, or the
      // player stands on nothing.
      EXPECT_TRUE(l.present) << "stair end missing: " << pos_str(p);
      // Goes to the tile directly because lookup() would hide a blocked stair start behind the
      // sprite override. The rule is the same as in lookup(), physics first and then the name,
      // without that last step.
      auto it = m.tiles.find(p);
      bool own_walk = it != m.tiles.end() && (it->second.has_physics ? it->second.w : name_rule_walkable(it->second.base));
      EXPECT_TRUE(own_walk) << "stair end not walkable by its own tile: " << pos_str(p);
    }
  }
}

TEST(SampleMap, EverySpawnKeyHasPointsAndEveryBossIsSet) {
  const LoadedMap& m = world();
  ASSERT_EQ(m.error, "");
  for (const char* k : SPAWN_LIST_KEYS) {
    EXPECT_FALSE(m.spawn_lists.at(k).empty()) << k;
    for (Pos p : m.spawn_lists.at(k)) {
      Lookup l = m.lookup(p);
      // ASSERT ends the test at the first bad point, so one misplaced area does not flood the log.
      // The at(p) below cannot throw, because the points were collected from the tiles themselves.
      ASSERT_TRUE(l.walkable) << k << " marked on a blocked tile " << pos_str(p);
      ASSERT_FALSE(m.tiles.at(p).safe) << k << " marked in a safe zone " << pos_str(p);
    }
  }
  for (const char* k : BOSS_KEYS) {
    // count() on a map is 0 or 1, so this asks whether the boss was marked at all, not how often.
    EXPECT_EQ(m.bosses.count(k), 1u) << k;
  }
  // The dummies are placed one per marked tile: a few of each orientation.
  for (const char* k : {"training_dummy_r", "training_dummy_h", "training_dummy_l"})
    EXPECT_GE(m.spawn_lists.at(k).size(), 3u) << k;
}

// Works out the expected movement from the catalogue, base and overlays together, and compares it
// with lookup(). Since lookup() does not see overlays, a walkable base under a blocking object
// passes only if its physics says w = false.
TEST(SampleMap, TileMovementMatchesTheCatalogueForClientAndServer) {
  const LoadedMap& m = world();
  ASSERT_EQ(m.error, "");
  // Counts FloorWood2 tiles with an explicit is_indoor of false; without at least one, the
  // override would go untested.
  size_t checked = 0;
  for (const auto& [p, t] : m.tiles) {
    const TileKind* k = find_kind(t.base);
    // Has to be an ASSERT, as k is dereferenced right below.
    ASSERT_NE(k, nullptr) << "unknown base " << t.base << " at " << pos_str(p);
    bool walk = k->walkable;
    for (const auto& o : t.overlays) walk = walk && !blocks(o);
    Lookup l = m.lookup(p);
    bool stair = false;
    for (const auto& s : STAIRS) stair = stair || (s.from == p && s.sprite[0]);
    // Stair starts with a sprite are forced walkable, so their answer may rightly differ from the
    // catalogue.
    if (!stair) {
      ASSERT_EQ(l.walkable, walk) << t.base << " at " << pos_str(p);
    }
    // Speed and damage matter only where a player can stand, so blocked tiles are left out. Speed
    // must match; damage may be higher than the catalogue's but not lower. A walkable kind with a
    // speed other than 1.0 needs physics in the map to pass.
    if (walk) {
      ASSERT_DOUBLE_EQ(l.speed, k->speed) << t.base << " at " << pos_str(p);
      ASSERT_GE(l.damage, k->damage) << t.base << " at " << pos_str(p);
    }
    // Outdoor wood (bridges) must not open roofs: the derived indoor flag is overridden.
    if (t.base == "FloorWood2" && t.indoor == 0) ++checked;
  }
  EXPECT_GT(checked, 0u) << "expected bridges of outdoor wood";
}

TEST(SampleMap, UpperFloorsOnlyOverBuildingsAndRoofsAreNotWalkable) {
  const LoadedMap& m = world();
  ASSERT_EQ(m.error, "");
  // Collects the z values in use. Floors 5 to 9 must each have at least one tile; further floors
  // are allowed.
  std::set<int> floors;
  for (const auto& [p, t] : m.tiles) {
    floors.insert(std::get<2>(p));
    if (t.base == "roof") {
      // Goes through lookup(), so a roof tile that is also the start of a stair with a sprite
      // would fail here.
      ASSERT_FALSE(m.lookup(p).walkable) << pos_str(p);
    }
  }
  for (int z : {5, 6, 7, 8, 9}) {
    EXPECT_TRUE(floors.count(z)) << "floor " << z;
  }
}

// First checks the names the code relies on, then runs the general rules over the whole item
// table.
TEST(SampleItems, EveryNameTheGameUsesExistsWithKeyEqualToName) {
  nlohmann::json items = load_json("items.json");
  ASSERT_TRUE(items.is_object());
  for (const char* n : REQUIRED_ITEMS) {
    ASSERT_TRUE(items.contains(n)) << n;
    EXPECT_EQ(items[n].value("name", ""), n);
  }
  EXPECT_EQ(items["Gold"].value("image_path", ""), "gold.png");
  const std::set<std::string> stackable = {"consumable", "potion", "food", "scroll", "cristal", "ammo", "rune"};
  const std::set<std::string> slots = {"head", "chest", "legs", "feet_l", "feet_r", "arm_l", "arm_r", "hand_l",
                                       "hand_r", "outfit_head", "outfit_left", "outfit_chest", "outfit_right",
                                       "outfit_legs", "outfit_feet"};
  std::set<std::string> hydra_slots;
  int outfits = 0;
  for (auto& [key, it] : items.items()) {
    // type and image_path are asserted because the non-const operator[] would otherwise insert
    // null for a missing key, and the string conversion below would throw.
    ASSERT_TRUE(it.contains("type")) << key;
    ASSERT_TRUE(it.contains("image_path")) << key;
    std::string type = it["type"];
    if (type != "currency" && type != "corpse") {
      // The default of 0 makes a missing price fail just like a price of zero.
      EXPECT_GT(it.value("price", 0), 0) << key << " cannot be sold";
    }
    if (it.contains("slot")) {
      EXPECT_TRUE(slots.count(it["slot"])) << key << " slot " << it["slot"];
    }
    if (type == "weapon" || type == "shield" || type == "armor") {
      EXPECT_TRUE(it.contains("slot")) << key;
      EXPECT_GT(it.value("max_durability", 0), 0) << key;
      EXPECT_TRUE(it.contains("repair_cost")) << key;
    }
    // A set, so two Hydra pieces for one slot count once. A Hydra item without a slot would add ""
    // and break the exact comparison after the loop.
    if (key.find("Hydra") != std::string::npos) hydra_slots.insert(it.value("slot", ""));
    if (type == "outfit") {
      ++outfits;
      // rfind with position 0 is a "starts with" test: it tries only the front of the string. A
      // missing slot becomes "" and fails.
      EXPECT_EQ(it.value("slot", "").rfind("outfit_", 0), 0u) << key;
    }
    if (type == "bag") {
      EXPECT_GT(it.value("capacity", 0), 0);
    }
    (void)stackable;
  }
  EXPECT_EQ(hydra_slots, (std::set<std::string>{"head", "chest", "legs", "feet_l", "feet_r", "arm_l", "arm_r"}));
  EXPECT_GT(outfits, 0);
}

TEST(SampleSpells, EveryTaughtSpellExistsWithUsableLevels) {
  nlohmann::json spells = load_json("spells.json");
  nlohmann::json items = load_json("items.json");
  ASSERT_TRUE(spells.is_object());
  for (const char* n : REQUIRED_SPELLS) {
    ASSERT_TRUE(spells.contains(n)) << n;
    const auto& lv = spells[n]["levels"];
    ASSERT_TRUE(lv.is_array() && !lv.empty()) << n;
    // Starts below zero so that a first level with no requirement passes.
    int prev_req = -1;
    for (const auto& l : lv) {
      EXPECT_TRUE(l.contains("cooldown")) << n;  // the hotbar needs it
      // With whole numbers, req + 1 > previous means req >= previous: after a level that needs 10,
      // another 10 passes and 9 fails.
      EXPECT_GT(l.value("req_int", 0) + 1, prev_req) << n << ": levels must need more intelligence";
      prev_req = l.value("req_int", 0);
    }
    EXPECT_FALSE(spells[n].value("description", "").empty()) << n;
  }
  // The reverse direction: an item that points at a spell must name one that exists, even if the
  // spell is not in REQUIRED_SPELLS.
  for (auto& [key, it] : items.items())
    if (it.contains("spell_reference")) {
      EXPECT_TRUE(spells.contains(it["spell_reference"])) << key;
    }
}

TEST(SampleQuests, LibraryHousesAndAnkilFitTheMap) {
  nlohmann::json q = load_json("quests.json");
  nlohmann::json items = load_json("items.json");
  ASSERT_TRUE(q.is_object());
  ASSERT_TRUE(q["quests"].contains("daily_wolf_hunt"));
  int ankil = 0, daily = 0;
  for (auto& [id, d] : q["quests"].items()) {
    EXPECT_FALSE(d.value("title", "").empty()) << id;
    ASSERT_TRUE(d["rewards"].is_object()) << id;
    // A quest without reward items passes: operator[] yields null for the missing key, and looping
    // over null does nothing.
    for (auto& it : d["rewards"]["items"]) {
      EXPECT_TRUE(items.contains(it)) << id << " reward " << it;
    }
    // The id prefix has to agree with the type. Any type other than "daily", a missing one
    // included, is held to the second prefix.
    if (d.value("type", "") == "daily") {
      ++daily;
      EXPECT_EQ(id.rfind("daily_", 0), 0u) << id;
    } else {
      ++ankil;
      EXPECT_EQ(id.rfind("Torne-se o ", 0), 0u) << id;
    }
    ASSERT_TRUE(d["requirements"].is_object()) << id;
    if (d["requirements"].contains("items"))
      for (auto& [name, n] : d["requirements"]["items"].items()) {
        EXPECT_TRUE(items.contains(name)) << id;
      }
  }
  EXPECT_GT(ankil, 0);
  EXPECT_GT(daily, 0);

  const LoadedMap& m = world();
  ASSERT_EQ(m.error, "");
  ASSERT_FALSE(q["ankil_locations"].empty());
  for (auto& a : q["ankil_locations"]) {
    EXPECT_TRUE(m.lookup({a[0], a[1], a[2]}).walkable);
  }
  // Declared outside the house loop, so a tile is caught both when two houses claim it and when
  // one house lists it twice.
  std::set<Pos> owned;
  ASSERT_GT(q["houses"].size(), 0u);
  for (auto& h : q["houses"]) {
    std::string name = h["name"];
    ASSERT_FALSE(h["tiles"].empty()) << name;
    for (auto& t : h["tiles"]) {
      Pos p{t[0], t[1], t[2]};
      EXPECT_TRUE(owned.insert(p).second) << name << " shares a tile";
      auto it = m.tiles.find(p);
      ASSERT_NE(it, m.tiles.end()) << name;
      // An explicit flag in the map wins; only -1 falls back to the name rule.
      bool indoor = it->second.indoor >= 0 ? it->second.indoor == 1 : name_rule_indoor(it->second.base);
      EXPECT_TRUE(indoor) << name << " tile " << pos_str(p) << " is not indoor";
      // Smaller z is higher up, so a house tile on floor 7 needs a tile at the same x and y on
      // floor 6. Any tile there will do, not just one named "roof".
      auto roof = m.tiles.find({t[0], t[1], int(t[2]) - 1});
      EXPECT_NE(roof, m.tiles.end()) << name << " has no roof at " << pos_str(p);
    }
    // Doors and entries carry only x and y and are looked up on floor 7, even for a house with
    // tiles on other floors.
    EXPECT_TRUE(m.lookup({h["door_x"], h["door_y"], 7}).walkable) << name;
    EXPECT_TRUE(m.lookup({h["entry_x"], h["entry_y"], 7}).walkable) << name;
  }
}

// ---- pictures and sounds ---------------------------------------------------------------------

namespace {

// Has to stay below GAME: namespace-scope objects in one source file are initialised in order of
// definition, and this one reads the other.
const fs::path ASSETS = GAME / "assets";

bool has_png(const std::string& stem) { return fs::exists(ASSETS / (stem + ".png")); }

// The sprite keys the client ends up with: fixed catalogue keys plus every scanned file under
// its name and its folded name.
std::set<std::string> sprite_keys() {
  std::set<std::string> keys;
  // A fixed key counts only if its file exists, so a missing picture also shows up as a missing
  // key in the map check.
  for (const auto& f : FIXED_PICTURES)
    if (has_png(f.file)) keys.insert(f.key);
  // The iterator does not descend, so files in subfolders such as audio add no keys.
  for (auto& e : fs::directory_iterator(ASSETS))
    if (e.path().extension() == ".png") {
      keys.insert(e.path().stem().string());
      keys.insert(fold(e.path().stem().string()));
    }
  return keys;
}

}  // namespace

TEST(SampleAssets, FixedCatalogueShopAndItemPicturesExist) {
  for (const auto& f : FIXED_PICTURES) EXPECT_TRUE(has_png(f.file)) << f.file;
  for (const char* s : SHOP_PICTURES) EXPECT_TRUE(has_png(s)) << s;
  nlohmann::json items = load_json("items.json");
  ASSERT_TRUE(items.is_object());
  for (auto& [key, it] : items.items()) {
    // An item without image_path falls back to "item". The extension is cut because has_png() adds
    // it again: "gold.png" becomes "gold".
    std::string p = it.value("image_path", "item");
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".png") == 0) p.resize(p.size() - 4);
    EXPECT_TRUE(has_png(p)) << key << ": " << p;
    // The hotbar derives its own file name from the item name.
    std::string d;
    // The cast matters for accented names: their UTF-8 bytes can be negative as plain char, which
    // tolower() must not be given.
    for (char c : key) d += c == ' ' ? '_' : char(std::tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, std::string> exceptions = {
        {"potion_de_vida", "health_potion"}, {"potion_de_vida_grande", "health_potion_large"},
        {"potion_de_mana", "mana_potion"}, {"potion_de_mana_grande", "mana_potion_large"}, {"comida", "food"}};
    // Applied after the folding, which is why the table's keys are lower case with underscores:
    // "Potion de Vida" becomes "potion_de_vida" and then "health_potion".
    if (exceptions.count(d)) d = exceptions.at(d);
    EXPECT_TRUE(has_png(d)) << key << ": hotbar picture " << d;
  }
}

TEST(SampleAssets, AnimationSheetsHaveSquareFramesInFourRows) {
  struct Case {
    std::string file;
    int cols;
  };
  // Sheets are gathered here first, with their expected column count, and measured in a single
  // loop further down. Attack sheets have 6 columns, the others 4.
  std::vector<Case> cases;
  const char* actions[] = {"idle", "walk", "attack", "cast"};
  const char* dirs[] = {"up", "down", "left", "right"};
  for (const auto& a : ANIMATED) {
    cases.push_back({a.name, 4});
    for (const char* act : actions) cases.push_back({std::string(a.name) + "_" + act, std::string(act) == "attack" ? 6 : 4});
    if (a.creature) {
      cases.push_back({std::string(a.name) + "_shadow", 4});
      for (const char* act : actions)
        cases.push_back({std::string(a.name) + "_shadow_" + act, std::string(act) == "attack" ? 6 : 4});
      // Single-direction pictures are only checked for existence. Creatures need them for the
      // shadow, the other animated names for the figure itself.
      for (const char* d : dirs) EXPECT_TRUE(has_png(std::string(a.name) + "_shadow_" + d)) << a.name << " " << d;
    } else {
      for (const char* d : dirs) EXPECT_TRUE(has_png(std::string(a.name) + "_" + d)) << a.name << " " << d;
    }
  }
  // Gear drawn on the body: animated sheets larger than 32 x 32, cut like the player's.
  nlohmann::json items = load_json("items.json");
  const std::set<std::string> drawn = {"head", "chest", "legs", "hand_l", "hand_r", "outfit_head", "outfit_left",
                                       "outfit_chest", "outfit_right", "outfit_legs", "outfit_feet"};
  for (auto& [key, it] : items.items()) {
    if (!drawn.count(it.value("slot", ""))) continue;
    // sprite_name overrides the item's key; without it the key is used exactly as written, so the
    // sheet's file name must match its case and spaces.
    std::string art = it.value("sprite_name", key);
    for (const char* act : actions) cases.push_back({art + "_" + act, std::string(act) == "attack" ? 6 : 4});
  }
  for (const char* s : {"arrow_steel_sheet", "arrow_jade_sheet"}) cases.push_back({s, 4});
  for (const auto& c : cases) {
    Img img;
    ASSERT_TRUE(load_png((ASSETS / (c.file + ".png")).string(), img)) << c.file;
    // Without this a remainder would be lost in the division below. A 6-column sheet 192 px wide
    // has 32 px frames and must be 128 px high.
    ASSERT_EQ(img.w % c.cols, 0) << c.file;
    int side = img.w / c.cols;
    EXPECT_EQ(img.h, side * 4) << c.file << ": expected 4 rows of " << side << " px frames";
    EXPECT_GE(side, 24) << c.file;
  }
  // The launcher cuts the walk sheets of skins as a 4 x 4 grid.
  for (const char* skin : {"player_m1", "player_m2", "player_f1", "player_f2"}) {
    Img img;
    ASSERT_TRUE(load_png((ASSETS / (std::string(skin) + "_walk.png")).string(), img));
    // Four columns and four rows of 32 px frames.
    EXPECT_EQ(img.w, 128);
    EXPECT_EQ(img.h, 128);
  }
  for (const char* o : {"h", "l", "r"}) {
    Img img;
    ASSERT_TRUE(load_png((ASSETS / (std::string("training_dummy_") + o + ".png")).string(), img));
    EXPECT_EQ(img.w, img.h) << "a dummy is drawn as one square frame";
  }
}

TEST(SampleAssets, EveryTileAndObjectNameOfTheMapHasItsOwnPicture) {
  const LoadedMap& m = world();
  ASSERT_EQ(m.error, "");
  std::set<std::string> keys = sprite_keys();
  // Gathers each name once instead of failing per tile; the message then shows the alphabetically
  // first one.
  std::set<std::string> missing;
  // Names that may lack a picture, but only on the floors above 7; on floor 7 and below even
  // "water" needs one.
  auto bare = [](const std::string& n) {
    std::string l = lower(n);
    return l == "empty" || l == "void" || l == "air" || l == "water";
  };
  for (const auto& [p, t] : m.tiles) {
    bool above = std::get<2>(p) < 7;
    if (above) {
      // The floors above are drawn by exact or lower-case name only.
      if (!bare(t.base) && !keys.count(t.base) && !keys.count(lower(t.base))) missing.insert(t.base + " (upper)");
    } else if (!keys.count(t.base) && !keys.count(fold(t.base))) {
      missing.insert(t.base);
    }
    for (const auto& o : t.overlays)
      if (!keys.count(o) && !keys.count(fold(o))) missing.insert(o);
  }
  for (const auto& s : STAIRS)
    if (s.sprite[0] && !keys.count(s.sprite)) missing.insert(s.sprite);
  EXPECT_TRUE(missing.empty()) << "first missing: " << (missing.empty() ? "" : *missing.begin());
}

TEST(SampleAssets, MusicDecodesAndSoundsArePcmWav) {
  for (const char* n : MUSIC_FILES) {
    fs::path p = ASSETS / "audio" / "music" / (std::string(n) + ".ogg");
    OggVorbis_File vf;
    // ASSERT may leave the test here, as a failed open leaves nothing to clear. The later checks
    // are EXPECTs, so ov_clear() is still reached.
    ASSERT_EQ(ov_fopen(p.string().c_str(), &vf), 0) << p;
    vorbis_info* vi = ov_info(&vf, -1);
    EXPECT_EQ(vi->rate, 44100) << n;
    EXPECT_GT(ov_time_total(&vf, -1), 4.0) << n;
    // Not silence: the first seconds carry a real signal.
    double sum = 0;
    long samples = 0;
    char buf[8192];
    int section = 0;
    // Counts single 16-bit values of both channels, so the limit is three seconds of stereo: 44100
    // * 2 * 3 = 264600. The last read may go slightly past it.
    while (samples < 44100 * 2 * 3) {
      // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed output, which the memcpy below
      // relies on.
      long got = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section);
      // Zero is the end of the stream and a negative value an error. Both stop the loop, and a
      // stream cut too short then fails the sample count.
      if (got <= 0) break;
      for (long i = 0; i + 1 < got; i += 2) {
        int16_t v;
        std::memcpy(&v, buf + i, 2);
        // Summed as double because the squares of loud samples would soon overflow an int.
        sum += double(v) * v;
        ++samples;
      }
    }
    EXPECT_GT(samples, 44100L) << n;
    // Root mean square of the samples, on a scale that ends at 32767. The max() keeps an empty
    // stream from dividing by zero.
    EXPECT_GT(std::sqrt(sum / std::max(1L, samples)), 300.0) << n << " is silent";
    ov_clear(&vf);
  }
  for (const char* n : SFX_FILES) {
    std::ifstream f(ASSETS / "audio" / "sfx" / (std::string(n) + ".wav"), std::ios::binary);
    // The fixed offsets fit the simple WAV layout, a 16-byte fmt chunk followed directly by the
    // data chunk: the format code is at byte 20 and the data length at byte 40.
    char h[44] = {};
    ASSERT_TRUE(f.read(h, 44)) << n;
    EXPECT_EQ(std::string(h, 4), "RIFF") << n;
    EXPECT_EQ(std::string(h + 8, 8), "WAVEfmt ") << n;
    uint16_t fmt;
    uint32_t data;
    std::memcpy(&fmt, h + 20, 2);
    std::memcpy(&data, h + 40, 4);
    EXPECT_EQ(fmt, 1) << n << " is not PCM";
    EXPECT_GT(data, 1000u) << n;
  }
}
