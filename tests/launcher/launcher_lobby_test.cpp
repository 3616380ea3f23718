// The real launcher's lobby: character lines (outside text stays text), the composed preview,
// its animation and the detached start of the client.
#include <gtest/gtest.h>

#include "harness.h"

namespace tharvik::test {
namespace {

using W = WireValue;
using Rgba = std::array<std::uint8_t, 4>;

// Column colours of the body sheet's frames 0 to 3.
const Rgba FRAME_COLOURS[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};

W outfit_map() {
  return W::map({{"outfit_head", W::map({{"sprite_name", "Elmo"}, {"name", "Elmo de Ferro"}})},
                 {"outfit_legs", W::map({{"name", "Capa Longa"}})}});
}
const char* OUTFIT_JSON = R"({"outfit_head": {"sprite_name": "Elmo", "name": "Elmo de Ferro"}, "outfit_legs": {"name": "Capa Longa"}})";

struct LobbyTest : ::testing::Test {
  Xvfb x;
  HttpsServer server;
  TempDir dir{"install"};
  fs::path install = dir.path / "game";
  W characters = W::list();
  AccountResponder responder{[this](const W&) {
    return AccountResponder::frame(W::map({{"status", "OK"}, {"token", "tok-123"}, {"characters", characters}}));
  }};

  void SetUp() override {
    write_file(server.downloads() / "version.json", "{}");
    // Body: 128 x 192, so 32 x 48 frames, each column its own colour.
    write_png(install / "assets" / "hero_walk.png", 128, 192, [](int px, int) { return FRAME_COLOURS[px / 32]; });
    // A cape sheet twice as wide: 64 x 48 frames, opaque magenta in the bottom 8 rows.
    write_png(install / "assets" / "capa_longa.png", 256, 192, [](int, int py) {
      return (py % 48) >= 40 ? Rgba{255, 0, 255, 255} : Rgba{0, 0, 0, 0};
    });
    // A helmet: half-transparent white over the top 8 rows.
    write_png(install / "assets" / "elmo.png", 128, 192, [](int, int py) {
      return (py % 48) < 8 ? Rgba{255, 255, 255, 128} : Rgba{0, 0, 0, 0};
    });
  }

  std::unique_ptr<LauncherRun> lobby() {
    auto run = std::make_unique<LauncherRun>(install, x.display);
    run->write_settings(server.base_url(), responder.port, server.ca_file.string());
    run->start();
    EXPECT_FALSE(run->wait_line("SCREEN\tlogin").empty()) << run->console_text();
    run->send("set\tlogin_email\ta@b.c");
    run->send("set\tlogin_pass\tx");
    run->send("click\taction");
    EXPECT_FALSE(run->wait_line("SCREEN\tlobby").empty()) << run->console_text();
    return run;
  }

  // The pixel at (px, py) of the zoomed preview, with the frame that was drawn last.
  std::pair<int, std::string> probe(LauncherRun& run, int px, int py) {
    std::size_t from = run.size();
    run.send("probe\t" + std::to_string(px) + "\t" + std::to_string(py));
    std::string line = run.wait_line("PIXEL\t", from);
    auto l = run.lines();
    int frame = -1;
    for (std::size_t i = 0; i < l.size() && l[i] != line; ++i)
      if (l[i].rfind("PREVIEW\t", 0) == 0) frame = std::stoi(split(l[i])[1]);
    auto w = split(line);
    return {frame, w.size() == 5 ? w[3] + "/" + w[4] : line};
  }
  static std::string rgb(const Rgba& c) {
    return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
  }
};

TEST_F(LobbyTest, CharactersAreListedAsTextPreviewedAndTheClientStarted) {
  characters = W::list({W::map({{"username", "[exec touch pwned]"}, {"level", 7}, {"p_class", "mago"},
                                {"server_name", "Vesper"}, {"server_ip", "10.1.2.3"}, {"skin", "hero"},
                                {"outfit", outfit_map()}}),
                        W::map({{"username", "Bob {"}, {"level", 1}, {"p_class", "guerreiro"}, {"skin", "hero"},
                                {"outfit", OUTFIT_JSON}})});
  write_file(install / "client",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > client_args.txt\npwd >> client_args.txt\n");
  fs::permissions(install / "client", fs::perms::owner_all);

  auto run = lobby();
  EXPECT_FALSE(run->wait_line("PREVIEW\t0\t[exec touch pwned]\t128x192").empty());
  EXPECT_TRUE(run->find("LIST\t0\t[exec touch pwned] | Lv.7 mago [Vesper]"));
  EXPECT_TRUE(run->find("LIST\t1\tBob { | Lv.1 guerreiro [Global]"));
  EXPECT_TRUE(run->find("BUTTON\tJOGAR\tnormal\t#4444aa"));

  // Both characters are dressed alike: the outfit as a map and as its JSON text.
  for (int index : {0, 1}) {
    std::size_t from = run->size();
    run->send("select\t" + std::to_string(index));
    ASSERT_FALSE(run->wait_line("SELECT\t" + std::to_string(index), from).empty());
    auto [frame, body] = probe(*run, 10, 100);
    ASSERT_GE(frame, 0);
    EXPECT_EQ(body, rgb(FRAME_COLOURS[frame]) + "/0") << "body frame " << frame;
    auto [f2, cape] = probe(*run, 2, 185);  // the cape's overhang is cut, its middle covers the avatar
    EXPECT_EQ(cape, "255 0 255/0");
    auto [f3, helmet] = probe(*run, 120, 8);
    ASSERT_GE(f3, 0);
    const auto& c = FRAME_COLOURS[f3];
    auto blend = [](int under) { return std::to_string((255 * 128 + under * 127 + 127) / 255); };
    // Half-transparent white over the body colour, within rounding.
    auto w = split(split(helmet, '/')[0], ' ');
    ASSERT_EQ(w.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::stoi(w[k]), std::stoi(blend(c[k])), 2) << helmet;
  }

  // A new selection restarts at frame 0 with a single timer: frames follow 0, 1, 2, 3, 0, 1.
  std::size_t from = run->size();
  run->send("select\t1");
  ASSERT_TRUE(wait_until([&] {
    auto l = run->lines();
    int after = 0;
    for (std::size_t i = from; i < l.size(); ++i) after += l[i].rfind("PREVIEW\t", 0) == 0;
    return after >= 6;
  }));
  std::vector<int> frames;
  auto l = run->lines();
  for (std::size_t i = from; i < l.size() && frames.size() < 6; ++i)
    if (l[i].rfind("PREVIEW\t", 0) == 0) frames.push_back(std::stoi(split(l[i])[1]));
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 0, 1}));

  from = run->size();
  run->send("click\taction");
  EXPECT_FALSE(run->wait_line("BUTTON\tINICIANDO JOGO...\tdisabled\t#555555", from).empty());
  EXPECT_FALSE(run->wait_line("CLIENT_STARTED", from).empty()) << run->console_text();
  auto code = run->wait_exit(10s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(wait_until([&] { return read_file(install / "client_args.txt").find('/') != std::string::npos; }));
  EXPECT_EQ(read_file(install / "client_args.txt"), "Bob {\ntok-123\n127.0.0.1\n" + fs::canonical(install).string() + "\n");
  EXPECT_FALSE(fs::exists(install / "pwned"));
  EXPECT_FALSE(fs::exists(fs::path("pwned")));
}

TEST_F(LobbyTest, WithoutCharactersTheButtonIsDisabledAndTheLineInert) {
  auto run = lobby();
  EXPECT_FALSE(run->wait_line("LIST\t0\tNenhum personagem. Crie um no jogo!").empty());
  EXPECT_FALSE(run->wait_line("BUTTON\tJOGAR\tdisabled").empty());
  std::size_t from = run->size();
  run->send("select\t0");
  run->send("click\taction");
  run->send("dump");
  ASSERT_FALSE(run->wait_line("DUMPED", from).empty());
  EXPECT_FALSE(run->find("SELECT", from));
  EXPECT_FALSE(run->find("PREVIEW", from));
  EXPECT_FALSE(run->find("BUTTON", from));
  EXPECT_TRUE(run->find("DUMPED\tJOGAR\tdisabled", from));
}

TEST_F(LobbyTest, MissingArtAndMissingClient) {
  // No art for this skin: an empty 32 x 48 avatar shown at 128 x 192; the client is absent.
  characters = W::list({W::map({{"username", "Sem Arte"}, {"level", 2}, {"p_class", "x"}, {"skin", "nada"},
                                {"outfit", "{not json"}})});
  auto run = lobby();
  EXPECT_FALSE(run->wait_line("PREVIEW\t0\tSem Arte\t128x192").empty());
  auto [frame, px] = probe(*run, 64, 96);
  EXPECT_EQ(split(px, '/').back(), "1") << "transparent";
  std::size_t from = run->size();
  run->send("click\taction");
  std::string box = run->wait_line("BOX\t", from);
  auto w = split(box);
  ASSERT_EQ(w.size(), 4u) << box;
  EXPECT_EQ(w[1], "error");
  EXPECT_EQ(w[2], "Erro Crítico");
  EXPECT_EQ(w[3].rfind("Falha ao iniciar cliente:\\n", 0), 0u) << w[3];
  EXPECT_FALSE(run->wait_line("BUTTON\tJOGAR\tnormal\t#4444aa", from).empty());
  EXPECT_FALSE(run->find("CLIENT_STARTED"));
}

}  // namespace
}  // namespace tharvik::test
