// The real `client` program with its SDL front end against the test game server, its frames
// captured through the documented capture setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_support.h"
#include "tests/tools/test_game_server.h"

namespace tharvik::test {
namespace {

namespace fs = std::filesystem;
using tharvik::testing::ClientProcess;
using tharvik::testing::TestGameServer;

// The client with its settings (window, server, capture) in its own environment.
struct ClientWithWindow {
  fs::path dir = temp_dir("client");
  fs::path png = dir / "frame.png";
  std::unique_ptr<ClientProcess> proc;

  // `files` are written into the client's folder (name, content) before it starts. A capture
  // frame of 0 captures nothing and lets the client run until its session ends.
  ClientWithWindow(const TestGameServer& server, int capture_frame,
                   const std::vector<std::pair<std::string, std::string>>& files = {}) {
    for (const auto& [name, text] : files) std::ofstream(dir / name) << text;
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    unsetenv("THARVIK_CAPTURE");
    unsetenv("THARVIK_HEADLESS");
    // Mesa's driver is unloaded at exit, so its leftovers cannot be attributed; the leak
    // check of the program belongs to the headless tests.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    // The client's own settings go to the child alone: a capture left set in this process
    // would make the in-process front ends of later tests draw every frame.
    std::vector<std::string> env = {"THARVIK_WINDOW=800x600", "THARVIK_SERVER_HOST=127.0.0.1",
                                    "THARVIK_SERVER_PORT=" + std::to_string(server.port())};
    if (capture_frame > 0) {
      env.push_back("THARVIK_CAPTURE=" + png.string());
      env.push_back("THARVIK_CAPTURE_FRAME=" + std::to_string(capture_frame));
      env.push_back("THARVIK_CAPTURE_QUIT=1");
    }
    proc = std::make_unique<ClientProcess>(CLIENT_BINARY, std::vector<std::string>{"Heroi", "tok"}, dir.string(), env);
  }
  ~ClientWithWindow() {
    proc.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST(ClientProgram, RefusalScreenIsDrawnInTheWindow) {
  TestGameServer server;
  ASSERT_TRUE(server.ok());
  ClientWithWindow run(server, 1);
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(server.handshake(WireValue("#BAN#Conta suspensa\nAté amanhã"), std::nullopt));
  EXPECT_TRUE(run.proc->wait_exit(15.0).has_value()) << run.proc->output();
  Frame f(run.png.string());
  ASSERT_TRUE(f.ok()) << run.proc->output();
  ASSERT_EQ(f.w(), 800);
  int red_rows_line1 = 0, red_rows_line2 = 0, red_elsewhere = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; x += 2) {
      Rgb c = f.at(x, y);
      if (!(c.r > 200 && c.g < 60 && c.b < 60)) continue;
      if (y >= 250 && y < 275)
        ++red_rows_line1;
      else if (y >= 280 && y < 305)
        ++red_rows_line2;
      else
        ++red_elsewhere;
    }
  EXPECT_GT(red_rows_line1, 0);
  EXPECT_GT(red_rows_line2, 0);
  EXPECT_EQ(red_elsewhere, 0);
  EXPECT_EQ(f.at(10, 10), (Rgb{0, 0, 0}));
}

TEST(ClientProgram, WorldFrameCentresTheOwnPlayer) {
  TestGameServer server;
  ASSERT_TRUE(server.ok());
  ClientWithWindow run(server, 10);
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(server.handshake(WireValue("p1"), TestGameServer::simple_state("p1", 100, 100)));
  EXPECT_TRUE(run.proc->wait_exit(15.0).has_value()) << run.proc->output();
  Frame f(run.png.string());
  ASSERT_TRUE(f.ok()) << run.proc->output();
  // No map file and no art in the client's folder: open water around a fallback figure
  // (a 32-pixel sheet of 255, 0, 255) whose tile is centred on the screen.
  EXPECT_EQ(f.at(400, 300), (Rgb{255, 0, 255}));
  EXPECT_EQ(f.at(560, 420), (Rgb{0, 0, 255}));  // the lower left holds the chat window
  EXPECT_EQ(f.at(384 + 40, 300), (Rgb{0, 0, 255}));
}

// A held key auto-repeats in the real window: a hotkey acts once per press however long it is
// held. Space held for three seconds sends one "ATTACK".
TEST(ClientProgram, HeldSpaceAttacksOncePerPress) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs an X display and xdotool";
  TestGameServer server;
  ASSERT_TRUE(server.ok());
  ClientWithWindow run(server, 0);
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(server.handshake(WireValue("p1"), TestGameServer::simple_state("p1", 100, 100)));
  ASSERT_TRUE(run.proc->wait_for_line("RENDER LOOP", 15.0)) << run.proc->output();
  // Focus the window, then hold Space through the X server (which repeats it like a keyboard).
  // Other tests share the X server and may take the focus (there is no window manager), so
  // the focus is taken again right before each press, and a press that never reached the
  // client (no "ATTACK" at all) is tried again; a repeat that acts again shows as more than one.
  const std::string focus = "xdotool search --sync --onlyvisible --pid " + std::to_string(run.proc->pid()) +
                            " | head -1 | xargs -I{} xdotool windowfocus --sync {}";
  auto attacks_within = [&](double seconds) {
    int n = 0;
    while (std::optional<WireValue> v = server.read(seconds))
      if (v->is_text() && v->as_text() == "ATTACK") ++n;
    return n;
  };
  int attacks = 0;
  for (int attempt = 0; attempt < 5 && attacks == 0; ++attempt) {
    const std::string hold = focus + " && xdotool keydown space && sleep 3 && xdotool keyup space";
    ASSERT_EQ(std::system(("timeout 20 sh -c '" + hold + "'").c_str()), 0);
    attacks = attacks_within(1.0);
  }
  EXPECT_EQ(attacks, 1) << run.proc->output();
}

// The map key in the real client: the pictures painted from its map file at start-up, the
// window opened round the own player from the picture's size.
TEST(ClientProgram, MapKeyOpensTheWorldMapRoundThePlayer) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs an X display and xdotool";
  std::string map = "{";
  for (int y = 2980; y < 2990; ++y)
    for (int x = 2980; x < 2990; ++x) map += "\"" + std::to_string(x) + "," + std::to_string(y) + ",7\": {\"base\": \"lava\"},";
  map += "\"2985,2985,6\": {\"base\": \"snow\"}}";
  TestGameServer server;
  ASSERT_TRUE(server.ok());
  ClientWithWindow run(server, 240, {{"custom_map.json", map}});
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(server.handshake(WireValue("p1"), TestGameServer::simple_state("p1", 3000, 3000)));
  ASSERT_TRUE(run.proc->wait_for_line("RENDER LOOP", 20.0)) << run.proc->output();
  const std::string press = "xdotool search --sync --onlyvisible --pid " + std::to_string(run.proc->pid()) +
                            " | head -1 | xargs -I{} sh -c 'xdotool windowfocus --sync {} 2>/dev/null; "
                            "xdotool key --window {} m'";
  EXPECT_EQ(std::system(("timeout 20 sh -c \"" + press + "\"").c_str()), 0);
  EXPECT_TRUE(run.proc->wait_exit(30.0).has_value()) << run.proc->output();
  Frame f(run.png.string());
  ASSERT_TRUE(f.ok()) << run.proc->output();
  EXPECT_NE(run.proc->output().find("[CLIENT] Mapas JSON gerados e hospedados na Placa de Vídeo com sucesso."),
            std::string::npos);
  // The 600 x 450 window at (100, 75): the player's marker in its middle, the lava 20 tiles
  // up and left of it, undefined sea elsewhere.
  EXPECT_EQ(f.at(400, 300), (Rgb{255, 0, 0})) << run.proc->output();
  EXPECT_EQ(f.at(384, 284), (Rgb{200, 50, 0}));
  EXPECT_EQ(f.at(450, 400), (Rgb{10, 20, 40}));
  EXPECT_EQ(f.at(150, 100), (Rgb{10, 20, 40}));
}

}  // namespace
}  // namespace tharvik::test
