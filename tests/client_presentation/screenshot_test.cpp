// Frames drawn into a real window, captured to PNG and sampled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "client/presentation/world_view.h"
#include "protocol/records.h"
#include "test_support.h"

namespace tharvik::test {
namespace {

constexpr Rgb BLACK{0, 0, 0}, RED{255, 0, 0};

// Rows of the frame in [y0, y1) that hold a red pixel, and the red columns' extent.
struct RedBox {
  int top = -1, bottom = -1, left = 100000, right = -1;
};
RedBox red_box(const Frame& f, int y0, int y1) {
  RedBox b;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < f.w(); ++x) {
      Rgb c = f.at(x, y);
      if (c.r > 200 && c.g < 60 && c.b < 60) {
        if (b.top < 0) b.top = y;
        b.bottom = y;
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
      }
    }
  return b;
}

using RefusalScreen = GraphicsTest;

TEST_F(RefusalScreen, BlackWithCentredRedLines30PxApart) {
  // Captured through the same setting players use, on the first presented frame.
  const std::string png = (dir_ / "refusal.png").string();
  FrameCapture cap(CaptureSetting{png, 1, false});
  draw_refusal_screen(*g_, {"Conta banida", "Motivo: trapaça"});
  cap.before_present(g_->renderer());
  g_->gpu().present();
  Frame f(png);
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f.w(), 800);
  ASSERT_EQ(f.h(), 600);
  const int font_h = TTF_FontHeight(g_->fonts.title.get());
  ASSERT_LT(font_h, 30);

  // Nothing red above the first line, between the lines or below the second.
  EXPECT_EQ(red_box(f, 0, 250).top, -1);
  EXPECT_EQ(red_box(f, 250 + font_h, 280).top, -1);
  EXPECT_EQ(red_box(f, 280 + font_h, 600).top, -1);
  for (int y0 : {250, 280}) {
    RedBox b = red_box(f, y0, y0 + font_h);
    ASSERT_GE(b.top, y0) << "line at " << y0;
    EXPECT_LE(b.top, y0 + font_h / 2);
    // Centred: equal margins within the rounding of halves and the glyphs' side bearings.
    EXPECT_NEAR((b.left + b.right) / 2.0, 400.0, 3.0) << "line at " << y0;
  }
  EXPECT_EQ(f.at(5, 5), BLACK);
  EXPECT_EQ(f.at(795, 595), BLACK);
}

// A player and the state around it.
WireValue player(double x, double y, int z = 7) {
  return WireValue::map({{"x", x}, {"y", y}, {"z", z}, {"dead", false}, {"username", "Ana"}, {"hp", 50}, {"max_hp", 100}});
}

WireValue state_with(WireValue me) {
  WireValue s = WireValue::map({{"players", WireValue::map()}, {"mobs", WireValue::map()}, {"loot", WireValue::list()},
                                {"effects", WireValue::list()}, {"doors", WireValue::list()}});
  s["players"].as_map().set("me", std::move(me));
  return s;
}

class WorldFrames : public GraphicsTest {
 protected:
  WorldFrameResult draw(WireValue& state, std::optional<std::string> spectating = std::nullopt,
                        std::optional<std::string> own = "me") {
    WorldFrameInput in;
    in.own_id = own;
    in.spectating_id = spectating;
    in.screen_w = 800;
    in.screen_h = 600;
    in.now = 1000.0;
    in.mob_positions = mob_positions_;
    WorldViewSinks sinks;
    sinks.floating_texts = &floating_;
    sinks.append_chat = [this](const WireValue& line) { chat_.push_back(line); };
    sinks.play_sound = [this](std::string_view s) { sounds_.emplace_back(s); };
    if (!view_) view_ = std::make_unique<WorldView>(*g_, tiles_);
    last_ = view_->draw(state, in, sinks);
    return last_;
  }
  // Centre of a tile on screen in the last frame.
  std::pair<int, int> centre(int x, int y, int dx = 16, int dy = 16) const {
    return {static_cast<int>(x * last_.ts + last_.ox) + dx, static_cast<int>(y * last_.ts + last_.oy) + dy};
  }
  MapTiles tiles_;
  std::unique_ptr<WorldView> view_;
  std::vector<FloatingText> floating_;
  std::vector<WireValue> chat_;
  std::vector<std::string> sounds_;
  WorldFrameResult last_;
  const client::DrawnPositions* mob_positions_ = nullptr;
};

// A house: indoor floor on 10..14 of level 7 under a roof on 9..15 of level 6.
void build_house(MapTiles& t) {
  for (int y = 10; y <= 14; ++y)
    for (int x = 10; x <= 14; ++x) t.put(x, y, 7, "indoor", true);
  for (int y = 9; y <= 15; ++y)
    for (int x = 9; x <= 15; ++x) t.put(x, y, 6, "roof");
}

TEST_F(WorldFrames, RoofOpensIndoorsAndCoversOutdoors) {
  load();
  build_house(tiles_);
  const Rgb indoor{139, 69, 19}, roof{40, 40, 40}, ground{100, 100, 100};

  WireValue inside = state_with(player(12, 12));
  draw(inside);
  Frame in_frame = capture("indoors");
  auto [ix, iy] = centre(11, 12);
  EXPECT_EQ(in_frame.at(ix, iy), indoor) << "roof hidden over the room";
  auto [gx, gy] = centre(6, 12);
  EXPECT_EQ(in_frame.at(gx, gy), ground);

  WireValue outside = state_with(player(12, 19));
  draw(outside);
  Frame out_frame = capture("outdoors");
  // The level above is drawn shifted up-left by one tile: roof (13, 13) lands on (12, 12).
  auto [ox, oy] = centre(12, 12);
  EXPECT_EQ(out_frame.at(ox, oy), roof) << "roof drawn over the house";
  EXPECT_FALSE(view_->roof_culled(12, 12));

  // Stepping back in opens it again.
  draw(inside);
  EXPECT_TRUE(view_->roof_culled(12, 12));
}

TEST_F(WorldFrames, LowerFloorShowsThroughAnOpeningOnly) {
  load();
  // The player stands on level 6: solid floor except one hole at (14, 12).
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) tiles_.put(x, y, 6, "snow");
  tiles_.put(14, 12, 6, "empty");
  tiles_.put(13, 11, 7, "lava");  // seen through the hole, shifted one tile down-right
  WireValue s = state_with(player(12, 12, 6));
  draw(s);
  Frame f = capture("hole");
  auto [hx, hy] = centre(14, 12);
  EXPECT_EQ(f.at(hx, hy), (Rgb{255, 100, 0}));
  auto [sx, sy] = centre(16, 12);
  EXPECT_EQ(f.at(sx, sy), (Rgb{245, 245, 245}));
}

// Levels drawn shifted (the two above up-left, the ones below down-right) still reach every edge
// of the screen: sampled along all four edges, at zoom 1 and 2.
TEST_F(WorldFrames, ShiftedLevelsReachEveryScreenEdge) {
  load();
  const Rgb roof{40, 40, 40}, ground{100, 100, 100};
  struct Case {
    const char* what;
    int player_z;
    int level;  // the level filled over the whole view (the others are empty, level 7 ground)
    Rgb seen;
  } cases[] = {
      {"two levels above", 7, 5, roof},
      {"one level above", 7, 6, roof},
      {"the ground two levels below", 5, -1, ground},
  };
  for (double zoom : {1.0, 2.0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at zoom " + std::to_string(zoom));
      tiles_ = MapTiles();
      view_.reset();
      if (c.level >= 0)
        for (int y = 60; y < 140; ++y)
          for (int x = 60; x < 140; ++x) tiles_.put(x, y, c.level, "roof");
      WireValue s = state_with(player(100, 100, c.player_z));
      WorldFrameInput in;
      in.own_id = "me";
      in.screen_w = 800;
      in.screen_h = 600;
      in.zoom = zoom;
      in.now = 1000.0;
      WorldViewSinks sinks;
      view_ = std::make_unique<WorldView>(*g_, tiles_);
      view_->draw(s, in, sinks);
      Frame f = capture("edges");
      int wrong = 0;
      for (int x = 0; x < 800; x += 7) wrong += (f.at(x, 0) != c.seen) + (f.at(x, 599) != c.seen);
      for (int y = 0; y < 600; y += 7) wrong += (f.at(0, y) != c.seen) + (f.at(799, y) != c.seen);
      EXPECT_EQ(wrong, 0) << "corners: " << f.at(0, 0) << f.at(799, 0) << f.at(0, 599) << f.at(799, 599);
    }
  }
}

WireValue mob(const std::string& type, double x, double y) {
  return WireValue::map({{"type", type}, {"x", x}, {"y", y}, {"name", type}, {"hp", 100}, {"max_hp", 100}});
}

TEST_F(WorldFrames, NearerCreatureCoversFartherOne) {
  // Two 64-pixel creatures one row apart overlap on the farther one's tile.
  write_png(assets_ / "bear.png", 256, 64, {0, 0, 255});
  write_png(assets_ / "wolf.png", 256, 64, {255, 255, 0});
  load();
  for (bool nearer_first : {true, false}) {
    WireValue s = state_with(player(12, 17));
    WireMap& mobs = s["mobs"].as_map();
    if (nearer_first) {
      mobs.set("w", mob("wolf", 12, 13));
      mobs.set("b", mob("bear", 12, 12));
    } else {
      mobs.set("b", mob("bear", 12, 12));
      mobs.set("w", mob("wolf", 12, 13));
    }
    draw(s);
    Frame f = capture(nearer_first ? "depth_a" : "depth_b");
    // Left of the names and bars, which are drawn over the figures.
    auto [x, y] = centre(12, 12, -8, 6);
    EXPECT_EQ(f.at(x, y), (Rgb{255, 255, 0})) << "nearer wolf on top, listed first: " << nearer_first;
    auto [bx, by] = centre(12, 11, -8, 6);
    EXPECT_EQ(f.at(bx, by), (Rgb{0, 0, 255})) << "the bear's upper half stays visible";
  }
}

TEST_F(WorldFrames, CreaturesAndTheirBarsAreDrawnAtTheirPublishedPositions) {
  write_png(assets_ / "wolf.png", 128, 32, {255, 255, 0});
  load();
  WireValue s = state_with(player(12, 16));
  s["mobs"].as_map().set("b", mob("wolf", 20, 20));  // off screen: the wolf is not first in the map
  s["mobs"].as_map().set("w", mob("wolf", 14, 12));
  client::DrawnPositions drawn;
  drawn.add("b", 20.0, 20.0);
  drawn.add("w", 13.5, 12.0);  // half way through a step west
  for (bool published : {true, false}) {
    mob_positions_ = published ? &drawn : nullptr;
    draw(s);
    Frame f = capture(published ? "drawn_mid_step" : "drawn_at_tile");
    // Three quarters across tile 13 and across tile 14, low in the figure and in the bar.
    auto [ax, ay] = centre(13, 12, 24, 28);
    auto [bx, by] = centre(14, 12, 24, 28);
    EXPECT_EQ(f.at(ax, ay) == (Rgb{255, 255, 0}), published);
    EXPECT_EQ(f.at(bx, by) == (Rgb{255, 255, 0}), !published);
    auto [hx, hy] = centre(13, 12, 24, -4);
    auto [ix, iy] = centre(14, 12, 24, -4);
    EXPECT_EQ(f.at(hx, hy) == (Rgb{255, 0, 0}), published) << "the HP bar follows the figure";
    EXPECT_EQ(f.at(ix, iy) == (Rgb{255, 0, 0}), !published);
  }
  mob_positions_ = nullptr;
}

TEST_F(WorldFrames, EmptyAssetsFolderDrawsFallbackSquares) {
  load();
  // Every fixed key exists as its fallback colour; `item` is a 32 x 32 gold square.
  for (const char* key : {"floor", "water", "roof", "door_closed", "wolf", "wolf_walk", "wolf_shadow_attack",
                          "player_f2_UP", "shadow_hydra_LEFT", "class_mago", "icon_spell_heal"})
    EXPECT_NE(g_->sprites.get(key), nullptr) << key;
  EXPECT_EQ(texture_size(g_->sprites.get("item")), std::make_pair(32, 32));
  EXPECT_EQ(texture_size(g_->sprites.get("shadow_hydra_LEFT")), std::make_pair(128, 128));

  tiles_.put(14, 12, 7, "water");
  WireValue s = state_with(player(12, 12));
  s["mobs"].as_map().set("m", mob("dragon", 10, 12));  // no art at all: a red square
  s["loot"].as_list().push_back(WireValue::map({{"x", 12}, {"y", 10}, {"item", WireValue::map({{"name", "Espada"}, {"image_path", "espada_nova.png"}})}}));
  s["doors"].as_list().push_back(WireValue::map({{"x", 12}, {"y", 14}, {"open", false}}));
  draw(s);
  Frame f = capture("fallback");
  auto at = [&](int x, int y) {
    auto [px, py] = centre(x, y);
    return f.at(px, py);
  };
  EXPECT_EQ(at(8, 8), (Rgb{100, 100, 100}));    // floor
  EXPECT_EQ(at(14, 12), (Rgb{0, 0, 255}));      // water
  EXPECT_EQ(at(12, 12), (Rgb{255, 0, 255}));    // player sheet
  EXPECT_EQ(at(10, 12), (Rgb{255, 0, 0}));      // creature without a sheet
  EXPECT_EQ(at(12, 10), (Rgb{200, 200, 200}));  // item picture never found: grey
  EXPECT_EQ(at(12, 14), (Rgb{100, 50, 0}));     // closed door
}

TEST_F(WorldFrames, NotificationsShowOnceAndOnlyTheWatchedPlayerLogsThem) {
  load();
  WireValue me = player(12, 12);
  me["notifications"] = WireValue::list({"#DESPERTOU", "+5"});
  WireValue s = state_with(me);
  WireValue other = player(14, 12);
  other["notifications"] = WireValue::list({"-10", "Quebrou a espada"});
  s["players"].as_map().set("p2", other);
  draw(s);
  draw(s);  // the same copy again adds nothing
  ASSERT_EQ(floating_.size(), 4u);
  struct Want {
    const char* text;
    Rgb color;
    double duration;
  } want[] = {{"DESPERTOU", {160, 32, 240}, 3.0}, {"+5", {0, 255, 0}, 0.5}, {"-10", {255, 0, 0}, 0.5},
              {"Quebrou a espada", {255, 100, 0}, 1.5}};
  for (const Want& w : want) {
    auto it = std::find_if(floating_.begin(), floating_.end(), [&](const FloatingText& f) { return f.text == w.text; });
    ASSERT_NE(it, floating_.end()) << w.text;
    EXPECT_EQ((Rgb{it->color.r, it->color.g, it->color.b}), w.color) << w.text;
    EXPECT_EQ(it->duration.value_or(0.5), w.duration) << w.text;
  }
  ASSERT_EQ(chat_.size(), 2u);
  EXPECT_EQ(get_str(chat_[0], "text"), "#DESPERTOU");
  EXPECT_EQ(get_str(chat_[0], "channel"), "log");
  EXPECT_EQ(get_str(chat_[0], "username"), "System");
  EXPECT_EQ(sounds_, std::vector<std::string>{"hit"});
}

TEST_F(WorldFrames, CameraFollowsSpectatedThenOwnPlayerAndSnapsFarRenderPositions) {
  load();
  WireValue s = state_with(player(12, 12));
  s["players"].as_map().set("p2", player(40, 30));
  EXPECT_EQ(get_num(*draw(s, "p2").player, "x"), 40);
  EXPECT_EQ(get_num(*draw(s, "gone").player, "x"), 12) << "a spectated player who left falls back to the own";
  WireValue none = state_with(player(1, 1));
  EXPECT_FALSE(draw(none, "gone", "nobody").player.has_value());
  Frame f = capture("nobody");
  EXPECT_EQ(f.at(400, 300), (Rgb{10, 10, 10}));

  WireValue far = player(50, 50);
  far["render_x"] = 39.0;  // 11 tiles behind
  far["render_y"] = 50.0;
  far["is_moving"] = true;
  WireValue moved = state_with(far);
  auto r = draw(moved);
  EXPECT_EQ(get_num(*r.player, "render_x"), 50.0);
  EXPECT_FALSE(get_bool(*r.player, "is_moving"));
  WireValue near = player(50, 50);
  near["render_x"] = 41.0;  // 9 tiles: kept
  WireValue kept = state_with(near);
  EXPECT_EQ(get_num(*draw(kept).player, "render_x"), 41.0);
}

TEST_F(WorldFrames, ShadowsWithoutShadowArtAreTintedOnlyOutsideTheAnimatedKinds) {
  write_png(assets_ / "wolf.png", 128, 32, {200, 200, 200});
  load();
  WireValue s = state_with(player(12, 16));
  WireValue dummy = mob("training_dummy_h", 10, 12);
  dummy["is_shadow"] = true;
  WireValue wolf = mob("wolf", 14, 12);
  wolf["is_shadow"] = true;
  s["mobs"].as_map().set("d", dummy);
  s["mobs"].as_map().set("w", wolf);
  draw(s);
  Frame f = capture("shadows");
  auto [dx, dy] = centre(10, 12, 4, 28);
  EXPECT_EQ(f.at(dx, dy), (Rgb{0, 50, 255})) << "0, 255, 255 modulated by 180, 50, 255";
  auto [wx, wy] = centre(14, 12, 16, 28);
  EXPECT_EQ(f.at(wx, wy), (Rgb{200, 200, 200})) << "the wolf's shadow keys hold its own sheet";
  // The tint is undone after the draw.
  Uint8 r = 0, g = 0, b = 0;
  SDL_GetTextureColorMod(g_->sprites.get("training_dummy_h"), &r, &g, &b);
  EXPECT_EQ((Rgb{r, g, b}), (Rgb{255, 255, 255}));
}

TEST_F(WorldFrames, BrokenNumbersInTheStateStayBounded) {
  load();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {nan, 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
    WireValue me = player(12, 12);
    me["render_x"] = bad;
    me["x"] = bad;
    WireValue s = state_with(me);
    s["mobs"].as_map().set("m", mob("wolf", bad, bad));
    s["effects"].as_list().push_back(WireValue::map({{"asset", "spell_heal"}, {"x", 12}, {"y", 12}, {"radius", 1e12}}));
    s["effects"].as_list().push_back(WireValue::map({{"asset", "arrow_steel"}, {"type", "projectile"}, {"start_x", bad},
                                                     {"end_x", bad}, {"duration", bad}, {"start_time", bad}}));
    const std::uint64_t before = DRAW_CALLS;
    draw(s);
    // About one screen of tiles and effects, not a walk over the whole map.
    EXPECT_LT(DRAW_CALLS - before, 20000u) << bad;
  }
}

TEST_F(WorldFrames, BlitShrinksItsSourceWhereTheClipCutsIt) {
  // 20 x 10 picture, left half red, right half blue, drawn twice as large straddling the clip.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 20, 10, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Rect left{0, 0, 10, 10}, right{10, 0, 10, 10};
  SDL_FillRect(s, &left, SDL_MapRGBA(s->format, 255, 0, 0, 255));
  SDL_FillRect(s, &right, SDL_MapRGBA(s->format, 0, 0, 255, 255));
  TexturePtr t(SDL_CreateTextureFromSurface(g_->renderer(), s));
  SDL_FreeSurface(s);
  g_->gpu().set_draw_color({0, 0, 0, 255});
  g_->gpu().clear();
  g_->gpu().set_clip(Rect{100, 0, 300, 300});
  g_->gpu().blit(t.get(), Rect{90, 50, 40, 20});
  g_->gpu().set_clip(std::nullopt);
  Frame f = capture("clip");
  EXPECT_EQ(f.at(95, 60), BLACK);          // outside the clip
  EXPECT_EQ(f.at(108, 60), RED);           // source columns 5..9 fill x 100..109
  EXPECT_EQ(f.at(112, 60), (Rgb{0, 0, 255}));
  EXPECT_EQ(f.at(128, 60), (Rgb{0, 0, 255}));
}

}  // namespace
}  // namespace tharvik::test

namespace tharvik::test {
namespace {

using DrawingLayer = GraphicsTest;

TEST_F(DrawingLayer, ShapesHonourTheClipAndBlendOnlyBelowFullAlpha) {
  GPURenderer& gpu = g_->gpu();
  EXPECT_EQ(gpu.get_clip(), (Rect{0, 0, 8000, 8000}));
  gpu.set_draw_color({0, 0, 0, 255});
  gpu.clear();
  gpu_draw_circle(gpu, Color{255, 0, 0}, {100, 100}, 5);  // the square (95, 95, 10, 10)
  gpu_draw_rect(gpu, Color{255, 255, 255}, Rect{200, 200, 20, 20});
  gpu_draw_rect(gpu, Color{255, 0, 0, 128}, Rect{200, 200, 10, 20});  // blended over white
  gpu_draw_rect(gpu, Color{0, 0, 255}, Rect{300, 300, 20, 20});
  gpu_draw_rect(gpu, Color{0, 255, 0, 255}, Rect{300, 300, 10, 20});  // opaque: replaces
  gpu.set_clip(Rect{400, 400, 10, 10});
  gpu_draw_rect(gpu, Color{255, 255, 0}, Rect{395, 395, 30, 30});
  gpu_draw_line(gpu, Color{0, 255, 255}, {390, 430}, {430, 430});  // lines ignore the clip
  gpu.set_clip(std::nullopt);
  Frame f = capture("shapes");
  EXPECT_EQ(f.at(95, 95), (Rgb{255, 0, 0}));
  EXPECT_EQ(f.at(104, 104), (Rgb{255, 0, 0}));
  EXPECT_EQ(f.at(105, 105), (Rgb{0, 0, 0}));
  Rgb blended = f.at(205, 210);
  EXPECT_EQ(blended.r, 255);
  EXPECT_NEAR(blended.g, 127, 2);
  EXPECT_EQ(f.at(305, 310), (Rgb{0, 255, 0}));
  EXPECT_EQ(f.at(396, 396), (Rgb{0, 0, 0}));
  EXPECT_EQ(f.at(405, 405), (Rgb{255, 255, 0}));
  EXPECT_EQ(f.at(415, 415), (Rgb{0, 0, 0}));
  EXPECT_EQ(f.at(392, 430), (Rgb{0, 255, 255}));
}

TEST_F(DrawingLayer, LeavingFullscreenAlwaysGives800By600) {
  SDL_SetWindowSize(g_->canvas.window.get(), 1000, 700);
  FullscreenResult on = toggle_fullscreen_mode(g_->canvas.window.get(), false);
  EXPECT_TRUE(on.fullscreen);
  FullscreenResult off = toggle_fullscreen_mode(g_->canvas.window.get(), true);
  EXPECT_FALSE(off.fullscreen);
  EXPECT_EQ(off.width, 800);
  EXPECT_EQ(off.height, 600);
  int w = 0, h = 0;
  SDL_GetWindowSize(g_->canvas.window.get(), &w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(800, 600)) << "the window itself, not only the answer";
}

}  // namespace
}  // namespace tharvik::test

#include "client/presentation/window_pass.h"

namespace tharvik::test {
namespace {

using WindowPass = GraphicsTest;

TEST_F(WindowPass, FixedOrderFlagsAndTheBagPanel) {
  load();
  ClientUi ui;
  WindowRects rects;
  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WireValue me = WireValue::map({{"username", "Ana"}});
  WireValue state = WireValue::map({{"trade_data", WireValue::map({{"partner", "Bia"}})}});
  WindowPassContext ctx{*g_, ui, rects, me, state, 800, 600, 10.0, buttons, tooltip, nullptr};
  std::vector<std::string> calls;
  WindowSlots slots;
  auto slot = [&](const char* name) { return [&calls, name](WindowPassContext&) { calls.push_back(name); }; };
  slots.curved_hud = slot("hud");
  slots.bottom_ui = slot("bottom");
  slots.minimap = slot("minimap");
  slots.inventory = slot("inventory");
  slots.outfit = slot("outfit");
  slots.stats = [&](WindowPassContext& c) {
    calls.push_back("stats");
    c.buttons["str_plus"] = Rect{1, 2, 3, 4};
  };
  slots.trade = slot("trade");
  slots.spellbook = [&](WindowPassContext& c) {
    calls.push_back("spellbook");
    c.tooltip = TooltipLines{"Cura Total"};
  };
  slots.tooltip = slot("tooltip");
  slots.training = slot("training");
  ui.show_outfit = ui.show_stats = ui.show_spells = ui.show_training = true;
  WireValue bag = WireValue::map({{"name", "Bolsa"}, {"capacity", 10}});
  WindowPassInput in;
  in.open_bag = &bag;
  g_->gpu().set_draw_color({0, 0, 0, 255});
  g_->gpu().clear();
  SCREEN_H = 600;
  ButtonMap result = draw_window_pass(ctx, slots, in);
  // The running trade opens the inventory for the next frame; this frame's came before it.
  EXPECT_EQ(calls, (std::vector<std::string>{"hud", "bottom", "minimap", "stats", "trade", "spellbook", "tooltip",
                                             "training"}));
  EXPECT_TRUE(ui.show_inv);
  EXPECT_EQ(result.at("str_plus"), (Rect{1, 2, 3, 4}));

  calls.clear();
  draw_window_pass(ctx, slots, in);
  EXPECT_EQ(calls[3], "inventory");
  EXPECT_EQ(calls[4], "outfit");
  EXPECT_EQ(rects.inv, (Rect{460, 100, 320, 400}));
  EXPECT_EQ(rects.outfit, (Rect{135, 100, 320, 400}));

  // Capacity 10: three rows, 185 pixels high, the last row with two squares.
  Rect panel = bag_panel_rect(bag, rects.inv);
  EXPECT_EQ(panel, (Rect{240, 100, 210, 185}));
  Frame f = capture("bag");
  auto square = [&](int i) { return f.at(panel.x + 15 + (i % 4) * 45 + 20, panel.y + 40 + (i / 4) * 45 + 20); };
  EXPECT_EQ(square(9), (Rgb{50, 50, 50}));
  EXPECT_EQ(square(10), (Rgb{30, 30, 30}));
  EXPECT_EQ(f.at(panel.x + 1, panel.y + panel.h - 1), (Rgb{150, 150, 150}));
}

// Opaque pictures are copied unblended, translucent ones still blend, and the dragged loot's
// ghost of an opaque picture still fades over what is under it.
TEST_F(WindowPass, OpaquePicturesCopyTranslucentOnesBlendTheDragGhostFades) {
  write_png(assets_ / "gold.png", 32, 32, {200, 150, 0});
  {
    SDL_Surface* glass = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(glass, nullptr, SDL_MapRGBA(glass->format, 250, 0, 0, 128));
    IMG_SavePNG(glass, (assets_ / "glass.png").string().c_str());
    SDL_FreeSurface(glass);
  }
  load();
  ClientUi ui;
  ui.mouse_pos = {300, 300};
  WindowRects rects;
  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WireValue me = WireValue::map({{"username", "Ana"}});
  WireValue state = WireValue::map();
  WindowPassContext ctx{*g_, ui, rects, me, state, 800, 600, 10.0, buttons, tooltip, nullptr};
  WindowSlots slots;  // no windows: only the ghost
  WireValue loot = WireValue::map({{"x", 1}, {"y", 1}, {"item", "Gold"}});
  WindowPassInput in;
  in.dragged_loot = &loot;
  g_->gpu().set_draw_color({0, 0, 100, 255});
  g_->gpu().clear();
  g_->gpu().blit(g_->sprites.get("gold"), Rect{10, 10, 32, 32});
  g_->gpu().blit(g_->sprites.get("glass"), Rect{60, 10, 32, 32});
  draw_window_pass(ctx, slots, in);
  Frame f = capture("blending");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.at(20, 20), (Rgb{200, 150, 0}));
  auto near = [](Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3; };
  // Glass: half of (250, 0, 0) over (0, 0, 100); the ghost: 200/255 of the gold over it.
  EXPECT_PRED2(near, f.at(70, 20), (Rgb{125, 0, 50})) << f.at(70, 20);
  EXPECT_PRED2(near, f.at(300, 300), (Rgb{157, 118, 22})) << f.at(300, 300);
  // The ghost's fading is undone: the picture draws opaque again afterwards.
  g_->gpu().blit(g_->sprites.get("gold"), Rect{10, 60, 32, 32});
  EXPECT_EQ(capture("after").at(20, 70), (Rgb{200, 150, 0}));
}

}  // namespace
}  // namespace tharvik::test
