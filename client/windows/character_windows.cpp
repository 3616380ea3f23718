#include "client/windows/character_windows.h"

namespace tharvik {

// Empty slots: the character windows work fills them.
void run_stats_window(WindowPassContext&) {}
void run_points_window(WindowPassContext&) {}
void run_spellbook_window(WindowPassContext&) {}
void run_stat_buttons(WindowPassContext&) {}
void run_class_selector(WindowPassContext&) {}

}  // namespace tharvik
