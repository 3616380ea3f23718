// Quests and NPC dialogues: Ankil, Melissa, quest preview, title swap, mission log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/windows/ui_context.h"

namespace tharvik {

// Text that arrived as UTF-8 bytes read as Latin-1 is turned back into its UTF-8 reading;
// anything else (real Latin-1 letters, invalid text) is returned unchanged.
std::string repair_text(const std::string& s);
// "daily_wolf_hunt" -> "Daily Wolf Hunt": underscores as spaces, each word capitalised.
std::string quest_display_name(const std::string& key);
std::string ankil_offer_label(const std::string& key);    // without "Torne-se o "
std::string melissa_offer_label(const std::string& key);  // without "daily_", as a display name
// "Recompensas: 500 Ouro | 800 XP | 1 Itens" from a QuestDefinition's rewards.
std::string rewards_text(const WireValue& def);

Rect ankil_box(std::size_t offers, int w, int h);
Rect melissa_box(std::size_t offers, int w, int h);
Rect quest_offer_button(const Rect& box, std::size_t i);  // the box's offer button i

struct PreviewRects {
  Rect box, accept, back;
};
PreviewRects quest_preview_rects(int w, int h);

// The dialogs return the chosen quest key while the button is held over an offer.
std::optional<std::string> draw_ankil_dialog(Graphics& g, const WireValue& player, std::pair<int, int> mouse,
                                             bool left_down, int w, int h);
std::optional<std::string> draw_melissa_dialog(Graphics& g, const WireValue& player, std::pair<int, int> mouse,
                                               bool left_down, int w, int h);
// "ACCEPT", "DECLINE" or absent; draws nothing for a key the library lacks.
std::optional<std::string> draw_quest_preview_window(Graphics& g, const std::string& key, const WireValue& lib,
                                                     std::pair<int, int> mouse, bool left_down, int w, int h);

// The mission log as a list of lines and buttons at their places, before drawing.
struct LogLine {
  enum Font { HUD, STD, BAR } font;
  std::string text;
  int x, y;
  Color color;
};
struct LogButton {
  std::string key;
  Rect rect;
};
struct MissionLogLayout {
  Rect box, content;
  std::vector<LogLine> lines;
  std::vector<LogButton> abandon;  // only those whose centre lies inside the content area
  int total = 0;                   // content height
};
MissionLogLayout mission_log_layout(const WireValue& player, const WireValue& lib, int w, int h, int scroll);
struct MissionLogResult {
  std::optional<std::string> abandon;  // the quest key whose "Abandonar" is held
  int total = 0;
};
MissionLogResult draw_mission_log(Graphics& g, const WireValue& player, std::pair<int, int> mouse, bool left_down,
                                  int w, int h, int scroll, const WireValue& lib);

struct TitleSwapRects {
  Rect box, yes, no;
};
TitleSwapRects title_swap_rects(int w, int h);
std::optional<std::string> draw_title_swap_popup(Graphics& g, const WireValue& player, std::pair<int, int> mouse,
                                                 bool left_down, int w, int h);

// Render loop pass: the dialogs' distance check (row 25), quest preview else Ankil else
// Melissa (row 26), title swap (row 27, held), mission log (row 28, held).
void run_npc_dialog_distance_check(WindowPassContext& ctx);
void run_quest_dialogs(WindowPassContext& ctx);
void run_title_swap(WindowPassContext& ctx);
void run_mission_log(WindowPassContext& ctx);

}  // namespace tharvik
