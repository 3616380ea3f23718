// Stats, points, spellbook and class selection.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/windows/ui_context.h"

namespace tharvik {

extern const char* const ATTRIBUTE_KEYS[4];  // strength, intelligence, agility, vitality
extern const char* const CLASS_CHOICES[4];   // Guerreiro, Mago, Arqueiro, Necromante

// The stats sheet's height for a player (it grows with the proficiencies).
int stats_window_height(const WireValue& player);
ButtonMap draw_stats_window(Graphics& g, const WireValue& player, Rect rect);
ButtonMap draw_points_window(Graphics& g, const WireValue& player, Rect rect, const WireValue& pending,
                             std::pair<int, int> mouse);
// Points not yet assigned: stat_points minus the pending total.
std::int64_t points_available(const WireValue& player, const WireValue& pending);

struct SpellbookResult {
  std::optional<std::vector<std::string>> hover;
  std::optional<std::string> hovered_spell;
};
std::vector<std::string> spell_hover_lines(const std::string& name, std::int64_t level, const WireValue* spells_lib);
SpellbookResult draw_spellbook_window(Graphics& g, const WireValue& player, Rect rect, const UiServices& services,
                                      std::pair<int, int> mouse, int spell_scroll);

// "CLOSE", a class name, or nothing, while the left button is held over a control.
std::optional<std::string> draw_class_selector_window(Graphics& g, std::pair<int, int> mouse, bool left_down, int w, int h);
// "CONFIRM", "CANCEL" or nothing, likewise.
std::optional<std::string> draw_class_confirm_popup(Graphics& g, const std::string& class_name, std::pair<int, int> mouse,
                                                    bool left_down, int w, int h);

// The pending click against the frame's stats and points buttons.
void stat_button_click(UiContext& ctx, const ButtonMap& buttons, std::pair<int, int> at);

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
