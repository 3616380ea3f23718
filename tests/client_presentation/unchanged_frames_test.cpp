// The render loop leaves a frame undrawn when it would show exactly what is on screen: a still
// scene is drawn once, every change that shows (a creature's step or walk frame, the chat
// caret, the end of a cooldown's shading, the ping, a chat line, the window exposed, a texture replaced, the
// once-a-second redraw) is drawn on the turn it happens, and a recorded frame shows the same
// pixels as drawing it at once.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/engine/game_client.h"
#include "client/presentation/sdl_front_end.h"
#include "protocol/records.h"
#include "test_support.h"

namespace tharvik {
namespace {

using test::keep_x_libraries_loaded;

constexpr int CX = 100, CY = 100;

// The own player with a hotbar (a potion just used), two creatures and a player in view, loot.
WireValue small_scene() {
  WireValue me = WireValue::map({{"x", CX}, {"y", CY}, {"z", 7}, {"dead", false}, {"username", "Tharvik"},
                                 {"hp", 80}, {"max_hp", 100}, {"mana", 30}, {"max_mana", 50}, {"stamina", 70},
                                 {"vitality", 2}, {"hotbar", WireValue::map({{"1", "Potion de Vida"}})},
                                 {"item_cooldowns", WireValue::map({{"Potion de Vida", 999.8}})},
                                 {"inventory", WireValue::list({WireValue::map(
                                                   {{"name", "Potion de Vida"}, {"quantity", 7}, {"type", "potion"}})})}});
  WireValue mobs = WireValue::map();
  mobs.as_map().set("wolf", WireValue::map({{"type", "wolf"}, {"x", CX + 3}, {"y", CY}, {"name", "wolf"}, {"hp", 30},
                                            {"max_hp", 100}, {"state", "walk"}, {"anim_frame", 0}}));
  mobs.as_map().set("bear", WireValue::map({{"type", "bear"}, {"x", CX - 4}, {"y", CY + 2}, {"name", "bear"}, {"hp", 60},
                                            {"max_hp", 100}, {"state", "idle"}, {"anim_frame", 1}}));
  WireValue players = WireValue::map({{"me", me}});
  players.as_map().set("other", WireValue::map({{"x", CX - 2}, {"y", CY - 3}, {"z", 7}, {"dead", false},
                                                {"username", "Vizinho"}, {"hp", 50}, {"max_hp", 100},
                                                {"direction", "LEFT"}, {"anim_frame", 2}}));
  WireValue loot = WireValue::list({WireValue::map({{"x", CX + 1}, {"y", CY + 1}, {"item", "Gold"}})});
  return WireValue::map({{"players", players}, {"mobs", mobs}, {"loot", loot}, {"effects", WireValue::list()},
                         {"doors", WireValue::list()}});
}

class UnchangedFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_x_libraries_loaded();  // so that what X and Mesa keep at exit is attributed (and suppressed)
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("THARVIK_WINDOW", "800x600", 1);
    fe_ = std::make_unique<SdlFrontEnd>();
    fe_->set_paint_map_pictures(false);
    c_ = std::make_unique<client::GameClient>(fe_.get(), client::ClientSettings{}, [this] { return now_; });
    if (!fe_->graphics()) GTEST_SKIP() << "no window could open";
    c_->my_id = "me";
    c_->current_visual_state = small_scene();
  }
  void TearDown() override {
    c_.reset();
    fe_.reset();
    unsetenv("THARVIK_WINDOW");
  }

  WireValue& state() { return c_->current_visual_state; }
  bool turn() { return fe_->render_turn(*c_); }
  // Turns until one leaves its frame undrawn; false when none does within the bound.
  bool settle() {
    for (int i = 0; i < 30; ++i)
      if (!turn()) return true;
    return false;
  }
  std::vector<Uint32> screen() {
    SDL_Renderer* r = fe_->graphics()->renderer();
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(r, &w, &h);
    std::vector<Uint32> px(static_cast<std::size_t>(w) * h);
    EXPECT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * 4), 0) << SDL_GetError();
    return px;
  }

  double now_ = 1000.0;  // the potion's half-second cooldown is still shading its slot
  std::unique_ptr<SdlFrontEnd> fe_;
  std::unique_ptr<client::GameClient> c_;
};

TEST_F(UnchangedFrames, StillSceneIsDrawnOnceAndEveryVisibleChangeIsDrawnAtOnce) {
  ASSERT_TRUE(turn()) << "the first frame is drawn";
  ASSERT_TRUE(settle()) << "a still scene stops being drawn";
  const std::uint64_t drawn = fe_->frames_drawn();
  const std::vector<Uint32> still = screen();
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(turn());
  EXPECT_EQ(fe_->frames_drawn(), drawn);
  EXPECT_EQ(screen(), still) << "the window keeps the last drawn frame";

  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Change> changes = {
      {"a creature steps", [&] { state()["mobs"]["wolf"]["x"] = CX + 4; }},
      {"a creature's walk frame", [&] { state()["mobs"]["wolf"]["anim_frame"] = 1; }},
      {"another player's hp", [&] { state()["players"]["other"]["hp"] = 20; }},
      {"the potion's cooldown ends", [&] { now_ += 0.4; }},
      {"the chat input opens", [&] { fe_->ui().is_chat_typing = true; }},
      {"the caret blinks on", [&] { now_ = 1000.7; }},
      {"the caret blinks off", [&] { now_ = 1001.2; }},
      {"a chat line arrives",
       [&] {
         std::lock_guard lock(c_->chat_mutex);
         c_->chat_history.push_back(
             WireValue::map({{"channel", "global"}, {"username", "Vizinho"}, {"text", "Olá!"}}));
       }},
      {"the ping window opens", [&] { fe_->ui().show_ping = true; }},
      {"the ping changes", [&] { c_->current_ping = 87; }},
      {"the window is exposed",
       [&] {
         SDL_Event e{};
         e.type = SDL_WINDOWEVENT;
         e.window.event = SDL_WINDOWEVENT_EXPOSED;
         e.window.windowID = SDL_GetWindowID(fe_->graphics()->canvas.window.get());
         SDL_PushEvent(&e);
       }},
      {"a texture is freed (its address may come back)", [&] { note_texture_change(); }},
      {"the curved bars are switched on",
       [&] { fe_->ui().show_curved_hp = fe_->ui().show_curved_mana = fe_->ui().show_curved_stamina = true; }},
      {"the own hp changes under the curved bars", [&] { state()["players"]["me"]["hp"] = 60; }},
      {"the own stamina changes under the curved bars", [&] { state()["players"]["me"]["stamina"] = 40; }},
      {"a second passes with nothing changed", [&] { now_ += SdlFrontEnd::UNCHANGED_REDRAW_SECONDS; }},
  };
  for (const Change& ch : changes) {
    SCOPED_TRACE(ch.what);
    const std::uint64_t before = fe_->frames_drawn();
    ch.make();
    EXPECT_TRUE(turn()) << "drawn on the turn of the change";
    EXPECT_EQ(fe_->frames_drawn(), before + 1);
    EXPECT_FALSE(turn()) << "and not again while nothing changes";
  }
}

TEST_F(UnchangedFrames, RecordedFrameShowsWhatDrawingAtOnceShows) {
  // What each kind of drawing step goes through: the world with creatures and loot, the
  // curved bars (a picture drawn on the CPU, kept while it shows the same),
  // windows with clips, outlines, lines, translucent overlays and text, the caret.
  struct Setup {
    const char* what;
    std::function<void(ClientUi&)> open;
  };
  const std::vector<Setup> setups = {
      {"the world and the hotbar", [](ClientUi&) {}},
      {"the curved bars", [](ClientUi& ui) { ui.show_curved_hp = ui.show_curved_mana = ui.show_curved_stamina = true; }},
      {"the properties window", [](ClientUi& ui) { ui.show_properties = true; }},
      {"the quest log", [](ClientUi& ui) { ui.show_quests = true; }},
      {"inventory and stats", [](ClientUi& ui) { ui.show_inv = ui.show_stats = true; }},
      {"chat typing and the ping",
       [](ClientUi& ui) {
         ui.show_ping = ui.is_chat_typing = true;
         ui.chat_input_buffer = "olá";
       }},
  };
  fe_->set_skip_unchanged_frames(false);
  now_ = 1000.7;  // the potion's cooldown shading and the caret both on
  SDL_Renderer* r = fe_->graphics()->renderer();
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.what);
    s.open(fe_->ui());
    ASSERT_TRUE(turn());
    ASSERT_TRUE(turn());  // caches warm, the same frame again
    const std::vector<Uint32> recorded = screen();
    ASSERT_EQ(FRAME_LIST, nullptr);
    SDL_SetRenderDrawColor(r, 255, 0, 255, 255);
    SDL_RenderClear(r);
    fe_->draw_frame(*c_, now_);  // issued to the renderer as it goes
    EXPECT_EQ(screen(), recorded);
    // The next setup starts from a bare screen.
    ClientUi& ui = fe_->ui();
    ui.show_properties = ui.show_quests = ui.show_inv = ui.show_stats = ui.show_ping = ui.is_chat_typing = false;
    ui.show_curved_hp = ui.show_curved_mana = ui.show_curved_stamina = false;
  }
}

}  // namespace
}  // namespace tharvik
