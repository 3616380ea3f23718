// The HUD: the ten hotbar slots and the health, mana and stamina bars at the bottom of the
// screen, and the optional curved bars around the player.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "client/windows/ui_context.h"

namespace tharvik {

// The state of one hotbar slot for this frame, kept in the drawn player's `hotbar_cache`.
struct HotbarSlotState {
  bool is_spell = false;
  bool on_cd = false;
  double cd_val = 0;
  std::string cd_str;
  bool is_empty = false;
  std::int64_t count = 0;
  std::optional<std::string> overlay_type;  // "cooldown" or "empty"
  friend bool operator==(const HotbarSlotState&, const HotbarSlotState&) = default;
};

// The ten slots in order ("1" ... "9", "0"); absent for a slot without content.
using HotbarStates = std::array<std::optional<HotbarSlotState>, 10>;
HotbarStates hotbar_states(const WireValue& player, const WireValue& spells_lib, double now);

// Rebuilds `player["hotbar_cache"]` (slot id -> state record) for the time `now`.
void update_hotbar_cache(WireValue& player, const WireValue& spells_lib, double now);

// Pictures by content name (item icon or spell image); null when there is none.
using IconLookup = std::function<SDL_Texture*(std::string_view name)>;

// Slots and bottom bars for `player` at time `now`. The mouse is not used.
void draw_bottom_ui(Graphics& g, const WireValue& player, int w, int h, const IconLookup& item_icon,
                    const IconLookup& spell_icon, const WireValue& spells_lib, double now);

// The curved bars chosen by the flags, scaled by the zoom, around the screen centre.
void draw_curved_hud(Graphics& g, const WireValue* player, int w, int h, double zoom, bool show_hp, bool show_mana,
                     bool show_stamina);

// The curved bars' image (side (r + w + 20) x 2), drawn in software; null on failure.
SurfacePtr render_curved_hud(const WireValue& player, double zoom, bool show_hp, bool show_mana, bool show_stamina);

// World pass slots (rows 1 and 3).
void run_curved_hud(WindowPassContext& ctx);
void run_bottom_ui(WindowPassContext& ctx);

}  // namespace tharvik
