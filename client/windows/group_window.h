// Group window and group invitation.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "client/windows/ui_context.h"

namespace tharvik {

struct Graphics;

// What the mouse did on the group window: an action while the left button is down over a
// member's button, and whether it is down over the invite box or over its button.
struct GroupWindowResult {
  std::optional<std::string> action;  // "LEAVE" or "KICK"
  std::string kick_name;              // with "KICK"
  bool input_flag = false, invite_flag = false;
};

// Draws the members (leader first) and the invite box into `rect`.
GroupWindowResult draw_group_window(Graphics& g, const WireValue& members, Rect rect, std::pair<int, int> mouse,
                                    bool left_down, const std::string& input_text, bool input_active);

// The invitation box for a screen of width w, and its two buttons.
Rect group_invite_rect(int w);
Rect group_invite_yes_rect(int w);
Rect group_invite_no_rect(int w);
// Draws the invitation; "YES" or "NO" for the button under the mouse, else absent.
std::optional<std::string> draw_group_invite_popup(Graphics& g, const WireValue& invite, std::pair<int, int> mouse,
                                                   int w);

// Render loop pass: group (row 23, held, guard 1.0 s on `last_click_time`), invitation
// (row 24, held, guard 0.3 s; an answer acts once per press).
void run_group_window(WindowPassContext& ctx);
void run_group_invitation(WindowPassContext& ctx);

}  // namespace tharvik
