// The house offer popup (buttons by price, the wait from its appearance, one transaction per
// press) and the properties window (rows, due dates, scrolling).
#include <gtest/gtest.h>

#include "../client_presentation/test_support.h"
#include "client/presentation/window_pass.h"
#include "client/windows/housing_windows.h"
#include "protocol/records.h"

namespace tharvik::test {
namespace {

// Checks the housing windows at three depths: layout functions on an 800 by 600 screen, the
// popup's per-frame step over a run of clock values, and pixels read back from the renderer. The
// offer record built here is shared by the popup tests and fixes house 7, so only the two prices
// vary. Rectangles returned by the layout functions also tell the later tests where to put the
// mouse and which pixels to sample. OfferDesk carries UI state and sent commands from one frame to
// the next, so the timing test depends on its frames running in clock order.
WireValue offer(std::int64_t rent, std::int64_t buy) {
  return WireValue::map({{"house_id", 7}, {"name", "Casa da Colina"}, {"rent_price", rent}, {"buy_price", buy}});
}

TEST(HouseOffer, ButtonsOnlyForSetPrices) {
  // The box is at ((800 - 300) / 2, (600 - 200) / 2) = (250, 200).
  struct Case {
    std::int64_t rent, buy;
    // No value means the button must be absent. Two buttons start 20 and 160 pixels into the box,
    // giving 270 and 410; a lone one starts 90 in, giving 340. Zero and negative prices both count
    // as not set.
    std::optional<int> rent_x, buy_x;
  } cases[] = {
      {500, 9000, 270, 410},
      {0, 9000, std::nullopt, 340},  // one centred "COMPRAR"
      {500, 0, 340, std::nullopt},
      {0, 0, std::nullopt, std::nullopt},
      {-3, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const HouseOfferRects r = house_offer_rects(offer(c.rent, c.buy), 800, 600);
    EXPECT_EQ(r.rent ? std::optional<int>(r.rent->x) : std::nullopt, c.rent_x) << c.rent << " " << c.buy;
    EXPECT_EQ(r.buy ? std::optional<int>(r.buy->x) : std::nullopt, c.buy_x) << c.rent << " " << c.buy;
    if (r.rent) {
      EXPECT_EQ(r.rent->y, 280);
    }
  }
}

TEST(Properties, RowsDueDatesAndScroll) {
  // A fixed clock keeps the due dates and their colours the same on whatever day the test runs.
  const std::time_t now = 1'800'000'000;
  // Every house carries both prices, so the period alone decides whether a row shows the rent of
  // 500 or the purchase price of 9000.
  auto house = [](const char* name, const char* period, std::int64_t until) {
    return WireValue::map({{"name", name}, {"x", 3400}, {"y", 2250}, {"rent_period", period},
                           {"rent_price", 500}, {"buy_price", 9000}, {"paid_until", until}});
  };
  const WireValue three = WireValue::list({house("A", "monthly", now + 2 * 86400), house("B", "monthly", now + 10 * 86400),
                                           house("C", "permanent", 0)});
  const PropertiesLayout L = properties_layout(three, 0, 800, 600, now);
  ASSERT_EQ(L.rows.size(), 3u);
  struct Row {
    const char* kind;
    const char* price;
    bool red;
    const char* due_start;
  } rows[] = {{"ALUGADA", "Aluguel: 500 ORB", true, "Vence em: "},
              {"ALUGADA", "Aluguel: 500 ORB", false, "Vence em: "},
              {"COMPRADA", "Valor Pago: 9000 ORB", false, "Propriedade Permanente"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(L.rows[i].kind, rows[i].kind);
    EXPECT_EQ(L.rows[i].price, rows[i].price);
    // A reverse search limited to position 0 is a prefix test, which leaves the date after the
    // prefix open.
    EXPECT_EQ(L.rows[i].due.rfind(rows[i].due_start, 0), 0u) << L.rows[i].due;
    EXPECT_EQ(L.rows[i].place, "Main City | Loc: 3400, 2250");
    // The permanent house has no due date, so its colour is left open. Of the others, two days
    // left is red and ten days left is not.
    if (i < 2) {
      EXPECT_EQ(L.rows[i].due_color.r == 255 && L.rows[i].due_color.g == 100, rows[i].red);
    }
  }
  // Comparing lengths pins the date's shape, two-digit day and month, four-digit year and minutes,
  // without fixing its digits.
  EXPECT_EQ(L.rows[0].due.size(), std::string("Vence em: 01/01/2027 00:00").size());
  EXPECT_FALSE(L.track) << "three rows fit";

  // Seven houses: five rows fit; scrolled to the end (two rows) the last row's bottom lies
  // 20 pixels above the list's bottom.
  WireValue seven = WireValue::list();
  for (int i = 0; i < 7; ++i) seven.as_list().push_back(house("H", "permanent", 0));
  // Seven houses less the five that fit make 2 the last scroll position.
  const PropertiesLayout end = properties_layout(seven, 2, 800, 600, now);
  ASSERT_TRUE(end.track);
  EXPECT_EQ(end.list.y + end.list.h - (end.rows.back().rect.y + end.rows.back().rect.h), 20);
  EXPECT_EQ(end.thumb->y + end.thumb->h, end.list.y + end.list.h) << "the thumb at the track's end";
  EXPECT_EQ(properties_layout(seven, 0, 800, 600, now).rows.size(), 6u) << "five whole rows and a cut one";
}

struct OfferDesk {
  ClientUi ui;
  WindowRects rects;
  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WireValue me = WireValue::map();
  WireValue state = WireValue::map();
  std::vector<WireValue> sent;
  // The offer is passed by reference because the step sets it to nil once it is answered or
  // closed.
  void frame(Graphics& g, double now, WireValue& held_offer) {
    WindowPassContext ctx{g, ui, rects, me, state, 800, 600, now, buttons, tooltip,
                          [this](WireValue v) { sent.push_back(std::move(v)); }};
    house_offer_step(ctx, held_offer);
  }
};

using HousingPass = GraphicsTest;

TEST_F(HousingPass, TheOfferWaitsHalfASecondAndPaysOncePerPress) {
  load();
  OfferDesk d;
  WireValue held_offer = offer(500, 9000);
  const HouseOfferRects r = house_offer_rects(held_offer, 800, 600);
  d.ui.mouse_pos = {r.buy->x + 5, r.buy->y + 5};
  d.ui.mouse_left_down = true;
  d.ui.press_serial = 1;
  d.frame(*g_, 50.0, held_offer);  // first drawn: the wait starts
  d.frame(*g_, 50.4, held_offer);
  EXPECT_TRUE(d.sent.empty()) << "no answer in the first 0.5 s";
  // A new offer message restarts the wait.
  held_offer = offer(600, 9000);
  // This is 0.6 s after the first offer appeared but the first frame of the new one, so a wait
  // that had not restarted would send here.
  d.frame(*g_, 50.6, held_offer);
  EXPECT_TRUE(d.sent.empty());
  d.frame(*g_, 51.2, held_offer);  // held past the wait: acts once and closes
  d.frame(*g_, 51.3, held_offer);
  ASSERT_EQ(d.sent.size(), 1u);
  EXPECT_EQ(d.sent[0], pair_cmd("HOUSE_TRANSACTION", WireValue::map({{"action", "BUY"}, {"hid", 7}})));
  EXPECT_TRUE(held_offer.is_nil());

  // The same offer again while the button stays down from that press: nothing more.
  held_offer = offer(600, 9000);
  d.frame(*g_, 52.0, held_offer);
  // One second after the offer reappeared the wait is over, so only the unchanged press serial
  // holds the command back.
  d.frame(*g_, 53.0, held_offer);
  EXPECT_EQ(d.sent.size(), 1u);
  // Close drops it without a command.
  ++d.ui.press_serial;
  d.ui.mouse_pos = {r.close.x + 3, r.close.y + 3};
  // The wait counted from 52.0 has already passed, so this new press takes effect on its first
  // frame.
  d.frame(*g_, 53.1, held_offer);
  EXPECT_EQ(d.sent.size(), 1u);
  EXPECT_TRUE(held_offer.is_nil());
}

TEST_F(HousingPass, PopupAndPropertiesDrawn) {
  load();
  GPURenderer& gpu = g_->gpu();
  gpu.set_draw_color({0, 0, 0, 255});
  gpu.clear();
  const WireValue o = offer(0, 9000);
  const HouseOfferRects r = house_offer_rects(o, 800, 600);
  EXPECT_EQ(draw_house_offer_popup(*g_, o, {r.buy->x + 2, r.buy->y + 2}, true, 800, 600), std::optional<std::string>("BUY"));
  Frame f = capture("house_offer");
  ASSERT_TRUE(f.ok());
  // One pixel in from the corner is the fill, which shows the hover; the corner itself belongs to
  // the border.
  EXPECT_EQ(f.at(r.buy->x + 1, r.buy->y + 1), (Rgb{50, 50, 150}));  // hovered buy
  EXPECT_EQ(f.at(r.buy->x, r.buy->y), (Rgb{100, 100, 200}));
  // The point is (275, 285), inside the place a rent button takes when both prices are set.
  EXPECT_EQ(f.at(r.box.x + 25, r.box.y + 85), (Rgb{40, 40, 45})) << "no rent button without a rent price";
  EXPECT_EQ(f.at(r.close.x + 1, r.close.y + 1), (Rgb{150, 0, 0}));

  gpu.clear();
  const PropertiesLayout L = properties_layout(WireValue::list(), 0, 800, 600, 0);
  // Close must answer even when there are no properties to list.
  EXPECT_EQ(draw_properties_window(*g_, WireValue::list(), {L.close.x + 2, L.close.y + 2}, true, 0, 800, 600, 0),
            std::optional<std::string>("CLOSE"));
}

}  // namespace
}  // namespace tharvik::test
