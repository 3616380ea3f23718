// Binds every window to its place: the world pass's slots, and the render loop's own pass
// (the windows drawn over the world frame, in their fixed order).
#pragma once

#include "client/presentation/window_pass.h"

namespace tharvik {

// The world pass's slots, each bound to its window (the minimap and world map slots are left
// to the map work).
WindowSlots default_window_slots();

// The render loop's pass, after the world frame and only while the frame has a player record.
// `ctx.active_btns` holds the world pass's stats and points buttons.
void run_render_loop_pass(WindowPassContext& ctx, const WindowSlots& slots);

// The frame's chosen tooltip, drawn at the mouse.
void run_tooltip(WindowPassContext& ctx);

}  // namespace tharvik
