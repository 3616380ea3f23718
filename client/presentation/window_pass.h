// The window pass of the world frame: the HUD and the player's own windows drawn over the
// world in a fixed order, later ones covering earlier ones. Windows that do not exist yet are
// empty slots and draw nothing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/presentation/client_renderer.h"
#include "client/presentation/keyboard_input.h"
#include "client/presentation/sprites.h"
#include "client/presentation/world_view.h"
#include "protocol/wire_value.h"

namespace tharvik {

namespace client {
class GameClient;
}

using ButtonMap = std::map<std::string, Rect>;
using TooltipLines = std::vector<std::string>;

// Rectangles that keep their last values while their windows are closed.
struct WindowRects {
  Rect inv{0, 0, 320, 400};
  Rect outfit{0, 0, 320, 400};
  Rect stats{10, 10, 250, 370};
  Rect points{10, 10, 250, 350};
};

// What the windows reach beyond the drawn state. Every member may be empty (tests).
struct UiServices {
  std::vector<FloatingText>* floating_texts = nullptr;  // notices such as "Inventário Cheio!"
  const WireValue* spells_lib = nullptr;                // SPELLS_LIB
  const WireValue* quests_lib = nullptr;                // the quest library of the initial state
  const MerchantPlaces* places = nullptr;               // merchants and quest givers
  client::GameClient* client = nullptr;                 // engine state (chat, lists); null in tests
  std::function<SDL_Texture*(std::string_view item_name)> item_icon;   // by content name
  std::function<SDL_Texture*(std::string_view spell_name)> spell_icon;
};

struct WindowPassContext {
  Graphics& g;
  ClientUi& ui;
  WindowRects& rects;
  const WireValue& player;  // the watched player
  const WireValue& state;   // the drawn copy
  int w, h;
  double now;
  ButtonMap& buttons;
  std::optional<TooltipLines>& tooltip;
  std::function<void(WireValue)> send;
  UiServices services{};
  std::optional<TooltipLines> inventory_hover{};  // the inventory's hover lines, used at step 11
  const ButtonMap* active_btns = nullptr;         // render loop pass: the world pass's buttons
  const client::DrawnPositions* mob_positions = nullptr;  // the creatures' drawn positions; null: their records'
};

using WindowSlot = std::function<void(WindowPassContext&)>;

// One slot per window of the pass, in drawing order. Each slot applies its own results (its
// hover lines, buttons and commands) through the context.
struct WindowSlots {
  WindowSlot curved_hud, bottom_ui, minimap, inventory, outfit, stats, points, trade, spellbook, tooltip, training;
  WindowSlot world_map;  // drawn in the render loop's pass (row 18), over the world frame

};

struct WindowPassInput {
  std::vector<FloatingText>* floating_texts = nullptr;
  const WireValue* open_bag = nullptr;     // the bag whose panel is open, or null
  const WireValue* dragged_loot = nullptr;  // the loot entry being dragged, or null
  bool show_minimap = true;
};

// Runs the pass and returns the buttons gathered from the stats and points windows.
ButtonMap draw_window_pass(WindowPassContext& ctx, const WindowSlots& slots, const WindowPassInput& in);

// The open bag's panel beside the inventory.
void draw_bag_panel(Graphics& g, const WireValue& bag, const Rect& inv_rect);
Rect bag_panel_rect(const WireValue& bag, const Rect& inv_rect);

}  // namespace tharvik
