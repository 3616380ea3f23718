// The map pictures painted from map data, the minimap and the world map window, drawn into a
// real window and sampled.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "client/presentation/map_window.h"
#include "client/presentation/minimap.h"
#include "protocol/records.h"
#include "test_support.h"
#include "world/map_generator.h"

namespace tharvik::test {
namespace {

Rgb rgb(Color c) { return {c.r, c.g, c.b}; }
Rgb rgb(std::uint32_t p) { return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)}; }

TEST(MapColours, GroundTableThenOverlaysInOrder) {
  struct Case {
    std::optional<std::string> base;
    std::vector<std::string_view> overlays;
    Color want;
  };
  const std::vector<Case> cases = {
      {"SnowField", {"PineSnow"}, {0, 80, 0}},           // an overlay's colour beats the ground
      {"DarkWoodFloor", {}, {34, 139, 34}},              // floor comes before wood
      {"WoodPlanks", {}, {139, 69, 19}},
      {"IceWater", {}, {0, 100, 200}},                   // water before ice
      {"ice", {}, {150, 255, 255}},
      {"chez_floor", {}, {34, 139, 34}},                 // floor before chez
      {"CHEZ", {}, {200, 200, 200}},
      {"BorderRock", {}, {34, 139, 34}},                 // no word matches
      {std::nullopt, {}, {34, 139, 34}},                 // no base: floor
      {"sand", {"StoneWall", "bush"}, {80, 80, 80}},     // a non-matching overlay keeps the colour
      {"sand", {"TreeNormal", "RoofRed"}, {100, 50, 50}},  // a later overlay overrides
      {"grass", {"wall_water"}, {80, 80, 80}},           // first rule of one overlay
      {"lava", {"pond_WATER"}, {0, 100, 200}},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> base;
    if (c.base) base = *c.base;
    EXPECT_EQ(tile_colour(base, c.overlays), c.want) << c.base.value_or("(none)");
  }
}

TEST(MapPainterTest, UndefinedColourOutsideTilesAndHalfSizeMeans) {
  MapPainter p(5, 4);  // odd width: the last column belongs to no half-size pixel
  const std::string_view none[] = {"x"};
  p.add(0, 0, "water", {});
  p.add(1, 0, "snow", {});
  p.add(0, 1, "snow", {});
  p.add(1, 1, "water", {});
  p.add(4, 3, "lava", {});
  p.add(-1, 0, "lava", {});
  p.add(5, 0, "lava", {});
  p.add(2, 4, "lava", std::span<const std::string_view>(none));
  MapPixels px = p.finish();
  ASSERT_EQ(px.full.w, 5);
  ASSERT_EQ(px.full.h, 4);
  EXPECT_EQ(rgb(px.full.at(0, 0)), (Rgb{0, 100, 200}));
  EXPECT_EQ(rgb(px.full.at(4, 3)), (Rgb{200, 50, 0}));
  EXPECT_EQ(rgb(px.full.at(4, 0)), (Rgb{10, 20, 40}));  // (5, 0) and (-1, 0) wrote nothing
  EXPECT_EQ(rgb(px.full.at(3, 3)), (Rgb{10, 20, 40}));
  ASSERT_EQ(px.half.w, 2);
  ASSERT_EQ(px.half.h, 2);
  // Two water, two snow: (0+0+240+240)/4, (100+100+240+240)/4, (200+200+240+240)/4.
  EXPECT_EQ(rgb(px.half.at(0, 0)), (Rgb{120, 170, 220}));
  EXPECT_EQ(rgb(px.half.at(1, 1)), (Rgb{10, 20, 40}));
}

// The map module's tiles, as the client paints them at start-up.
TEST(MapPainterTest, WorldMapPaintsOnlyTheGroundLevel) {
  const auto dir = temp_dir("mapfile");
  const auto file = dir / "map.json";
  std::ofstream(file) << R"({
    "10,20,7": {"base": "snow", "overlays": ["PineSnow"]},
    "11,20,7": {"base": "DarkWoodFloor"},
    "12,20,7": {"overlays": []},
    "13,20,6": {"base": "lava"},
    "13,20,8": {"base": "lava"},
    "5999,5999,7": {"base": "sand"},
    "6000,10,7": {"base": "lava"}
  })";
  ::testing::internal::CaptureStdout();
  map_generator::testing::reload_custom_map(file.string());
  ::testing::internal::GetCapturedStdout();
  std::atomic<bool> cancel{false};
  MapPixels px = paint_world_map_pixels(cancel);
  map_generator::testing::clear_map();
  std::filesystem::remove_all(dir);
  ASSERT_EQ(px.full.w, 6000);
  ASSERT_EQ(px.full.h, 6000);
  EXPECT_EQ(rgb(px.full.at(10, 20)), (Rgb{0, 80, 0}));
  EXPECT_EQ(rgb(px.full.at(11, 20)), (Rgb{34, 139, 34}));
  EXPECT_EQ(rgb(px.full.at(12, 20)), (Rgb{34, 139, 34}));
  EXPECT_EQ(rgb(px.full.at(13, 20)), (Rgb{10, 20, 40}));  // other floors are ignored
  EXPECT_EQ(rgb(px.full.at(5999, 5999)), (Rgb{210, 180, 140}));
  EXPECT_EQ(rgb(px.full.at(0, 11)), (Rgb{10, 20, 40}));  // (6000, 10) wrote nothing, not even on the next row
  ASSERT_EQ(px.half.w, 3000);
  // The half-size pixel of (10, 20) and (11, 20) with two undefined tiles below them.
  EXPECT_EQ(rgb(px.half.at(5, 10)), (Rgb{(0 + 34 + 10 + 10 + 2) / 4, (80 + 139 + 20 + 20 + 2) / 4, (0 + 34 + 40 + 40 + 2) / 4}));
}

// Pictures handed to the window as the painting worker would.
class MapDrawing : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    saved_w_ = SCREEN_W;
  }
  void TearDown() override {
    SCREEN_W = saved_w_;
    pictures_.reset();
    GraphicsTest::TearDown();
  }
  void clear() {
    g_->gpu().set_draw_color(Color{7, 7, 7, 255});
    g_->gpu().clear();
  }
  // Starts the pictures from ready-made images and waits until they are textures.
  void use(MapImage full, MapImage half) {
    auto shared = std::make_shared<MapPixels>(MapPixels{std::move(full), std::move(half)});
    pictures_.start([shared](const std::atomic<bool>&) { return std::move(*shared); }, shared->full.w, shared->full.h);
    pictures_.finish(g_->renderer());
    ASSERT_TRUE(pictures_.ready());
  }
  MapPictures pictures_;
  int saved_w_ = 0;
};

WireValue at(double x, double y, std::string name, WireValue group = WireValue()) {
  WireValue p = WireValue::map({{"x", x}, {"y", y}, {"z", 7}, {"username", name}});
  if (!group.is_nil()) p.as_map().set("group_id", group);
  return p;
}

constexpr Rgb BLACK{0, 0, 0}, WHITE{255, 255, 255}, RED{255, 0, 0}, BLUE{0, 100, 255};

TEST_F(MapDrawing, MinimapAtTheMapCornerShowsBlackInThreeQuarters) {
  const Color land{200, 100, 50};
  use(make_map_image(400, 400, land), make_map_image(3000, 3000, land));
  clear();
  const WireValue me = at(0, 0, "Ana");
  draw_minimap(g_->gpu(), me, pictures_.minimap(), nullptr);
  Frame f = capture("corner");
  // The square is (590, 10, 200, 200) in the 800-pixel window.
  EXPECT_EQ(f.at(600, 20), BLACK);
  EXPECT_EQ(f.at(780, 20), BLACK);
  EXPECT_EQ(f.at(600, 200), BLACK);
  EXPECT_EQ(f.at(750, 170), rgb(land));
  EXPECT_EQ(f.at(700, 120), rgb(land));
  EXPECT_EQ(f.at(590, 60), WHITE);  // the outline where no picture covers it
  EXPECT_EQ(f.at(689, 109), RED);   // the dot: an 8 x 8 square round (690, 110)
  EXPECT_EQ(f.at(586, 100), (Rgb{7, 7, 7}));
}

TEST_F(MapDrawing, MinimapIsUnscaledAroundThePlayerWithGroupDotsInsideOnly) {
  SCREEN_W = 600;  // the square moves to (390, 10), leaving room to its right to see a stray dot
  MapImage half = make_map_image(3000, 3000, Color{30, 90, 30});
  for (int y = 1520; y < 1530; ++y)
    for (int x = 1530; x < 1540; ++x) half.pixels[y * 3000 + x] = argb(Color{250, 250, 0});
  use(make_map_image(100, 100, Color{}), std::move(half));
  clear();
  const WireValue me = at(3000, 3000, "Ana", WireValue("g1"));
  WireValue players = WireValue::map();
  players.as_map().set("a", me);
  players.as_map().set("b", at(3000 + 250, 3000, "Bia", WireValue("g1")));  // 125 px east: outside
  players.as_map().set("c", at(3000 - 160, 3000, "Caio", WireValue("g1")));  // 80 px west
  players.as_map().set("d", at(3000, 3000 + 200, "Duda", WireValue("g1")));  // 100 px south: the border
  players.as_map().set("e", at(3000 + 60, 3000 - 60, "Eva", WireValue("g2")));
  draw_minimap(g_->gpu(), me, pictures_.minimap(), &players);
  Frame f = capture("group");
  const int cx = 490, cy = 110;
  EXPECT_EQ(f.at(cx + 35, cy + 25), (Rgb{250, 250, 0}));  // picture (1535, 1525): 35, 25 from the point
  EXPECT_EQ(f.at(cx + 28, cy + 18), (Rgb{30, 90, 30}));
  EXPECT_EQ(f.at(cx, cy), RED);
  EXPECT_EQ(f.at(cx - 80, cy), BLUE);
  EXPECT_EQ(f.at(cx, cy + 100 - 2), BLUE);
  EXPECT_EQ(f.at(cx + 125, cy), (Rgb{7, 7, 7}));  // not drawn
  EXPECT_EQ(f.at(cx + 30, cy - 30), (Rgb{30, 90, 30}));  // another group
}

// A picture whose pixel (x, y) has red 7x mod 256, green 5y mod 256, blue 128.
MapImage pattern(int w, int h) {
  MapImage img = make_map_image(w, h, Color{});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.pixels[y * w + x] = argb(Color{std::uint8_t((x * 7) % 256), std::uint8_t((y * 5) % 256), 128});
  return img;
}
Rgb pattern_at(int x, int y) { return {(x * 7) % 256, (y * 5) % 256, 128}; }

TEST_F(MapDrawing, WorldMapScrollIsClampedAndZoomShowsLessOfThePicture) {
  use(pattern(1200, 900), make_map_image(600, 450, Color{}));
  const WireValue me = at(3000, 3000, "Ana");
  struct Case {
    double zoom, sx, sy, want_x, want_y;
  };
  const std::vector<Case> cases = {
      {2.0, -50, -50, 0, 0},
      {2.0, 5000, 5000, 1200 - 300, 900 - 225},
      {1.0, 100, 80, 100, 80},
      {3.0, 1100, -1, 1000, 0},
      {5.0, 1080, 790, 1080, 790},
  };
  for (const Case& c : cases) {
    clear();
    MapWindowResult r = draw_map_window(g_->canvas, me, pictures_.full(), c.sx, c.sy, c.zoom, g_->fonts, 800, 600,
                                        true, nullptr);
    EXPECT_EQ(r.scroll_x, c.want_x) << "zoom " << c.zoom;
    EXPECT_EQ(r.scroll_y, c.want_y) << "zoom " << c.zoom;
    EXPECT_FALSE(r.action.has_value());
    if (c.zoom != 2.0) continue;
    // The window (100, 75, 600, 450) shows 300 x 225 picture pixels, each as 2 x 2, also
    // across the edge of the picture's 1024-pixel tiles (picture x 1024 at window x 248).
    Frame f = capture("zoom2");
    for (auto [i, j] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {200, 151}, {246, 10}, {247, 10}, {248, 10},
                                                        {249, 10}, {598, 448}, {599, 449}, {301, 2}})
      EXPECT_EQ(f.at(100 + i, 75 + j), pattern_at(static_cast<int>(c.want_x) + i / 2, static_cast<int>(c.want_y) + j / 2))
          << "scroll " << c.want_x << ", window pixel " << i << "," << j;
  }
}

TEST_F(MapDrawing, WorldMapMarksThePlayerAndTheGroupInsideTheWindow) {
  use(make_map_image(1200, 900, Color{40, 40, 40}), make_map_image(600, 450, Color{}));
  clear();
  const WireValue me = at(600, 450, "Ana", WireValue(7));
  WireValue players = WireValue::map();
  players.as_map().set("a", me);
  players.as_map().set("b", at(1200, 1200, "Bia", WireValue(7)));   // picture (240, 180)
  players.as_map().set("c", at(1500, 1200, "Caio", WireValue(8)));  // another group
  players.as_map().set("d", at(3050, 450, "Duda", WireValue(7)));   // picture x 610: right of the window
  MapWindowResult r = draw_map_window(g_->canvas, me, pictures_.full(), 0, 0, 1.0, g_->fonts, 800, 600, true, &players);
  EXPECT_EQ(r.scroll_x, 0);
  Frame f = capture("markers");
  const int wx = 100, wy = 75;
  EXPECT_EQ(f.at(wx + 120, wy + 67), RED);
  EXPECT_EQ(f.at(wx + 240, wy + 180), BLUE);
  EXPECT_EQ(f.at(wx + 300, wy + 180), (Rgb{40, 40, 40}));
  EXPECT_EQ(f.at(wx + 610, wy + 67), (Rgb{7, 7, 7}));
  auto count = [&](Rgb c, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += f.at(x, y) == c;
    return n;
  };
  // Labels 8 px right of the dot's centre and 5 px up; the title and coordinates above the window.
  EXPECT_GT(count(RED, wx + 128, wy + 62, wx + 160, wy + 80), 5) << "YOU";
  EXPECT_GT(count(BLUE, wx + 248, wy + 175, wx + 280, wy + 193), 5) << "Bia";
  EXPECT_EQ(count(BLUE, wx + 300, wy + 170, wx + 340, wy + 200), 0);
  EXPECT_GT(count(WHITE, wx, wy - 25, wx + 300, wy - 5), 20) << "title";
  const Rgb green{100, 255, 100};
  EXPECT_GT(count(green, wx + 400, wy - 25, wx + 590, wy - 5), 20) << "coordinates";
  EXPECT_EQ(count(green, wx + 591, wy - 25, wx + 700, wy - 5), 0) << "right-aligned 10 px inside";
}

TEST_F(MapDrawing, PicturesAreTexturesOnlyOnceThePainterIsDone) {
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  pictures_.start(
      [gate](const std::atomic<bool>&) {
        gate.wait();
        MapPainter p(6000, 6000);
        for (int y : {3000, 3001})
          for (int x : {3020, 3021}) p.add(x, y, "lava", {});
        return p.finish();
      },
      6000, 6000);
  EXPECT_FALSE(pictures_.poll(g_->renderer()));
  EXPECT_FALSE(pictures_.minimap());
  EXPECT_EQ(pictures_.picture_size(), (std::pair<int, int>{6000, 6000}));
  // Without a picture the minimap is its black square and the dot.
  clear();
  draw_minimap(g_->gpu(), at(3000, 3000, "Ana"), pictures_.minimap(), nullptr);
  Frame before = capture("unpainted");
  EXPECT_EQ(before.at(600, 20), BLACK);
  EXPECT_EQ(before.at(690, 110), RED);

  go.set_value();
  ::testing::internal::CaptureStdout();
  pictures_.finish(g_->renderer());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[CLIENT] Mapas JSON gerados e hospedados na Placa de Vídeo com sucesso.\n");
  ASSERT_EQ(pictures_.minimap().w, 3000);
  ASSERT_EQ(pictures_.full().w, 6000);
  clear();
  draw_minimap(g_->gpu(), at(3000, 3000, "Ana"), pictures_.minimap(), nullptr);
  Frame after = capture("painted");
  EXPECT_EQ(after.at(600, 20), (Rgb{10, 20, 40}));
  EXPECT_EQ(after.at(695, 115), (Rgb{10, 20, 40}));
  EXPECT_EQ(after.at(700, 110), (Rgb{200, 50, 0}));  // half-size pixel (1510, 1500)
  EXPECT_EQ(after.at(690, 110), RED);
}

TEST_F(MapDrawing, AFailedPaintingFallsBackToGreyPictures) {
  pictures_.start([](const std::atomic<bool>&) -> MapPixels { throw std::runtime_error("sem memória"); }, 6000, 6000);
  ::testing::internal::CaptureStdout();
  pictures_.finish(g_->renderer());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[CLIENT] Erro ao gerar mapas JSON: sem memória\n");
  EXPECT_EQ(pictures_.picture_size(), (std::pair<int, int>{1000, 1000}));
  EXPECT_EQ(pictures_.full().w, 1000);
  EXPECT_EQ(pictures_.minimap().w, 500);
  clear();
  const WireValue me = at(3000, 1500, "Ana");
  draw_map_window(g_->canvas, me, pictures_.full(), 0, 0, 1.0, g_->fonts, 800, 600, true, nullptr);
  Frame f = capture("grey");
  EXPECT_EQ(f.at(150, 150), (Rgb{50, 50, 50}));
  EXPECT_EQ(f.at(100 + 500, 75 + 250), RED);  // the marker still works: (3000, 1500) / 6000 x 1000
}

}  // namespace
}  // namespace tharvik::test
