// A small fixture for the interface without a window or a server: the UI state, a drawn
// state with one own player, the commands sent and the notices shown.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/windows/mouse_dispatcher.h"
#include "client/windows/ui_context.h"
#include "protocol/records.h"

namespace tharvik::test {

inline WireValue cmd(std::string_view name, WireValue arg) { return pair_cmd(name, std::move(arg)); }
inline WireValue args(std::initializer_list<WireValue> v) { return WireValue::list(v); }

struct Desk {
  static constexpr int W = 800, H = 600;
  ClientUi ui;
  WindowRects rects;
  WireValue state = WireValue::map({{"players", WireValue::map({{"me", WireValue::map({{"x", 100}, {"y", 100}, {"z", 7},
                                                                                         {"inventory", WireValue::list()}})}})},
                                    {"mobs", WireValue::map()},
                                    {"loot", WireValue::list()}});
  MerchantPlaces places{};
  std::vector<WireValue> sent;
  std::vector<FloatingText> notices;
  bool with_player = true;
  const client::DrawnPositions* mob_positions = nullptr;  // the creatures' published drawn positions

  Desk() { rects.inv = Rect{W - 340, (H - 400) / 2, 320, 400}; }

  WireValue& me() { return state["players"]["me"]; }
  WireList& inventory() { return me()["inventory"].as_list(); }
  UiContext ctx() {
    UiContext c{ui, rects, state, with_player ? state["players"].find("me") : nullptr, W, H, 100.0,
                [this](WireValue v) { sent.push_back(std::move(v)); }};
    c.services.floating_texts = &notices;
    c.services.places = &places;
    c.mob_positions = mob_positions;
    return c;
  }
  // The centre of a tile on screen, the player standing still at (100, 100) at zoom 1.
  static std::pair<int, int> tile_centre(int tx, int ty) { return {384 + (tx - 100) * 32 + 16, 284 + (ty - 100) * 32 + 16}; }

  bool event(InputEvent::Type type, int button, std::pair<int, int> at, int wheel = 0) {
    ui.mouse_pos = at;
    if (type == InputEvent::MOUSE_DOWN && button == SDL_BUTTON_LEFT) ui.just_clicked = true;
    InputEvent ev;
    ev.type = type;
    ev.button = button;
    ev.x = type == InputEvent::MOUSE_WHEEL ? 0 : at.first;
    ev.y = type == InputEvent::MOUSE_WHEEL ? wheel : at.second;
    UiContext c = ctx();
    return handle_mouse_event(c, ev);
  }
  bool left(std::pair<int, int> at) { return event(InputEvent::MOUSE_DOWN, SDL_BUTTON_LEFT, at); }
  void right(std::pair<int, int> at) { event(InputEvent::MOUSE_DOWN, SDL_BUTTON_RIGHT, at); }
  void release(std::pair<int, int> at) { event(InputEvent::MOUSE_UP, SDL_BUTTON_LEFT, at); }
  void wheel(std::pair<int, int> at, int dy) { event(InputEvent::MOUSE_WHEEL, 0, at, dy); }
  // A new frame: the one-frame click flag is gone.
  void next_frame() { ui.just_clicked = false; }
};

}  // namespace tharvik::test
