#include "client/windows/inventory_window.h"

namespace tharvik {

// Empty slots: the inventory window work fills them.
void inventory_left_press(UiContext&) {}
void run_inventory_window(WindowPassContext&) {}
void run_outfit_window(WindowPassContext&) {}
void run_inventory_late(WindowPassContext&) {}
void run_loot_window(WindowPassContext&) {}

}  // namespace tharvik
