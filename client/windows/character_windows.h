// Stats, points, spellbook and class selection.
#pragma once

#include "client/windows/ui_context.h"

namespace tharvik {

// World pass slots: stats (row 8) and points (row 9) put their buttons into `ctx.buttons`;
// the spellbook (row 11) leaves its hover lines in `ctx.tooltip` when none is chosen yet and
// its hovered spell in `ctx.ui.hovered_spell_name`.
void run_stats_window(WindowPassContext& ctx);
void run_points_window(WindowPassContext& ctx);
void run_spellbook_window(WindowPassContext& ctx);
// Render loop pass: the stats and points buttons against the pending click position (row 15;
// `ctx.active_btns`), and the class confirmation or selector (row 39).
void run_stat_buttons(WindowPassContext& ctx);
void run_class_selector(WindowPassContext& ctx);

}  // namespace tharvik
