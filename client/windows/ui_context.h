// What the dispatcher and every window work on in one frame: the interface state, the drawn
// state, the screen, and the way out for commands. Also the shared screen rectangles, the
// screen-to-tile rule and the trigger rules of the window passes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/presentation/client_renderer.h"
#include "client/presentation/keyboard_input.h"
#include "client/presentation/window_pass.h"
#include "protocol/wire_value.h"

namespace tharvik {

inline constexpr std::size_t MAX_INVENTORY_SLOTS = 25;

struct UiContext {
  ClientUi& ui;
  WindowRects& rects;
  const WireValue& state;  // the drawn copy: indices in commands match what was shown
  const WireValue* me;     // the own player in it; null when absent
  int w, h;
  double now;
  std::function<void(WireValue)> send;
  UiServices services{};
  const client::DrawnPositions* mob_positions = nullptr;  // the creatures' drawn positions; null: their records'

  void send_cmd(WireValue cmd) const {
    if (send) send(std::move(cmd));
  }
  // A floating text at the mouse (the full-inventory notice and the like).
  void notice(std::string text, Color c = Color{255, 0, 0}) const;
};

// The window pass's context seen as a UiContext (its player stands in for the own one).
UiContext ui_context(WindowPassContext& ctx);

// ("NAME", argument) commands.
WireValue pair_cmd(std::string_view name, WireValue arg);

bool contains(const Rect& r, std::pair<int, int> p);

// An outline `width` pixels thick, inside the rectangle (the adapter's outlines are one pixel).
void draw_outline(GPURenderer& gpu, Color c, Rect r, int width);

// ---- screen rectangles (w, h: the window size) ----
Rect hotbar_slot_rect(int i, int w, int h);
extern const char* const HOTBAR_SLOT_IDS[10];  // "1" ... "9", "0"
std::optional<int> hotbar_slot_at(std::pair<int, int> p, int w, int h);
Rect merchant_rect(int w, int h);
Rect spellbook_rect(int w, int h);
Rect properties_rect(int w, int h);
Rect group_rect();
Rect ankil_dialog_rect(int w, int h);
Rect training_rect(const Rect& inv);
Rect gm_panel_rect(int w, int h);
Rect gm_confirm_rect(int w, int h);
// Inventory item slot k (0 to 14) and the inventory index it shows.
Rect inventory_slot_rect(const Rect& inv, int k);
// The inventory index under p, when p is on an item slot (whether or not it holds an item).
std::optional<int> inventory_index_at(const Rect& inv, int inv_scroll, std::pair<int, int> p);
Rect bag_slot_rect(const Rect& bag_panel, int i);

// ---- screen to tile ----
struct TileFrame {
  std::int64_t ts = 32, ox = 0, oy = 0;  // tile size and the screen position of tile (0, 0)
  std::pair<int, int> tile_under(std::pair<int, int> p) const;
  Rect tile_square(std::int64_t x, std::int64_t y) const;
};
// Referenced to the player's logical tile (loot drag, right presses, creatures).
TileFrame logical_frame(const WireValue& player, double zoom, int w, int h);
// Referenced to the player's drawn position (left presses on the world, training dummies).
TileFrame drawn_frame(const WireValue& player, double zoom, int w, int h);
// A ground item's square: the tile square shrunk to 0.6 of a tile, centred.
Rect loot_square(const TileFrame& f, std::int64_t x, std::int64_t y);

// ---- trigger rules of the window passes ----
// press: a fresh left press over the control; consumes it.
bool take_press(ClientUi& ui, const Rect& r);
// held: the left button is down over the control in this frame.
bool held(const ClientUi& ui, const Rect& r);
// held, guard g: held and more than g seconds since `clock`, which it then resets.
bool held_guard(const ClientUi& ui, const Rect& r, double now, double g, double& clock);
// held once: held, but at most one effect per press of the button for this control key. For
// controls whose repeat would act again on whatever moved into the same place (a sale, a
// purchase, a repair, a house transaction, an answer).
bool held_once(ClientUi& ui, const std::string& key, const Rect& r);
// held, guard g, once per press: both rules at once (the guard's clock moves only on an effect).
bool held_guard_once(ClientUi& ui, const std::string& key, const Rect& r, double now, double g, double& clock);

}  // namespace tharvik
