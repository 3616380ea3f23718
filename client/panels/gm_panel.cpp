/*
 * Draws the panel and tests the frame's press against it in one walk, so each control's rectangle
 * serves both drawing and hitting. draw_gm_panel stops at the first control that yields a result
 * and hands it up as a word or a ready command map. run_gm_panel then changes the UI flags for a
 * word, or sends the map. Pages and the chosen player live in ClientUi and are changed in place
 * through the references in GmUiState. Saving for everyone takes two steps: a word opens the
 * confirmation, and its "YES" sends the command.
 */
#include "client/panels/gm_panel.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>

#include "client/engine/game_client.h"
#include "client/presentation/sprites.h"
#include "client/windows/tooltip.h"
#include "protocol/gm_ranks.h"
#include "client/windows/window_draw.h"
#include "protocol/records.h"

namespace tharvik {

using namespace window_draw;

const std::vector<std::string> GM_CLASSES = {"Guerreiro", "Mago", "Arqueiro", "Necromante"};

namespace {

constexpr Color WHITE{255, 255, 255}, BLACK{0, 0, 0}, LABEL{200, 200, 200};


// Works byte by byte. The cast to unsigned char matters where char is signed: a byte above 127
// would reach std::tolower as a negative value, which is undefined behaviour.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

WireValue gm_action(const char* action, std::initializer_list<std::pair<std::string_view, WireValue>> extra = {}) {
  WireValue m = WireValue::map({{"cmd", "GM_ACTION"}, {"action", action}});
  for (const auto& [k, v] : extra) m[k] = v;
  return m;
}

// Division rounded up: 13 names at 6 a page give (13 + 5) / 6 = 3 pages, and no names give 0.
// `per` must be above zero.
int pages(std::size_t n, int per) { return static_cast<int>((n + static_cast<std::size_t>(per) - 1) / static_cast<std::size_t>(per)); }

}  // namespace

// The order of the blocks is also the order in which a press is offered. A control that returns
// ends the drawing there, so what comes after it is absent for that one frame. `state` is passed
// by value but holds references, so page steps and the chosen player reach the caller's fields at
// once.
WireValue draw_gm_panel(Graphics& g, const WireValue& me, const WireValue& player_list, std::pair<int, int> mouse,
                        GmUiState state, bool click, const std::string& search_text, bool search_active, int w, int h) {
  const Rect panel = gm_panel_rect(w, h);
  const int x = panel.x, y = panel.y;
  GPURenderer& gpu = g.gpu();
  TTF_Font* title = g.fonts.title.get();
  TTF_Font* bar = g.fonts.bar.get();
  TTF_Font* std_font = g.fonts.std.get();
  const std::int64_t rank = get_int(me, "gm_rank");
  // With `click` false no control can react, which lets run_gm_panel draw the panel as a mere
  // backdrop for the confirmation.
  auto hit = [&](const Rect& r) { return click && contains(r, mouse); };
  auto button = [&](const Rect& r, Color fill, const std::string& label, Color label_c) {
    gpu_draw_rect(gpu, fill, r);
    centred_in(g, bar, label, r, label_c);
  };

  gpu_draw_rect(gpu, UI_THEME.bg, panel);
  draw_outline(gpu, Color{255, 50, 50}, panel, 2);
  text(g, title, "ADMIN PANEL - " + get_str(me, "username") + " (Rank " + std::to_string(rank) + ")", x + 10, y + 10,
       Color{255, 50, 50});

  // Players column.
  const int c1 = x + 20;
  text(g, bar, "PLAYERS ONLINE", c1, y + 25, LABEL);
  const Rect search{c1, y + 45, 140, 20};
  gpu_draw_rect(gpu, search_active ? Color{10, 10, 10} : Color{30, 30, 30}, search);
  gpu_draw_rect(gpu, search_active ? WHITE : Color{150, 150, 150}, search, 1);
  {
    // The clip in force is remembered with whether there was one at all, so that the restore below
    // can switch clipping off again instead of setting a rectangle nobody had asked for.
    const Rect old_clip = gpu.get_clip();
    const bool had_clip = gpu.has_clip();
    gpu.set_clip(search);  // the adapter clips text to the box
    if (search_text.empty()) text(g, std_font, "Buscar...", search.x + 5, search.y + 3, Color{100, 100, 100});
    else text(g, std_font, search_text, search.x + 5, search.y + 3, WHITE);
    gpu.set_clip(had_clip ? std::optional<Rect>(old_clip) : std::nullopt);
  }
  if (hit(search)) return WireValue("SEARCH_FOCUS");
  const Rect refresh{c1 + 145, y + 45, 35, 20};
  gpu_draw_rect(gpu, Color{0, 100, 200}, refresh);
  text(g, bar, "R", refresh.x + 12, refresh.y + 4, WHITE);
  if (hit(refresh)) return gm_action("GET_PLAYER_LIST");

  // An empty search text matches every name, because finding an empty string succeeds at position
  // 0.
  const std::string needle = lower(search_text);
  const std::string own = get_str(me, "username");
  int shown = 0;
  if (player_list.is_list()) {
    for (const WireValue& e : player_list.as_list()) {
      // Counts rows drawn, not entries looked at, so a search can bring up a player far down the
      // list while the column stays at six rows.
      if (shown == 6) break;
      const std::string name = get_str(e, "username");
      if (name.empty() || lower(name).find(needle) == std::string::npos) continue;
      const Rect row{c1, y + 75 + 30 * shown, 180, 25};
      ++shown;
      // Decided before the press is tested below, so a newly chosen row turns green on the next
      // frame.
      const bool chosen = state.selected_player && *state.selected_player == name;
      gpu_draw_rect(gpu, chosen ? Color{50, 100, 50} : contains(row, mouse) ? Color{70, 70, 70} : Color{50, 50, 50}, row);
      text(g, std_font, name, row.x + 5, row.y + 5, WHITE);
      // Choosing a row sends nothing and does not return; the action buttons below use the stored
      // name.
      if (hit(row)) state.selected_player = name;
      // The player's own row can be chosen like the others but gets no watch button.
      if (name == own) continue;
      // Starts 5 pixels past the row's right edge, so a press on it does not also choose the row.
      const Rect watch{row.x + row.w + 5, row.y, 25, 25};
      gpu_draw_rect(gpu, contains(watch, mouse) ? UI_THEME.btn_hover : UI_THEME.btn_bg, watch);
      gpu_draw_rect(gpu, Color{100, 100, 200}, watch, 1);
      text(g, std_font, "O", watch.x + 8, watch.y + 5, Color{0, 255, 255});
      if (hit(watch)) return gm_action("SPECTATE", {{"target", WireValue(name)}});
    }
  }
  struct Act {
    Rect r;
    const char* label;
    Color fill;
    const char* action;
  };
  const Act acts[] = {{{c1, y + 265, 85, 30}, "IR ATÉ", {0, 100, 150}, "TELEPORT_TO"},
                      {{c1 + 95, y + 265, 85, 30}, "PUXAR", {0, 100, 150}, "PULL_PLAYER"},
                      {{c1, y + 300, 85, 30}, "KICK", {150, 100, 0}, "KICK_PLAYER"},
                      {{c1 + 95, y + 300, 85, 30}, "BAN", {150, 0, 0}, "BAN_PLAYER"},
                      {{c1, y + 335, 180, 30}, "RELOAD DB (VIP/ORB)", {100, 0, 150}, "RELOAD_PLAYER"}};
  for (const Act& a : acts) {
    button(a.r, a.fill, a.label, WHITE);
    // Without a chosen player the buttons are drawn but do nothing. The stored name is not looked
    // up in the list again, so a player hidden by the search stays the target.
    if (state.selected_player && hit(a.r)) return gm_action(a.action, {{"target", WireValue(*state.selected_player)}});
  }

  // Creatures and items: one page each.
  auto list_column = [&](const auto& names, int& page, int per, int cx, int row_w, const char* label,
                         bool returns_on_page, auto make_action) -> WireValue {
    text(g, bar, label, cx, y + 30, LABEL);
    const int n_pages = pages(names.size(), per);
    // Pulls the stored page back into range should it lie outside. For an empty list n_pages - 1
    // is -1; std::max lifts it to 0, since std::clamp needs its upper bound not to be below the
    // lower one.
    page = std::clamp(page, 0, std::max(0, n_pages - 1));
    for (int i = 0; i < per; ++i) {
      // Position in the whole list: on page 2 with 8 rows a page, row 3 shows name 2 * 8 + 3 = 19.
      // The last page may run out early, hence the check that follows.
      const std::size_t k = static_cast<std::size_t>(page * per + i);
      if (k >= names.size()) break;
      const Rect row{cx, y + 50 + 30 * i, row_w, 25};
      gpu_draw_rect(gpu, contains(row, mouse) ? Color{80, 80, 80} : Color{40, 40, 40}, row);
      const std::string name = names[k];
      // Shortens only what is drawn: a name of 25 bytes shows its first 22 and "..", while
      // make_action gets the full name. The length is in bytes, so an accented letter in UTF-8
      // counts as more than one.
      const std::string shown_name = name.size() > 22 ? name.substr(0, 22) + ".." : name;
      text(g, std_font, shown_name, row.x + 5, row.y + 5, WHITE);
      if (hit(row)) return make_action(name);
    }
    const Rect prev{cx, y + 300, 30, 25}, next{cx + row_w - 30, y + 300, 30, 25};
    gpu_draw_rect(gpu, Color{60, 60, 60}, prev);
    text(g, bar, "<", prev.x + 10, prev.y + 5, WHITE);
    gpu_draw_rect(gpu, Color{60, 60, 60}, next);
    text(g, bar, ">", next.x + 10, next.y + 5, WHITE);
    bool paged = false;
    // The rows above were drawn with the old page, so a step shows on the next frame. At the first
    // or last page the press changes nothing.
    if (hit(prev) && page > 0) {
      --page;
      paged = true;
    } else if (hit(next) && page + 1 < n_pages) {
      ++page;
      paged = true;
    }
    // The word ends draw_gm_panel and makes run_gm_panel use up the press. A column that passes
    // false reports nil after a page step, and drawing goes on to the controls after it.
    if (paged && returns_on_page) return WireValue("PAGINATION_CLICK");
    return WireValue();
  };
  WireValue r = list_column(GM_MOBS_LIST, state.mob_page, MOBS_PER_PAGE, x + 230, 160, "SPAWN MOBS", true,
                            [](const std::string& n) { return gm_action("SPAWN_MOB", {{"mob_name", WireValue(n)}}); });
  // Nil means the creature column took nothing, so the item column gets its turn.
  if (!r.is_nil()) return r;
  r = list_column(GM_ITEMS_LIST, state.item_page, ITEMS_PER_PAGE, x + 420, 200, "CRIAR ITENS", false,
                  [](const std::string& n) {
                    return gm_action("GIVE_ITEM", {{"item_name", WireValue(n)}, {"qty", WireValue(1)}});
                  });
  if (!r.is_nil()) return r;

  const int c4 = x + 630;
  text(g, bar, "SET CLASS (SELF)", c4, y + 30, LABEL);
  for (std::size_t i = 0; i < GM_CLASSES.size(); ++i) {
    const Rect b{c4, y + 50 + 35 * static_cast<int>(i), 100, 30};
    gpu_draw_rect(gpu, contains(b, mouse) ? Color{80, 80, 150} : Color{60, 60, 100}, b);
    gpu_draw_rect(gpu, Color{100, 100, 200}, b, 1);
    centred_in(g, bar, GM_CLASSES[i], b, WHITE);
    if (hit(b)) return gm_action("SET_CLASS", {{"target_class", WireValue(GM_CLASSES[i])}});
  }

  // Footer.
  const Rect god{x + 20, y + 380, 100, 40}, invisible{x + 140, y + 380, 100, 40}, clear{x + 260, y + 380, 100, 40},
      save{x + 380, y + 380, 100, 40};
  button(god, get_bool(me, "is_god") ? Color{0, 200, 0} : Color{100, 100, 100}, "GOD MODE", BLACK);
  button(invisible, get_bool(me, "is_invisible") ? Color{0, 200, 255} : Color{100, 100, 100}, "INVISIVEL", BLACK);
  button(clear, Color{200, 100, 0}, "LIMPAR MAP", WHITE);
  // Drawing and hit test share the rank condition, so for other ranks the spot is plain background
  // and a press there does nothing.
  if (gm_ranks::allowed("TRIGGER_AUTOSAVE", rank)) {
    button(save, contains(save, mouse) ? Color{200, 150, 0} : Color{150, 100, 0}, "FORCE SAVE", WHITE);
    if (hit(save)) return WireValue("REQ_AUTOSAVE_CONFIRM");
  }
  // The button colours come from the flags in `me`, not from this press: a button changes colour
  // once the player's record does.
  if (hit(god)) return gm_action("TOGGLE_GOD");
  if (hit(invisible)) return gm_action("TOGGLE_INVISIBLE");
  if (hit(clear)) return gm_action("CLEAR_AREA");
  return WireValue();
}

void run_gm_panel(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  // Without a client the list is empty, and the column shows no player rows.
  const WireValue list = ctx.services.client ? ctx.services.client->gm_player_list.get() : WireValue::list();
  GmUiState state{ui.gm_mob_page, ui.gm_item_page, ui.gm_selected_player};
  if (ui.show_gm_confirm) {
    // The backdrop gets no click and a mouse at 0, 0, so the popup alone answers the press.
    draw_gm_panel(ctx.g, ctx.player, list, {0, 0}, state, false, ui.gm_search_text, ui.gm_search_active, ctx.w, ctx.h);
    auto answer = draw_confirmation_popup(ctx.g, "CONFIRMAR SAVE MANUAL",
                                          "Isso vai forçar a escrita no banco de dados para todos. Continuar?",
                                          ui.mouse_pos, ui.mouse_left_down, ctx.w, ctx.h);
    // No answer yet: the popup stays open for the next frame. Any answer closes it, but just "YES"
    // sends the command.
    if (!answer) return;
    if (*answer == "YES" && ctx.send) ctx.send(gm_action("TRIGGER_AUTOSAVE"));
    ui.show_gm_confirm = false;
    ui.just_clicked = false;
    return;
  }
  const bool click = ui.just_clicked;
  WireValue r = draw_gm_panel(ctx.g, ctx.player, list, ui.mouse_pos, state, click, ui.gm_search_text,
                              ui.gm_search_active, ctx.w, ctx.h);
  // Must come before the nil check: a press that hit nothing also takes the focus away from the
  // search box.
  if (click && !(r.is_text() && r.as_text() == "SEARCH_FOCUS")) ui.gm_search_active = false;
  if (r.is_nil()) return;
  ui.just_clicked = false;
  if (r.is_text()) {
    if (r.as_text() == "SEARCH_FOCUS") ui.gm_search_active = true;
    else if (r.as_text() == "REQ_AUTOSAVE_CONFIRM") ui.show_gm_confirm = true;
    return;  // "PAGINATION_CLICK" only takes the press
  }
  // Words have returned above, so what is left is a command map.
  if (ctx.send) ctx.send(std::move(r));
}

}  // namespace tharvik
