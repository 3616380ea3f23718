// The game-master panel (its press capture is in the mouse dispatcher's bookkeeping).
#pragma once

#include "client/windows/ui_context.h"

namespace tharvik {

// Render loop pass (row 36, press); with `ui.show_gm_confirm` the manual-save confirmation
// (`draw_confirmation_popup`) is drawn over it and the panel ignores the mouse.
void run_gm_panel(WindowPassContext& ctx);

}  // namespace tharvik
