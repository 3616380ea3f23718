// Ankil's and Melissa's dialogs, the quest preview, the mission log, the title swap and the
// text repair of quest texts.
#include <gtest/gtest.h>

#include "../client_presentation/test_support.h"
#include "client/presentation/window_pass.h"
#include "client/windows/quest_windows.h"
#include "desk.h"
#include "protocol/records.h"

namespace tharvik::test {
namespace {

// These tests check the quest windows in three layers: plain text helpers, a layout function that
// needs no window, and passes drawn on a real one. The layout tests compare lines, colours, pen
// positions and abandon keys directly. The pass tests keep the interface state, player record and
// sent commands in a PassDesk, run frames at chosen times and read back what was sent or closed. A
// central point is how a held mouse button counts: abandoning a quest repeats while held, while
// choosing, accepting and answering a title swap need a press of their own.
TEST(QuestText, RepairAndLabels) {
  // A hex escape takes in as many hex digits as follow it, and the letter a is one. The literals
  // are therefore split after \xA7, or the next letter would become part of the escape.
  struct Case {
    std::string in, out;
  } repairs[] = {
      {"Miss\xC3\x83\xC2\xA3o", "Miss\xC3\xA3o"},  // the Latin-1 reading of the UTF-8 bytes of Missão
      {"Miss\xC3\xA3o", "Miss\xC3\xA3o"},          // real Missão stays
      {"Ca\xC3\x83\xC2\xA7" "a aos Lobos", "Ca\xC3\xA7" "a aos Lobos"},
      {"plain", "plain"},
      {"\xE2\x82\xAC \xC3\x83\xC2\xA3", "\xE2\x82\xAC \xC3\x83\xC2\xA3"},  // a code point above U+00FF: unchanged
      {"bad \xC3", "bad \xC3"},                                            // not UTF-8 at all: as received
      {"", ""},
  };
  // The damaged text decodes to U+00C3 U+00A3, and those two values taken as bytes, C3 A3, are the
  // UTF-8 form of ã. A real ã is U+00E3, and the lone byte E3 is no complete UTF-8 sequence, so
  // such text has to come back unchanged.
  for (const auto& c : repairs) EXPECT_EQ(repair_text(c.in), c.out) << c.in;

  // Melissa's label drops the "daily_" prefix, turns underscores into spaces and capitalises
  // words, lowering the rest: "ANT" becomes "Ant". Ankil's label drops "Torne-se o ", while the
  // display name keeps the word Daily.
  EXPECT_EQ(melissa_offer_label("daily_wolf_hunt"), "Wolf Hunt");
  EXPECT_EQ(melissa_offer_label("daily_ANT_colony"), "Ant Colony");
  EXPECT_EQ(ankil_offer_label("Torne-se o Monarca da Natureza"), "Monarca da Natureza");
  EXPECT_EQ(quest_display_name("daily_wolf_hunt"), "Daily Wolf Hunt");

  struct Reward {
    WireValue rewards;
    std::string text;
  } rewards[] = {
      {WireValue::map({{"gold", 500}, {"xp", 800}, {"items", WireValue::list({"Potion de Vida"})}}),
       "Recompensas: 500 Ouro | 800 XP | 1 Itens"},
      {WireValue::map({{"xp", 50}}), "Recompensas: | 50 XP"},
      {WireValue::map(), "Recompensas:"},
  };
  // The XP and item parts bring their own leading bar, so a reward without gold starts with "| 50
  // XP". Items are shown as the number of entries in the list, not by name.
  for (const auto& r : rewards) EXPECT_EQ(rewards_text(WireValue::map({{"rewards", r.rewards}})), r.text);
}

// Builds one quest record. Without a title the field is left out altogether, which is what lets a
// case test the quest key as the fallback title.
WireValue quest(const char* status, WireValue req, WireValue prog, const char* title = nullptr) {
  WireValue q = WireValue::map({{"status", status}, {"requirements", std::move(req)}, {"progress", std::move(prog)}});
  if (title) q["title"] = title;
  return q;
}

TEST(MissionLog, LinesColoursAndButtons) {
  const WireValue lib = WireValue::map({{"daily_wolf_hunt", WireValue::map({{"type", "daily"}})},
                                        {"Torne-se o Monarca", WireValue::map({{"type", "class"}})}});
  auto player = [](WireValue quests) { return WireValue::map({{"quests", std::move(quests)}}); };
  using Lines = std::vector<std::pair<std::string, Color>>;
  const Color GREEN{150, 255, 150}, GREY{200, 200, 200};
  struct Case {
    const char* name;
    WireValue quests;
    Lines lines;
    // The expected quest keys of the abandon buttons; an empty list means that no button may be
    // laid out.
    std::vector<std::string> abandon;
  } cases[] = {
      {"nothing listed", WireValue::map({{"old", quest("rewarded", WireValue::map(), WireValue::map())}}),
       {{"Nenhuma missão ativa.", Color{150, 150, 150}}}, {}},
      {"a completed daily returns to Melissa, no button",
       WireValue::map({{"daily_wolf_hunt", quest("completed", WireValue::map(), WireValue::map(), "Ca\xC3\x83\xC2\xA7" "a")}}),
       {{"» Ca\xC3\xA7" "a [CONCLUÍDA]", Color{0, 255, 0}},
        {"Retorne a Melissa para receber a recompensa!", Color{100, 255, 100}}},
       {}},
      {"requirements in category order, reached ones green",
       WireValue::map({{"Torne-se o Monarca",
                        quest("active",
                              WireValue::map({{"items", WireValue::map({{"Potion de Vida", 5}})},
                                              {"shadows", WireValue::map({{"skeleton", 3}, {"wolf", 1}})},
                                              {"bosses", WireValue::map({{"hydra", 1}})},
                                              {"mobs", WireValue::map({{"wolf", 10}})}}),
                              WireValue::map({{"wolf", 10}, {"shadow_skeleton", 2}, {"Potion de Vida", 1}}))}}),
       {{"» Torne-se O Monarca", Color{255, 255, 200}},  // the key as the default title
        {"   - Matar Wolf: 10/10", GREEN},
        {"   - Matar Hydra: 0/1", GREY},
        {"   - Possuir Sombra Skeleton: 2/3", GREY},
        {"   - Possuir Sombra Wolf: 10/1", GREEN},  // no "shadow_wolf": the plain key counts
        {"   - Coletar Potion De Vida: 1/5", GREY}},
       {"Torne-se o Monarca"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MissionLogLayout L = mission_log_layout(player(c.quests), lib, 800, 600, 0);
    Lines got;
    for (const auto& l : L.lines) got.emplace_back(l.text, l.color);
    // The loop below indexes both lists with one counter, so a difference in length has to end the
    // test here.
    ASSERT_EQ(got.size(), c.lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.lines[i].first);
      EXPECT_EQ(got[i].second.r, c.lines[i].second.r);
      EXPECT_EQ(got[i].second.g, c.lines[i].second.g);
      EXPECT_EQ(got[i].second.b, c.lines[i].second.b);
    }
    std::vector<std::string> keys;
    // The button carries the quest's map key, not its displayed title, because the key is what the
    // abandon command has to name.
    for (const auto& b : L.abandon) keys.push_back(b.key);
    EXPECT_EQ(keys, c.abandon);
  }
  // One active quest with two requirements: 25 + 2 * 18 + 15 pixels; the pen steps from the
  // content top (300 - 200 + 50 = 150).
  const MissionLogLayout one = mission_log_layout(
      player(WireValue::map({{"q", quest("active", WireValue::map({{"mobs", WireValue::map({{"a", 1}, {"b", 1}})}}),
                                          WireValue::map())}})),
      lib, 800, 600, 0);
  EXPECT_EQ(one.total, 76);
  ASSERT_EQ(one.lines.size(), 3u);
  // The title line takes 25 pixels, so the first requirement stands at 150 + 25 = 175, and a
  // requirement takes 18, which puts the second at 193.
  EXPECT_EQ(one.lines[0].y, 150);
  EXPECT_EQ(one.lines[1].y, 175);
  EXPECT_EQ(one.lines[2].y, 193);
}

// A log of completed quests (25 + 20 + 15 = 60 pixels each) and active ones without
// requirements (25 + 15 = 40 pixels each).
WireValue tall_log(int completed, int active_empty) {
  WireValue qs = WireValue::map();
  // The prefixes c and a keep the two groups from sharing a key; a shared key would overwrite a
  // quest and make the log shorter than the sum of its parts.
  for (int i = 0; i < completed; ++i) qs["c" + std::to_string(i)] = quest("completed", WireValue::map(), WireValue::map());
  for (int i = 0; i < active_empty; ++i) qs["a" + std::to_string(i)] = quest("active", WireValue::map(), WireValue::map());
  return WireValue::map({{"quests", qs}});
}

using QuestPass = GraphicsTest;

// Owns what a pass works on, so that changes made in one frame are still there in the next. That
// is what the tests of held buttons and repeated commands depend on.
struct PassDesk {
  ClientUi ui;
  WindowRects rects;
  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WireValue me = WireValue::map({{"x", 100}, {"y", 100}, {"z", 7}});
  WireValue state = WireValue::map();
  WireValue lib = WireValue::map();
  MerchantPlaces places{};
  std::vector<WireValue> sent;
  // Runs one pass as one frame. The context is built anew around the lasting members, the time
  // comes from the caller, and commands are collected in sent instead of going to a server.
  void frame(Graphics& g, double now, void (*run)(WindowPassContext&)) {
    WindowPassContext ctx{g, ui, rects, me, state, 800, 600, now, buttons, tooltip,
                          [this](WireValue v) { sent.push_back(std::move(v)); }};
    // The quest library and the places reach the pass as pointers to members of this desk, so a
    // test may change either between frames.
    ctx.services.quests_lib = &lib;
    ctx.services.places = &places;
    run(ctx);
  }
};

TEST_F(QuestPass, MissionLogScrollClampAndAbandonWhileHeld) {
  load();
  PassDesk d;
  // 7 * 60 + 2 * 40 = 500 pixels of content: the scroll stops at 500 - 340 = 160.
  d.me = tall_log(7, 2);
  d.ui.show_quests = true;
  struct Case {
    int scroll, clamped;
  } cases[] = {{1000, 160}, {160, 160}, {-5, 0}, {70, 70}};
  for (const auto& c : cases) {
    d.ui.quest_scroll = c.scroll;
    d.frame(*g_, 10, run_mission_log);
    // The clamped value is written back to the interface state, not just used for drawing. Both
    // ends are covered: 1000 falls to 160, -5 rises to 0, and 70 stays.
    EXPECT_EQ(d.ui.quest_scroll, c.clamped) << c.scroll;
  }
  EXPECT_EQ(mission_log_layout(d.me, d.lib, 800, 600, 0).total, 500);

  // The active quests' buttons lie below the content area until the log is scrolled.
  EXPECT_TRUE(mission_log_layout(d.me, d.lib, 800, 600, 0).abandon.empty());
  d.ui.quest_scroll = 160;
  const MissionLogLayout L = mission_log_layout(d.me, d.lib, 800, 600, 160);
  ASSERT_FALSE(L.abandon.empty());
  // The button's place is taken from the layout at the same scroll the pass will use; with another
  // scroll the mouse would miss it.
  const Rect b = L.abandon.front().rect;
  d.ui.mouse_pos = {b.x + 5, b.y + 5};
  d.ui.mouse_left_down = true;
  d.frame(*g_, 10, run_mission_log);
  // No new press happens between these two frames, 0.02 s apart, yet both send. Repeating is
  // harmless to the choice of quest because the command carries its key.
  d.frame(*g_, 10.02, run_mission_log);
  ASSERT_EQ(d.sent.size(), 2u) << "the abandon names its quest and repeats while held";
  EXPECT_EQ(d.sent[0], pair_cmd("ABANDON_QUEST", L.abandon.front().key));
}

TEST_F(QuestPass, DialogsPreviewAndTheHalfSecondWait) {
  load();
  PassDesk d;
  d.places[NPC_MELISSA] = {Place{103, 100, 7}};
  d.lib = WireValue::map({{"daily_wolf_hunt", WireValue::map({{"title", "Caça aos Lobos"}, {"type", "daily"},
                                                              {"description", "Cace 15 lobos."},
                                                              {"rewards", WireValue::map({{"gold", 500}})}})}});
  // Melissa's dialog finds its offer in the player's ankil_offers list too; the quest put there is
  // the daily one described in the library.
  d.me["ankil_offers"] = WireValue::list({"daily_wolf_hunt"});
  d.ui.show_melissa = true;

  // Melissa's one offer: button (225 + 20, 600 - 145 - 100 + 45, 310, 35).
  const Rect mbox = melissa_box(1, 800, 600);
  // A box with one offer is 145 pixels high and ends 100 above the window's bottom: 600 - 145 -
  // 100 = 355.
  EXPECT_EQ(mbox.y, 355);
  const Rect offer = quest_offer_button(mbox, 0);

  // The press on Melissa that opens the dialog, still held when the offers arrive under the
  // mouse, chooses nothing.
  Desk desk;
  desk.places[NPC_MELISSA] = {Place{102, 100, 7}};
  desk.left(Desk::tile_centre(102, 100));
  ASSERT_TRUE(desk.ui.show_melissa);
  // Copying the whole interface state also brings over what it remembers of the opening press. The
  // mouse is set afterwards, since the copy replaces its position as well.
  d.ui = desk.ui;
  d.ui.mouse_pos = {offer.x + 5, offer.y + 5};
  d.ui.mouse_left_down = true;
  d.frame(*g_, 19.0, run_quest_dialogs);
  EXPECT_FALSE(d.ui.quest_preview_name);

  ++d.ui.press_serial;  // a press of its own
  d.frame(*g_, 20.0, run_quest_dialogs);
  ASSERT_EQ(d.ui.quest_preview_name, std::optional<std::string>("daily_wolf_hunt"));
  // The time of choosing is stored because the half-second wait before accepting is counted from
  // it.
  EXPECT_EQ(d.ui.last_click_time, 20.0);

  // The preview's accept button, held from the choosing press, then pressed too early, then
  // pressed after the wait.
  const PreviewRects pr = quest_preview_rects(800, 600);
  d.ui.mouse_pos = {pr.accept.x + 5, pr.accept.y + 5};
  struct Step {
    const char* name;
    double now;
    bool new_press;
    // The total sent so far, not the number for this step; the list is not cleared between steps.
    std::size_t sent;
  } steps[] = {
      {"same press, past the wait", 21.0, false, 0},
      {"new press within 0.5 s of choosing", 20.3, true, 0},
      {"new press after the wait", 20.7, true, 1},
      {"held on: once", 20.9, false, 1},
  };
  // The steps are measured from 20.0. A press at 20.3 is ignored and must not restart the wait:
  // 20.7 is just 0.4 s after it but 0.7 s after choosing, and has to send.
  d.ui.last_click_time = 20.0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.new_press) ++d.ui.press_serial;
    // Accepting clears the preview, so after that step there is none left to run and the count has
    // to stay at one.
    if (d.ui.quest_preview_name) d.frame(*g_, s.now, run_quest_dialogs);
    EXPECT_EQ(d.sent.size(), s.sent);
  }
  EXPECT_EQ(d.sent.at(0), pair_cmd("ACCEPT_QUEST", "daily_wolf_hunt"));
  EXPECT_FALSE(d.ui.show_melissa);
  EXPECT_FALSE(d.ui.quest_preview_name);

  // Walking away closes the dialog and clears a preview; four tiles is still near.
  struct Away {
    int x, z;
    bool open;
  } aways[] = {{107, 7, true}, {108, 7, false}, {103, 6, false}};
  // Melissa stands at x 103 on floor 7. At 107 the distance is 4 and the dialog stays, at 108 it
  // is 5 and closes, and on floor 6 it closes even at the same x and y.
  for (const auto& a : aways) {
    // Both are set again for each position, because the one before may have closed them.
    d.ui.show_melissa = true;
    d.ui.quest_preview_name = "daily_wolf_hunt";
    d.me["x"] = a.x;
    d.me["z"] = a.z;
    d.frame(*g_, 30, run_npc_dialog_distance_check);
    EXPECT_EQ(d.ui.show_melissa, a.open) << a.x << " " << a.z;
    EXPECT_EQ(d.ui.quest_preview_name.has_value(), a.open);
  }
}

TEST_F(QuestPass, DialogBoxesAndTitleSwapDrawn) {
  load();
  GPURenderer& gpu = g_->gpu();
  // Black is the background the later pixel checks rely on: a black pixel at (400, 150) shows that
  // nothing was drawn there.
  gpu.set_draw_color({0, 0, 0, 255});
  gpu.clear();
  WireValue none = WireValue::map({{"ankil_offers", WireValue::list()}});
  EXPECT_FALSE(draw_ankil_dialog(*g_, none, {0, 0}, false, 800, 600));
  // Melissa without offers: a 100-pixel box at ((800 - 350) / 2, 600 - 200).
  draw_melissa_dialog(*g_, none, {0, 0}, false, 800, 600);
  WireValue titled = WireValue::map({{"title", "Caçador"}, {"pending_title_swap", "Monarca da Natureza"}});
  const TitleSwapRects t = title_swap_rects(800, 600);
  // The mouse is two pixels inside the "no" button with a click, so this one call both returns the
  // answer and draws the button in its hover colour.
  EXPECT_EQ(draw_title_swap_popup(*g_, titled, {t.no.x + 2, t.no.y + 2}, true, 800, 600), std::optional<std::string>("NO"));
  Frame f = capture("quest_boxes");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.at(225, 400), (Rgb{150, 150, 150}));  // Melissa box outline, top left
  EXPECT_EQ(f.at(226, 498), (Rgb{150, 150, 150}));  // bottom edge at 400 + 100
  EXPECT_EQ(f.at(400, 150), (Rgb{0, 0, 0}));        // no Ankil box without offers
  EXPECT_EQ(f.at(t.box.x, t.box.y), (Rgb{255, 215, 0}));
  EXPECT_EQ(f.at(t.no.x + 1, t.no.y + 1), (Rgb{150, 0, 0}));  // hovered no
  EXPECT_EQ(f.at(t.yes.x + 1, t.yes.y + 1), (Rgb{0, 100, 0}));

  // The title swap answers once per press.
  PassDesk d;
  d.me = titled;
  d.ui.mouse_pos = {t.yes.x + 2, t.yes.y + 2};
  d.ui.mouse_left_down = true;
  d.ui.press_serial = 4;
  d.frame(*g_, 1, run_title_swap);
  // The button is still down but the press serial is still 4, so this frame must add no second
  // answer.
  d.frame(*g_, 1.1, run_title_swap);
  ASSERT_EQ(d.sent.size(), 1u);
  EXPECT_EQ(d.sent[0], pair_cmd("TITLE_SWAP_RESPONSE", "YES"));
}

}  // namespace
}  // namespace tharvik::test
