#include "client/panels/settings_window.h"

namespace tharvik {

// Empty slots: the settings work fills them.
void run_settings_window(WindowPassContext&) {}
void run_ping_window(WindowPassContext&) {}

}  // namespace tharvik
