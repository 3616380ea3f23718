// The game-master panel (its press capture is in the mouse dispatcher's bookkeeping).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/windows/ui_context.h"

namespace tharvik {

// GM_MOBS_LIST, GM_ITEMS_LIST and their page sizes are in client_renderer.h.
extern const std::vector<std::string> GM_CLASSES;

// Paging and the chosen player, kept while the client runs.
struct GmUiState {
  int& mob_page;
  int& item_page;
  std::optional<std::string>& selected_player;
};

// Draws the panel. Returns nil, the words "SEARCH_FOCUS", "REQ_AUTOSAVE_CONFIRM" or
// "PAGINATION_CLICK", or a "GM_ACTION" map; `click` offers the frame's press to it.
WireValue draw_gm_panel(Graphics& g, const WireValue& me, const WireValue& player_list, std::pair<int, int> mouse,
                        GmUiState state, bool click, const std::string& search_text, bool search_active, int w, int h);

// Render loop pass (row 36, press); with `ui.show_gm_confirm` the manual-save confirmation
// (`draw_confirmation_popup`) is drawn over it and the panel ignores the mouse.
void run_gm_panel(WindowPassContext& ctx);

}  // namespace tharvik
