// Shadows (capture prompt, shadows window) and the training stand.
#pragma once

#include <string>

#include "client/windows/ui_context.h"

namespace tharvik {

// Dispatcher: a fresh left press on a training dummy's square (adjacency, VIP, open the
// training window with `training_target_id`).
void training_dummy_press(UiContext& ctx, const std::string& dummy_id, const WireValue& dummy);

// World pass slot (row 14): the training window ("CLOSE", "TOGGLE", "REMOVE_WAND").
void run_training_window(WindowPassContext& ctx);
// Render loop pass: capture prompt (row 21, held), shadows window (row 22).
void run_capture_prompt(WindowPassContext& ctx);
void run_shadows_window(WindowPassContext& ctx);

}  // namespace tharvik
