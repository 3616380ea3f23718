// Group window and group invitation.
#pragma once

#include "client/windows/ui_context.h"

namespace tharvik {

// Render loop pass: group (row 23, held, guard 1.0 s on `last_click_time`), invitation
// (row 24, held, guard 0.3 s; an answer acts once per press).
void run_group_window(WindowPassContext& ctx);
void run_group_invitation(WindowPassContext& ctx);

}  // namespace tharvik
