// The chat window (filters, wrapping, scrolling, its presses) and the group window with its
// invitation (buttons, the guards, the invite box's focus), drawn in a real window.
#include <gtest/gtest.h>

#include "../client_presentation/test_support.h"
#include "client/panels/chat_window.h"
#include "client/windows/group_window.h"
#include "desk.h"
#include "protocol/records.h"

namespace tharvik::test {
namespace {

using Lines = std::vector<std::string>;

// Builds one history record in the shape the chat window reads. The group_id key is added only
// when a group is given, so a line without a group has no such key at all, and that is the case
// the "in no group" filter test relies on. The fixed date "21/12 09:30" shows up in the expected
// texts as "09:30".
WireValue chat(const char* channel, const char* user, const std::string& text, WireValue group = WireValue()) {
  WireValue l = WireValue::map({{"username", user}, {"text", text}, {"channel", channel}, {"full_date", "21/12 09:30"}});
  if (!group.is_nil()) l["group_id"] = group;
  return l;
}

std::pair<int, int> centre(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

int text_width(TTF_Font* f, const std::string& s) {
  int w = 0, h = 0;
  TTF_SizeUTF8(f, s.c_str(), &w, &h);
  return w;
}

// Draws the chat through the fixture's real renderer and font, so line counts and wrap points
// follow the loaded font's metrics and are computed here instead of being written as constants.
class ChatWindow : public GraphicsTest {
 protected:
  TTF_Font* font() { return g_->fonts.std.get(); }
  // A row takes the font height plus 2 pixels. Integer division drops a row that would fit only in
  // part.
  int visible_lines() { return CHAT_AREA_HEIGHT / (TTF_FontHeight(font()) + 2); }
  // What the message area shows now, top to bottom (drawing the window applies the
  // new-lines rule to the scroll offset).
  Lines shown(const std::vector<WireValue>& history, ClientUi& ui, const WireValue& group = WireValue(),
              std::vector<Color>* colors = nullptr) {
    // This draw has to come before the query below: it updates the scroll offset that visible()
    // then reads from ui.
    draw_persistent_chat(*g_, ui, history, nullptr, group, 600, 0.0);
    std::vector<Color> c;
    Lines out;
    // The texts are copied out of the cache's pointers, so the result stays usable after ui and
    // its cache are gone.
    for (const std::string* s : ui.chat_cache->visible(history, ui, group, font(), visible_lines(), c)) out.push_back(*s);
    if (colors) *colors = c;
    return out;
  }
};

TEST_F(ChatWindow, FiltersShowTheirChannelsAndOnlyTheOwnGroupsLines) {
  // The three group lines cover group "ga", group "gb" and no group, so each value of the viewer's
  // own group picks out exactly one of them. The whisper line is in no expected list: a channel
  // without a filter box stays hidden whatever the boxes say.
  const std::vector<WireValue> history = {
      chat("global", "Ana", "oi"),           chat("group", "Bia", "grupo A", "ga"),
      chat("group", "Caio", "grupo B", "gb"), chat("group", "Dan", "sem grupo"),
      chat("log", "System", "-12 (Fogo)"),    chat("log", "System", "+5 XP"),
      chat("whisper", "Eva", "nunca"),
  };
  struct Case {
    const char* what;
    bool global, group, log;
    WireValue own;
    Lines lines;
  } cases[] = {
      {"defaults in group A", true, true, false, "ga", {"09:30 Ana: oi", "[Groupe] 09:30 Bia: grupo A"}},
      {"defaults in group B", true, true, false, "gb", {"09:30 Ana: oi", "[Groupe] 09:30 Caio: grupo B"}},
      {"in no group: lines without a group", true, true, false, WireValue(), {"09:30 Ana: oi", "[Groupe] 09:30 Dan: sem grupo"}},
      {"log only", false, false, true, "ga", {"[Log] 09:30 System: -12 (Fogo)", "[Log] 09:30 System: +5 XP"}},
      {"everything off", false, false, false, "ga", {}},
  };
  for (const Case& c : cases) {
    // A fresh ClientUi per case keeps the cache and scroll offset of one case out of the next.
    ClientUi ui;
    ui.show_global_msgs = c.global;
    ui.show_group_msgs = c.group;
    ui.show_log_msgs = c.log;
    EXPECT_EQ(shown(history, ui, c.own), c.lines) << c.what;
  }
  ClientUi ui;
  ui.show_log_msgs = true;
  std::vector<Color> colors;
  shown(history, ui, "ga", &colors);
  // The four colours follow the visible lines in order: global white, group green, then red for
  // "-12 (Fogo)" and yellow for "+5 XP". Those two records share channel and user, so only their
  // text can decide the colour.
  EXPECT_EQ(colors, (std::vector<Color>{{255, 255, 255}, {100, 255, 100}, {255, 0, 0}, {255, 255, 0}}));
  // A log line carries hours:minutes alone; the time is the end of full_date either way.
  WireValue log = chat("log", "System", "x");
  log["full_date"] = "09:31";
  EXPECT_EQ(chat_line_look(log).text, "[Log] 09:31 System: x");
}

TEST_F(ChatWindow, WrapsByPixelsAndALongWordStandsAlone) {
  const std::string long_word(60, 'W');
  // A count of 0 stands for "at least two lines", because the exact number for that text depends
  // on the font.
  struct Case {
    std::string text;
    std::size_t lines;
  } cases[] = {
      {"curta", 1},
      {"uma mensagem bem longa que certamente passa da largura da janela de chat e continua", 0},
      {"antes " + long_word + " depois", 3},
  };
  for (const Case& c : cases) {
    Lines wrapped = wrap_text_chat(c.text, font(), CHAT_WRAP_WIDTH);
    if (c.lines) EXPECT_EQ(wrapped.size(), c.lines) << c.text;
    else EXPECT_GE(wrapped.size(), 2u) << c.text;
    // Joining the wrapped parts with single spaces must give back the input, which proves that no
    // word was lost, reordered or split.
    std::string joined;
    for (const auto& l : wrapped) {
      joined += (joined.empty() ? "" : " ") + l;
      // The overlong word is the one part allowed past the wrap width; it is kept whole instead of
      // being broken.
      if (l != long_word) {
        EXPECT_LE(text_width(font(), l), CHAT_WRAP_WIDTH) << l;
      }
    }
    EXPECT_EQ(joined, c.text);
  }
  // Checks the premise of the third case: if the 60 letters fitted the width, that case would show
  // nothing about long words.
  EXPECT_GT(text_width(font(), long_word), CHAT_WRAP_WIDTH);
  EXPECT_EQ(wrap_text_chat("antes " + long_word + " depois", font(), CHAT_WRAP_WIDTH)[1], long_word);

  // In the window, every wrapped part of a line keeps the line's colour.
  ClientUi ui;
  std::vector<Color> colors;
  // Neither the record nor the viewer has a group, so the group line passes the filter.
  Lines lines = shown({chat("group", "Bia", cases[1].text)}, ui, WireValue(), &colors);
  ASSERT_GE(lines.size(), 2u);
  for (const Color& c : colors) EXPECT_EQ(c, (Color{100, 255, 100}));
}

TEST_F(ChatWindow, ScrollingStopsAtTheNewestAndEmptiesPastTheOldest) {
  std::vector<WireValue> history;
  for (int i = 0; i < 30; ++i) history.push_back(chat("global", "Ana", "linha " + std::to_string(i)));
  const int vis = visible_lines();
  // With more than two rows, offset 30 - vis is at most 27, which keeps the full oldest page
  // distinct from the single-line case at offset 29.
  ASSERT_GT(vis, 2);
  auto line = [](int i) { return "09:30 Ana: linha " + std::to_string(i); };
  struct Case {
    int offset;
    int first, count;  // the first line shown and how many
  } cases[] = {
      {0, 30 - vis, vis},
      {3, 27 - vis, vis},
      {30 - vis, 0, vis},
      {29, 0, 1},
      {30, 0, 0},
      {1000, 0, 0},
  };
  for (const Case& c : cases) {
    ClientUi ui;
    // Without this first draw the 30 lines would still count as new at the checked draw, and the
    // offset of 3 could be pulled back to 0.
    shown(history, ui);  // the lines have arrived; the view is scrolled after that
    ui.chat_scroll_offset = c.offset;
    Lines expected;
    for (int i = 0; i < c.count; ++i) expected.push_back(line(c.first + i));
    EXPECT_EQ(shown(history, ui), expected) << "offset " << c.offset;
  }

  // The wheel over the window: one line per notch, never below 0.
  Desk d;
  const ChatRects r = chat_rects(Desk::H);
  // Starting from 1, the first downward notch reaches 0 and the second must leave it there.
  d.ui.chat_scroll_offset = 1;
  d.wheel(centre(r.window), -1);
  d.wheel(centre(r.window), -1);
  EXPECT_EQ(d.ui.chat_scroll_offset, 0);
  d.wheel(centre(r.window), 1);
  EXPECT_EQ(d.ui.chat_scroll_offset, 1);
  EXPECT_EQ(d.ui.cam_zoom, 1.0);  // the wheel stayed in the chat

  // New lines bring a view scrolled less than five lines back to the newest.
  for (int offset : {3, 5}) {
    ClientUi ui;
    std::vector<WireValue> h = history;
    shown(h, ui);
    ui.chat_scroll_offset = offset;
    h.push_back(chat("global", "Ana", "nova"));
    shown(h, ui);
    EXPECT_EQ(ui.chat_scroll_offset, offset < 5 ? 0 : offset);
  }
}

TEST_F(ChatWindow, InputLineCaretChannelButtonAndFilterBoxesAsDrawn) {
  // The caret shows in the second half of each second, so 10.75 has it and 10.25 does not. The
  // last case uses 10.75 again to show that time alone is not enough: without typing there is no
  // caret.
  struct Case {
    bool typing, group;
    double now;
    Rgb input, button, caret;
  } cases[] = {
      {true, true, 10.75, {50, 50, 50}, {0, 100, 0}, {255, 255, 255}},
      {true, false, 10.25, {50, 50, 50}, {50, 50, 50}, {50, 50, 50}},  // the caret's off half-second
      {false, false, 10.75, {0, 0, 0}, {50, 50, 50}, {0, 0, 0}},
  };
  const ChatRects r = chat_rects(600);
  for (const Case& c : cases) {
    ClientUi ui;
    ui.is_chat_typing = c.typing;
    ui.chat_channel_selected = c.group ? "group" : "global";
    // Turning one filter off and leaving the group filter at its default lets one frame show both
    // looks of a box.
    ui.show_global_msgs = false;
    // Clearing to black removes the previous case's pixels and gives translucent drawing a known
    // background.
    g_->gpu().set_draw_color({0, 0, 0, 255});
    g_->gpu().clear();
    draw_persistent_chat(*g_, ui, {}, nullptr, WireValue(), 600, c.now);
    Frame f = capture("chat_input");
    const int space_w = text_width(font(), " ");
    EXPECT_EQ(f.at(r.input.x + 200, r.input.y + 3), c.input) << c.now;
    EXPECT_EQ(f.at(r.channel_btn.x + 3, r.channel_btn.y + 3), c.button) << c.now;
    // The buffer is empty, so the caret is probed 2 pixels plus the width of one space from the
    // box's left edge.
    EXPECT_EQ(f.at(r.input.x + 2 + space_w, r.input.y + 12), c.caret) << c.now;
    // In integer arithmetic 20 * 200 / 255 is 15, the result of a grey of 20 drawn at alpha 200
    // over black.
    EXPECT_EQ(f.at(r.cb_global.x + 7, r.cb_global.y + 7), (Rgb{20 * 200 / 255, 20 * 200 / 255, 20 * 200 / 255})) << "global off";
    EXPECT_EQ(f.at(r.cb_group.x + 7, r.cb_group.y + 7), (Rgb{100, 255, 100})) << "group on";
  }
}

TEST(ChatPresses, FilterBoxesInputAndChannelButton) {
  const ChatRects r = chat_rects(Desk::H);
  struct Case {
    const char* what;
    Rect target;
    // Each check looks for the opposite of the starting state: global and group start on, logs and
    // typing start off.
    std::function<bool(const ClientUi&)> changed;
  } cases[] = {
      {"global box", r.cb_global, [](const ClientUi& u) { return !u.show_global_msgs; }},
      {"group box", r.cb_group, [](const ClientUi& u) { return !u.show_group_msgs; }},
      {"logs box", r.cb_logs, [](const ClientUi& u) { return u.show_log_msgs; }},
      {"input", r.input, [](const ClientUi& u) { return u.is_chat_typing; }},
      {"channel", r.channel_btn, [](const ClientUi& u) { return u.chat_channel_selected == "group"; }},
  };
  for (const Case& c : cases) {
    Desk d;
    d.left(centre(c.target));
    EXPECT_TRUE(c.changed(d.ui)) << c.what;
    // A cleared just_clicked means the chat used the press up, so nothing handled later can act on
    // it too. The empty sent list shows that these presses change local state only.
    EXPECT_FALSE(d.ui.just_clicked) << c.what;
    EXPECT_TRUE(d.sent.empty()) << c.what;
  }
  // While typing, the channel button changes the channel of the line being typed; a press
  // outside the window ends typing.
  Desk d;
  d.left(centre(r.input));
  d.ui.chat_input_buffer = "oi";
  d.left(centre(r.channel_btn));
  EXPECT_TRUE(d.ui.is_chat_typing);
  EXPECT_EQ(d.ui.chat_channel_selected, "group");
  EXPECT_EQ(d.ui.chat_input_buffer, "oi");
  d.left({600, 100});
  EXPECT_FALSE(d.ui.is_chat_typing);
}

// The group window's render loop pass, one frame at a time.
class GroupWindow : public GraphicsTest {
 protected:
  ClientUi ui;
  WindowRects rects;
  WireValue state = WireValue::map();
  WireValue player = WireValue::map({{"username", "Bia"}});
  // Each command is stored with the time of the frame that sent it, so tests can measure the gaps
  // between sends.
  std::vector<std::pair<double, WireValue>> sent;

  // Replaces the whole member list. Order matters: the tests treat the first name as the leader,
  // and "me" marks the viewer's own row. An empty list gives a group without members.
  void members(std::initializer_list<const char*> names, const char* me) {
    WireList list;
    for (const char* n : names)
      list.push_back(WireValue::map({{"username", n}, {"level", 3}, {"hp", 99.7}, {"mp", 10.2}, {"is_me", std::string(n) == me}}));
    state["group_data"] = WireValue(std::move(list));
  }
  void frame(double now, std::pair<int, int> mouse, bool down, bool invitation = false) {
    // The serial grows only when the button goes from up to down, so it must be compared before
    // mouse_left_down is overwritten below. Frames that keep the button down belong to the same
    // press.
    if (down && !ui.mouse_left_down) ++ui.press_serial;
    ui.mouse_pos = mouse;
    ui.mouse_left_down = down;
    ButtonMap buttons;
    std::optional<TooltipLines> tooltip;
    WindowPassContext ctx{*g_, ui, rects, player, state, 800, 600, now, buttons, tooltip,
                          [this, now](WireValue c) { sent.emplace_back(now, std::move(c)); }};
    if (invitation) run_group_invitation(ctx);
    else run_group_window(ctx);
  }
  // Rows start at y + 40, 45 apart; the window is (20, 100, 250, 300).
  static std::pair<int, int> sair(int row) { return {270 - 50 + 20, 140 + 45 * row + 10}; }
  // 270 is the window's right edge, 20 + 250. The third row's button, kick(2), is therefore
  // centred at (255, 240).
  static std::pair<int, int> kick(int row) { return {270 - 25 + 10, 140 + 45 * row + 10}; }
  // 400 is the window's bottom edge, 100 + 300, which puts INPUT at (100, 357) and OK at (235,
  // 357).
  static constexpr std::pair<int, int> INPUT{100, 400 - 55 + 12}, OK{270 - 60 + 25, 400 - 55 + 12};
  // INSIDE lies above the first row, which starts at y 140, so it touches neither a row button nor
  // the invite box.
  static constexpr std::pair<int, int> INSIDE{60, 130}, OUTSIDE{600, 500};
};

TEST_F(GroupWindow, OnlyTheLeaderSeesKickButtons) {
  struct Case {
    const char* me;
    bool leader;
  } cases[] = {{"Ana", true}, {"Bia", false}};
  for (const Case& c : cases) {
    members({"Ana", "Bia", "Caio"}, c.me);
    sent.clear();
    // Resets the button to up and the click time to its start, so the second case begins with a
    // new press that no earlier click holds back.
    ui = ClientUi{};
    g_->gpu().set_draw_color({0, 0, 0, 255});
    g_->gpu().clear();
    // This frame both presses and hovers Caio's button, which is why the capture below expects the
    // brighter red on row 2 and the darker red on row 1.
    frame(10.0, kick(2), true);
    Frame f = capture(std::string("group_") + c.me);
    if (c.leader) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].second, cmd("KICK_PLAYER", "Caio"));
      // Probing 8 pixels up and left of the centre lands near the button's corner, away from its
      // label.
      EXPECT_EQ(f.at(kick(2).first - 8, kick(2).second - 8), (Rgb{200, 0, 0}));  // hovered
      EXPECT_EQ(f.at(kick(1).first - 8, kick(1).second - 8), (Rgb{100, 0, 0}));
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_NE(f.at(kick(2).first - 8, kick(2).second - 8), (Rgb{200, 0, 0}));
      EXPECT_NE(f.at(kick(2).first - 8, kick(2).second - 8), (Rgb{100, 0, 0}));
    }
    // The own row has "SAIR", and only the own row.
    const int own = c.leader ? 0 : 1, other = c.leader ? 1 : 0;
    EXPECT_EQ(f.at(sair(own).first - 15, sair(own).second - 8), (Rgb{150, 0, 0})) << c.me;
    EXPECT_NE(f.at(sair(other).first - 15, sair(other).second - 8), (Rgb{150, 0, 0})) << c.me;
  }
}

TEST_F(GroupWindow, HeldSairSendsOnceThenAtMostOncePerSecond) {
  members({"Ana", "Bia"}, "Bia");
  // The button stays down at about 60 frames per second. The first frame more than a second after
  // a send comes 63 steps later, 1.008 s, so the sends fall at about 10.0, 11.008 and 12.016, and
  // the loop ends before a fourth.
  for (double t = 10.0; t < 12.5; t += 0.016) frame(t, sair(1), true);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, 10.0);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].second, cmd("LEAVE_GROUP", WireValue()));
    if (i > 0) {
      EXPECT_GT(sent[i].first - sent[i - 1].first, 1.0);
      EXPECT_LT(sent[i].first - sent[i - 1].first, 1.05);
    }
  }
}

TEST_F(GroupWindow, InviteBoxButtonAndFocus) {
  members({}, "");
  // "OK" with an empty box: nothing sent and no wait started, so the box takes a press at once.
  frame(10.0, OK, true);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(ui.last_click_time, 0.0);
  // The button is not released between these frames, so they all share one press serial. What
  // decides whether the window reacts is the time since last_click_time, not a new press.
  frame(10.1, INPUT, true);
  EXPECT_TRUE(ui.group_input_active);
  EXPECT_EQ(ui.last_click_time, 10.1);

  ui.group_input_text = "Caio";
  frame(10.5, OK, true);  // within the second after the box's press
  EXPECT_TRUE(sent.empty());
  // 1.1 s have passed since the box's press at 10.1, so the guard lets this one through; at 10.5
  // it was only 0.4 s.
  frame(11.2, OK, true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, cmd("INVITE_PLAYER", "Caio"));
  // A sent invitation empties the box but keeps the focus, ready for another name.
  EXPECT_TRUE(ui.group_input_text.empty());
  EXPECT_TRUE(ui.group_input_active);

  struct Case {
    const char* what;
    double now;
    std::pair<int, int> at;
    bool focus_after;
  } cases[] = {
      {"outside, within a second of the last group press", 12.0, OUTSIDE, true},
      {"inside the window, not on the box", 13.0, INSIDE, true},
      {"outside, later", 13.0, OUTSIDE, false},
  };
  for (const Case& c : cases) {
    // Focus and click time are set again for each case, since a frame may change both. Measured
    // from 11.2, 12.0 is 0.8 s later and still guarded, while 13.0 is 1.8 s later and free.
    ui.group_input_active = true;
    ui.last_click_time = 11.2;
    frame(c.now, c.at, true);
    EXPECT_EQ(ui.group_input_active, c.focus_after) << c.what;
  }
}

TEST_F(GroupWindow, InvitationAnswersOncePerPressAfterItsGuard) {
  state["my_invite"] = WireValue::map({{"inviter_name", "Ana"}});
  // 800 is the same screen width that frame() passes in the context; the two must agree for the
  // presses to land on the buttons.
  const auto yes = centre(group_invite_yes_rect(800)), no = centre(group_invite_no_rect(800));
  ui.last_click_time = 9.8;
  frame(10.0, yes, true, true);  // within 0.3 s of another guarded press
  EXPECT_TRUE(sent.empty());
  // At 10.2 the guard set at 9.8 has run out. The button has been down since 10.0, so a press that
  // the guard held back still answers once. Unlike "SAIR", holding on does not repeat the command
  // after a second.
  for (double t = 10.2; t < 12.0; t += 0.016) frame(t, yes, true, true);  // held for two seconds
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, cmd("ANSWER_INVITE", "YES"));
  // This frame releases the button, so the next one counts as a new press and may answer again.
  frame(12.1, no, false, true);
  frame(12.5, no, true, true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].second, cmd("ANSWER_INVITE", "NO"));
}

}  // namespace
}  // namespace tharvik::test
