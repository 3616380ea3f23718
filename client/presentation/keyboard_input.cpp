/*
 * Turns SDL events into plain input events and acts on them. `poll_sdl_input` gathers one frame of
 * events plus the held keys, and `handle_input_and_send_to_logic` walks those events in order: an
 * open text field takes a key first, and only with all fields closed does the key reach the
 * hotkeys. Results either change `ClientUi` or leave as `WireValue` commands through `env.send`;
 * movement is queued last, from held keys instead of events. `g_hotkey_held` is kept between
 * frames, so a key held across several frames still counts as one press.
 */
#include "client/presentation/keyboard_input.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>

#include "protocol/records.h"

namespace tharvik {

namespace {

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, and only C3 is
// counted.
std::size_t utf8_chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Removes one whole character: continuation bytes go until a lead or ASCII byte has gone too. "aé"
// loses A9, then C3, and leaves "a"; an empty string stays as it is.
void pop_utf8(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

// `limit` is in characters, not bytes, and is tested before the append, so `typed` goes in whole
// or not at all and a multi-byte character is never cut.
void append_limited(std::string& field, const std::string& typed, std::size_t limit) {
  if (typed.empty() || utf8_chars(field) >= limit) return;
  field += typed;
}

bool is_enter(SDL_Keycode k) { return k == SDLK_RETURN || k == SDLK_KP_ENTER; }

// Keys of the layout's characters (their key code is the character); control keys type nothing.
bool types_text(SDL_Keycode k) {
  // SDL sets this bit in key codes that are not characters, such as arrows and F-keys. Keypad
  // digits have it too, so their text becomes an event of its own in `poll_sdl_input`.
  if (k & SDLK_SCANCODE_MASK) return false;
  return k != SDLK_RETURN && k != SDLK_ESCAPE && k != SDLK_BACKSPACE && k != SDLK_TAB && k != SDLK_DELETE &&
         k != SDLK_UNKNOWN;
}

// Keeps empty parts: "a  b" gives "a", "", "b". The result has at least one part even for an empty
// string, so `chat_command` may read `parts[0]` unchecked.
std::vector<std::string> split_single_spaces(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(' ', start);
    if (p == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The key whose press last acted as a hotkey; its repeats do nothing. Main thread only.
SDL_Keycode g_hotkey_held = SDLK_UNKNOWN;

void send(InputEnv& env, WireValue cmd) {
  if (env.send) env.send(std::move(cmd));
}

// Builds the two-element command [name, argument]; commands without an argument pass nil.
WireValue pair(const char* name, WireValue arg) { return WireValue::list({WireValue(name), std::move(arg)}); }

}  // namespace

std::pair<int, int> hotbar_target(int px, int py, double zoom, int w, int h, std::pair<int, int> mouse) {
  // Wide arithmetic: a position far off the map must not overflow.
  const std::int64_t ts = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(32 * zoom)));
  // Screen position of map tile 0 when the player's tile is centred. At 800x600, zoom 1, player
  // (10, 5): ox = 400 - 320 - 16 = 64 and oy = 300 - 160 - 16 = 124, so a mouse at (400, 300)
  // gives 10.5 and 5.5, cut to tile (10, 5).
  const std::int64_t ox = w / 2 - std::int64_t(px) * ts - ts / 2, oy = h / 2 - std::int64_t(py) * ts - ts / 2;
  return {static_cast<int>(std::trunc(static_cast<double>(mouse.first - ox) / ts)),
          static_cast<int>(std::trunc(static_cast<double>(mouse.second - oy) / ts))};
}

WireValue chat_command(const std::string& line) {
  std::vector<std::string> parts = split_single_spaces(line);
  if (parts[0] == "/buyhouse") return pair("BUY_HOUSE", WireValue());
  if (parts[0] != "/item" || parts.size() < 2) return WireValue();
  std::int64_t qty = 1;
  std::size_t name_end = parts.size();
  // A last part made only of digits is the quantity, otherwise it stays 1: "/item Small_Potion 3"
  // gives "Small Potion" and 3. With "/item 5" the number is taken as quantity, the name is empty
  // and nothing is sent.
  if (all_digits(parts.back())) {
    const std::string& q = parts.back();
    auto [ptr, ec] = std::from_chars(q.data(), q.data() + q.size(), qty);
    // The part holds digits only, so this catches numbers too large for 64 bits; the command is
    // dropped instead of going out with quantity 1.
    if (ec != std::errc() || ptr != q.data() + q.size()) {
      std::printf("[CLIENT] Quantidade inválida em /item: %s\n", q.c_str());
      return WireValue();
    }
    name_end = parts.size() - 1;
  }
  std::string name;
  for (std::size_t i = 1; i < name_end; ++i) {
    if (i > 1) name += ' ';
    name += parts[i];
  }
  // Runs after the quantity is split off, so an underscore keeps a number in the name: "Sword_2"
  // becomes "Sword 2" with quantity 1.
  for (char& c : name)
    if (c == '_') c = ' ';
  if (name.empty()) return WireValue();
  return WireValue::map({{"cmd", "GM_ACTION"}, {"action", "GIVE_ITEM"}, {"item_name", name}, {"qty", qty}});
}

// When several fields are open, the order is search box, group, chat, trade. `continue` finishes
// one event; `return` drops the remaining events and also skips movement.
void handle_input_and_send_to_logic(ClientUi& ui, const InputFrame& frame, InputEnv& env) {
  ui.mouse_pos = frame.mouse;
  // Cleared on each pass, so a click is visible for one frame only.
  ui.just_clicked = false;
  ui.just_right_clicked = false;
  // Zoom reads held keys, not events, so it moves one step per frame while they are down, between
  // 1 and 3.
  if (frame.held.ctrl) {
    if (frame.held.equals) ui.cam_zoom = std::min(ui.cam_zoom + 1.0, 3.0);
    if (frame.held.minus) ui.cam_zoom = std::max(ui.cam_zoom - 1.0, 1.0);
  }

  for (const InputEvent& ev : frame.events) {
    switch (ev.type) {
      case InputEvent::QUIT:
        // Must go out before `stop_running`, while the loop is still up to send it.
        if (ui.show_training) send(env, pair("TRAINING_ACTION", WireValue::map({{"action", "REMOVE_WAND"}})));
        if (env.stop_running) env.stop_running();
        return;
      case InputEvent::RESIZED:
        // In fullscreen the stored size is left alone; zero or negative sizes are ignored.
        if (!ui.is_fullscreen && ev.x > 0 && ev.y > 0) {
          ui.screen_w = ev.x;
          ui.screen_h = ev.y;
        }
        continue;
      case InputEvent::MOUSE_DOWN:
        // Set before `on_mouse` runs, so the click flags stand even when the callback ends the
        // pass.
        if (ev.button == SDL_BUTTON_LEFT) ui.just_clicked = true;
        if (ev.button == SDL_BUTTON_RIGHT) ui.just_right_clicked = true;
        [[fallthrough]];
      case InputEvent::MOUSE_UP:
      case InputEvent::MOUSE_WHEEL:
        if (env.on_mouse && env.on_mouse(ev)) return;
        continue;
      case InputEvent::KEY:
        break;
      default:
        continue;
    }
    const SDL_Keycode k = ev.key;
    // A held key repeats: a text field takes the repeated characters and Backspace; nothing
    // else acts more than once per press (toggles, Enter, attacks), and the repeats of a hotkey
    // that opened a field (T) are not typed into it.
    const bool typing = ui.gm_search_active || ui.group_input_active || ui.is_chat_typing || ui.trade_input_active;
    if (ev.repeat) {
      if (k == g_hotkey_held || !typing) continue;
      // Backspace carries no text, so it is let through by name before the test for empty text.
      if (k != SDLK_BACKSPACE && (ev.text.empty() || is_enter(k) || k == SDLK_ESCAPE)) continue;
    } else {
      // A press made while typing stores no hotkey, so holding T in an open field repeats the
      // letter, while the T that opened the field does not.
      g_hotkey_held = typing ? SDLK_UNKNOWN : k;
    }

    if (ui.gm_search_active) {
      if (is_enter(k) || k == SDLK_ESCAPE)
        ui.gm_search_active = false;
      else if (k == SDLK_BACKSPACE)
        pop_utf8(ui.gm_search_text);
      else
        append_limited(ui.gm_search_text, ev.text, 20);
      return;  // the search box ends the pass: no more events, no movement
    }
    if (ui.group_input_active) {
      if (is_enter(k)) {
        // The field stays open after sending, ready for another name; Enter on an empty field does
        // nothing.
        if (!ui.group_input_text.empty()) {
          send(env, pair("INVITE_PLAYER", ui.group_input_text));
          ui.group_input_text.clear();
        }
      } else if (k == SDLK_BACKSPACE) {
        pop_utf8(ui.group_input_text);
      } else if (k == SDLK_ESCAPE) {
        ui.group_input_active = false;
      } else {
        append_limited(ui.group_input_text, ev.text, 20);
      }
      continue;
    }
    if (ui.is_chat_typing) {
      if (is_enter(k)) {
        const std::string& line = ui.chat_input_buffer;
        // An empty or blank line just closes the chat. Past this test the line has at least one
        // character, so `line[0]` is valid.
        if (line.find_first_not_of(' ') == std::string::npos) {
          ui.is_chat_typing = false;
        } else if (line[0] == '/') {
          WireValue cmd = chat_command(line);
          if (!cmd.is_nil()) send(env, std::move(cmd));
          // `line` refers to this buffer, so it may be cleared only after the command has been
          // built from it.
          ui.chat_input_buffer.clear();
          ui.is_chat_typing = false;
        } else {
          // Unlike a slash command, a plain message leaves the chat open for the next one.
          send(env, pair("SEND_CHAT", WireValue::list({WireValue(line), WireValue(ui.chat_channel_selected)})));
          ui.chat_input_buffer.clear();
        }
      } else if (k == SDLK_ESCAPE) {
        ui.is_chat_typing = false;
      } else if (k == SDLK_BACKSPACE) {
        pop_utf8(ui.chat_input_buffer);
      } else {
        append_limited(ui.chat_input_buffer, ev.text, 80);
      }
      continue;
    }
    if (ui.trade_input_active) {
      if (is_enter(k)) {
        if (!ui.trade_input_text.empty()) {
          send(env, pair("TRADE_INVITE", ui.trade_input_text));
          ui.trade_input_text.clear();
          ui.trade_input_active = false;
        }
      } else if (k == SDLK_ESCAPE) {
        ui.trade_input_active = false;
      } else if (k == SDLK_BACKSPACE) {
        pop_utf8(ui.trade_input_text);
      } else {
        append_limited(ui.trade_input_text, ev.text, 20);
      }
      continue;
    }

    if (k == SDLK_ESCAPE) {
      // One press does one thing: leave spectating, else cancel the trade, else close windows. In
      // the first two cases the windows stay open.
      if (env.spectating_id) {
        send(env, WireValue::map({{"cmd", "GM_ACTION"}, {"action", "STOP_SPECTATE"}}));
      } else if (env.trade_running) {
        send(env, pair("TRADE_CANCEL", WireValue()));
      } else {
        ui.show_inv = ui.show_points = ui.show_stats = ui.show_loot = ui.show_map = ui.show_spells = false;
        ui.show_blacksmith = ui.show_shadows = ui.show_group = ui.show_merchant = ui.show_ankil = false;
        ui.show_melissa = ui.show_quests = ui.show_settings = ui.show_properties = false;
        if (env.forget_open_bag) env.forget_open_bag();
        ui.show_gm_panel = false;
      }
      continue;
    }

    // Branches with a modifier come before the plain key, because the plain ones ignore modifiers.
    // Ctrl+G without a rank therefore does nothing instead of opening the group window.
    const bool ctrl = (ev.mod & KMOD_CTRL) != 0, alt = (ev.mod & KMOD_ALT) != 0;
    const WireValue* me = env.own_player;
    if (is_enter(k)) {
      ui.is_chat_typing = true;
      ui.chat_input_buffer.clear();
    } else if (k == SDLK_g && ctrl) {
      if (me && get_int(*me, "gm_rank") > 0) {
        ui.show_gm_panel = !ui.show_gm_panel;
        if (ui.show_gm_panel) send(env, WireValue::map({{"cmd", "GM_ACTION"}, {"action", "GET_PLAYER_LIST"}}));
      }
    } else if (k == SDLK_g) {
      ui.show_group = !ui.show_group;
      ui.group_input_text.clear();
      ui.group_input_active = false;
    } else if (k == SDLK_i) {
      ui.show_inv = !ui.show_inv;
      // Only closing the inventory forgets the bag; opening leaves it alone.
      if (!ui.show_inv && env.forget_open_bag) env.forget_open_bag();
    } else if (k == SDLK_v) {
      ui.show_stats = !ui.show_stats;
    } else if (k == SDLK_p) {
      ui.show_points = !ui.show_points;
    } else if (k == SDLK_k) {
      if (me && get_num(*me, "max_mana") > 0) ui.show_spells = !ui.show_spells;
    } else if (k == SDLK_b) {
      // learned_spells is a map of spell name to level (older records: a list of names).
      bool knows = false;
      if (me) {
        const WireValue& spells = (*me)["learned_spells"];
        if (spells.is_map()) knows = spells.find("Invocacao Das Sombras") != nullptr;
        else if (spells.is_list())
          for (const WireValue& s : spells.as_list())
            if (s.is_text() && s.as_text() == "Invocacao Das Sombras") knows = true;
      }
      if (me && get_str(*me, "class") == "Necromante" && knows) ui.show_shadows = !ui.show_shadows;
    } else if (k == SDLK_m) {
      ui.show_map = !ui.show_map;
      if (ui.show_map && me) {
        // Scales the position to the picture, then shifts it: x = 3000 on a picture 3000 wide
        // gives 1500 - 300 = 1200.
        ui.map_scroll_x = get_num(*me, "x") / 6000.0 * env.map_picture_size.first - 300;
        ui.map_scroll_y = get_num(*me, "y") / 6000.0 * env.map_picture_size.second - 225;
      }
    } else if (k == SDLK_f) {
      // F has two roles: with a corpse on the player's own tile it toggles the loot window,
      // otherwise it picks up and closes that window. Without a player or loot list it is a
      // pickup.
      bool corpse_here = false;
      if (me && env.loot)
        for (const WireValue& l : env.loot->as_list()) {
          const WireValue& item = l["item"];
          if (item.is_map() && get_str(item, "name") == "Corpse" && get_int(l, "x") == get_int(*me, "x") &&
              get_int(l, "y") == get_int(*me, "y"))
            corpse_here = true;
        }
      if (corpse_here) {
        send(env, WireValue("PING"));
        ui.show_loot = !ui.show_loot;
        if (ui.show_loot) ui.show_inv = true;
      } else {
        send(env, WireValue("PICKUP"));
        ui.show_loot = false;
      }
    } else if (k == SDLK_t) {
      // An open field would have taken the key above, so here the toggle always opens.
      ui.trade_input_active = !ui.trade_input_active;
      ui.trade_input_text.clear();
    } else if (k == SDLK_SPACE) {
      send(env, WireValue("ATTACK"));
    } else if (k == SDLK_q && ctrl) {
      ui.show_settings = !ui.show_settings;
      if (ui.show_settings) ui.show_inv = ui.show_stats = ui.show_spells = ui.show_map = ui.show_gm_panel = false;
    } else if (k == SDLK_q && alt) {
      if (env.toggle_fullscreen) env.toggle_fullscreen(ui.is_fullscreen, ui.screen_w, ui.screen_h);
    } else if (k == SDLK_q) {
      ui.show_quests = !ui.show_quests;
      ui.quest_scroll = 0;
    } else if (k == SDLK_z) {
      ui.show_ping = !ui.show_ping;
    } else if (k == SDLK_l) {
      ui.show_properties = !ui.show_properties;
      if (ui.show_properties) {
        ui.show_inv = ui.show_stats = ui.show_quests = false;
        send(env, pair("GET_MY_HOUSES", WireValue()));
      }
    } else if (k >= SDLK_0 && k <= SDLK_9) {
      // The digit key codes are consecutive, so key 3 gives the text "3". Keypad digits have other
      // codes and do not match.
      std::string slot(1, static_cast<char>('0' + (k - SDLK_0)));
      // Hovering an item or spell in its open window binds the slot; only otherwise is the slot
      // used.
      if (ui.show_inv && ui.hovered_inv_item) {
        send(env, pair("SET_HOTBAR", WireValue::list({WireValue(slot), WireValue(*ui.hovered_inv_item)})));
      } else if (ui.show_spells && ui.hovered_spell_name) {
        send(env, pair("SET_HOTBAR", WireValue::list({WireValue(slot), WireValue(*ui.hovered_spell_name)})));
      } else {
        WireValue target;
        if (me) {
          // Clamped before the cast, so a huge coordinate cannot be cut to a wrong `int`. The
          // parameter `k` hides the key code here.
          auto pos = [&](const char* k) { return static_cast<int>(std::clamp<std::int64_t>(get_int(*me, k), -1000000000, 1000000000)); };
          auto [tx, ty] = hotbar_target(pos("x"), pos("y"),
                                        ui.cam_zoom, ui.screen_w, ui.screen_h, ui.mouse_pos);
          target = WireValue::list({WireValue(tx), WireValue(ty)});
        }
        send(env, pair("USE_HOTKEY", WireValue::list({WireValue(slot), std::move(target)})));
      }
    }
  }

  // Tested after the events, so a chat opened in this frame already blocks movement. When not
  // blocked, the callback runs even with no key held, with four false values.
  if (ui.is_chat_typing || ui.group_input_active || ui.dragging_loot) return;
  if (env.queue_movement)
    env.queue_movement(frame.held.w || frame.held.up, frame.held.s || frame.held.down, frame.held.a || frame.held.left,
                       frame.held.d || frame.held.right);
}

InputFrame poll_sdl_input() {
  InputFrame f;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    InputEvent ev;
    switch (e.type) {
      case SDL_QUIT:
        ev.type = InputEvent::QUIT;
        break;
      case SDL_WINDOWEVENT:
        // One resize can raise both events; the second merely stores the same size again.
        if (e.window.event != SDL_WINDOWEVENT_SIZE_CHANGED && e.window.event != SDL_WINDOWEVENT_RESIZED) continue;
        ev.type = InputEvent::RESIZED;
        ev.x = e.window.data1;
        ev.y = e.window.data2;
        break;
      case SDL_KEYDOWN:
        ev.type = InputEvent::KEY;
        ev.key = e.key.keysym.sym;
        ev.mod = e.key.keysym.mod;
        ev.repeat = e.key.repeat != 0;
        break;
      case SDL_TEXTINPUT:
        // The text typed by the key just pressed belongs to that press.
        if (!f.events.empty() && f.events.back().type == InputEvent::KEY && f.events.back().text.empty() &&
            types_text(f.events.back().key)) {
          // Pressing T thus gives one event with key T and text "t", not two.
          f.events.back().text = e.text.text;
          continue;
        }
        // Text with no key press to join keeps the key `SDLK_UNKNOWN`, which matches no hotkey, so
        // only an open field uses it.
        ev.type = InputEvent::KEY;
        ev.text = e.text.text;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        ev.type = e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::MOUSE_DOWN : InputEvent::MOUSE_UP;
        ev.button = e.button.button;
        ev.x = e.button.x;
        ev.y = e.button.y;
        break;
      case SDL_MOUSEWHEEL:
        ev.type = InputEvent::MOUSE_WHEEL;
        ev.x = e.wheel.x;
        ev.y = e.wheel.y;
        break;
      default:
        continue;
    }
    f.events.push_back(std::move(ev));
  }
  // Read after the queue is drained, since SDL updates mouse and keyboard state while pumping
  // events.
  SDL_GetMouseState(&f.mouse.first, &f.mouse.second);
  int n = 0;
  // SDL owns this array. It is indexed by physical key position, so W, A, S and D keep their place
  // on other layouts, while hotkeys follow the layout's characters.
  const Uint8* ks = SDL_GetKeyboardState(&n);
  SDL_Keymod mod = SDL_GetModState();
  f.held.ctrl = (mod & KMOD_CTRL) != 0;
  f.held.equals = ks[SDL_SCANCODE_EQUALS];
  f.held.minus = ks[SDL_SCANCODE_MINUS];
  f.held.up = ks[SDL_SCANCODE_UP];
  f.held.down = ks[SDL_SCANCODE_DOWN];
  f.held.left = ks[SDL_SCANCODE_LEFT];
  f.held.right = ks[SDL_SCANCODE_RIGHT];
  f.held.w = ks[SDL_SCANCODE_W];
  f.held.a = ks[SDL_SCANCODE_A];
  f.held.s = ks[SDL_SCANCODE_S];
  f.held.d = ks[SDL_SCANCODE_D];
  return f;
}

}  // namespace tharvik
