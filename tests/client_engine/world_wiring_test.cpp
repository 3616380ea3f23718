// Prediction against the real world module: a small map file, the merchants' fixed places.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "world/map_generator.h"

namespace tharvik::client::testing {
namespace {

TEST(WorldWiring, StepsFollowTheMapFileAndTheCharacterPlaces) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time from sharing a file.
  const fs::path file = fs::temp_directory_path() / ("tharvik_map_" + std::to_string(::getpid()) + ".json");
  // Floor around the blacksmith (3344, 2306, 7) on the ground and on floor 6.
  std::ofstream(file) << R"({"3342,2306,7": {"base": "grass"}, "3343,2306,7": {"base": "grass"},
      "3344,2306,7": {"base": "grass"}, "3343,2306,6": {"base": "wood"}, "3344,2306,6": {"base": "wood"}})";
  // The stream above was a temporary, flushed and closed at the end of its statement, so the file
  // is complete here. The steps below use the loaded map, so the file can go right afterwards.
  map_generator::testing::reload_custom_map(file.string());
  fs::remove(file);

  struct Step {
    const char* name;
    int x, z;
    bool right;  // else left
    bool moves;
  };
  // From x 3343 a step right reaches the blacksmith's 3344, blocked on floor 7 but free on floor
  // 6. From 3342 a step left reaches 3341, which the file does not list.
  const Step steps[] = {
      {"onto the blacksmith", 3343, 7, true, false},
      {"into open water", 3342, 7, false, false},
      {"onto grass", 3342, 7, true, true},
      {"same place one floor up", 3343, 6, true, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EngineFixture f;
    // Built by hand so that the client gets the default world access, the subject of this test.
    f.client = std::make_unique<GameClient>(nullptr, ClientSettings{}, f.clock.as_clock(), default_world_access());
    f.client->my_id = "me";
    f.client->game_state = WireValue::map({{"players", WireValue::map({{"me", WireValue::map({
        {"x", s.x}, {"y", 2306}, {"z", s.z}, {"dead", false}})}})}});
    f.client->attach_session(f.net);
    f.input(false, false, !s.right, s.right);
    f.tick();
    // A blocked step is not even sent, while a free one changes `x` in the same tick, before a
    // server reply.
    EXPECT_EQ(moves_of(f.sent()).size(), s.moves ? 1u : 0u);
    EXPECT_EQ(get_int(f.me_ro(), "x"), s.moves ? s.x + (s.right ? 1 : -1) : s.x);
  }
}

}  // namespace
}  // namespace tharvik::client::testing
