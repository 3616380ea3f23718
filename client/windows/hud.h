// The HUD: the ten hotbar slots and the health, mana and stamina bars at the bottom of the
// screen, and the optional curved bars around the player.
#pragma once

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
};

// Rebuilds `player["hotbar_cache"]` (slot id -> state record) for the time `now`.
void update_hotbar_cache(WireValue& player, const WireValue& spells_lib, double now);
// One slot's state as computed by `update_hotbar_cache`.
HotbarSlotState hotbar_slot_state(const WireValue& player, const std::string& content, const WireValue& spells_lib,
                                  double now);

// World pass slots (rows 1 and 3).
void run_curved_hud(WindowPassContext& ctx);
void run_bottom_ui(WindowPassContext& ctx);

}  // namespace tharvik
