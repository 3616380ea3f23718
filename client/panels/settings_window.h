// The settings and ping windows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "client/windows/ui_context.h"

namespace tharvik {

namespace client {
class AudioControl;
}

// The settings window: absent or "CLOSE", "TOGGLE_CHAT", "TOGGLE_MINIMAP", "TOGGLE_MUSIC",
// "TOGGLE_SOUND", "TOGGLE_HUD_HP", "TOGGLE_HUD_MANA", "TOGGLE_HUD_STAMINA".
struct SettingsShown {
  bool chat, minimap, music, sound, hud_hp, hud_mana, hud_stamina;
};
std::optional<std::string> draw_settings_window(Graphics& g, const SettingsShown& on, std::pair<int, int> mouse,
                                                bool click, int w, int h);
// Flips the action's option and saves the settings file at once ("CLOSE" hides the window).
void apply_settings_action(ClientUi& ui, client::GameClient* c, const std::string& action,
                           const std::filesystem::path& file = "settings.json");

// The ping's colour: green up to 100 ms, yellow above, red above 200.
Color ping_colour(std::int64_t ms);
void draw_ping_window(Graphics& g, std::int64_t ms);

// Render loop pass: settings (row 31, press), ping (row 35).
void run_settings_window(WindowPassContext& ctx);
void run_ping_window(WindowPassContext& ctx);

}  // namespace tharvik
