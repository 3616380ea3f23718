// Shadows (capture prompt, shadows window) and the training stand.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "client/windows/ui_context.h"

namespace tharvik {

// Dispatcher: a fresh left press on a training dummy's square (adjacency, VIP, open the
// training window with `training_target_id`).
void training_dummy_press(UiContext& ctx, const std::string& dummy_id, const WireValue& dummy);

// World pass slot (row 14): the training window ("CLOSE", "TOGGLE", "REMOVE_WAND").
void run_training_window(WindowPassContext& ctx);
// Render loop pass: capture prompt (row 21, held once), shadows window (row 22).
void run_capture_prompt(WindowPassContext& ctx);
void run_shadows_window(WindowPassContext& ctx);

// The drawing functions the passes call.
Rect shadows_window_rect(int w, int h);
// ("SUMMON" | "RECALL" | "RELEASE", unique_id): summon on a press (`click`), the others held.
std::optional<std::pair<std::string, std::string>> draw_necromancer_window(Graphics& g, const WireValue& player,
                                                                           std::pair<int, int> mouse, int scroll,
                                                                           bool click, bool left_down, double now,
                                                                           int w, int h);
// "YES" / "NO" while held over a button; absent without a `capture_target`.
std::optional<std::string> draw_capture_prompt(Graphics& g, const WireValue& player, std::pair<int, int> mouse,
                                               bool left_down, int w, int h);
std::optional<std::string> draw_training_window(Graphics& g, const WireValue& wand, bool active,
                                                const std::function<SDL_Texture*(const WireValue&)>& icon,
                                                std::pair<int, int> mouse, const Rect& inv, bool click);

}  // namespace tharvik
