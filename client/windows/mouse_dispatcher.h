// The one place where every mouse press is decided: the press bookkeeping of the input step
// (loot drag start and release, the game-master panel's capture), then `handle_mouse_click`,
// which walks the popups, windows, hotbar and finally the world in a fixed order.
#pragma once

#include "client/presentation/keyboard_input.h"
#include "client/windows/ui_context.h"

namespace tharvik {

// One mouse event of the input step (press, release or wheel step): the bookkeeping, then the
// dispatcher when no drag is in progress. True when the input step must end here (a press the
// game-master panel takes).
bool handle_mouse_event(UiContext& ctx, const InputEvent& ev);

// The dispatcher, for one press that does not start or continue a loot drag.
void handle_mouse_click(UiContext& ctx, const InputEvent& press);

// Left release with a drag in progress: moves the ground item, or asks how many of a stack.
void release_dragged_loot(UiContext& ctx);

}  // namespace tharvik
