// Tooltip lines, the box's placement and the confirmation popup, drawn in a real window.
#include <gtest/gtest.h>

#include "../client_presentation/test_support.h"
#include "client/windows/quantity_popup.h"
#include "client/windows/tooltip.h"
#include "client/windows/window_slots.h"
#include "protocol/records.h"

namespace tharvik::test {
namespace {

using Lines = std::vector<std::string>;

// Each case compares the whole list, so a missing, extra or reordered line fails. A quantity of 3
// follows the name in parentheses, a weight of 0.5 prints with two decimals, and attack and armor
// share one line. An item without a name becomes "Desconhecido", a weight of 0 adds no line, and a
// default-built value gives no lines at all.
TEST(ItemTooltip, ShortDescription) {
  struct Case {
    WireValue item;
    Lines lines;
  } cases[] = {
      {WireValue::map({{"name", "Flecha de Aco"}, {"quantity", 3}, {"weight", 0.5}}), {"Flecha de Aco (3)", "Peso: 0.50 oz"}},
      {WireValue::map({{"name", "Espada"}, {"attack", 12}, {"armor", 3}, {"description", "Uma lâmina velha"}}),
       {"Espada", "Atk:12 Arm:3", "Uma lâmina velha"}},
      {WireValue::map({{"defense", 4}, {"weight", 0}}), {"Desconhecido", "Def:4"}},
      {WireValue(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(_get_item_tooltip_text(c.item), c.lines) << c.item.debug_string();
}

// With line widths 100 and 60 and a height of 20, the box is 100 + 16 wide and 2 * 20 + 16 high.
// It normally opens 12 right of and below the mouse. At x = 750 that would end at 878, beyond 800,
// so it opens at 622 instead; at y = 590 it would end at 658, so its top becomes 534.
TEST(TooltipBox, OpensLeftNearTheRightEdgeAndIsPushedUpAtTheBottom) {
  struct Case {
    std::pair<int, int> mouse;
    Rect box;
  } cases[] = {
      {{100, 100}, Rect{112, 112, 116, 56}},
      {{750, 100}, Rect{750 - 116 - 12, 112, 116, 56}},
      {{100, 590}, Rect{112, 600 - 56 - 10, 116, 56}},
  };
  for (const Case& c : cases) EXPECT_EQ(tooltip_box_rect({100, 60}, 20, c.mouse, 800, 600), c.box);
  // An empty string has to give no lines rather than one empty line.
  EXPECT_EQ(tooltip_lines(std::string("a\nb")), (Lines{"a", "b"}));
  EXPECT_TRUE(tooltip_lines(std::string()).empty());
}

TEST(ConfirmationPopup, ManualSaveMessageSplitsSixAndSix) {
  auto [first, second] = confirmation_lines("Isso vai forçar a escrita no banco de dados para todos. Continuar?");
  EXPECT_EQ(first, "Isso vai forçar a escrita no");
  EXPECT_EQ(second, "banco de dados para todos. Continuar?");
}

using Popups = GraphicsTest;

TEST_F(Popups, TooltipQuantityAndConfirmationDrawn) {
  load();
  GPURenderer& gpu = g_->gpu();
  // The green shows through the tooltip's fill: 90 * (255 - 230) / 255 is 8.8, read back as 8.
  gpu.set_draw_color({0, 90, 0, 255});
  gpu.clear();
  _draw_tooltip_internal(*g_, Lines{"Espada", "Durabilidade QUEBRADO"}, {100, 100}, 800, 600);
  draw_quantity_popup_ui(*g_, QuantityRequest{"DROP_ITEM", 0, 5, WireValue(), {700, 550}, WireValue()}, 800, 600);
  auto answer = draw_confirmation_popup(*g_, "CONFIRMAR SAVE MANUAL", "a b", {265, 345}, true, 800, 600);
  EXPECT_EQ(answer, "YES");  // yes button at (265, 335, 100, 30)
  Frame f = capture("popups");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.at(113, 113), (Rgb{0, 8, 0}));  // tooltip fill, alpha 230 over the green
  EXPECT_EQ(f.at(112, 140), (Rgb{150, 150, 150}));  // its outline
  // Glyph positions depend on the font, so one pixel of the exact red anywhere on the second line
  // is enough.
  bool red = false;  // the broken line is red
  for (int x = 120; x < 260 && !red; ++x)
    for (int y = 130; y < 150 && !red; ++y) red = f.at(x, y) == Rgb{255, 50, 50};
  EXPECT_TRUE(red);
  EXPECT_EQ(f.at(601, 491), (Rgb{255, 255, 255}));  // popup moved to (600, 490), white outline
  // Both (600, 490) and (601, 491) are white and (602, 492) is already fill, so the outline is two
  // pixels thick.
  EXPECT_EQ(f.at(600, 490), (Rgb{255, 255, 255}));
  EXPECT_EQ(f.at(602, 492), (Rgb{20, 20, 30}));
  EXPECT_EQ(f.at(612, 532), (Rgb{50, 50, 150}));   // "1"
  EXPECT_EQ(f.at(672, 532), (Rgb{50, 150, 50}));   // "Tudo"
  EXPECT_EQ(f.at(732, 532), (Rgb{150, 50, 50}));   // "X"
  EXPECT_EQ(f.at(266, 336), (Rgb{80, 80, 80}));    // hovered yes
  EXPECT_EQ(f.at(265, 335), (Rgb{0, 255, 0}));
  EXPECT_EQ(f.at(436, 336), (Rgb{60, 60, 60}));    // no (435, 335), not hovered
  // The mouse is over the yes button again, but without a click there is no answer.
  EXPECT_FALSE(draw_confirmation_popup(*g_, "T", "m", {265, 345}, false, 800, 600));
  EXPECT_EQ(draw_confirmation_popup(*g_, "T", "m", {440, 345}, true, 800, 600), "NO");
}

}  // namespace
}  // namespace tharvik::test
