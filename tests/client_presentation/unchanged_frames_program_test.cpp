// The real `client` standing still: its render loop keeps turning but draws only when what it
// shows changes, and draws every turn again while a creature walks in view.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/tools/test_game_server.h"

namespace tharvik::test {
namespace {

namespace fs = std::filesystem;
using tharvik::testing::ClientProcess;
using tharvik::testing::TestGameServer;

struct Rates {
  double turns = 0, drawn = 0;
};

// The client's "[FRAMES]" lines so far, in order.
std::vector<Rates> frame_lines(const std::string& output) {
  std::vector<Rates> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    Rates r;
    if (std::sscanf(line.c_str(), "[FRAMES] turns/s %lf drawn/s %lf", &r.turns, &r.drawn) == 2) out.push_back(r);
  }
  return out;
}

// Waits until the client has printed `n` lines; the lines, or fewer on time-out.
std::vector<Rates> wait_lines(ClientProcess& proc, std::size_t n, double timeout) {
  const double step = 0.1;
  for (double waited = 0; frame_lines(proc.output()).size() < n && waited < timeout; waited += step)
    proc.wait_for_line("\n[never printed]", step);  // reads the output meanwhile
  return frame_lines(proc.output());
}

// Waits (a line a second, at most `lines` more) for two lines in a row from `from` on that drew
// at most `drawn` frames a second while the loop turned at least ten times a second; the index
// of the second one, or absent.
std::optional<std::size_t> settled(ClientProcess& proc, std::size_t from, std::size_t lines, double drawn) {
  for (std::size_t n = from + 2; n <= from + lines; ++n) {
    const std::vector<Rates> got = wait_lines(proc, n, 5.0);
    if (got.size() < n) return std::nullopt;
    const Rates& a = got[n - 2];
    const Rates& b = got[n - 1];
    if (n - 2 >= from && a.drawn <= drawn && b.drawn <= drawn && a.turns >= 10 && b.turns >= 10) return n - 1;
  }
  return std::nullopt;
}

// The own player alone (no art in the client's folder: fallback figures), or with a wolf, whose
// walk is animated as long as it is in view.
WireValue state_with_wolf(std::optional<int> wolf_x) {
  WireValue s = TestGameServer::simple_state("p1", 100, 100);
  if (!wolf_x) return s;
  s["mobs"] = WireValue::map({{"w1", WireValue::map({{"type", "wolf"}, {"x", *wolf_x}, {"y", 101}, {"name", "wolf"},
                                                     {"hp", 30}, {"max_hp", 100}, {"state", "walk"}})}});
  return s;
}

TEST(ClientProgramStandingStill, DrawsOnlyWhatChangesWhileItsLoopKeepsTurning) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  TestGameServer server;
  ASSERT_TRUE(server.ok());
  const fs::path dir = temp_dir("client_still");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // Mesa's leftovers at exit, as in the other program tests
  unsetenv("THARVIK_CAPTURE");
  unsetenv("THARVIK_HEADLESS");
  ClientProcess proc(CLIENT_BINARY, {"Heroi", "tok"}, dir.string(),
                     {"THARVIK_WINDOW=800x600", "THARVIK_FRAME_STATS=1", "THARVIK_FRAME_STATS_PERIOD=1",
                      "THARVIK_SERVER_HOST=127.0.0.1", "THARVIK_SERVER_PORT=" + std::to_string(server.port())});
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(server.handshake(WireValue("p1"), state_with_wolf(std::nullopt)));
  ASSERT_TRUE(proc.wait_for_line("RENDER LOOP", 20.0)) << proc.output();

  // Standing still: once start-up is over (the map pictures reach the GPU a band a frame), a
  // still scene is drawn at most once a second (the safety redraw) while the loop turns on.
  ASSERT_TRUE(settled(proc, 0, 30, 3.0)) << proc.output();

  // The wolf walks to and fro, a step every 0.1 s: its glide is drawn turn after turn.
  const std::size_t before_walk = frame_lines(proc.output()).size();
  for (int i = 0; i < 35; ++i) {
    ASSERT_TRUE(server.send(state_with_wolf(i % 2 ? 103 : 104)));
    proc.wait_for_line("\n[never printed]", 0.1);
    while (server.read(0.0)) {
    }
  }
  std::vector<Rates> walking = frame_lines(proc.output());
  ASSERT_GE(walking.size(), before_walk + 2) << proc.output();
  // The second line of the walk lies wholly within it.
  EXPECT_GE(walking[before_walk + 1].drawn, 10.0) << proc.output();

  // Still again once the wolf has gone: drawing stops.
  ASSERT_TRUE(server.send(state_with_wolf(std::nullopt)));
  EXPECT_TRUE(settled(proc, walking.size(), 10, 3.0)) << proc.output();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tharvik::test
