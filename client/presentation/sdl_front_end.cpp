#include "client/presentation/sdl_front_end.h"

#include <SDL2/SDL_image.h>

#include <chrono>
#include <thread>

#include "client/engine/game_client.h"
#include "client/engine/log.h"
#include "client/windows/mouse_dispatcher.h"
#include "client/windows/window_slots.h"
#include "protocol/records.h"

namespace tharvik {

SdlFrontEnd::SdlFrontEnd() : slots_(default_window_slots()) {
  render_loop_windows_ = [this](WindowPassContext& ctx) { run_render_loop_pass(ctx, slots_); };
}

SdlFrontEnd::~SdlFrontEnd() { shutdown(); }

UiServices SdlFrontEnd::services(client::GameClient& c) {
  UiServices s;
  s.floating_texts = &floating_texts_;
  s.spells_lib = &c.SPELLS_LIB;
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
  view_.reset();
  tiles_.reset();
  g_.reset();
  pending_fonts_ = Fonts{};
  media_.reset();
}

void SdlFrontEnd::input_pass(client::GameClient& c) {
  InputFrame frame = poll_sdl_input();
  const bool gm_before = c.show_gm_panel.load(), training_before = c.show_training.load();
  ui_.show_gm_panel = gm_before;
  ui_.show_training = training_before;
  ui_.show_chat_window = c.show_chat_window;
  // The logic thread re-resolves the open bag after each full snapshot.
  if (!ui_.open_bag_changed) ui_.open_bag_container = c.open_bag_container.get();
  ui_.mouse_left_down = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;

  InputEnv env;
  env.send = [&c](WireValue cmd) { c.send_to_server(std::move(cmd)); };
  env.queue_movement = [&c](bool u, bool d, bool l, bool r) { c.queue_movement_input(u, d, l, r); };
  env.stop_running = [&c] { c.running = false; };
  env.forget_open_bag = [this] { ui_.set_open_bag(WireValue()); };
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
  UiContext mouse{ui_, rects_, drawn, env.own_player, ui_.screen_w, ui_.screen_h, c.now(), env.send, services(c)};
  env.on_mouse = [&mouse](const InputEvent& ev) { return handle_mouse_event(mouse, ev); };
  handle_input_and_send_to_logic(ui_, frame, env);
  c.show_chat_window = ui_.show_chat_window;
  if (ui_.open_bag_changed) {
    c.open_bag_container.set(ui_.open_bag_container);
    ui_.open_bag_changed = false;
  }
  // Write the shared flags back only when this pass changed them, so a change made meanwhile
  // by the logic thread is not overwritten.
  if (ui_.show_gm_panel != gm_before) c.show_gm_panel = ui_.show_gm_panel;
  if (ui_.show_training != training_before) c.show_training = ui_.show_training;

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
  // The widest view (zoom 1, tiles of 32 pixels), so a zoom change never shows a creature the
  // logic thread had left unwritten.
  c.set_view_extent(ui_.screen_w / 64.0 + 2, ui_.screen_h / 64.0 + 2);
  WorldFrameInput in;
  in.own_id = c.my_id;
  in.spectating_id = c.spectating_id.get();
  in.zoom = ui_.cam_zoom;
  in.screen_w = ui_.screen_w;
  in.screen_h = ui_.screen_h;
  in.now = now;
  in.mouse = ui_.mouse_pos;
  in.dragging_loot = ui_.dragged_loot.has_value();
  WorldViewSinks sinks;
  sinks.floating_texts = &floating_texts_;
  sinks.append_chat = [&c](const WireValue& line) {
    std::lock_guard lock(c.chat_mutex);
    c.chat_history.push_back(line);
  };
  WorldFrameResult r = view_->draw(c.current_visual_state, in, sinks);
  active_btns_.clear();
  if (!r.player) return;

  ButtonMap buttons;
  std::optional<TooltipLines> tooltip;
  WindowPassContext ctx{*g_, ui_, rects_, *r.player, c.current_visual_state, r.screen_w, r.screen_h, now,
                        buttons, tooltip, [&c](WireValue cmd) { c.send_to_server(std::move(cmd)); }};
  ctx.services = services(c);
  WindowPassInput pass;
  pass.floating_texts = &floating_texts_;
  pass.open_bag = ui_.open_bag_container.is_map() ? &ui_.open_bag_container : nullptr;
  pass.dragged_loot = ui_.dragged_loot ? &ui_.dragged_loot->item : nullptr;
  pass.show_minimap = c.show_minimap;
  active_btns_ = draw_window_pass(ctx, slots_, pass);
  ctx.active_btns = &active_btns_;
  if (render_loop_windows_) render_loop_windows_(ctx);
  if (ui_.open_bag_changed) {
    c.open_bag_container.set(ui_.open_bag_container);
    ui_.open_bag_changed = false;
  }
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
  while (c.running) {
    pacer.wait();
    input_pass(c);  // may end the loop; this frame still completes
    c.pick_up_render_snapshot();
    if (c.current_visual_state.size() == 0) continue;
    draw_frame(c, c.now());
    if (capture_.before_present(g_->renderer())) c.running = false;
    g_->gpu().present();
  }
}

}  // namespace tharvik
