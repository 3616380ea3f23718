// Quests and NPC dialogues: Ankil, Melissa, quest preview, title swap, mission log.
#pragma once

#include "client/windows/ui_context.h"

namespace tharvik {

// Render loop pass: the dialogs' distance check (row 25), quest preview else Ankil else
// Melissa (row 26), title swap (row 27, held), mission log (row 28, held).
void run_npc_dialog_distance_check(WindowPassContext& ctx);
void run_quest_dialogs(WindowPassContext& ctx);
void run_title_swap(WindowPassContext& ctx);
void run_mission_log(WindowPassContext& ctx);

}  // namespace tharvik
