#include "client/windows/quest_windows.h"

namespace tharvik {

// Empty slots: the quests work fills them.
void run_npc_dialog_distance_check(WindowPassContext&) {}
void run_quest_dialogs(WindowPassContext&) {}
void run_title_swap(WindowPassContext&) {}
void run_mission_log(WindowPassContext&) {}

}  // namespace tharvik
