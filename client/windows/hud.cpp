#include "client/windows/hud.h"

namespace tharvik {

void update_hotbar_cache(WireValue&, const WireValue&, double) {}
HotbarSlotState hotbar_slot_state(const WireValue&, const std::string&, const WireValue&, double) { return {}; }
void run_curved_hud(WindowPassContext&) {}
void run_bottom_ui(WindowPassContext&) {}

}  // namespace tharvik
