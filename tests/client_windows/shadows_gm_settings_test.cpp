// The shadows, capture and training windows, the game-master panel and the settings and ping
// windows: what each press sends and what it changes, drawn on a real window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../client_presentation/test_support.h"
#include "client/engine/game_client.h"
#include "client/panels/gm_panel.h"
#include "client/panels/settings_window.h"
#include "client/windows/shadow_windows.h"
#include "client/windows/tooltip.h"
#include "desk.h"
#include "protocol/records.h"

namespace tharvik::test {
namespace {

namespace fs = std::filesystem;

// These tests press on the shadow, capture, training, game-master and settings windows and check
// the commands sent, the interface state and whether the press was used up. The Windows fixture
// keeps that state between frames and builds a context around it, with commands collected in a
// list; GmPanel adds a player list and calls the panel directly to see its answer. Cases that need
// the whole input path, such as the wheel or a click on a map tile, go through a Desk instead. The
// order of frames matters, since a press and a button merely held have different effects.
constexpr int W = 800, H = 600;
// The clock stands still at this value in the fixture's frames. Cooldowns and expiry times are
// written relative to it, so their edges can be hit exactly.
constexpr double NOW = 1000.0;

class Windows : public GraphicsTest {
 protected:
  ClientUi ui;
  WindowRects rects;
  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WireValue me = WireValue::map({{"username", "Ana"}, {"level", 10}});
  WireValue state = WireValue::map();
  std::vector<WireValue> sent;

  void SetUp() override {
    GraphicsTest::SetUp();
    // Gives the inventory the rectangle (460, 100, 320, 400), since no layout step runs here to
    // place it.
    rects.inv = Rect{W - 340, (H - 400) / 2, 320, 400};
  }
  // Builds a fresh context around the fixture's members. Its send function captures this fixture,
  // so a context must not outlive the test.
  WindowPassContext ctx() {
    return WindowPassContext{*g_, ui, rects, me, state, W, H, NOW, buttons, tooltip,
                             [this](WireValue v) { sent.push_back(std::move(v)); }};
  }
  // One frame with a fresh press (`press`) and/or the button held at `at`.
  template <class F>
  void frame(F run, std::pair<int, int> at, bool press, bool held) {
    ui.mouse_pos = at;
    // A press and a held button are set separately: the first is true for the frame in which the
    // button goes down, the second for as long as it stays down.
    ui.just_clicked = press;
    ui.mouse_left_down = held;
    // The serial moves on with a press alone, so later frames with the button held still belong to
    // the same press.
    if (press) ++ui.press_serial;
    auto c = ctx();
    run(c);
  }
};

using Sent = std::vector<WireValue>;

// ---- shadows ----

TEST_F(Windows, ShadowsSummonOnlyOffCooldownRecallAndReleaseWhileHeld) {
  auto shadow = [](const char* id, bool active, double cooldown_end) {
    return WireValue::map({{"unique_id", id}, {"name", "Wolf"}, {"level", 3}, {"active", active},
                           {"cooldown_end", cooldown_end}});
  };
  WireList seven;
  seven.push_back(shadow("ready", false, NOW - 1));
  seven.push_back(shadow("cooling", false, NOW + 12.7));
  seven.push_back(shadow("out", true, 0));
  // With the end of the cooldown equal to the present time, this entry catches a change from
  // "before now" to "not after now" in the summon check.
  seven.push_back(shadow("at_now", false, NOW));  // ready, but "strictly in the past" for a summon
  for (const char* id : {"e", "f", "g"}) seven.push_back(shadow(id, false, 0));
  me["shadows"] = WireValue(seven);
  // The window sits at (200, 125); row k at y 185 + 50k.
  auto row_y = [](int k) { return 185 + 50 * k; };
  struct Case {
    const char* name;
    int scroll, row;
    int x;  // 230: summon area; 460: "Recolher"; 530: "Libertar"
    // Summoning answers to a press, while recalling and releasing answer to the held button.
    // Setting the two apart shows which of them an action listens to.
    bool press, held;
    Sent expect;
  } cases[] = {
      {"summon a ready shadow", 0, 0, 230, true, false, {pair_cmd("SUMMON_SHADOW", WireValue("ready"))}},
      {"no summon on cooldown", 0, 1, 230, true, false, {}},
      {"no summon of an active one", 0, 2, 230, true, false, {}},
      {"no summon at the very end of the cooldown", 0, 3, 230, true, false, {}},
      {"no summon without a press", 0, 0, 230, false, true, {}},
      {"recall an active one while held", 0, 2, 460, false, true, {pair_cmd("RECALL_SHADOW", WireValue("out"))}},
      {"release a ready one while held", 0, 0, 530, false, true, {pair_cmd("RELEASE_SHADOW", WireValue("ready"))}},
      {"no release on cooldown", 0, 1, 530, false, true, {}},
      {"no release of an active one", 0, 2, 530, false, true, {}},
      {"scrolled by two, the first row is the third shadow", 2, 0, 460, false, true,
       {pair_cmd("RECALL_SHADOW", WireValue("out"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    ui.shadow_scroll = c.scroll;
    frame(run_shadows_window, {c.x, row_y(c.row) + 15}, c.press, c.held);
    // The scroll is added to the row to find the shadow: with a scroll of 2, row 0 is the third
    // entry, "out".
    EXPECT_EQ(sent, c.expect);
    // The window leaves the press to whatever comes after it.
    EXPECT_EQ(ui.just_clicked, c.press);
  }
  // Held over "Recolher", the recall repeats every frame (it names its target).
  sent.clear();
  ui.shadow_scroll = 0;
  for (int i = 0; i < 3; ++i) frame(run_shadows_window, {460, row_y(2) + 15}, false, true);
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(Windows, ShadowsWheelScrollsAtMostToTheLastFiveRows) {
  Desk d;
  WireList seven;
  for (int i = 0; i < 7; ++i) seven.push_back(WireValue::map({{"unique_id", std::to_string(i)}}));
  d.me()["shadows"] = WireValue(seven);
  d.ui.show_shadows = true;
  // Seven shadows with five visible rows leave 7 - 5 = 2 steps, so the last two of these four
  // notches change nothing. The one notch back then gives 1 at once, which shows that the surplus
  // was not stored.
  for (int i = 0; i < 4; ++i) d.wheel({400, 300}, -1);
  EXPECT_EQ(d.ui.shadow_scroll, 2);
  d.wheel({400, 300}, 1);
  EXPECT_EQ(d.ui.shadow_scroll, 1);
}

TEST_F(Windows, CapturePromptAnswersOncePerPress) {
  me["learned_spells"] = WireValue::map({{"Invocacao Das Sombras", 1}});
  // The offer runs out five seconds after the fixed clock, so it stays open through all the frames
  // below.
  me["capture_target"] = WireValue::map({{"name", "Wolf"}, {"type", "wolf"}, {"level", 3}, {"expires", NOW + 5}});
  // The box is at (275, 340); "SIM" at (295, 410), "NÃO" at (415, 410).
  struct Case {
    const char* name;
    std::pair<int, int> at;
    const char* cmd;
  } cases[] = {{"yes", {320, 420}, "TRY_CAPTURE"}, {"no", {440, 420}, "DISMISS_CAPTURE"}, {"between", {395, 420}, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    frame(run_capture_prompt, c.at, true, true);
    // Still held in the next frames: nothing more (a next soul would be answered unseen).
    frame(run_capture_prompt, c.at, false, true);
    frame(run_capture_prompt, c.at, false, true);
    // The command has no content beyond its name, so the receiver cannot tell which soul was
    // meant. That is why a held button must not repeat it.
    EXPECT_EQ(sent, c.cmd ? Sent{pair_cmd(c.cmd, WireValue())} : Sent{});
  }
  // The position that answered yes before is pressed again without a target, so the missing prompt
  // is the sole reason for silence.
  me.as_map().erase("capture_target");
  sent.clear();
  frame(run_capture_prompt, {320, 420}, true, true);
  EXPECT_TRUE(sent.empty());
}

// ---- training ----

TEST_F(Windows, DummyPressNeedsAnOrthogonalNeighbourAndAVip) {
  struct Case {
    const char* name;
    int dx, dy;
    bool vip, god;
    // Also tells the two outcomes apart: with a text the press is refused and this notice appears.
    const char* notice;  // null: the window opens
  } cases[] = {
      {"diagonal", -1, -1, true, false, "Fique ao lado do boneco!"},
      {"two tiles", -2, 0, true, false, "Fique ao lado do boneco!"},
      {"left, vip", -1, 0, true, false, nullptr},
      {"below, god", 0, 1, false, true, nullptr},
      {"left, neither", -1, 0, false, false, "Exclusivo para VIPs!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desk for each case keeps notices and opened windows of one case out of the next.
    Desk d;
    d.me()["is_vip"] = c.vip;
    d.me()["is_god"] = c.god;
    d.ui.show_stats = true;
    d.state["mobs"]["d1"] = WireValue::map({{"type", "Training_Dummy_h"}, {"x", 100 + c.dx}, {"y", 100 + c.dy}, {"z", 7}});
    d.left(Desk::tile_centre(100 + c.dx, 100 + c.dy));
    // The press is used up whether the dummy accepts it or not, so it cannot act on anything else
    // in the same frame.
    EXPECT_FALSE(d.ui.just_clicked);
    EXPECT_TRUE(d.sent.empty());
    EXPECT_EQ(d.ui.show_training, c.notice == nullptr);
    if (c.notice) {
      ASSERT_EQ(d.notices.size(), 1u);
      EXPECT_EQ(d.notices[0].text, c.notice);
      EXPECT_EQ(d.notices[0].duration, 2.0);
      // A refusal leaves the open windows as they were. Success opens the inventory beside the
      // training window and closes the stats.
      EXPECT_TRUE(d.ui.show_stats);
    } else {
      EXPECT_TRUE(d.notices.empty());
      // The target is the dummy's key in the mob map, the same id that the training switch later
      // sends as target_id.
      EXPECT_EQ(d.ui.training_target_id, "d1");
      EXPECT_TRUE(d.ui.show_inv);
      EXPECT_FALSE(d.ui.show_stats);
    }
  }
}

TEST_F(Windows, TrainingWindowPresses) {
  // The window is at (155, 100): close (430, 105), wand slot (285, 170), switch (245, 260).
  const WireValue toggle = pair_cmd("TRAINING_ACTION", WireValue::map({{"action", "TOGGLE_AUTO"}, {"target_id", "d1"}}));
  const WireValue remove = pair_cmd("TRAINING_ACTION", WireValue::map({{"action", "REMOVE_WAND"}}));
  struct Case {
    const char* name;
    bool wand, active;
    std::pair<int, int> at;
    Sent expect;
    bool still_shown;
  } cases[] = {
      {"close while training: switched off first", true, true, {440, 110}, {toggle}, false},
      {"close while idle: nothing sent", true, false, {440, 110}, {}, false},
      {"switch", true, false, {300, 280}, {toggle}, true},
      {"take the wand back", true, false, {300, 185}, {remove}, true},
      {"an empty slot does nothing", false, false, {300, 185}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    ui.show_training = true;
    ui.training_target_id = "d1";
    // The player record lasts from case to case, so a wand left by the case before has to be
    // removed first.
    me.as_map().erase("training_wand");
    if (c.wand) me["training_wand"] = WireValue::map({{"name", "Training Wand Sword"}, {"type", "training_wand"}});
    me["training_active"] = c.active;
    frame(run_training_window, c.at, true, true);
    EXPECT_EQ(sent, c.expect);
    EXPECT_EQ(ui.show_training, c.still_shown);
    // The press is used up when a command is sent or the window closes. Closing while idle sends
    // nothing yet uses it; an empty slot does neither and leaves the press.
    EXPECT_EQ(ui.just_clicked, c.expect.empty() && c.still_shown);
  }
}

// ---- game-master panel ----

class GmPanel : public Windows {
 protected:
  // The panel at (25, 50): search (45, 95), rows (45, 125 + 30 i), actions at y 315..,
  // creatures (255, 100 + 30 i) with "<" (255, 350) and ">" (385, 350), footer at y 430.
  WireValue list = WireValue::list();
  void SetUp() override {
    Windows::SetUp();
    me["gm_rank"] = 2;
    ui.show_gm_panel = true;
    // Seven of the nine names contain "ana" in some mix of case, one more than the six rows shown.
    // "lana" is the seventh and stays out of view; Bruno and Carla do not match.
    for (const char* n : {"Ana", "Bruno", "anabela", "MARIANA", "Carla", "Joana", "Dana", "Ananias", "lana"})
      list.as_list().push_back(WireValue::map({{"username", n}}));
  }
  // Calls the panel itself rather than its pass, so the answer comes back to the test and nothing
  // is sent. The state struct works on the fixture's own fields, so a page or player chosen by one
  // press is there for the next.
  WireValue press(std::pair<int, int> at) {
    GmUiState s{ui.gm_mob_page, ui.gm_item_page, ui.gm_selected_player};
    ui.mouse_pos = at;
    return draw_gm_panel(*g_, me, list, at, s, true, ui.gm_search_text, ui.gm_search_active, W, H);
  }
  // Builds the expected command: the common GM_ACTION head and the action name, then the fields
  // particular to that action.
  static WireValue gm(const char* action, std::initializer_list<std::pair<std::string_view, WireValue>> extra = {}) {
    WireValue m = WireValue::map({{"cmd", "GM_ACTION"}, {"action", action}});
    for (const auto& [k, v] : extra) m[k] = v;
    return m;
  }
};

TEST_F(GmPanel, APressInsideThePanelEndsTheInputStep) {
  Desk d;
  d.ui.show_gm_panel = true;
  // The panel's corner is at (25, 50), so this point is just inside it. With the panel closed the
  // same point must be free again, as the last check shows.
  EXPECT_TRUE(d.left({30, 60}));    // inside
  EXPECT_FALSE(d.left({10, 10}));   // outside
  d.ui.show_gm_panel = false;
  EXPECT_FALSE(d.left({30, 60}));
}

TEST_F(GmPanel, SearchChoosesAndActsOnAPlayer) {
  struct Case {
    const char* search;
    int row;
    const char* chosen;  // null: no row there
  } cases[] = {
      {"", 0, "Ana"},       {"", 1, "Bruno"},       {"ANA", 1, "anabela"}, {"ana", 2, "MARIANA"},
      {"ana", 5, "Ananias"},  // seven match; the sixth row is the last shown
      {"ana", 6, nullptr},  {"xyz", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.search) + " row " + std::to_string(c.row));
    ui.gm_search_text = c.search;
    // The choice outlives a search, so without this reset the player chosen in one case would make
    // the action below answer in the next.
    ui.gm_selected_player.reset();
    // The actions do nothing until someone is chosen.
    EXPECT_TRUE(press({50, 320}).is_nil());
    press({50, 130 + 30 * c.row});
    EXPECT_EQ(ui.gm_selected_player, c.chosen ? std::optional<std::string>(c.chosen) : std::nullopt);
  }
  // With an empty search row 0 is Ana again, and the actions below must name her as their target.
  ui.gm_search_text.clear();
  press({50, 130});
  struct Act {
    std::pair<int, int> at;
    const char* action;
  } acts[] = {{{50, 320}, "TELEPORT_TO"}, {{140, 320}, "PULL_PLAYER"}, {{50, 355}, "KICK_PLAYER"},
              {{140, 355}, "BAN_PLAYER"}, {{100, 390}, "RELOAD_PLAYER"}};
  for (const Act& a : acts) EXPECT_EQ(press(a.at), gm(a.action, {{"target", WireValue("Ana")}}));
  // The watch button beside every row but one's own.
  me["username"] = "Bruno";
  EXPECT_EQ(press({235, 130}), gm("SPECTATE", {{"target", WireValue("Ana")}}));
  EXPECT_TRUE(press({235, 160}).is_nil());
}

TEST_F(GmPanel, SearchBoxFocusAndTheRestOfThePanel) {
  auto c = ctx();
  // Focusing the search box uses up the press but is no command, so the list of sent commands has
  // to stay empty.
  ui.mouse_pos = {60, 100};
  ui.just_clicked = true;
  run_gm_panel(c);
  EXPECT_TRUE(ui.gm_search_active);
  EXPECT_FALSE(ui.just_clicked);
  EXPECT_TRUE(sent.empty());
  // Any other press takes the focus away.
  ui.mouse_pos = {300, 480};
  ui.just_clicked = true;
  run_gm_panel(c);
  EXPECT_FALSE(ui.gm_search_active);

  // No player has been chosen in this test, so these buttons have to answer without a target.
  EXPECT_EQ(press({200, 100}), gm("GET_PLAYER_LIST"));
  EXPECT_EQ(press({270, 105}), gm("SPAWN_MOB", {{"mob_name", WireValue("Rabbit")}}));
  EXPECT_EQ(press({460, 135}), gm("GIVE_ITEM", {{"item_name", WireValue("Potion de Vida")}, {"qty", WireValue(1)}}));
  EXPECT_EQ(press({670, 140}), gm("SET_CLASS", {{"target_class", WireValue("Mago")}}));
  EXPECT_EQ(press({60, 450}), gm("TOGGLE_GOD"));
  EXPECT_EQ(press({180, 450}), gm("TOGGLE_INVISIBLE"));
  EXPECT_EQ(press({300, 450}), gm("CLEAR_AREA"));
}

TEST_F(GmPanel, PagingSendsNothing) {
  // The pages carry over from step to step, so the order counts: the second ">" tests the last
  // page because the first one led there.
  struct Step {
    std::pair<int, int> at;
    int mob_page, item_page;
    bool pagination;  // the creature pager answers "PAGINATION_CLICK"
  } steps[] = {
      {{265, 360}, 0, 0, false},  // "<" on the first page
      {{395, 360}, 1, 0, true},   // ">"
      {{395, 360}, 1, 0, false},  // ">" on the last page (5 names)
      {{625, 360}, 1, 1, false},  // the item pager changes its page without an answer
      {{265, 360}, 0, 1, true},
  };
  for (const Step& s : steps) {
    WireValue r = press(s.at);
    // A page change answers with a text instead of a command map. The pass has to recognise it, or
    // it would be sent like a command.
    EXPECT_EQ(r.is_text() && r.as_text() == "PAGINATION_CLICK", s.pagination);
    if (!s.pagination) {
      EXPECT_TRUE(r.is_nil());
    }
    EXPECT_EQ(ui.gm_mob_page, s.mob_page);
    EXPECT_EQ(ui.gm_item_page, s.item_page);
  }
  ui.gm_mob_page = 1;
  // Rows are 30 pixels apart from y 100, so y 225 falls in the fifth row: (225 - 100) / 30 = 4,
  // counted from zero.
  EXPECT_EQ(press({270, 225}), gm("SPAWN_MOB", {{"mob_name", WireValue("Hydra")}}));
  EXPECT_TRUE(press({270, 255}).is_nil());  // the second page holds five
  ui.gm_item_page = 8;
  EXPECT_EQ(press({460, 225}), gm("GIVE_ITEM", {{"item_name", WireValue("Floor Water")}, {"qty", WireValue(1)}}));
  // Through the pass: a page press is taken and nothing is sent.
  auto c = ctx();
  ui.mouse_pos = {265, 360};
  ui.just_clicked = true;
  run_gm_panel(c);
  EXPECT_FALSE(ui.just_clicked);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(ui.gm_mob_page, 0);
}

TEST_F(GmPanel, ForcedSaveFromRankFiveAfterConfirmation) {
  const std::pair<int, int> save{430, 450};
  struct Case {
    int rank;
    bool offered;
  } cases[] = {{4, false}, {5, true}};
  // The rank 5 case comes last on purpose for what follows: it leaves the popup open, and the next
  // presses need it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rank);
    me["gm_rank"] = c.rank;
    sent.clear();
    ui.show_gm_confirm = false;
    frame(run_gm_panel, save, true, true);
    EXPECT_EQ(ui.show_gm_confirm, c.offered);
    EXPECT_TRUE(sent.empty());
  }
  // Over the popup the panel ignores the mouse: a press on its GOD MODE sends nothing.
  frame(run_gm_panel, {60, 450}, true, false);
  EXPECT_TRUE(sent.empty());
  const ConfirmRects r = confirmation_popup_rects(W, H);
  // Refusing closes the popup without a command. The save button is then pressed again, because a
  // confirmation is needed for each save.
  frame(run_gm_panel, {r.no.x + 5, r.no.y + 5}, true, true);
  EXPECT_FALSE(ui.show_gm_confirm);
  EXPECT_TRUE(sent.empty());
  frame(run_gm_panel, save, true, true);
  ASSERT_TRUE(ui.show_gm_confirm);
  frame(run_gm_panel, {r.yes.x + 5, r.yes.y + 5}, true, true);
  EXPECT_FALSE(ui.show_gm_confirm);
  EXPECT_FALSE(ui.just_clicked);
  // Nothing was cleared since the popup first opened, so this also shows that the whole exchange
  // sent one command and no more.
  EXPECT_EQ(sent, Sent{gm("TRIGGER_AUTOSAVE")});
}

// ---- settings and ping ----

TEST_F(Windows, EverySettingsToggleIsWrittenAtOnce) {
  const fs::path here = fs::current_path();
  // The settings file is written relative to the working directory. Moving to the test's directory
  // keeps real settings untouched and puts the file where read() looks for it.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  {
    // The client lives in an inner block so that it is gone before the working directory changes
    // back.
    client::GameClient client(nullptr, client::ClientSettings{});
    // The window is at (250, 75); rows 200 wide from x 270.
    struct Case {
      int row_y;
      const char* key;
    } cases[] = {{60, "show_chat_window"}, {100, "show_minimap"},       {140, "music_enabled"},
                 {180, "sound_enabled"},   {260, "show_curved_hp"},     {295, "show_curved_mana"},
                 {330, "show_curved_stamina"}};
    // Parsing runs with exceptions off, so a missing or broken file gives a value that is no
    // object. That fails the check and returns nothing instead of ending the test with a throw.
    auto read = [&](const char* key) {
      std::ifstream f(dir_ / "settings.json");
      auto doc = nlohmann::json::parse(f, nullptr, false);
      EXPECT_TRUE(doc.is_object());
      return doc.is_object() && doc.contains(key) ? std::optional<bool>(doc[key].get<bool>()) : std::nullopt;
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      ui.show_settings = true;
      // With the old file gone, a value read below can only come from a write made by this click.
      fs::remove(dir_ / "settings.json");
      auto pass = ctx();
      pass.services.client = &client;
      // Row offsets count from the window's top at 75, so the first row is pressed at 75 + 60 + 15
      // = 150.
      ui.mouse_pos = {300, 75 + c.row_y + 15};
      ui.just_clicked = true;
      run_settings_window(pass);
      EXPECT_FALSE(ui.just_clicked);
      auto first = read(c.key);
      ASSERT_TRUE(first);
      // The pass used up the first press, so it has to be set again; the mouse has not moved and
      // hits the same row.
      ui.just_clicked = true;
      run_settings_window(pass);
      auto second = read(c.key);
      ASSERT_TRUE(second);
      EXPECT_NE(*first, *second);
      EXPECT_TRUE(ui.show_settings);
    }
    // Clicked twice each, every option is back at its default.
    EXPECT_EQ(read("music_enabled"), true);
    EXPECT_EQ(read("show_curved_hp"), false);
    auto pass = ctx();
    pass.services.client = &client;
    ui.mouse_pos = {530, 95};
    ui.just_clicked = true;
    run_settings_window(pass);
    EXPECT_FALSE(ui.show_settings);
  }
  // The working directory belongs to the whole process, so leaving it changed would affect the
  // tests that run afterwards.
  ASSERT_EQ(chdir(here.c_str()), 0);
}

TEST_F(Windows, PingColourByTheRoundTrip) {
  // Both limits belong to the better colour: 100 ms is still green and 101 yellow, 200 still
  // yellow and 201 red.
  struct Case {
    std::int64_t ms;
    Color c;
  } cases[] = {{0, {0, 255, 0}}, {100, {0, 255, 0}}, {101, {255, 255, 0}}, {200, {255, 255, 0}}, {201, {255, 50, 50}}};
  for (const Case& c : cases) EXPECT_EQ(ping_colour(c.ms), c.c) << c.ms;
  // Drawn in the top-left corner on a dark box.
  gpu_draw_rect(g_->gpu(), Color{200, 200, 200}, Rect{0, 0, W, H});
  draw_ping_window(*g_, 250);
  Frame f = capture("ping");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.at(10, 10), (Rgb{100, 100, 100}));  // the outline
  EXPECT_LT(f.at(13, 13).r, 120);                 // the dark box
  EXPECT_EQ(f.at(300, 300), (Rgb{200, 200, 200}));
}

}  // namespace
}  // namespace tharvik::test
