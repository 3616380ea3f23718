/*
 * Draws the group window and the invitation popup, and sends the group commands that result from
 * the mouse. The draw functions only paint and describe what the mouse is over or pressing; the
 * run functions decide whether that counts as an action. Both run functions share
 * `ui.last_click_time` as their time guard, so an action in one can delay the next in the other.
 * The invite text and its focus flag are kept in the UI state between frames.
 */
#include "client/windows/group_window.h"

#include <cmath>

#include "client/presentation/sprites.h"
#include "protocol/records.h"

namespace tharvik {

namespace {

constexpr Color WHITE{255, 255, 255};

// Text centred horizontally on `cx`, its top at y.
void centred_text(Graphics& g, TTF_Font* font, const std::string& text, int cx, int y, Color c) {
  // If no texture comes back, nothing is drawn. The width is taken from the rendered texture, so
  // the centring fits the actual text.
  if (SDL_Texture* t = get_text_surf(g.canvas, font, text, c)) {
    auto [tw, th] = texture_size(t);
    (void)th;
    g.gpu().blit_at(t, cx - tw / 2, y);
  }
}

// Cuts the decimals off toward zero instead of rounding, so 87.9 shows as "87".
std::string whole(double v) { return std::to_string(static_cast<long long>(std::trunc(v))); }

}  // namespace

GroupWindowResult draw_group_window(Graphics& g, const WireValue& members, Rect rect, std::pair<int, int> mouse,
                                    bool left_down, const std::string& input_text, bool input_active) {
  GroupWindowResult out;
  GPURenderer& gpu = g.gpu();
  const int right = rect.x + rect.w, bottom = rect.y + rect.h;
  gpu_draw_rect(gpu, UI_THEME.bg, rect);
  draw_outline(gpu, UI_THEME.border, rect, 2);
  // A value that is not a list counts as an empty group. This also guards the access to the first
  // member below.
  const std::size_t count = members.is_list() ? members.size() : 0;
  centred_text(g, g.fonts.title.get(), "Grupo (" + std::to_string(count) + "/10)", rect.x + rect.w / 2, rect.y + 10,
               WHITE);

  if (count == 0) {
    draw_text(g.canvas, g.fonts.std.get(), "Você não está em um grupo.", rect.x + 10, rect.y + 40, Color{150, 150, 150});
  } else {
    // The first member is the leader, so the local player sees kick buttons only when the first
    // entry is their own.
    const bool leader = get_bool(members.as_list()[0], "is_me");
    int row_y = rect.y + 40;
    for (const WireValue& m : members.as_list()) {
      const bool me = get_bool(m, "is_me");
      const std::string name = get_str(m, "username");
      draw_text(g.canvas, g.fonts.hud.get(), name, rect.x + 10, row_y, me ? Color{0, 255, 0} : WHITE);
      draw_text(g.canvas, g.fonts.bar.get(),
                "Lvl: " + std::to_string(get_int(m, "level", 1)) + " | HP: " + whole(get_num(m, "hp")) +
                    " | MP: " + whole(get_num(m, "mp")),
                rect.x + 10, row_y + 18, Color{180, 180, 180});
      // The player's own row gets the leave button, even for the leader, so the kick button
      // appears on other members' rows only.
      if (me) {
        const Rect leave{right - 50, row_y, 40, 20};
        gpu_draw_rect(gpu, Color{150, 0, 0}, leave);
        draw_text(g.canvas, g.fonts.bar.get(), "SAIR", leave.x + 5, leave.y + 4, WHITE);
        if (left_down && contains(leave, mouse)) out.action = "LEAVE";
      } else if (leader) {
        const Rect kick{right - 25, row_y, 20, 20};
        const bool hover = contains(kick, mouse);
        gpu_draw_rect(gpu, hover ? Color{200, 0, 0} : Color{100, 0, 0}, kick);
        draw_text(g.canvas, g.fonts.bar.get(), "X", kick.x + 6, kick.y + 4, WHITE);
        if (left_down && hover) {
          out.action = "KICK";
          out.kick_name = name;
        }
      }
      row_y += 45;
    }
  }

  draw_text(g.canvas, g.fonts.bar.get(), "Convidar Player:", rect.x + 10, bottom - 70, Color{200, 200, 200});
  const Rect input{rect.x + 10, bottom - 55, rect.w - 80, 25};
  gpu_draw_rect(gpu, input_active ? UI_THEME.btn_bg : UI_THEME.slot_bg, input);
  gpu_draw_rect(gpu, UI_THEME.border, input, 1);
  if (!input_text.empty()) draw_text(g.canvas, g.fonts.std.get(), input_text, input.x + 5, input.y + 5, WHITE);
  // The input box ends 70 pixels from the right edge and this button starts at 60, so the two
  // never overlap and at most one flag is set.
  const Rect ok{right - 60, bottom - 55, 50, 25};
  gpu_draw_rect(gpu, Color{0, 100, 0}, ok);
  draw_text(g.canvas, g.fonts.std.get(), "OK", ok.x + 15, ok.y + 5, WHITE);
  if (left_down) {
    if (contains(input, mouse)) out.input_flag = true;
    else if (contains(ok, mouse)) out.invite_flag = true;
  }
  return out;
}

Rect group_invite_rect(int w) { return Rect{(w - 300) / 2, 100, 300, 130}; }
// The y of 180 is the box's top of 100 plus 80, written out as a constant here and in the
// rectangle below, so moving the box means changing both. On a screen 800 wide the box starts at
// 250, this button at 290 and the other at 430.
Rect group_invite_yes_rect(int w) { return Rect{group_invite_rect(w).x + 40, 180, 80, 30}; }
Rect group_invite_no_rect(int w) { return Rect{group_invite_rect(w).x + 180, 180, 80, 30}; }

std::optional<std::string> draw_group_invite_popup(Graphics& g, const WireValue& invite, std::pair<int, int> mouse,
                                                   int w) {
  GPURenderer& gpu = g.gpu();
  const Rect box = group_invite_rect(w);
  gpu_draw_rect(gpu, UI_THEME.bg, box);
  draw_outline(gpu, UI_THEME.border, box, 2);
  const int cx = box.x + box.w / 2;
  centred_text(g, g.fonts.hud.get(), "CONVITE DE GRUPO", cx, box.y + 15, UI_THEME.title_text);
  centred_text(g, g.fonts.std.get(), get_str(invite, "inviter_name") + " te convidou!", cx, box.y + 45,
               UI_THEME.label_text);
  std::optional<std::string> hit;
  struct Button {
    Rect r;
    const char* label;
    Color color;
    const char* answer;
  };
  for (const Button& b : {Button{group_invite_yes_rect(w), "Aceitar", Color{100, 255, 100}, "YES"},
                          Button{group_invite_no_rect(w), "Recusar", Color{255, 100, 100}, "NO"}}) {
    const bool hover = contains(b.r, mouse);
    gpu_draw_rect(gpu, hover ? UI_THEME.btn_hover : UI_THEME.btn_bg, b.r);
    gpu_draw_rect(gpu, UI_THEME.btn_border, b.r, 1);
    draw_text(g.canvas, g.fonts.std.get(), b.label, b.r.x + 15, b.r.y + 8, b.color);
    // The answer reflects the mouse position alone. Whether the button is pressed is left to the
    // caller.
    if (hover) hit = b.answer;
  }
  return hit;
}

void run_group_window(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  const Rect rect = group_rect();
  GroupWindowResult r = draw_group_window(ctx.g, ctx.state["group_data"], rect, ui.mouse_pos, ui.mouse_left_down,
                                          ui.group_input_text, ui.group_input_active);
  // Nothing happens unless the button is down and more than a second has passed since the last
  // click time. Holding the button over an action therefore repeats it about once a second rather
  // than on every frame.
  if (!ui.mouse_left_down || !(ctx.now - ui.last_click_time > 1.0)) return;
  if (r.input_flag) {
    ui.group_input_active = true;
    ui.last_click_time = ctx.now;
  } else if (r.invite_flag && !ui.group_input_text.empty()) {
    // The text must be sent before it is cleared. An empty input never reaches this branch, so
    // pressing OK then sends nothing.
    ctx.send(pair_cmd("INVITE_PLAYER", WireValue(ui.group_input_text)));
    ui.group_input_text.clear();
    // Restarts the one-second wait, which keeps a held button from acting again on the next frame.
    ui.last_click_time = ctx.now;
  } else if (!contains(rect, ui.mouse_pos)) {
    // Focus is dropped only by a press outside the window; pressing elsewhere inside it leaves the
    // input active. The click time stays untouched, so this press doesn't delay the next one.
    ui.group_input_active = false;
  }
  // Tested apart from the chain above, because a press on a member's button lies inside the window
  // and matches none of those branches.
  if (r.action == "LEAVE") {
    ctx.send(pair_cmd("LEAVE_GROUP", WireValue()));
    ui.last_click_time = ctx.now;
  } else if (r.action == "KICK") {
    ctx.send(pair_cmd("KICK_PLAYER", WireValue(r.kick_name)));
    ui.last_click_time = ctx.now;
  }
}

void run_group_invitation(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  auto answer = draw_group_invite_popup(ctx.g, ctx.state["my_invite"], ui.mouse_pos, ctx.w);
  if (!answer) return;
  // The rectangle comes from the same functions the popup was drawn with, so the press guard is
  // tied to the button the answer came from.
  const Rect button = *answer == "YES" ? group_invite_yes_rect(ctx.w) : group_invite_no_rect(ctx.w);
  if (held_guard_once(ui, "group.invite", button, ctx.now, 0.3, ui.last_click_time))
    ctx.send(pair_cmd("ANSWER_INVITE", WireValue(*answer)));
}

}  // namespace tharvik
