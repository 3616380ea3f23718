// Screenshots of the update screen, the login and registration forms and the lobby, taken from
// the launcher's private X server; a few pixels are checked against the layout.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include "harness.h"

namespace tharvik::test {
namespace {

using W = WireValue;
using Rgba = std::array<std::uint8_t, 4>;

struct ScreenshotTest : ::testing::Test {
  Xvfb x{800, 800};
  HttpsServer server;
  TempDir dir{"install"};
  fs::path install = dir.path / "game";
  fs::path shots = THARVIK_SCREENSHOT_DIR;

  void SetUp() override {
    fs::create_directories(shots);
    write_file(server.downloads() / "version.json", "{}");
    // A background drawn here: a dark vertical gradient with a lighter band near the top.
    write_png(install / "assets" / "login_bg.png", 800, 800, [](int px, int py) {
      auto v = static_cast<std::uint8_t>(20 + py * 40 / 800);
      bool band = py > 60 && py < 140 && (px / 40) % 2 == 0;
      return Rgba{static_cast<std::uint8_t>(band ? 90 : v), static_cast<std::uint8_t>(band ? 70 : v),
                  static_cast<std::uint8_t>(band ? 140 : v + 30), 255};
    });
    const Rgba colours[4] = {{200, 60, 60, 255}, {60, 200, 60, 255}, {60, 60, 200, 255}, {200, 200, 60, 255}};
    write_png(install / "assets" / "hero_walk.png", 128, 192, [&](int px, int py) {
      int fx = px % 32, fy = py % 48;
      bool figure = fx >= 8 && fx < 24 && fy >= 4 && fy < 46;
      return figure ? colours[px / 32] : Rgba{0, 0, 0, 0};
    });
    write_png(install / "assets" / "capa.png", 128, 192, [](int px, int py) {
      int fx = px % 32, fy = py % 48;
      return fx >= 6 && fx < 26 && fy >= 16 && fy < 34 ? Rgba{120, 40, 160, 255} : Rgba{0, 0, 0, 0};
    });
  }

  void capture(LauncherRun& run, const std::string& name) {
    std::size_t from = run.size();
    run.send("sync");
    ASSERT_FALSE(run.wait_line("SYNCED", from).empty());
    fs::path out = shots / (name + ".png");
    ASSERT_EQ(run_program({"/usr/bin/import", "-display", x.display, "-window", "root", out.string()}), 0);
    ASSERT_TRUE(fs::exists(out));
  }
  std::string at(const std::string& name, int px, int py) { return png_pixel(shots / (name + ".png"), px, py); }
};

TEST_F(ScreenshotTest, EachScreenMatchesTheLayout) {
  {
    // An update host that accepts connections and never answers holds the first status.
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
    LauncherRun run(install, x.display);
    run.write_settings("https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/static/downloads",
                       closed_port(), server.ca_file.string());
    run.start();
    ASSERT_FALSE(run.wait_line("STATUS\t0\tConectando ao servidor...").empty());
    capture(run, "update");
    EXPECT_EQ(at("update", 400, 550), "#303035") << "empty trough of the progress bar";
    EXPECT_EQ(at("update", 400, 10), "#141432") << "background picture at the top";
    // Closing while both workers wait on the host ends the process cleanly.
    run.send("quit");
    EXPECT_EQ(run.wait_exit(10s), 0) << run.console_text();
  }

  W characters = W::list({W::map({{"username", "Aredan"}, {"level", 42}, {"p_class", "mago"}, {"skin", "hero"},
                                  {"server_name", "Vesper"}, {"outfit", W::map({{"outfit_chest", W::map({{"name", "Capa"}})}})}}),
                          W::map({{"username", "Zarion"}, {"level", 7}, {"p_class", "guerreiro"}, {"skin", "hero"}})});
  AccountResponder responder([&](const W&) {
    return AccountResponder::frame(W::map({{"status", "OK"}, {"token", "t"}, {"characters", characters}}));
  });
  LauncherRun run(install, x.display);
  run.write_settings(server.base_url(), responder.port, server.ca_file.string());
  run.start();
  ASSERT_FALSE(run.wait_line("SCREEN\tlogin").empty());
  run.send("set\tlogin_email\tjogador@tharvik.pt");
  run.send("set\tlogin_pass\tsegredo");
  run.send("check\trem_email\t1");
  capture(run, "login");
  EXPECT_EQ(at("login", 230, 560), "#4444aa") << "ENTRAR button at the bottom of the 400 x 400 form";
  EXPECT_EQ(at("login", 205, 205), "#202025") << "form background";

  run.send("click\tlink");
  ASSERT_FALSE(run.wait_line("SCREEN\tregister").empty());
  run.send("set\treg_nick\tAredan");
  capture(run, "register");
  EXPECT_EQ(at("register", 230, 635), "#008800") << "CADASTRAR button at the bottom of the 400 x 550 form";
  EXPECT_EQ(at("register", 205, 130), "#202025");

  run.send("click\tlink");
  std::size_t from = run.size();
  run.send("click\taction");
  ASSERT_FALSE(run.wait_line("PREVIEW\t0\tAredan", from).empty());
  capture(run, "lobby");
  EXPECT_EQ(at("lobby", 150, 560), "#4444aa") << "JOGAR button across the 550 x 400 form";
  EXPECT_EQ(at("lobby", 640, 250), "#4444aa") << "first character line selected";
  EXPECT_EQ(at("lobby", 640, 400), "#303035") << "character list fills the right panel";
  // The 128 x 192 preview is centred at (100, 160) of the canvas, 30 pixels in from the form's
  // left edge (padding 20, panel padding 10): its figure's middle column is at x = 255.
  std::string body = at("lobby", 255, 380);
  EXPECT_TRUE(body == "#c83c3c" || body == "#3cc83c" || body == "#3c3cc8" || body == "#c8c83c" ||
              body == "#7828a0")
      << body;
}

}  // namespace
}  // namespace tharvik::test
