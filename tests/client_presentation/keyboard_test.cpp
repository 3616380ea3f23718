// The keyboard rules, driven with plain input events.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "client/presentation/keyboard_input.h"
#include "protocol/records.h"

namespace tharvik {
namespace {

// Drives the client's keyboard rules with hand-built events and checks two results: the state left
// in ClientUi and the messages handed to the send callback. Most tests go through Harness, whose
// frame() makes one InputFrame and runs it through handle_input_and_send_to_logic. The ui, the env
// and the sent list live on between frames, so the order of frames within a test matters: one key
// opens a box and later ones type into it. The last test starts one step earlier, with events in
// SDL's own queue that poll_sdl_input turns into an InputFrame.
InputEvent key(SDL_Keycode k, std::string text = {}, Uint16 mod = 0) {
  InputEvent e;
  e.type = InputEvent::KEY;
  e.key = k;
  e.text = std::move(text);
  e.mod = mod;
  return e;
}

// The cast works because SDL's keycode for a printable key is its unshifted ASCII code. A capital
// letter gets a code no key has, so with capitals only the text part is meaningful.
InputEvent letter(char c) { return key(static_cast<SDL_Keycode>(c), std::string(1, c)); }

// The callbacks capture this and env.own_player points at me, so a Harness must stay where it was
// built: a copy would still record into the original. Assigning a new value to me is fine, since
// its address does not change.
struct Harness {
  ClientUi ui;
  InputEnv env;
  std::vector<WireValue> sent;
  int movement_inputs = 0;
  int mouse_events = 0;
  bool stopped = false;
  WireValue me = WireValue::map({{"x", 100}, {"y", 200}, {"max_mana", 10}});

  Harness() {
    env.send = [this](WireValue c) { sent.push_back(std::move(c)); };
    env.queue_movement = [this](bool, bool, bool, bool) { ++movement_inputs; };
    env.stop_running = [this] { stopped = true; };
    env.on_mouse = [this](const InputEvent&) {
      ++mouse_events;
      return false;
    };
    env.own_player = &me;
  }
  // The mouse position is taken from ui.mouse_pos, so a test moves the mouse by setting that field
  // first. Held keys do not carry over to the next frame and must be passed each time, while all
  // events of one call share a single pass.
  void frame(std::vector<InputEvent> events, HeldKeys held = {}) {
    InputFrame f;
    f.mouse = ui.mouse_pos;
    f.held = held;
    f.events = std::move(events);
    handle_input_and_send_to_logic(ui, f, env);
  }
  // Sends the whole string in one frame, one event per byte, so it suits ASCII only; an accented
  // letter would be split into two broken events.
  void type(const std::string& s) {
    std::vector<InputEvent> evs;
    for (char c : s) evs.push_back(c == ' ' ? key(SDLK_SPACE, " ") : letter(c));
    frame(evs);
  }
};

TEST(ChatCommands, ItemFormsAndOtherCommands) {
  // For /item, underscores in the name become spaces and a trailing number is the quantity, 1 when
  // absent. A number alone, as in "/item 7", is not taken as a name, so nothing is sent.
  struct Case {
    const char* line;
    WireValue expected;  // nil: nothing sent
  } cases[] = {
      {"/item Potion_de_Vida 5",
       WireValue::map({{"cmd", "GM_ACTION"}, {"action", "GIVE_ITEM"}, {"item_name", "Potion de Vida"}, {"qty", 5}})},
      {"/item Espada de Ferro",
       WireValue::map({{"cmd", "GM_ACTION"}, {"action", "GIVE_ITEM"}, {"item_name", "Espada de Ferro"}, {"qty", 1}})},
      {"/item 7", WireValue()},
      {"/item", WireValue()},
      {"/dance now", WireValue()},
      {"/buyhouse", WireValue::list({"BUY_HOUSE", WireValue()})},
      {"/item Gold 99999999999999999999999", WireValue()},  // a quantity that fits no number
  };
  for (const Case& c : cases) EXPECT_EQ(chat_command(c.line), c.expected) << c.line;
}

TEST(ChatLine, CommandsCloseTheLineChatKeepsItBlankCloses) {
  Harness h;
  h.frame({key(SDLK_RETURN)});
  // Stops the test here if the line did not open, because the letters typed next would then act as
  // hotkeys.
  ASSERT_TRUE(h.ui.is_chat_typing);
  h.type("/item Bag_Grande 2");
  h.frame({key(SDLK_RETURN)});
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(get_str(h.sent[0], "item_name"), "Bag Grande");
  EXPECT_EQ(get_int(h.sent[0], "qty"), 2);
  EXPECT_FALSE(h.ui.is_chat_typing);
  EXPECT_EQ(h.ui.chat_input_buffer, "");

  // The command closed the line, so Enter is needed to open it again before typing.
  h.frame({key(SDLK_RETURN)});
  h.type("/nothing");
  h.frame({key(SDLK_RETURN)});
  EXPECT_EQ(h.sent.size(), 1u) << "unknown command sends nothing";
  EXPECT_FALSE(h.ui.is_chat_typing);

  h.frame({key(SDLK_RETURN)});
  h.type("oi");
  h.frame({key(SDLK_RETURN)});
  ASSERT_EQ(h.sent.size(), 2u);
  EXPECT_EQ(h.sent[1], WireValue::list({"SEND_CHAT", WireValue::list({"oi", "global"})}));
  EXPECT_TRUE(h.ui.is_chat_typing) << "the chat keeps the focus after a line";

  // No opening Enter this time: the line kept its focus after "oi", and another Enter on the empty
  // line would close it.
  h.type("   ");
  h.frame({key(SDLK_RETURN)});
  EXPECT_EQ(h.sent.size(), 2u);
  EXPECT_FALSE(h.ui.is_chat_typing);
}

InputEvent repeated(InputEvent e) {
  e.repeat = true;
  return e;
}

// A held key's repeats: hotkeys act once per press, text fields take repeated characters and
// Backspace but not a repeated Enter.
TEST(KeyRepeat, HotkeysActOncePerPressTextFieldsRepeat) {
  // The Ctrl+G and Space rows also count messages, so a repeat that acted would leave two in sent
  // and fail the row.
  struct Case {
    const char* name;
    InputEvent press;
    std::function<bool(const Harness&)> done_once;
  } cases[] = {
      {"I", letter('i'), [](const Harness& h) { return h.ui.show_inv; }},
      {"G", letter('g'), [](const Harness& h) { return h.ui.show_group; }},
      {"T", letter('t'), [](const Harness& h) { return h.ui.trade_input_active; }},
      {"Ctrl+G", key(SDLK_g, "", KMOD_LCTRL), [](const Harness& h) { return h.ui.show_gm_panel && h.sent.size() == 1; }},
      {"Space", key(SDLK_SPACE, " "), [](const Harness& h) {
         return h.sent.size() == 1 && h.sent[0].as_text() == "ATTACK";
       }},
      {"Enter", key(SDLK_RETURN), [](const Harness& h) { return h.ui.is_chat_typing; }},
  };
  for (const Case& c : cases) {
    Harness h;
    h.me.as_map().set("gm_rank", 1);
    // Repeats are tried both in the same pass as the press and in 24 later frames.
    h.frame({c.press, repeated(c.press), repeated(c.press)});
    for (int i = 0; i < 24; ++i) h.frame({repeated(c.press)});
    EXPECT_TRUE(c.done_once(h)) << c.name;
    // The first T has already focused the trade box when its repeats arrive, so they would fill it
    // with "tt..." if they counted as typing.
    if (std::string(c.name) == "T") {
      EXPECT_EQ(h.ui.trade_input_text, "") << "the repeated T is not typed";
    }
  }

  Harness h;
  h.frame({key(SDLK_RETURN)});
  h.frame({letter('a'), repeated(letter('a')), repeated(letter('a')), letter('b'), repeated(letter('b'))});
  EXPECT_EQ(h.ui.chat_input_buffer, "aaabb");
  // One press and two repeats remove three characters, 5 - 3 = 2.
  h.frame({key(SDLK_BACKSPACE), repeated(key(SDLK_BACKSPACE)), repeated(key(SDLK_BACKSPACE))});
  EXPECT_EQ(h.ui.chat_input_buffer, "aa");
  // The press sends "aa" and leaves the line open and empty. A repeat treated as a real Enter
  // would then close it, which is what the check on is_chat_typing catches.
  h.frame({key(SDLK_RETURN), repeated(key(SDLK_RETURN)), repeated(key(SDLK_RETURN))});
  ASSERT_EQ(h.sent.size(), 1u);  // the line goes once; the repeats neither resend nor close
  EXPECT_TRUE(h.ui.is_chat_typing);
}

TEST(TextFields, LengthLimitsAndBackspace) {
  struct Case {
    const char* field;
    std::size_t limit;
  } cases[] = {{"chat", 80}, {"group", 20}, {"trade", 20}, {"gm", 20}};
  for (const Case& c : cases) {
    Harness h;
    std::string* text = nullptr;
    std::string f = c.field;
    // The comma operator puts both assignments under the one if, so the focus flag and the pointer
    // to the checked text are set together.
    if (f == "chat") h.ui.is_chat_typing = true, text = &h.ui.chat_input_buffer;
    if (f == "group") h.ui.group_input_active = true, text = &h.ui.group_input_text;
    if (f == "trade") h.ui.trade_input_active = true, text = &h.ui.trade_input_text;
    if (f == "gm") h.ui.gm_search_active = true, text = &h.ui.gm_search_text;
    // Even steps type "b" (1 byte), odd ones "ã" (2 bytes in UTF-8), and the last five must be
    // refused. With a limit of 20 that leaves 10 + 20 = 30 bytes, which is 20 / 2 * 3. The limits
    // are even, so the last accepted character is an "ã" and Backspace takes 2 bytes, leaving 28.
    for (std::size_t i = 0; i < c.limit + 5; ++i) h.frame({key(SDLK_a, i % 2 ? "ã" : "b")});
    EXPECT_EQ(text->size(), c.limit / 2 * 3) << c.field << ": " << c.limit << " characters, accents counted once";
    h.frame({key(SDLK_BACKSPACE)});
    EXPECT_EQ(text->size(), c.limit / 2 * 3 - 2) << c.field << ": backspace removes a whole character";
    EXPECT_TRUE(h.sent.empty());
  }
}

TEST(TextFields, FocusOrderDecidesWhoTakesAKey) {
  // Several boxes focused at once: search, then group, then chat, then trade.
  Harness h;
  // After each letter the test drops the focus of the box that took it, so the next letter falls
  // to the next box in the order. The last check shows that no letter reached an earlier box as
  // well.
  h.ui.gm_search_active = h.ui.group_input_active = h.ui.is_chat_typing = h.ui.trade_input_active = true;
  h.frame({letter('x')});
  EXPECT_EQ(h.ui.gm_search_text, "x");
  h.ui.gm_search_active = false;
  h.frame({letter('y')});
  EXPECT_EQ(h.ui.group_input_text, "y");
  h.ui.group_input_active = false;
  h.frame({letter('z')});
  EXPECT_EQ(h.ui.chat_input_buffer, "z");
  h.ui.is_chat_typing = false;
  h.frame({letter('w')});
  EXPECT_EQ(h.ui.trade_input_text, "w");
  EXPECT_TRUE(h.ui.gm_search_text == "x" && h.ui.group_input_text == "y" && h.ui.chat_input_buffer == "z");
}

TEST(TextFields, SearchBoxEndsTheInputPass) {
  Harness h;
  h.ui.gm_search_active = true;
  InputEvent click;
  click.type = InputEvent::MOUSE_DOWN;
  click.button = SDL_BUTTON_LEFT;
  // Key and click share one frame on purpose: the search box takes the key and ends the pass, so
  // neither the mouse callback nor the movement step is reached.
  h.frame({letter('a'), click});
  EXPECT_EQ(h.mouse_events, 0) << "a click after the key is not seen";
  EXPECT_FALSE(h.ui.just_clicked);
  EXPECT_EQ(h.movement_inputs, 0);
  // The chat line and the group box stop movement; the trade box does not.
  Harness t;
  t.ui.trade_input_active = true;
  t.frame({});
  // queue_movement is called even with no key held, so the counter tells how many passes reached
  // the movement step, not how many steps were taken.
  EXPECT_EQ(t.movement_inputs, 1);
  t.ui.is_chat_typing = true;
  t.frame({});
  EXPECT_EQ(t.movement_inputs, 1);
}

TEST(Hotkeys, HotkeyLetterIsNotTypedIntoTheBoxItOpens) {
  Harness h;
  h.frame({letter('t')});
  EXPECT_TRUE(h.ui.trade_input_active);
  EXPECT_EQ(h.ui.trade_input_text, "");
  // These letters go to the box even though B is a hotkey of its own.
  h.type("bob");
  h.frame({key(SDLK_RETURN)});
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0], WireValue::list({"TRADE_INVITE", "bob"}));
  EXPECT_FALSE(h.ui.trade_input_active);
}

TEST(Escape, WhileSpectatingOnlyStopsSpectating) {
  Harness h;
  // Everything Escape could act on is set at once, and the test then removes one condition at a
  // time. The order is: stop spectating, else cancel the trade, else close the windows.
  h.ui.show_inv = h.ui.show_stats = h.ui.show_quests = true;
  bool bag_forgotten = false;
  h.env.forget_open_bag = [&] { bag_forgotten = true; };
  h.env.spectating_id = "p7";
  h.env.trade_running = true;
  h.frame({key(SDLK_ESCAPE)});
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0], WireValue::map({{"cmd", "GM_ACTION"}, {"action", "STOP_SPECTATE"}}));
  EXPECT_TRUE(h.ui.show_inv && h.ui.show_stats && h.ui.show_quests);
  EXPECT_FALSE(bag_forgotten);

  // Escape only sent the request; spectating_id belongs to the environment, so the test has to
  // clear it.
  h.env.spectating_id.reset();
  h.frame({key(SDLK_ESCAPE)});
  EXPECT_EQ(h.sent.back(), WireValue::list({"TRADE_CANCEL", WireValue()}));
  EXPECT_TRUE(h.ui.show_inv);

  h.env.trade_running = false;
  h.ui.show_ping = true;
  h.frame({key(SDLK_ESCAPE)});
  // Closing windows is purely local, so the count stays at the two earlier messages.
  EXPECT_EQ(h.sent.size(), 2u);
  EXPECT_FALSE(h.ui.show_inv || h.ui.show_stats || h.ui.show_quests);
  EXPECT_TRUE(bag_forgotten);
  EXPECT_TRUE(h.ui.show_ping) << "the ping window stays";
}

TEST(Zoom, CtrlEqualsHeldStepsUpToThreeAndMinusBackToOne) {
  Harness h;
  HeldKeys up;
  up.ctrl = up.equals = true;
  // Each frame with the keys held is one whole step, so zoom goes 1, 2, 3 and then stays at the
  // limit.
  for (double expected : {2.0, 3.0, 3.0, 3.0}) {
    h.frame({}, up);
    EXPECT_EQ(h.ui.cam_zoom, expected);
  }
  HeldKeys no_ctrl;
  no_ctrl.equals = true;
  h.frame({}, no_ctrl);
  EXPECT_EQ(h.ui.cam_zoom, 3.0);
  HeldKeys down;
  down.ctrl = down.minus = true;
  for (double expected : {2.0, 1.0, 1.0}) {
    h.frame({}, down);
    EXPECT_EQ(h.ui.cam_zoom, expected);
  }
}

TEST(Hotbar, SlotGoesToHoveredItemOrSpellElseAimsAtTheTileUnderTheMouse) {
  Harness h;
  h.ui.screen_w = 800;
  h.ui.screen_h = 600;
  // The own tile (100, 200) is centred: its top-left corner is at (384, 284) at zoom 1.
  h.ui.mouse_pos = {384 + 32 * 3 + 5, 284 - 32 * 2 + 1};
  h.ui.show_inv = true;  // open, but nothing under the mouse
  // The mouse is at (485, 221), which is 101 right of and 63 above the own tile's corner. 101 / 32
  // gives 3 tiles, and -63 / 32 must round down to -2, not towards zero, hence (103, 198).
  h.frame({key(SDLK_3, "3")});
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0], WireValue::list({"USE_HOTKEY", WireValue::list({"3", WireValue::list({103, 198})})}));

  h.ui.cam_zoom = 2.0;  // 64-pixel tiles, same centre
  // The bigger tile's corner is at 400 - 32 = 368 and 300 - 32 = 268. The offset (74, 10) divided
  // by 64 gives (1, 0), hence tile (101, 200).
  h.ui.mouse_pos = {368 + 64 + 10, 268 + 10};
  h.frame({key(SDLK_0, "0")});
  EXPECT_EQ(h.sent.back(), WireValue::list({"USE_HOTKEY", WireValue::list({"0", WireValue::list({101, 200})})}));

  h.ui.hovered_inv_item = "Potion de Vida";
  h.frame({key(SDLK_1, "1")});
  EXPECT_EQ(h.sent.back(), WireValue::list({"SET_HOTBAR", WireValue::list({"1", "Potion de Vida"})}));
  // hovered_inv_item is left set by the test; with the inventory closed its name must not be used,
  // and the hovered spell wins.
  h.ui.show_inv = false;
  h.ui.show_spells = true;
  h.ui.hovered_spell_name = "Cura Total";
  h.frame({key(SDLK_2, "2")});
  EXPECT_EQ(h.sent.back(), WireValue::list({"SET_HOTBAR", WireValue::list({"2", "Cura Total"})}));

  // Without an own player there is no tile to count from, so the slot is used with a nil target.
  h.env.own_player = nullptr;
  h.ui.show_spells = false;
  h.frame({key(SDLK_9, "9")});
  EXPECT_EQ(h.sent.back(), WireValue::list({"USE_HOTKEY", WireValue::list({"9", WireValue()})}));
}

TEST(Hotkeys, TableOfToggles) {
  Harness h;
  h.me = WireValue::map({{"x", 5}, {"y", 6}, {"max_mana", 0}, {"gm_rank", 1}, {"class", "Necromante"},
                         {"learned_spells", WireValue::list({"Invocacao Das Sombras"})}});
  h.frame({letter('k')});
  EXPECT_FALSE(h.ui.show_spells) << "no mana, no spell book";
  h.frame({letter('b')});
  EXPECT_TRUE(h.ui.show_shadows);
  // The server's records carry the spells as a map of name to level.
  h.me["learned_spells"] = WireValue::map({{"Invocacao Das Sombras", 1}});
  h.frame({letter('b')});
  EXPECT_FALSE(h.ui.show_shadows);
  // The previous press only closed the window; this one has to open it with the spells in map
  // form.
  h.frame({letter('b')});
  EXPECT_TRUE(h.ui.show_shadows);
  h.frame({key(SDLK_g, "", KMOD_LCTRL)});
  EXPECT_TRUE(h.ui.show_gm_panel);
  EXPECT_FALSE(h.ui.show_group) << "Ctrl+G is not G";
  EXPECT_EQ(h.sent.back(), WireValue::map({{"cmd", "GM_ACTION"}, {"action", "GET_PLAYER_LIST"}}));
  h.ui.show_inv = true;
  h.frame({key(SDLK_q, "", KMOD_LCTRL)});
  EXPECT_TRUE(h.ui.show_settings);
  EXPECT_FALSE(h.ui.show_inv || h.ui.show_gm_panel);
  // A non-zero scroll makes the reset to the top visible when Q opens the quests.
  h.ui.quest_scroll = 4;
  h.frame({letter('q')});
  EXPECT_TRUE(h.ui.show_quests);
  EXPECT_EQ(h.ui.quest_scroll, 0);
  h.frame({key(SDLK_SPACE, " ")});
  EXPECT_EQ(h.sent.back(), WireValue("ATTACK"));

  // F on a corpse at the own x and y (any floor) opens the loot window and the inventory.
  WireValue loot = WireValue::list({WireValue::map({{"x", 5}, {"y", 6}, {"z", 8}, {"item", WireValue::map({{"name", "Corpse"}})}})});
  h.env.loot = &loot;
  h.ui.show_inv = false;
  h.frame({letter('f')});
  EXPECT_EQ(h.sent.back(), WireValue("PING"));
  EXPECT_TRUE(h.ui.show_loot && h.ui.show_inv);
  // With no loot in reach, F asks for a pickup instead and the loot window closes.
  h.env.loot = nullptr;
  h.frame({letter('f')});
  EXPECT_EQ(h.sent.back(), WireValue("PICKUP"));
  EXPECT_FALSE(h.ui.show_loot);

  bool toggled = false;
  // The flag and the size come in by reference, so what the callback writes is what the caller
  // gets back. A single flip ends in false, so the flag was true before.
  h.env.toggle_fullscreen = [&](bool& fs, int& w, int& hh) {
    toggled = true;
    fs = !fs;
    w = 800;
    hh = 600;
  };
  h.frame({key(SDLK_q, "", KMOD_LALT)});
  EXPECT_TRUE(toggled);
  EXPECT_FALSE(h.ui.is_fullscreen);
}

TEST(WindowClose, RemovesTheWandAndEndsTheFrame) {
  Harness h;
  h.ui.show_training = true;
  InputEvent quit;
  quit.type = InputEvent::QUIT;
  h.frame({quit, letter('i')});
  EXPECT_TRUE(h.stopped);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0], WireValue::list({"TRAINING_ACTION", WireValue::map({{"action", "REMOVE_WAND"}})}));
  EXPECT_FALSE(h.ui.show_inv);
  EXPECT_EQ(h.movement_inputs, 0);
}

}  // namespace
}  // namespace tharvik

namespace tharvik {
namespace {

TEST(SdlEvents, TextTypedByAKeyTravelsWithItsPress) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  // Events already waiting in the queue would upset the exact count checked below.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  // Pushes the press and then its text, the order in which SDL reports typing. SDL_PushEvent
  // copies the event, so the locals may go out of scope; a null text stands for a key that types
  // nothing.
  auto push_key = [](SDL_Keycode k, const char* text) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    SDL_PushEvent(&e);
    if (text) {
      SDL_Event t{};
      t.type = SDL_TEXTINPUT;
      std::snprintf(t.text.text, sizeof t.text.text, "%s", text);
      SDL_PushEvent(&t);
    }
  };
  push_key(SDLK_t, "t");
  push_key(SDLK_RETURN, nullptr);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  std::snprintf(t.text.text, sizeof t.text.text, "%s", "ç");  // text without a key of its own
  SDL_PushEvent(&t);
  InputFrame f = poll_sdl_input();
  SDL_Quit();
  // Four SDL events become three: the "t" joins its press, Return stays without text, and "ç" is
  // not attached to the Return before it.
  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[0].key, SDLK_t);
  EXPECT_EQ(f.events[0].text, "t");
  EXPECT_EQ(f.events[1].key, SDLK_RETURN);
  EXPECT_EQ(f.events[1].text, "");
  EXPECT_EQ(f.events[2].key, SDLK_UNKNOWN);
  EXPECT_EQ(f.events[2].text, "ç");

  // Through the rules: T opens the trade box without typing "t" into it.
  ClientUi ui;
  InputEnv env;
  InputFrame first;
  // Only the T press is passed on; the Return after it would go to the box that T has just opened.
  first.events = {f.events[0]};
  handle_input_and_send_to_logic(ui, first, env);
  EXPECT_TRUE(ui.trade_input_active);
  EXPECT_EQ(ui.trade_input_text, "");
}

}  // namespace
}  // namespace tharvik
