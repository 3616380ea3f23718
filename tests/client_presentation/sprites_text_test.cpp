// Sprite keys, item pictures, frame rectangles, text wrapping and the caches.
#include <gtest/gtest.h>

#include "client/presentation/sprites.h"
#include "protocol/records.h"
#include "test_support.h"

namespace tharvik::test {
namespace {

using Sprites = GraphicsTest;

// The pictures are written before load() because the sprite map is built from the folder as it
// stands at that call. Lookups are then compared by texture pointer, so equality means that a
// fallback reached the very same texture, not merely a similar picture.
TEST_F(Sprites, FolderScanAndActionFallbacks) {
  write_png(assets_ / "wolf.png", 128, 32, {10, 20, 30});
  write_png(assets_ / "Big_Tree 2.png", 32, 64, {1, 2, 3});
  write_png(assets_ / "bear_walk.png", 128, 32, {4, 5, 6});
  load();
  SDL_Texture* wolf = g_->sprites.get("wolf");
  EXPECT_EQ(g_->sprites.get("wolf_walk"), wolf);
  EXPECT_EQ(g_->sprites.get("wolf_shadow_walk"), wolf);
  // Only bear_walk.png exists, so this checks the other direction: asking for the plain name must
  // not hand back the walk sheet.
  EXPECT_NE(g_->sprites.get("bear_walk"), g_->sprites.get("bear"));
  // Asserted first, since two failed lookups would both be null and the comparison below would
  // pass without proving anything.
  ASSERT_NE(g_->sprites.get("Big_Tree 2"), nullptr);
  EXPECT_EQ(g_->sprites.get("bigtree2"), g_->sprites.get("Big_Tree 2"));
}

TEST_F(Sprites, ItemImagesAndIcons) {
  write_png(assets_ / "sword.png", 96, 32, {200, 10, 10});
  write_png(assets_ / "helm.png", 32, 48, {10, 200, 10});
  load();
  WireValue a = WireValue::map({{"name", "Espada"}, {"image_path", "sword.png"}});
  WireValue b = WireValue::map({{"name", "Outra"}, {"image_path", "sword"}});
  // The extension is optional: "sword.png" and "sword" have to reach one texture, whatever the
  // items are called.
  EXPECT_EQ(get_item_image(*g_, a), get_item_image(*g_, b));
  SDL_Texture* icon = get_item_icon(*g_, a);
  EXPECT_EQ(texture_size(icon), std::make_pair(32, 32));
  // The cut icon is kept in the sprite map under a key built from the item's name, here "Espada",
  // not from its picture path.
  EXPECT_EQ(g_->sprites.get("icon_cached_Espada"), icon);
  WireValue helm = WireValue::map({{"name", "Elmo"}, {"image_path", "helm.png"}});
  // At 32 wide and 48 high this picture is no wider than an icon, so it comes back uncut as the
  // full texture, unlike the 96 wide sword.
  EXPECT_EQ(get_item_icon(*g_, helm), get_item_image(*g_, helm));
  // A picture path from the server never leaves the assets folder.
  WireValue escape = WireValue::map({{"name", "X"}, {"image_path", "../../etc/passwd.png"}});
  EXPECT_EQ(texture_size(get_item_image(*g_, escape)), std::make_pair(32, 32));
  EXPECT_EQ(get_spell_image(*g_, "Cura Total"), g_->sprites.get("icon_spell_heal"));
  // An unknown spell gives null, whereas an item whose picture cannot be used still gets a 32x32
  // texture.
  EXPECT_EQ(get_spell_image(*g_, "Nada"), nullptr);
  std::string asked;
  // Stands in for the real image lookup and records the path it was asked for, which shows how an
  // item name is turned into a file name.
  ImageGetter getter = [&](const WireValue& item) {
    asked = get_str(item, "image_path");
    return g_->sprites.get("item");
  };
  // This name maps to an English file name, while "Espada de Ferro" below is just lowercased with
  // underscores for its spaces.
  get_cached_icon("Potion de Vida Grande", getter);
  EXPECT_EQ(asked, "health_potion_large.png");
  get_cached_icon("Espada de Ferro", getter);
  EXPECT_EQ(asked, "espada_de_ferro.png");
}

// The sheet is 128 wide with 32 pixel cells, so frames 0 to 3 exist and x is frame * 32. Frame 5
// falls back to x 0. The row count is sheet_h / 32 and picks the direction layout: UP_RIGHT uses
// row 2 (y 64) of four, DOWN_RIGHT row 5 (y 160) of eight, and an unknown direction row 0.
TEST(SpriteFrame, RowsByDirectionWithFallbacks) {
  struct Case {
    int sheet_h;
    const char* dir;
    int frame;
    Rect expected;
  } cases[] = {
      {128, "UP_RIGHT", 1, {32, 64, 32, 32}},  // 4 rows: RIGHT
      {32, "UP", 0, {0, 0, 32, 32}},           // 1 row
      {128, "UP", 5, {0, 96, 32, 32}},         // past the last frame
      {256, "DOWN_RIGHT", 2, {64, 160, 32, 32}},
      {128, "SIDEWAYS", 0, {0, 0, 32, 32}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(get_sprite_frame(128, c.sheet_h, c.dir, c.frame, 32, 32), c.expected) << c.dir;
}

TEST(WrapText, ByCharacters) {
  std::string long_word(30, 'a');
  // A word longer than the limit is cut to 25 characters and its last five are dropped, not
  // carried to the next line.
  EXPECT_EQ(wrap_text(long_word + " bb", nullptr, 25), (std::vector<std::string>{std::string(25, 'a'), "bb"}));
  // "um dois" takes 7 of the 8 characters; "tres quatro" would need 11, so it is split.
  EXPECT_EQ(wrap_text("um dois tres quatro", nullptr, 8), (std::vector<std::string>{"um dois", "tres", "quatro"}));
  // Empty text still yields one empty line, not an empty list.
  EXPECT_EQ(wrap_text("", nullptr, 8), (std::vector<std::string>{""}));
}

using TextCaches = GraphicsTest;

TEST_F(TextCaches, TextAndOverlaysAreMadeOncePerKey) {
  TTF_Font* f = g_->fonts.std.get();
  SDL_Texture* space = get_text_surf(g_->canvas, f, "", {255, 255, 255});
  EXPECT_EQ(space, get_text_surf(g_->canvas, f, " ", {255, 255, 255}));
  SDL_Texture* white = get_text_surf(g_->canvas, f, "Ana", {255, 255, 255});
  EXPECT_NE(white, get_text_surf(g_->canvas, f, "Ana", {255, 255, 0}));
  EXPECT_EQ(white, get_text_surf(g_->canvas, f, "Ana", {255, 255, 255}));
  // Five calls but three misses: the blank shared by "" and " ", then "Ana" in white and in
  // yellow. The count relies on the fixture building new graphics for each test.
  EXPECT_EQ(g_->canvas.text_cache.misses(), 3u);
  SDL_Texture* o = get_dark_overlay(g_->canvas, {100, 50});
  // Leaving out the last argument has to hit the same entry as passing 150.
  EXPECT_EQ(o, get_dark_overlay(g_->canvas, {100, 50}, 150));
  EXPECT_NE(o, get_dark_overlay(g_->canvas, {100, 50}, 200));
  EXPECT_EQ(g_->canvas.overlay_cache.misses(), 2u);
  // Wrapping by pixels keeps an over-wide word on its own line.
  auto lines = wrap_text_by_pixels("a aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b", f, 40);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "b"}));
}

// Each draw call moves a text up one pixel, so y goes from 100 to 99 after the first. The call
// also erases expired entries from the vector: without a duration of its own, "-10" survives at
// age 0.4 and is gone at 0.6, while "+5" has 3.0.
TEST_F(TextCaches, FloatingTextsRiseAndExpire) {
  std::vector<FloatingText> texts{{"-10", 100, 100, 10.0, {255, 0, 0}, std::nullopt},
                                  {"+5", 100, 100, 10.0, {0, 255, 0}, 3.0}};
  draw_floating_texts(g_->canvas, texts, g_->fonts, 0, 0, 10.4);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].y, 99);
  draw_floating_texts(g_->canvas, texts, g_->fonts, 0, 0, 10.6);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "+5");
}

// Two texts that start at the same place (a kill's damage and its experience) stay readable:
// neither covers the other, and a text alone keeps its place.
TEST_F(TextCaches, FloatingTextsFromOnePlaceAreStacked) {
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  std::vector<FloatingText> texts{{"-12", 300, 200, 10.0, {255, 0, 0}, 1.0},
                                  {"+12 XP", 300, 200, 10.0, {0, 255, 0}, 1.0},
                                  {"BLOCKED!", 600, 100, 10.0, {0, 0, 255}, 1.0}};
  // Clearing before each draw leaves only the third frame's pixels to measure. The times run from
  // 10.1 to 10.3, well inside the duration of 1.0.
  for (int frame = 0; frame < 3; ++frame) {
    SDL_SetRenderDrawColor(g_->renderer(), 0, 0, 0, 255);
    SDL_RenderClear(g_->renderer());
    draw_floating_texts(g_->canvas, texts, g_->fonts, 0, 0, 10.1 + 0.1 * frame);
  }
  Frame f = capture("stacked");
  struct Box {
    // The limits start inverted so that the first matching pixel sets them; a colour that is not
    // found leaves bottom at -1.
    int top = 1 << 30, bottom = -1, left = 1 << 30;
  };
  auto box_of = [&](Rgb c) {
    Box b;
    for (int y = 0; y < f.h(); ++y)
      for (int x = 0; x < f.w(); ++x)
        if (f.at(x, y) == c) b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y), b.left = std::min(b.left, x);
    return b;
  };
  const Box damage = box_of(red), xp = box_of(green), alone = box_of(blue);
  ASSERT_GE(damage.bottom, 0);
  // Without this check a missing green text, with bottom -1, would pass the comparison below.
  ASSERT_GE(xp.bottom, 0);
  EXPECT_LT(xp.bottom, damage.top) << "the later text sits wholly above the earlier one";
  EXPECT_GE(damage.top, 197 - 2);  // the first keeps its place (risen 3 pixels)
  // Drawn from y 100 and risen three pixels, the lone text must start near 97 and no more than one
  // title font height below it.
  EXPECT_GE(alone.top, 97 - 2);
  EXPECT_LE(alone.top, 97 + TTF_FontHeight(g_->fonts.title.get()));
}

}  // namespace
}  // namespace tharvik::test
