// Keyboard input and hotkeys: the text fields, the hotkey table, zoom and the movement keys,
// read once per frame on the render thread. The SDL events are first turned into plain
// `InputEvent`s so the rules can be driven by tests without a window.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/wire_value.h"

namespace tharvik {

// An open quantity request: how many units of a stack an action moves.
struct QuantityRequest {
  std::string action;  // "DROP_ITEM", "MOVE_TO_BAG", "MOVE_FROM_BAG", "TRADE_ADD_ITEM", ...
  std::int64_t index = 0;
  std::int64_t max_qty = 1;
  WireValue extra_data;  // bag id, or the drag's target and start tile
  std::pair<int, int> pos{0, 0};
  WireValue item;  // the stack as it was shown (nil: not checked when a button is pressed)
};

// The ground item being dragged: its place in the loot list, the entry and its tile.
struct DraggedLoot {
  std::int64_t index = 0;
  WireValue item;  // the whole loot entry
  int start_x = 0, start_y = 0;
};

struct ChatCache;  // the chat window's memory between frames (client/panels/chat_window.h)

// The render thread's interface state: text fields, zoom, window flags, scroll rows, popups.
// Windows add their own fields in the section of their family below.
struct ClientUi {
  // ---- mouse, one frame ----
  std::pair<int, int> mouse_pos{0, 0};
  bool just_clicked = false, just_right_clicked = false;
  bool mouse_left_down = false;  // the left button is held now (the "held" windows)
  std::uint64_t press_serial = 0;  // counts left presses; one effect per press keys on it
  std::optional<std::pair<int, int>> ui_click_event;  // pending click position (stats, points)
  std::optional<DraggedLoot> dragged_loot;
  std::optional<QuantityRequest> quantity_popup;
  double last_bag_click = 0, last_click_time = 0;
  double cam_zoom = 1.0, map_zoom = 1.0;

  // ---- text fields ----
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

  // Window flags (the game-master panel, training, chat window and open bag mirror the
  // engine's shared values; the front end copies them in and back).
  bool show_inv = false, show_outfit = false, show_stats = false, show_points = false, show_spells = false;
  bool show_loot = false, show_map = false, show_blacksmith = false, show_shadows = false, show_group = false;
  bool show_merchant = false, show_ankil = false, show_melissa = false, show_quests = false;
  bool show_settings = false, show_properties = false, show_gm_panel = false, show_ping = false;
  bool show_training = false, show_class_selector = false, show_chat_window = true;
  bool show_gm_confirm = false;  // the manual-save confirmation over the game-master panel
  bool show_curved_hp = false, show_curved_mana = false, show_curved_stamina = false;  // local settings

  // The bag whose contents window is open (nil: none). Change it through `set_open_bag`, so
  // the front end hands the change to the logic thread.
  WireValue open_bag_container;
  bool open_bag_changed = false;
  void set_open_bag(WireValue bag) {
    open_bag_container = std::move(bag);
    open_bag_changed = true;
  }

  // ---- popups ----
  WireValue sell_popup;                         // nil: none (merchants)
  std::optional<std::string> class_selector_target;  // character windows
  std::optional<std::string> quest_preview_name;     // quests
  WireValue house_offer_seen;                        // housing: the offer being shown and
  double house_offer_seen_at = 0;                    //   when it was first drawn
  std::string current_merchant_type;                 // merchants
  std::map<std::string, std::int64_t> merchant_quantities;  // merchants: product id -> chosen quantity
  std::optional<std::string> training_target_id;     // training stand
  // Game-master panel: pages of the creature and item lists and the chosen player.
  int gm_mob_page = 0, gm_item_page = 0;
  std::optional<std::string> gm_selected_player;
  WireValue pending_stats = WireValue::map();        // points window

  // ---- chat window: filters and what it keeps between frames ----
  bool show_global_msgs = true, show_group_msgs = true, show_log_msgs = false;
  std::shared_ptr<ChatCache> chat_cache;

  // ---- scroll rows (quest_scroll in pixels, chat in lines) ----
  int inv_scroll = 0, outfit_scroll = 0, spell_scroll = 0, shadow_scroll = 0, merchant_scroll = 0;
  int properties_scroll = 0, quest_scroll = 0, chat_scroll_offset = 0;
  double map_scroll_x = 0, map_scroll_y = 0;
  int map_move_speed = 15;

  // "held once" controls: the press each one last acted on (see client/windows/README.md).
  std::map<std::string, std::uint64_t> acted_on_press;

  bool is_fullscreen = true;
  int screen_w = 800, screen_h = 600;
  bool dragging_loot = false;  // mirrors dragged_loot for the movement rule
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
  // Mouse rules; true ends the input pass of this frame (a press the game-master panel takes).
  std::function<bool(const InputEvent&)> on_mouse;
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
