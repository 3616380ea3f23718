// The settings and ping windows.
#pragma once

#include "client/windows/ui_context.h"

namespace tharvik {

// Render loop pass: settings (row 31, press), ping (row 35).
void run_settings_window(WindowPassContext& ctx);
void run_ping_window(WindowPassContext& ctx);

}  // namespace tharvik
