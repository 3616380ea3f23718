#include "client/panels/gm_panel.h"

namespace tharvik {

// Empty slot: the game-master panel work fills it.
void run_gm_panel(WindowPassContext&) {}

}  // namespace tharvik
