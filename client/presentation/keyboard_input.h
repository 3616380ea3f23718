// Keyboard input and hotkeys: the text fields, the hotkey table, zoom and the movement keys,
// read once per frame on the render thread. The SDL events are first turned into plain
// `InputEvent`s so the rules can be driven by tests without a window.
#pragma once

#include <SDL2/SDL.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/wire_value.h"

namespace tharvik {

// The render thread's interface state: text fields, zoom, window flags.
struct ClientUi {
  std::pair<int, int> mouse_pos{0, 0};
  bool just_clicked = false, just_right_clicked = false;
  double cam_zoom = 1.0;

  bool is_chat_typing = false;
  std::string chat_input_buffer;
  std::string chat_channel_selected = "global";
  bool group_input_active = false;
  std::string group_input_text;
  bool trade_input_active = false;
  std::string trade_input_text;
  bool gm_search_active = false;
  std::string gm_search_text;
  std::optional<std::string> hovered_inv_item, hovered_spell_name;

  // Window flags (the game-master panel and training flags mirror the engine's shared ones).
  bool show_inv = false, show_outfit = false, show_stats = false, show_points = false, show_spells = false;
  bool show_loot = false, show_map = false, show_blacksmith = false, show_shadows = false, show_group = false;
  bool show_merchant = false, show_ankil = false, show_melissa = false, show_quests = false;
  bool show_settings = false, show_properties = false, show_gm_panel = false, show_ping = false;
  bool show_training = false;
  int quest_scroll = 0;
  double map_scroll_x = 0, map_scroll_y = 0;
  int map_move_speed = 15;

  bool is_fullscreen = true;
  int screen_w = 800, screen_h = 600;
  bool dragging_loot = false;  // set by the mouse handling while a loot entry is dragged
};

// One input event of the frame. A key press carries the text it typed (the SDL text event that
// followed its key event), so a hotkey letter is never also typed into a field it opens.
struct InputEvent {
  enum Type { QUIT, RESIZED, KEY, MOUSE_DOWN, MOUSE_UP, MOUSE_WHEEL, OTHER } type = OTHER;
  SDL_Keycode key = SDLK_UNKNOWN;
  Uint16 mod = 0;
  bool repeat = false;  // the keyboard's auto-repeat of a held key, not a new press
  std::string text;
  int x = 0, y = 0;  // resize: new size; mouse: position or wheel amount
  int button = 0;
};

struct HeldKeys {
  bool ctrl = false, equals = false, minus = false;
  bool up = false, down = false, left = false, right = false;  // arrows
  bool w = false, a = false, s = false, d = false;
};

struct InputFrame {
  std::pair<int, int> mouse{0, 0};
  HeldKeys held;
  std::vector<InputEvent> events;
};

// What the rules need from the rest of the client.
struct InputEnv {
  std::function<void(WireValue)> send;
  std::function<void(bool up, bool down, bool left, bool right)> queue_movement;
  std::function<void()> stop_running;
  std::function<void()> forget_open_bag;
  std::function<void(bool& is_fullscreen, int& w, int& h)> toggle_fullscreen;  // Alt+Q
  std::function<void(const InputEvent&)> on_mouse;                             // mouse rules
  const WireValue* own_player = nullptr;  // from the drawn copy; null when absent
  const WireValue* loot = nullptr;        // loot list of the drawn copy
  std::optional<std::string> spectating_id;
  bool trade_running = false;             // the live state has trade_data
  std::pair<int, int> map_picture_size{0, 0};
};

// The input pass of one frame.
void handle_input_and_send_to_logic(ClientUi& ui, const InputFrame& frame, InputEnv& env);

// Drains SDL's queue into input events and reads the held keys and the mouse.
InputFrame poll_sdl_input();

// The tile under the mouse, aimed from the own player's tile (hotbar target).
std::pair<int, int> hotbar_target(int player_x, int player_y, double zoom, int screen_w, int screen_h,
                                  std::pair<int, int> mouse);

// "/item" and other chat commands: the command to send, or nil when none is sent.
WireValue chat_command(const std::string& line);

}  // namespace tharvik
