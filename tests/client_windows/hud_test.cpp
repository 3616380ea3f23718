// The hotbar's slot states, and the bottom bars, slots and curved bars as drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../client_presentation/test_support.h"
#include "client/windows/hud.h"
#include "protocol/records.h"

namespace tharvik::test {
namespace {

const WireValue SPELLS = WireValue::map({
    {"Bola de Fogo", WireValue::map({{"levels", WireValue::list({WireValue::map({{"cooldown", 4.0}}),
                                                                 WireValue::map({{"cooldown", 3.0}})})}})},
    {"Cura", WireValue::map({{"levels", WireValue::list({WireValue::map({{"cooldown", 10.0}})})}})},
    {"Grito", WireValue::map()},
});

WireValue item(const char* name, int qty, WireValue contents = WireValue()) {
  WireValue it = WireValue::map({{"name", name}, {"quantity", qty}});
  if (!contents.is_nil()) {
    it["type"] = "bag";
    it["contents"] = std::move(contents);
  }
  return it;
}

HotbarSlotState cooling(double left, const char* str, bool spell = true, std::int64_t count = 0, bool empty = false) {
  return HotbarSlotState{spell, true, left, str, empty, count, "cooldown"};
}

TEST(HotbarState, CooldownsCountsAndLevels) {
  const double now = 1000.0;
  WireValue p = WireValue::map({
      {"hotbar", WireValue::map({{"1", "Bola de Fogo"}, {"2", "Cura"}, {"3", "Pocao"}, {"4", "Flecha"}, {"5", "Grito"},
                                 {"6", ""}, {"0", "Anel"}})},
      {"cooldowns", WireValue::map({{"Bola de Fogo", now - 0.7}, {"Cura", now - 9.8}, {"Grito", now}})},
      {"learned_spells", WireValue::map({{"Bola de Fogo", 5}})},  // above its two level records
      {"item_cooldowns", WireValue::map({{"Flecha", now - 0.2}, {"Anel", now - 0.5}})},
      {"inventory", WireValue::list({item("Pocao", 2),
                                     item("Bolsa", 1, WireValue::list({item("Pocao", 3),
                                                                       item("Caixa", 1, WireValue::list({item("Pocao", 10)}))})),
                                     item("Anel", 1)})},
  });
  const HotbarStates s = hotbar_states(p, SPELLS, now);
  struct Case {
    int slot;
    std::optional<HotbarSlotState> expected;
  } cases[] = {
      {0, cooling(2.3, "3")},                    // last record's 3.0 s, 0.7 s gone
      {1, cooling(0.2, "1")},                    // not learned: level 1
      {2, HotbarSlotState{false, false, 0, "", false, 5, std::nullopt}},  // 2 + 3, the bag in the bag not opened
      {3, cooling(0.3, "1", false, 0, true)},    // none left, but just used: the cooldown shading
      {4, HotbarSlotState{true, false, 0, "", false, 0, std::nullopt}},   // no levels: never cools
      {5, std::nullopt},                         // empty name
      {6, std::nullopt},
      {9, HotbarSlotState{false, false, 0, "", false, 1, std::nullopt}},  // 0.5 s after use: done
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    ASSERT_EQ(s[c.slot].has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_NEAR(s[c.slot]->cd_val, c.expected->cd_val, 1e-9);
    HotbarSlotState got = *s[c.slot];
    got.cd_val = c.expected->cd_val;
    EXPECT_EQ(got, *c.expected);
  }
  WireValue absent = p;
  absent["inventory"] = WireValue::list();
  absent["item_cooldowns"] = WireValue::map();
  EXPECT_EQ(hotbar_states(absent, SPELLS, now)[2]->overlay_type, "empty");

  update_hotbar_cache(p, SPELLS, now);
  const WireValue& cache = p["hotbar_cache"];
  EXPECT_EQ(cache.size(), 6u);
  EXPECT_EQ(get_str(cache["1"], "cd_str"), "3");
  EXPECT_EQ(get_int(cache["3"], "count"), 5);
  EXPECT_TRUE(cache["3"]["overlay_type"].is_nil());
}

// A pixel of the curved bars' image at an angle (degrees, counter-clockwise) and a radius.
struct Rgba {
  int r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};
std::ostream& operator<<(std::ostream& os, const Rgba& c) { return os << c.r << "," << c.g << "," << c.b << "," << c.a; }

Rgba arc_pixel(SDL_Surface* s, double deg, double radius) {
  const double c = s->w / 2.0, a = deg * std::numbers::pi / 180;
  const int x = static_cast<int>(std::floor(c + radius * std::cos(a))), y = static_cast<int>(std::floor(c - radius * std::sin(a)));
  const Uint8* p = static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(CurvedHud, ArcsAtZoomOneAndTwo) {
  const Rgba green{0, 230, 0, 200}, blue{40, 40, 255, 200}, yellow{255, 255, 0, 200}, back{30, 30, 30, 150},
      border{0, 0, 0, 255}, none{0, 0, 0, 0};
  const WireValue p = WireValue::map({{"hp", 50}, {"max_hp", 100}, {"mana", 25}, {"max_mana", 100}, {"stamina", 150},
                                      {"vitality", 2}});
  struct Case {
    double zoom;
    int side;
    double deg, radius;
    Rgba expected;
  } cases[] = {
      // zoom 1: radius 85, width 10, stamina at 70 with width 7, border 2
      {1, 230, 200, 80, green},   // half health: the lower half of the left arc
      {1, 230, 160, 80, back},
      {1, 230, 180, 85.6, border},
      {1, 230, 180, 74.5, border},
      {1, 230, 180, 90, none},
      {1, 230, 30, 80, blue},     // a quarter of mana from the upper end
      {1, 230, 0, 80, back},
      {1, 230, 340, 66, yellow},  // stamina 150 of 100: full
      {1, 230, 90, 80, none},     // nothing at the top
      // zoom 2: radius 170, width 20, stamina at 140 with width 14, border 4
      {2, 420, 200, 160, green},
      {2, 420, 160, 160, back},
      {2, 420, 180, 171.5, border},
      {2, 420, 30, 155, blue},
      {2, 420, 340, 130, yellow},
      {2, 420, 340, 124, border},
      {2, 420, 0, 120, none},
  };
  for (const Case& c : cases) {
    SurfacePtr s = render_curved_hud(p, c.zoom, true, true, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->w, c.side);
    EXPECT_EQ(arc_pixel(s.get(), c.deg, c.radius), c.expected) << "zoom " << c.zoom << " at " << c.deg << " deg r " << c.radius;
  }
  SurfacePtr only_mana = render_curved_hud(p, 1, false, true, false);
  EXPECT_EQ(arc_pixel(only_mana.get(), 200, 80), none);
  EXPECT_EQ(arc_pixel(only_mana.get(), 340, 66), none);
  // No maximum: an empty bar, not a division by zero.
  SurfacePtr zero = render_curved_hud(WireValue::map({{"hp", 5}, {"max_hp", 0}}), 1, true, false, false);
  EXPECT_EQ(arc_pixel(zero.get(), 200, 80), back);
}

using Hud = GraphicsTest;

TEST_F(Hud, BottomBarsSlotsAndCurvedBarsOnScreen) {
  write_png(assets_ / "pocao.png", 32, 32, {0, 200, 0});
  load();
  IconLookup item_icon = [this](std::string_view name) {
    return get_cached_icon(name, [this](const WireValue& it) { return get_item_icon(*g_, it); });
  };
  IconLookup no_spells = [](std::string_view) -> SDL_Texture* { return nullptr; };
  const double now = 500;
  WireValue p = WireValue::map({{"hp", 50}, {"max_hp", 100}, {"mana", 10}, {"max_mana", 0}, {"show_mana_bar", false},
                                {"stamina", 150}, {"vitality", 2},
                                {"hotbar", WireValue::map({{"2", "Pocao"}, {"3", "Cura"}})},
                                {"inventory", WireValue::list()}});
  GPURenderer& gpu = g_->gpu();
  auto frame = [&](const WireValue& player, const char* name) {
    gpu.set_draw_color({0, 0, 90, 255});
    gpu.clear();
    draw_bottom_ui(*g_, player, 800, 600, item_icon, no_spells, SPELLS, now);
    return capture(name);
  };
  Frame f = frame(p, "bottom");
  ASSERT_TRUE(f.ok());
  // Bars: start 200, width 126, y 585; health half full (63 pixels).
  EXPECT_EQ(f.at(205, 586), (Rgb{200, 0, 0}));
  EXPECT_EQ(f.at(320, 586), (Rgb{50, 50, 50}));
  EXPECT_EQ(f.at(340, 586), (Rgb{20, 20, 20}));  // no mana bar: a dark box
  EXPECT_EQ(f.at(461, 594), (Rgb{20, 20, 20}));
  EXPECT_EQ(f.at(462, 594), (Rgb{0, 0, 90}));
  EXPECT_EQ(f.at(477, 586), (Rgb{255, 255, 0}));  // 150 of 100: full
  EXPECT_EQ(f.at(597, 586), (Rgb{255, 255, 0}));
  EXPECT_EQ(f.at(200, 580), (Rgb{0, 0, 90}));
  // Slots at x 217 + 37 i, y 540: frame, fill; "Pocao" absent: darkened icon and a red "0".
  EXPECT_EQ(f.at(217, 540), (Rgb{100, 100, 100}));
  EXPECT_EQ(f.at(230, 566), (Rgb{30, 30, 30}));
  EXPECT_EQ(f.at(254 + 6, 540 + 20), (Rgb{0, 82, 0}));
  bool red = false;
  for (int x = 254 + 16; x < 254 + 31 && !red; ++x)
    for (int y = 540 + 16; y < 540 + 31 && !red; ++y) red = f.at(x, y) == Rgb{255, 50, 50};
  EXPECT_TRUE(red);
  EXPECT_EQ(f.at(291 + 16, 540 + 16), (Rgb{30, 30, 30}));  // a spell without a picture: only the frame

  // A mana bar with no maximum: empty, labelled 0/0; health that is no number: empty too.
  WireValue no_mana = p;
  no_mana["show_mana_bar"] = true;
  no_mana["hp"] = std::nan("");
  Frame empty_mana = frame(no_mana, "no_mana");
  EXPECT_EQ(empty_mana.at(340, 586), (Rgb{50, 50, 50}));
  EXPECT_EQ(empty_mana.at(205, 586), (Rgb{50, 50, 50}));

  // Two of them, one just used: the darker cooldown shading, no count.
  p["inventory"] = WireValue::list({item("Pocao", 2)});
  Frame with = frame(p, "count");
  EXPECT_EQ(with.at(254 + 6, 540 + 6), (Rgb{0, 200, 0}));
  p["item_cooldowns"] = WireValue::map({{"Pocao", now - 0.1}});
  Frame used = frame(p, "used");
  EXPECT_EQ(used.at(254 + 6, 540 + 6), (Rgb{0, 59, 0}));

  // Steady state: no new text or overlay texture, no new sprite.
  const std::size_t texts = g_->canvas.text_cache.misses(), overlays = g_->canvas.overlay_cache.misses(),
                    sprites = g_->sprites.size();
  for (int i = 0; i < 3; ++i) draw_bottom_ui(*g_, p, 800, 600, item_icon, no_spells, SPELLS, now);
  EXPECT_EQ(g_->canvas.text_cache.misses(), texts);
  EXPECT_EQ(g_->canvas.overlay_cache.misses(), overlays);
  EXPECT_EQ(g_->sprites.size(), sprites);

  // The curved bars centred on the screen, blended over the frame.
  gpu.set_draw_color({0, 0, 0, 255});
  gpu.clear();
  draw_curved_hud(*g_, &p, 800, 600, 2.0, true, false, false);
  Frame arcs = capture("arcs");
  EXPECT_EQ(arcs.at(400 - 160, 300 + 20), (Rgb{0, 179, 0}));  // health, lower half, radius ~161
  EXPECT_EQ(arcs.at(400 - 160, 300 - 20), (Rgb{17, 17, 17}));  // its background
  EXPECT_EQ(arcs.at(400 + 160, 300), (Rgb{0, 0, 0}));          // mana not shown
  draw_curved_hud(*g_, nullptr, 800, 600, 2.0, true, true, true);  // no player: nothing
}

}  // namespace
}  // namespace tharvik::test
