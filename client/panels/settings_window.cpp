/*
 * Draws the settings and ping windows and carries out what is pressed in the settings. Each frame
 * run_settings_window gathers the current options into a SettingsShown, draws them, and passes the
 * name of the pressed action to apply_settings_action. The options have two homes: chat and the
 * three bars are flipped in ClientUi and copied to the client, while music, sound and minimap are
 * changed on the client. The copy has to precede saving, because the file is written from the
 * client's values.
 */
#include "client/panels/settings_window.h"

#include <SDL_ttf.h>

#include "client/engine/data_files.h"
#include "client/engine/front_end.h"
#include "client/engine/game_client.h"
#include "client/presentation/sprites.h"
#include "client/windows/window_draw.h"

namespace tharvik {

using namespace window_draw;

namespace {

constexpr Color WHITE{255, 255, 255};

// One line of the window. `y` counts from the window's top edge, and `option` is a pointer to
// member, so a single loop can read a different flag of SettingsShown for each row.
struct Row {
  int y;
  const char* label;
  bool SettingsShown::*option;
  const char* action;
};
// The wider step from 180 to 260 leaves room for the dividing line at 225 and the heading at 235.
// Rows are 30 high, so a smaller step than that would make their press areas overlap.
constexpr Row ROWS[] = {
    {60, "Mostrar Chat", &SettingsShown::chat, "TOGGLE_CHAT"},
    {100, "Minimapa (HUD)", &SettingsShown::minimap, "TOGGLE_MINIMAP"},
    {140, "Música", &SettingsShown::music, "TOGGLE_MUSIC"},
    {180, "Sons / Mobs", &SettingsShown::sound, "TOGGLE_SOUND"},
    {260, "Barra de HP", &SettingsShown::hud_hp, "TOGGLE_HUD_HP"},
    {295, "Barra de Mana", &SettingsShown::hud_mana, "TOGGLE_HUD_MANA"},
    {330, "Barra de Stamina", &SettingsShown::hud_stamina, "TOGGLE_HUD_STAMINA"},
};


}  // namespace

std::optional<std::string> draw_settings_window(Graphics& g, const SettingsShown& on, std::pair<int, int> mouse,
                                                bool click, int w, int h) {
  // Centred on the screen: 1280 by 720 puts the corner at (1280 - 300) / 2 = 490 and (720 - 450) /
  // 2 = 135.
  const Rect r{(w - 300) / 2, (h - 450) / 2, 300, 450};
  GPURenderer& gpu = g.gpu();
  gpu_draw_rect(gpu, Color{30, 30, 35}, r);
  gpu_draw_rect(gpu, Color{100, 100, 120}, r, 1);
  if (TTF_Font* title = g.fonts.title.get())
    draw_text(g.canvas, title, "CONFIGURAÇÕES", r.x + (r.w - text_size(title, "CONFIGURAÇÕES").first) / 2, r.y + 15, WHITE);
  const Rect close{r.x + r.w - 30, r.y + 10, 20, 20};
  gpu_draw_rect(gpu, contains(close, mouse) ? Color{150, 50, 50} : Color{100, 30, 30}, close);
  if (TTF_Font* f = g.fonts.std.get()) draw_text(g.canvas, f, "X", close.x + 6, close.y + 2, WHITE);
  std::optional<std::string> action;
  if (click && contains(close, mouse)) action = "CLOSE";
  for (const Row& row : ROWS) {
    // The press area is wider than the box, so pressing the label beside it toggles the option
    // too.
    const Rect area{r.x + 20, r.y + row.y, 200, 30};
    const Rect box{r.x + 20, r.y + row.y + 5, 20, 20};
    gpu_draw_rect(gpu, Color{0, 0, 0}, box);
    gpu_draw_rect(gpu, Color{200, 200, 200}, box, 1);
    // The mark is inset by 3 on each side, which leaves 14 by 14 pixels inside the 20 pixel box.
    if (on.*row.option) gpu_draw_rect(gpu, Color{0, 255, 0}, Rect{box.x + 3, box.y + 3, box.w - 6, box.h - 6});
    if (TTF_Font* f = g.fonts.hud.get())
      draw_text(g.canvas, f, row.label, r.x + 50, r.y + row.y + 5, contains(area, mouse) ? WHITE : Color{200, 200, 200});
    // The first hit is kept, and the close button was tested before the rows. Drawing goes on
    // after a hit, so the window stays complete in that frame.
    if (!action && click && contains(area, mouse)) action = row.action;
  }
  gpu_draw_line(gpu, Color{100, 100, 120}, {r.x + 20, r.y + 225}, {r.x + r.w - 20, r.y + 225});
  if (TTF_Font* f = g.fonts.bar.get()) draw_text(g.canvas, f, "HUD AUXILIAR (Barras)", r.x + 20, r.y + 235, Color{200, 200, 100});
  return action;
}

void apply_settings_action(ClientUi& ui, client::GameClient* c, const std::string& action,
                           const std::filesystem::path& file) {
  // Closing returns before anything is copied or saved.
  if (action == "CLOSE") {
    ui.show_settings = false;
    return;
  }
  if (action == "TOGGLE_CHAT") ui.show_chat_window = !ui.show_chat_window;
  else if (action == "TOGGLE_HUD_HP") ui.show_curved_hp = !ui.show_curved_hp;
  else if (action == "TOGGLE_HUD_MANA") ui.show_curved_mana = !ui.show_curved_mana;
  else if (action == "TOGGLE_HUD_STAMINA") ui.show_curved_stamina = !ui.show_curved_stamina;
  // Without a client the chat and bar flags above still flip for this run, but no file is written.
  if (!c) return;
  // The file is written from the engine's copies: bring them up to date before saving.
  c->show_chat_window = ui.show_chat_window;
  c->show_curved_hp = ui.show_curved_hp;
  c->show_curved_mana = ui.show_curved_mana;
  c->show_curved_stamina = ui.show_curved_stamina;
  // Music and sound are handed the file and return before the save at the end; the fields copied
  // above are already current when they run.
  if (action == "TOGGLE_MUSIC") return client::toggle_music_setting(*c, file);
  if (action == "TOGGLE_SOUND") return client::toggle_sound_setting(*c, file);
  if (action == "TOGGLE_MINIMAP") c->show_minimap = !c->show_minimap;
  client::save_local_settings(*c, file);
}

void run_settings_window(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  client::GameClient* c = ctx.services.client;
  client::AudioControl* audio = c ? c->audio() : nullptr;
  // Music and sound are read from the audio control if there is one, else from the client's own
  // flags, and count as on when there is no client either.
  const SettingsShown on{ui.show_chat_window,
                         !c || c->show_minimap,
                         audio ? audio->music_enabled() : (!c || c->music_enabled),
                         audio ? audio->sound_enabled() : (!c || c->sound_enabled),
                         ui.show_curved_hp,
                         ui.show_curved_mana,
                         ui.show_curved_stamina};
  auto action = draw_settings_window(ctx.g, on, ui.mouse_pos, ui.just_clicked, ctx.w, ctx.h);
  if (!action) return;
  // The press is used up only when it hit a control.
  ui.just_clicked = false;
  apply_settings_action(ui, c, *action);
}

// Tested from the highest limit down: 250 stops at red although it would pass the yellow test as
// well, and 150 fails the first test and stops at yellow.
Color ping_colour(std::int64_t ms) {
  if (ms > 200) return Color{255, 50, 50};
  if (ms > 100) return Color{255, 255, 0};
  return Color{0, 255, 0};
}

void draw_ping_window(Graphics& g, std::int64_t ms) {
  TTF_Font* font = g.fonts.bar ? g.fonts.bar.get() : g.fonts.std.get();
  if (!font) return;
  const std::string label = "Ping: " + std::to_string(ms) + "ms";
  const auto [tw, th] = text_size(font, label);
  // Sized from the text with 5 pixels around it: a label 70 wide gets a box 80 wide, and the text
  // starts at 10 + 5 = 15.
  const Rect back{10, 10, tw + 10, th + 10};
  // If no overlay texture is available, the frame and the text are drawn without the dark
  // background.
  if (SDL_Texture* dark = get_dark_overlay(g.canvas, {back.w, back.h}, 150)) g.gpu().blit(dark, back);
  gpu_draw_rect(g.gpu(), Color{100, 100, 100}, back, 1);
  draw_text(g.canvas, font, label, 15, 15, ping_colour(ms));
}

void run_ping_window(WindowPassContext& ctx) {
  // With no client the ping reads 0 and shows in green.
  draw_ping_window(ctx.g, ctx.services.client ? ctx.services.client->current_ping.load() : 0);
}

}  // namespace tharvik
