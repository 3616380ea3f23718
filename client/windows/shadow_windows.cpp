/*
 * Draws the shadows window, the soul capture prompt and the training window, and turns presses on
 * them into commands. Each draw function paints and hit-tests in the same call and hands back an
 * action name, or nothing; the matching run pass feeds it the mouse state from ClientUi and gives
 * the resulting command to ctx.send. The shadows, the capture target and the wand are read from
 * the player record and not changed here. The training window also has local state:
 * training_dummy_press stores the target and opens it, and run_training_window sends that target
 * and closes it.
 */
#include "client/windows/shadow_windows.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <tuple>

#include "client/presentation/sprites.h"
#include "client/windows/window_draw.h"
#include "protocol/records.h"

namespace tharvik {

using namespace window_draw;

namespace {

constexpr Color WHITE{255, 255, 255};


// The outline comes after the fill, so the background cannot paint over it where the two overlap.
void popup_frame(Graphics& g, const Rect& r) {
  gpu_draw_rect(g.gpu(), UI_THEME.bg, r);
  draw_outline(g.gpu(), UI_THEME.border, r, 2);
}

// The training window's rectangles, from its top-left corner.
struct TrainingRects {
  Rect box, close, slot, toggle;
};
// draw_training_window paints and hit-tests with these same rectangles, so a button moved here
// stays clickable where it is seen. Slot and toggle are centred by taking half their width from
// cx: for a box at x 100 that is 200 wide, cx is 200, the slot spans 180 to 220 and the toggle 140
// to 260. The slot hangs from the top edge, the toggle from the bottom one.
TrainingRects training_rects(const Rect& inv) {
  const Rect box = training_rect(inv);
  const int cx = box.x + box.w / 2;
  return {box, Rect{box.x + box.w - 25, box.y + 5, 20, 20}, Rect{cx - 20, box.y + 70, 40, 40},
          Rect{cx - 60, box.y + box.h - 60, 120, 40}};
}

}  // namespace

// ---- shadows window ----

Rect shadows_window_rect(int w, int h) { return Rect{(w - 400) / 2, (h - 350) / 2, 400, 350}; }

// Paints the rows and tests the mouse against each row as it goes, so a row scrolled out of view
// can neither be seen nor pressed. The answer carries the shadow's unique_id and not its row,
// which keeps it valid when the list is scrolled or reordered.
std::optional<std::pair<std::string, std::string>> draw_necromancer_window(Graphics& g, const WireValue& player,
                                                                           std::pair<int, int> mouse, int scroll,
                                                                           bool click, bool left_down, double now,
                                                                           int w, int h) {
  const Rect r = shadows_window_rect(w, h);
  const int right = r.x + r.w;
  popup_frame(g, r);
  TTF_Font* std_font = g.fonts.std.get();
  text(g, g.fonts.title.get(), "Inventário de Sombras", r.x + 20, r.y + 15, UI_THEME.title_text);
  const WireValue& shadows = player["shadows"];
  // A missing or non-list value counts as no shadows, which also keeps as_list below from being
  // reached with the wrong type.
  const int count = shadows.is_list() ? static_cast<int>(shadows.size()) : 0;
  text(g, std_font, "Slots: " + std::to_string(count) + " / " + std::to_string(get_int(player, "level", 1)),
       right - 100, r.y + 20, Color{200, 200, 200});
  if (count == 0) {
    text(g, std_font, "Nenhuma sombra capturada.", r.x + 20, r.y + 60, Color{150, 150, 150});
    return std::nullopt;
  }
  std::optional<std::pair<std::string, std::string>> action;
  // Clamping keeps the index inside the list for a negative or too large scroll; a scroll equal to
  // count gives an empty range and no rows.
  const int first = std::clamp(scroll, 0, count);
  const int last = std::min(count, first + SHADOWS_VISIBLE_ROWS);
  for (int i = first; i < last; ++i) {
    const WireValue& s = shadows.as_list()[static_cast<std::size_t>(i)];
    const int row_y = r.y + 60 + 50 * (i - first);
    const bool active = get_bool(s, "active");
    const double cooldown_end = get_num(s, "cooldown_end", 0);
    const bool ready = now >= cooldown_end;
    const std::string uid = get_str(s, "unique_id");
    // Active is tested before the cooldown, so a summoned shadow is green whatever its
    // cooldown_end says; the status text below follows the same order.
    const Color name_colour = active ? Color{100, 255, 100} : ready ? Color{200, 200, 200} : Color{255, 100, 100};
    text(g, g.fonts.hud.get(), get_str(s, "name") + " (Lv." + std::to_string(get_int(s, "level", 1)) + ")", r.x + 20,
         row_y, name_colour);
    // The cast drops the fraction: 12.7 seconds left reads "12s", and the last second reads "0s".
    const std::string status = active  ? std::string("Invocado")
                               : !ready ? "Recuperando (" + std::to_string(static_cast<long long>(cooldown_end - now)) + "s)"
                                        : std::string("Pronto");
    text(g, std_font, status, r.x + 20, row_y + 20, Color{150, 150, 150});
    // The press area covers the left 160 pixels of the row and ends before the buttons on the
    // right, so one press cannot mean both summon and recall. Rows are 50 apart and the area is 40
    // high, so neighbouring rows do not overlap either.
    if (click && contains(Rect{r.x + 20, row_y, 160, 40}, mouse) && !active && cooldown_end < now)
      action = std::pair{std::string("SUMMON"), uid};
    if (active) {
      const Rect recall{right - 145, row_y + 10, 60, 20};
      gpu_draw_rect(g.gpu(), Color{0, 100, 200}, recall);
      text(g, std_font, "Recolher", recall.x + 5, recall.y + 2, WHITE);
      if (left_down && contains(recall, mouse)) action = std::pair{std::string("RECALL"), uid};
    }
    const Rect release{right - 75, row_y + 10, 60, 20};
    // An active shadow has to be recalled before it can be released, and one on cooldown has to
    // wait. The button is still drawn then, but grey and without effect.
    const bool enabled = !active && ready;
    gpu_draw_rect(g.gpu(), enabled ? Color{100, 30, 30} : Color{60, 60, 60}, release);
    text(g, std_font, "Libertar", release.x + 5, release.y + 2, enabled ? WHITE : Color{120, 120, 120});
    if (enabled && left_down && contains(release, mouse)) action = std::pair{std::string("RELEASE"), uid};
  }
  if (count > SHADOWS_VISIBLE_ROWS) {
    const int track_h = 240;
    gpu_draw_rect(g.gpu(), Color{50, 50, 50}, Rect{right - 10, r.y + 60, 6, track_h});
    // The thumb's share of the track is the visible share of the list, but at least 20 pixels so
    // that a long list still shows one. If 5 rows were visible out of 20 shadows, it would be 240
    // * 5 / 20 = 60 high, and with first at 15 its top would lie 180 below the track's start,
    // touching the bottom.
    const int thumb = std::max(20, track_h * SHADOWS_VISIBLE_ROWS / count);
    const int top = r.y + 60 + static_cast<int>(static_cast<double>(first) / std::max(1, count - SHADOWS_VISIBLE_ROWS) *
                                                 (track_h - thumb));
    gpu_draw_rect(g.gpu(), Color{150, 100, 200}, Rect{right - 10, top, 6, thumb});
  }
  return action;
}

// The window is drawn before the check for ctx.send, so without a sender it still shows and only
// the command is dropped.
void run_shadows_window(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  auto action = draw_necromancer_window(ctx.g, ctx.player, ui.mouse_pos, ui.shadow_scroll, ui.just_clicked,
                                        ui.mouse_left_down, ctx.now, ctx.w, ctx.h);
  if (!action || !ctx.send) return;
  // Summon is a press; recall and release repeat while held, harmless as they name their target.
  const char* cmd = action->first == "SUMMON" ? "SUMMON_SHADOW" : action->first == "RECALL" ? "RECALL_SHADOW" : "RELEASE_SHADOW";
  ctx.send(pair_cmd(cmd, WireValue(action->second)));
}

// ---- capture prompt ----

std::optional<std::string> draw_capture_prompt(Graphics& g, const WireValue& player, std::pair<int, int> mouse,
                                               bool left_down, int w, int h) {
  const WireValue& target = player["capture_target"];
  // The presence of a capture_target map is what opens the prompt; no local flag is involved, so
  // it goes away once the player record no longer holds one.
  if (!target.is_map()) return std::nullopt;
  const Rect r{(w - 250) / 2, (h - 120) / 2 + 100, 250, 120};
  popup_frame(g, r);
  TTF_Font* hud = g.fonts.hud.get();
  text(g, hud, "Absorver Alma?", r.x + 20, r.y + 15, UI_THEME.title_text);
  text(g, g.fonts.std.get(), get_str(target, "name") + " (100 MP)", r.x + 20, r.y + 40, Color{200, 100, 255});
  const Rect yes{r.x + 20, r.y + 70, 90, 30}, no{r.x + r.w - 110, r.y + 70, 90, 30};
  for (const auto& [b, label, colour] : {std::tuple{yes, "SIM", Color{100, 255, 100}}, std::tuple{no, "NÃO", Color{255, 100, 100}}}) {
    gpu_draw_rect(g.gpu(), contains(b, mouse) ? UI_THEME.btn_hover : UI_THEME.btn_bg, b);
    gpu_draw_rect(g.gpu(), UI_THEME.btn_border, b, 1);
    text(g, hud, label, b.x + 30, b.y + 8, colour);
  }
  // The answer repeats in each frame while the button is held; run_capture_prompt is what reduces
  // it to one command.
  if (left_down && contains(yes, mouse)) return "YES";
  if (left_down && contains(no, mouse)) return "NO";
  return std::nullopt;
}

void run_capture_prompt(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  auto answer = draw_capture_prompt(ctx.g, ctx.player, ui.mouse_pos, ui.mouse_left_down, ctx.w, ctx.h);
  if (!answer) return;
  // Once per press: a held button must not take or refuse the next soul unseen.
  const Rect r{(ctx.w - 250) / 2, (ctx.h - 120) / 2 + 100, 250, 120};
  // The rectangle r repeats the one in draw_capture_prompt, so a change to the prompt's size or
  // place has to be made in both.
  if (!held_once(ui, "capture.answer", r)) return;
  ctx.send(pair_cmd(*answer == "YES" ? "TRY_CAPTURE" : "DISMISS_CAPTURE", WireValue()));
}

// ---- training stand ----

void training_dummy_press(UiContext& ctx, const std::string& dummy_id, const WireValue& dummy) {
  if (!ctx.me) return;
  ClientUi& ui = ctx.ui;
  const int mx = ui.mouse_pos.first, my = ui.mouse_pos.second;  // plain names: clang 14 cannot capture bindings
  // The message starts dx pixels left of the mouse, a fixed shift chosen per text and not
  // measured, so a reworded message may need another value.
  auto floating = [&](const char* msg, int dx) {
    if (!ctx.services.floating_texts) return;
    FloatingText t;
    t.text = msg;
    t.x = mx - dx;
    t.y = my - 20;
    t.start = ctx.now;
    t.color = Color{255, 50, 50};
    t.duration = 2.0;
    ctx.services.floating_texts->push_back(std::move(t));
  };
  const auto tile = [](const WireValue& r, const char* k) { return static_cast<std::int64_t>(get_num(r, k)); };
  const std::int64_t dx = std::llabs(tile(*ctx.me, "x") - tile(dummy, "x"));
  const std::int64_t dy = std::llabs(tile(*ctx.me, "y") - tile(dummy, "y"));
  // The sum of both distances must be exactly 1, so only the four squares sharing a side pass.
  // From (10, 10) a dummy at (11, 10) gives 1; one at (11, 11) gives 2 and is refused, as is the
  // player's own square with 0. Fractions of a position are cut off before this.
  if (dx + dy != 1) return floating("Fique ao lado do boneco!", 60);
  if (!get_bool(*ctx.me, "is_vip") && !get_bool(*ctx.me, "is_god")) return floating("Exclusivo para VIPs!", 80);
  ui.show_training = true;
  ui.training_target_id = dummy_id;
  // The training window is placed from the inventory's rectangle, so the inventory is opened with
  // it.
  ui.show_inv = true;
  ui.show_stats = false;
}

std::optional<std::string> draw_training_window(Graphics& g, const WireValue& wand, bool active,
                                                const std::function<SDL_Texture*(const WireValue&)>& icon,
                                                std::pair<int, int> mouse, const Rect& inv, bool click) {
  const TrainingRects r = training_rects(inv);
  popup_frame(g, r.box);
  TTF_Font* std_font = g.fonts.std.get();
  TTF_Font* title = g.fonts.title.get();
  text(g, title, "CONFIG. TREINO", r.box.x + (r.box.w - text_width(title, "CONFIG. TREINO")) / 2, r.box.y + 15,
       UI_THEME.title_text);
  gpu_draw_rect(g.gpu(), Color{150, 50, 50}, r.close);
  text(g, std_font, "X", r.close.x + 6, r.close.y + 2, WHITE);
  // Returns before the slot and the toggle are drawn, so they are missing from the frame in which
  // the window is closed.
  if (click && contains(r.close, mouse)) return "CLOSE";
  text(g, std_font, "Sua Varinha:", r.box.x + (r.box.w - text_width(std_font, "Sua Varinha:")) / 2, r.box.y + 50,
       Color{200, 200, 200});
  gpu_draw_rect(g.gpu(), UI_THEME.slot_bg, r.slot);
  gpu_draw_rect(g.gpu(), UI_THEME.slot_border, r.slot, 1);
  std::optional<std::string> action;
  if (wand.is_map()) {
    // Both the icon function and the texture it returns may be null; the slot then looks empty but
    // a press still removes the wand.
    if (SDL_Texture* t = icon ? icon(wand) : nullptr) g.gpu().blit(t, Rect{r.slot.x + 4, r.slot.y + 4, 32, 32});
    if (click && contains(r.slot, mouse)) action = "REMOVE_WAND";
  } else {
    text(g, std_font, "Vazio", r.slot.x + 5, r.slot.y + 12, Color{100, 100, 100});
  }
  gpu_draw_rect(g.gpu(), active ? Color{0, 150, 0} : Color{80, 80, 80}, r.toggle);
  draw_outline(g.gpu(), WHITE, r.toggle, active ? 2 : 1);
  centred_in(g, g.fonts.bar.get(), std::string("AUTO: ") + (active ? "LIGADO" : "DESLIGADO"), r.toggle, WHITE);
  if (click && contains(r.toggle, mouse)) action = "TOGGLE";
  return action;
}

void run_training_window(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  const bool active = get_bool(ctx.player, "training_active");
  auto icon = [&ctx](const WireValue& item) -> SDL_Texture* {
    return ctx.services.item_icon ? ctx.services.item_icon(get_str(item, "name")) : get_item_icon(ctx.g, item);
  };
  auto action = draw_training_window(ctx.g, ctx.player["training_wand"], active, icon, ui.mouse_pos, ctx.rects.inv,
                                     ui.just_clicked);
  if (!action) return;
  // The press is used up here, so a pass that runs later in the frame, such as the shadows window,
  // does not act on it as well.
  ui.just_clicked = false;
  const WireValue toggle = WireValue::map(
      {{"action", "TOGGLE_AUTO"}, {"target_id", ui.training_target_id ? WireValue(*ui.training_target_id) : WireValue()}});
  if (*action == "CLOSE") {
    // The message flips the training state and does not set it, so closing sends it just when
    // training is active; sent while inactive, it would ask for the opposite.
    if (active && ctx.send) ctx.send(pair_cmd("TRAINING_ACTION", toggle));
    ui.show_training = false;
  } else if (*action == "TOGGLE") {
    if (ctx.send) ctx.send(pair_cmd("TRAINING_ACTION", toggle));
  } else if (ctx.send) {
    ctx.send(pair_cmd("TRAINING_ACTION", WireValue::map({{"action", "REMOVE_WAND"}})));
  }
}

}  // namespace tharvik
