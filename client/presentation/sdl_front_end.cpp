#include "client/presentation/sdl_front_end.h"

#include <SDL2/SDL_image.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include "client/engine/game_client.h"
#include "client/engine/log.h"
#include "client/presentation/audio_zones.h"
#include "client/presentation/map_window.h"
#include "client/windows/mouse_dispatcher.h"
#include "client/windows/window_slots.h"
#include "protocol/records.h"

namespace tharvik {

namespace {

double cpu_seconds(clockid_t which) {
  timespec ts{};
  clock_gettime(which, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// THARVIK_FRAME_STATS=1 prints, every 5 s (THARVIK_FRAME_STATS_PERIOD seconds), the turns and
// the frames drawn and the CPU they took (the render thread's own and the whole process's), for
// measuring the client as it runs.
class FrameStats {
 public:
  FrameStats() : on_(std::getenv("THARVIK_FRAME_STATS") && std::string(std::getenv("THARVIK_FRAME_STATS")) == "1") {
    if (const char* p = std::getenv("THARVIK_FRAME_STATS_PERIOD")) {
      char* end = nullptr;
      const double s = std::strtod(p, &end);
      if (end != p && *end == '\0' && s >= 0.1 && s <= 3600.0) period_ = s;
    }
  }
  void turn(bool presented) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = true;
      reset(now);
      return;
    }
    ++turns_;
    if (presented) ++frames_;
    const double wall = std::chrono::duration<double>(now - since_).count();
    if (wall < period_) return;
    const double main_ms = (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - main0_) * 1000.0;
    const double proc_ms = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - proc0_) * 1000.0;
    std::printf("[FRAMES] turns/s %.1f drawn/s %.1f main_ms/turn %.2f process_ms/turn %.2f main_cores %.2f process_cores %.2f\n",
                turns_ / wall, frames_ / wall, turns_ ? main_ms / turns_ : 0.0, turns_ ? proc_ms / turns_ : 0.0,
                main_ms / 1000.0 / wall, proc_ms / 1000.0 / wall);
    std::fflush(stdout);
    reset(now);
  }

 private:
  void reset(std::chrono::steady_clock::time_point now) {
    since_ = now;
    turns_ = frames_ = 0;
    main0_ = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    proc0_ = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  }
  bool on_;
  double period_ = 5.0;
  bool started_ = false;
  std::chrono::steady_clock::time_point since_;
  long turns_ = 0, frames_ = 0;
  double main0_ = 0, proc0_ = 0;
};

}  // namespace

SdlFrontEnd::SdlFrontEnd() : slots_(default_window_slots()) {
  render_loop_windows_ = [this](WindowPassContext& ctx) { run_render_loop_pass(ctx, slots_); };
}

SdlFrontEnd::~SdlFrontEnd() { shutdown(); }

void SdlFrontEnd::write_back(client::GameClient& c) {
  // The shared flags go back only when this frame changed them, so a change made meanwhile by
  // the logic thread is not overwritten.
  if (ui_.show_gm_panel != gm_seen_) c.show_gm_panel = gm_seen_ = ui_.show_gm_panel;
  if (ui_.show_training != training_seen_) c.show_training = training_seen_ = ui_.show_training;
  c.show_chat_window = ui_.show_chat_window;
  c.show_curved_hp = ui_.show_curved_hp;
  c.show_curved_mana = ui_.show_curved_mana;
  c.show_curved_stamina = ui_.show_curved_stamina;
  if (ui_.open_bag_changed) {
    c.open_bag_container.set(ui_.open_bag_container);
    ui_.open_bag_changed = false;
  }
}

UiServices SdlFrontEnd::services(client::GameClient& c) {
  UiServices s;
  s.floating_texts = &floating_texts_;
  s.spells_lib = &c.SPELLS_LIB;
  s.quests_lib = &c.quests_lib;
  s.places = &places_;
  s.client = &c;
  if (g_) {
    Graphics* g = g_.get();
    s.item_icon = [g](std::string_view name) {
      return get_cached_icon(name, [g](const WireValue& item) { return get_item_icon(*g, item); });
    };
    s.spell_icon = [g](std::string_view name) { return get_spell_image(*g, name); };
  }
  return s;
}

void SdlFrontEnd::init_media(client::GameClient&) { media_ = std::make_unique<MediaLayer>(); }

void SdlFrontEnd::init_audio(client::GameClient&) {
  audio_manager_ = std::make_unique<AudioManager>();
  // The login music plays while the client connects.
  audio_manager_->play_music_track(std::string(audio_zones::track_file("LOGIN")), 1);
}

void SdlFrontEnd::init_fonts(client::GameClient&) { tharvik::init_fonts(pending_fonts_); }

void SdlFrontEnd::init_window(client::GameClient&) {
  g_ = create_graphics(true, "assets");
  if (!g_) return;
  g_->fonts = std::move(pending_fonts_);
  SDL_GetRendererOutputSize(g_->renderer(), &ui_.screen_w, &ui_.screen_h);
  ui_.is_fullscreen = (SDL_GetWindowFlags(g_->canvas.window.get()) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_Surface* icon = IMG_Load("assets/icon.png");
  if (icon) {
    SDL_SetWindowIcon(g_->canvas.window.get(), icon);
    SDL_FreeSurface(icon);
  } else {
    client::print_line(std::string("[CLIENT] Aviso: Ícone da janela não encontrado (") + IMG_GetError() + ")");
  }
}

void SdlFrontEnd::load_sprites(client::GameClient&) {
  if (!g_) return;
  tharvik::load_sprites(*g_);
  tiles_ = make_world_tile_source();
  view_ = std::make_unique<WorldView>(*g_, *tiles_);
  if (paint_map_pictures_) load_map_ui_image(map_pictures_);
  slots_.minimap = [this](WindowPassContext& ctx) {
    draw_minimap(ctx.g.gpu(), ctx.player, map_pictures_.minimap(), &ctx.state["players"]);
  };
  slots_.world_map = [this](WindowPassContext& ctx) {
    const bool minimap_on = !ctx.services.client || ctx.services.client->show_minimap;
    MapWindowResult m = draw_map_window(ctx.g.canvas, ctx.player, map_pictures_.full(), ctx.ui.map_scroll_x,
                                        ctx.ui.map_scroll_y, ctx.ui.map_zoom, ctx.g.fonts, ctx.w, ctx.h, minimap_on,
                                        &ctx.state["players"]);
    ctx.ui.map_scroll_x = m.scroll_x;
    ctx.ui.map_scroll_y = m.scroll_y;
  };
}

void SdlFrontEnd::show_refusal(const std::vector<std::string>& lines) {
  if (!g_) {
    for (const std::string& l : lines) client::print_line("[CLIENT] " + l);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return;
  }
  draw_refusal_screen(*g_, lines);
  capture_.before_present(g_->renderer());
  g_->gpu().present();
  // Held for 5 s; events are pumped so the window stays responsive meanwhile.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    SDL_PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

void SdlFrontEnd::shutdown() {
  // The manager stays (a straggling logic thread may still call it) but falls silent.
  if (audio_manager_) audio_manager_->close();
  map_pictures_.reset();
  view_.reset();
  tiles_.reset();
  // The frame lists' own textures go before the renderer that made them.
  for (FrameList& l : frame_lists_) l.begin(nullptr);
  shown_valid_ = false;
  g_.reset();
  pending_fonts_ = Fonts{};
  media_.reset();
}

namespace {

// A window shown, exposed, resized or moved, or the renderer's textures lost: what is on screen
// may no longer be the last frame drawn.
bool window_changed() {
  SDL_PumpEvents();
  SDL_Event peek[1];
  return SDL_PeepEvents(peek, 1, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) > 0 ||
         SDL_PeepEvents(peek, 1, SDL_PEEKEVENT, SDL_RENDER_TARGETS_RESET, SDL_RENDER_DEVICE_RESET) > 0;
}

}  // namespace

void SdlFrontEnd::input_pass(client::GameClient& c) {
  if (window_changed()) shown_valid_ = false;
  InputFrame frame = poll_sdl_input();
  gm_seen_ = ui_.show_gm_panel = c.show_gm_panel.load();
  training_seen_ = ui_.show_training = c.show_training.load();
  if (!settings_read_) {  // the local settings are the client's; the windows change them in ui_
    ui_.show_chat_window = c.show_chat_window;
    ui_.show_curved_hp = c.show_curved_hp;
    ui_.show_curved_mana = c.show_curved_mana;
    ui_.show_curved_stamina = c.show_curved_stamina;
    settings_read_ = true;
  }
  // The logic thread re-resolves the open bag after each full snapshot.
  if (!ui_.open_bag_changed) ui_.open_bag_container = c.open_bag_container.get();
  ui_.mouse_left_down = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;

  InputEnv env;
  env.send = [&c](WireValue cmd) { c.send_to_server(std::move(cmd)); };
  env.queue_movement = [&c](bool u, bool d, bool l, bool r) { c.queue_movement_input(u, d, l, r); };
  env.stop_running = [&c] { c.running = false; };
  env.forget_open_bag = [this] { ui_.set_open_bag(WireValue()); };
  env.map_picture_size = map_pictures_.picture_size();
  env.toggle_fullscreen = [this](bool& fs, int& w, int& h) {
    if (!g_) return;
    FullscreenResult r = toggle_fullscreen_mode(g_->canvas.window.get(), fs);
    fs = r.fullscreen;
    w = r.width;
    h = r.height;
  };
  const WireValue& drawn = c.current_visual_state;  // read only: no copy is unshared here
  const WireValue* me = c.my_id ? drawn["players"].find(*c.my_id) : nullptr;
  env.own_player = me && me->is_map() ? me : nullptr;
  env.loot = drawn.find("loot");
  env.spectating_id = c.spectating_id.get();
  auto live = c.live_game_state();
  if (live) {
    const WireValue* trade = live->find("trade_data");
    env.trade_running = trade && !trade->is_nil();
  }
  UiContext mouse{ui_, rects_, drawn, env.own_player, ui_.screen_w, ui_.screen_h, c.now(), env.send, services(c),
                  c.current_mob_positions.get()};
  env.on_mouse = [&mouse](const InputEvent& ev) { return handle_mouse_event(mouse, ev); };
  handle_input_and_send_to_logic(ui_, frame, env);
  write_back(c);

  // World-map keys: one direction per frame, in this priority.
  if (ui_.show_map) {
    const Uint8* ks = SDL_GetKeyboardState(nullptr);
    if (ks[SDL_SCANCODE_UP])
      ui_.map_scroll_y -= ui_.map_move_speed;
    else if (ks[SDL_SCANCODE_DOWN])
      ui_.map_scroll_y += ui_.map_move_speed;
    else if (ks[SDL_SCANCODE_LEFT])
      ui_.map_scroll_x -= ui_.map_move_speed;
    else if (ks[SDL_SCANCODE_RIGHT])
      ui_.map_scroll_x += ui_.map_move_speed;
  }
}

void SdlFrontEnd::draw_frame(client::GameClient& c, double now) {
  // The map pictures reach the GPU a band at a time once painted, never stalling a frame.
  map_pictures_.poll(g_->renderer());
  WorldFrameInput in;
  in.own_id = c.my_id;
  in.spectating_id = c.spectating_id.get();
  in.zoom = ui_.cam_zoom;
  in.screen_w = ui_.screen_w;
  in.screen_h = ui_.screen_h;
  in.now = now;
  in.mouse = ui_.mouse_pos;
  in.mob_positions = c.current_mob_positions.get();
  in.dragging_loot = ui_.dragged_loot.has_value();
  WorldViewSinks sinks;
  sinks.floating_texts = &floating_texts_;
  sinks.play_sound = [this](std::string_view name) {
    if (audio_manager_) audio_manager_->play_sfx(name);
  };
  sinks.append_chat = [&c](const WireValue& line) {
    std::lock_guard lock(c.chat_mutex);
    c.chat_history.push_back(line.unshared());  // kept for the session: not the frame's blocks
  };
  WorldFrameResult r = view_->draw(c.current_visual_state, in, sinks);
  active_btns_.clear();
  if (!r.player) return;

  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WindowPassContext ctx{*g_, ui_, rects_, *r.player, c.current_visual_state, r.screen_w, r.screen_h, now,
                        buttons, tooltip, [&c](WireValue cmd) { c.send_to_server(std::move(cmd)); }};
  ctx.services = services(c);
  ctx.mob_positions = c.current_mob_positions.get();
  WindowPassInput pass;
  pass.floating_texts = &floating_texts_;
  pass.open_bag = ui_.open_bag_container.is_map() ? &ui_.open_bag_container : nullptr;
  pass.dragged_loot = ui_.dragged_loot ? &ui_.dragged_loot->item : nullptr;
  pass.show_minimap = c.show_minimap;
  active_btns_ = draw_window_pass(ctx, slots_, pass);
  ctx.active_btns = &active_btns_;
  if (render_loop_windows_) render_loop_windows_(ctx);
  write_back(c);
}

void SdlFrontEnd::run(client::GameClient& c) {
  client::print_line(">>> RENDER LOOP INICIADO <<<");
  if (!g_ || !view_) {
    client::print_line("[GPU] Sem janela: o cliente encerra.");
    c.running = false;
    return;
  }
  // Ankil's places arrive with the initial state, so the table is read only now.
  places_ = world_merchant_places();
  view_->set_merchants(places_);
  FramePacer pacer;
  FrameStats stats;
  while (c.running) {
    pacer.wait();
    stats.turn(render_turn(c));
  }
}

bool SdlFrontEnd::render_turn(client::GameClient& c) {
  input_pass(c);  // may end the loop; this frame still completes
  c.pick_up_render_snapshot();
  if (c.current_visual_state.size() == 0) return false;
  const double now = c.now();
  // The frame is recorded first and drawn only when it differs from the one on screen.
  FrameList& list = frame_lists_[recording_];
  list.begin(g_->renderer());
  FRAME_LIST = &list;
  try {
    draw_frame(c, now);
  } catch (...) {
    FRAME_LIST = nullptr;
    throw;
  }
  FRAME_LIST = nullptr;
  const FrameList& shown = frame_lists_[1 - recording_];
  // A frame still to be captured is always drawn, so the capture counts frames as before.
  if (skip_unchanged_ && shown_valid_ && !capture_.pending() && TEXTURE_CHANGES == shown_texture_changes_ &&
      now >= shown_at_ && now - shown_at_ < UNCHANGED_REDRAW_SECONDS && list.same_picture_as(shown)) {
    ++frames_unchanged_;
    return false;
  }
  list.replay();
  if (capture_.before_present(g_->renderer())) c.running = false;
  g_->gpu().present();
  recording_ = 1 - recording_;
  shown_valid_ = true;
  shown_texture_changes_ = TEXTURE_CHANGES;
  shown_at_ = now;
  ++frames_drawn_;
  return true;
}

}  // namespace tharvik
