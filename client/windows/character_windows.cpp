/*
 * Draws the stats sheet, the point distribution, the spellbook and the class change dialogs from
 * the player record, and turns clicks on them into commands. The draw functions paint and hand
 * back button rectangles, hover data or the name of a hit control, while the run functions feed
 * them the frame's context and act on what comes back. Stats and points buttons are collected in
 * `ctx.buttons`, and a click is later matched against `ctx.active_btns`. Points being distributed
 * live in `ui.pending_stats` until CONFIRM sends them. A class change takes two steps, with
 * `ui.class_selector_target` deciding whether the selector or its confirmation is shown.
 */
#include "client/windows/character_windows.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "client/windows/tooltip.h"
#include "client/windows/window_draw.h"
#include "protocol/records.h"

namespace tharvik {

using namespace window_draw;

// Each string serves as a field name in the player record, a key in the pending map and the prefix
// of a button name such as "strength_plus". The order must match ATTRIBUTE_LABELS, because
// draw_points_window pairs the two arrays by index.
const char* const ATTRIBUTE_KEYS[4] = {"strength", "intelligence", "agility", "vitality"};
// The index picks the cell in the selector grid. The string itself goes out with CHANGE_CLASS and,
// lower-cased, forms the sprite name, so changing a spelling here affects more than the label.
const char* const CLASS_CHOICES[4] = {"Guerreiro", "Mago", "Arqueiro", "Necromante"};

namespace {

const char* const ATTRIBUTE_LABELS[4] = {"Força", "Inteligência", "Agilidade", "Vitalidade"};

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}


// Draws a bar 4 pixels high with a frame one pixel outside it. A NaN or infinite fraction counts
// as empty, since std::clamp would let NaN through to the integer cast. With w = 220, a fraction
// of 0.25 fills 55 pixels and 1.7 fills the full 220.
void thin_bar(Graphics& g, int x, int y, int w, double fraction, Color c) {
  fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
  fill(g, Color{40, 40, 40}, Rect{x, y, w, 4});
  if (fraction > 0) fill(g, c, Rect{x, y, static_cast<int>(w * fraction), 4});
  outline(g, Color{100, 100, 100}, Rect{x - 1, y - 1, w + 2, 6});
}

// Experience needed for the next level. A missing, non-numeric, zero or negative value becomes
// 100, which keeps `exp / next` in draw_stats_window from dividing by zero.
double next_level(const WireValue& p) {
  const WireValue& v = p["next_level_exp"];
  if (!v.is_number()) return 100;
  return v.as_double() <= 0 ? 100 : v.as_double();
}

// A letter that follows a non-letter, or starts the string, becomes upper case and the letters
// after it lower case, so "two_HANDED" gives "Two_Handed".
std::string title_case(const std::string& s) {
  std::string out = s;
  bool start = true;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
      start = false;
    } else {
      start = true;
    }
  }
  return out;
}

// Works byte by byte. The cast to unsigned char is required because std::toupper has undefined
// behaviour for negative char values, which the bytes of accented UTF-8 letters can be.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// Used for comparing spell names without regard to case and for building the class sprite names.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A missing count reads as 0 and a negative one is raised to 0, so a bad entry can't add to the
// total that points_available works out.
std::int64_t pending_of(const WireValue& pending, const char* key) { return std::max<std::int64_t>(0, get_int(pending, key, 0)); }

// Lays the cells out in two columns, left to right and then down. For k = 3 the offset is 50 + 260
// = 310 across and 80 + 140 = 220 down, so the last cell ends at 550 by 340 inside the 600 by 400
// window.
Rect class_cell(const Rect& win, int k) { return Rect{win.x + 50 + 260 * (k % 2), win.y + 80 + 140 * (k / 2), 240, 120}; }
Rect selector_rect(int w, int h) { return Rect{(w - 600) / 2, (h - 400) / 2, 600, 400}; }
Rect confirm_rect(int w, int h) { return Rect{(w - 400) / 2, (h - 250) / 2, 400, 250}; }

}  // namespace

// An empty list still counts as one row, which leaves room for the "Nenhuma." line. Two
// proficiencies give 440, raised to the minimum of 450, and three give 480. The 40 pixels per
// entry exceed the 35 pixel row pitch used when drawing, so the list stays clear of the checkbox
// at the bottom.
int stats_window_height(const WireValue& player) {
  const int n = std::max<int>(1, static_cast<int>(player["proficiencies"].size()));
  return std::max(450, 360 + 40 * n);
}

ButtonMap draw_stats_window(Graphics& g, const WireValue& p, Rect rect) {
  // The caller's height is replaced, so the background and the checkbox, which is placed from the
  // bottom edge, follow the length of the proficiency list.
  rect.h = stats_window_height(p);
  fill(g, UI_THEME.bg, rect);
  outline(g, UI_THEME.border, rect);
  const int x = rect.x + 10, y = rect.y;
  TTF_Font* hud = g.fonts.hud.get();
  text(g, g.fonts.title.get(), "Stats", x, y + 10, UI_THEME.title_text);
  text(g, hud, "Class: " + get_str(p, "class", "Humano"), x, y + 40, Color{100, 255, 255});
  text(g, hud, "Level: " + std::to_string(get_int(p, "level", 1)), x, y + 60, Color{255, 255, 0});
  const double exp = get_num(p, "exp", 0), next = next_level(p);
  text(g, hud, "XP: " + std::to_string(static_cast<std::int64_t>(exp)) + " / " + std::to_string(static_cast<std::int64_t>(next)),
       x, y + 82, Color{200, 200, 200});
  thin_bar(g, x, y + 100, 220, exp / next, Color{255, 255, 0});
  const double cur = get_num(p, "current_weight", 0), max = get_num(p, "max_weight", 10);
  text(g, hud, "Peso: " + one_decimal(cur) + " / " + one_decimal(max), x, y + 110, Color{200, 200, 200});
  // The divisor is at least 1, so a zero limit doesn't divide by zero. The bar turns red as soon
  // as the weight reaches the limit, not only beyond it.
  thin_bar(g, x, y + 128, 220, cur / std::max(1.0, max), cur >= max ? Color{200, 80, 80} : Color{150, 150, 150});
  // A nil field falls back to a default before it is formatted. MAX STM is not read from the
  // record but derived from vitality, so a vitality of 12 shows 1200.
  const std::string lines[] = {
      "STR: " + number_text(p["strength"].is_nil() ? WireValue(1) : p["strength"]),
      "INT: " + number_text(p["intelligence"].is_nil() ? WireValue(1) : p["intelligence"]),
      "AGI: " + number_text(p["agility"].is_nil() ? WireValue(1) : p["agility"]),
      "VIT: " + number_text(p["vitality"].is_nil() ? WireValue(1) : p["vitality"]),
      "MAX HP: " + number_text(p["max_hp"].is_nil() ? WireValue(10) : p["max_hp"]),
      "MAX MP: " + number_text(p["max_mana"].is_nil() ? WireValue(0) : p["max_mana"]),
      "MAX STM: " + std::to_string(get_int(p, "vitality", 1) * 100),
      "ATK: " + number_text(p["attack_power"].is_nil() ? WireValue(0) : p["attack_power"]),
      "DEF: " + number_text(p["defense"].is_nil() ? WireValue(0) : p["defense"])};
  // The loop bound must equal the number of entries in `lines`. The first four are the attributes
  // and get the cyan colour, so a new entry placed among them would shift the colours. The last
  // line starts at y + 289, above the proficiency header at y + 322.
  for (int k = 0; k < 9; ++k) text(g, hud, lines[k], x, y + 145 + 18 * k, k < 4 ? Color{150, 255, 255} : Color{200, 200, 200});
  const int header_y = y + 322;
  text(g, g.fonts.bar.get(), "--- PROFICIÊNCIAS ---", x, header_y, Color{255, 215, 0});
  const WireMap& profs = p["proficiencies"].as_map();
  if (profs.size() == 0) text(g, g.fonts.std.get(), "Nenhuma.", x, header_y + 15, Color{150, 150, 150});
  int k = 0;
  for (const auto& e : profs) {
    const std::int64_t level = get_int(e.value, "level", 0);
    const double xp = get_num(e.value, "xp", 0);
    // The target grows by 100 per level: level 0 needs 100 and level 3 needs 400. The level is
    // also printed as the damage percentage.
    const std::int64_t required = (level + 1) * 100;
    const std::string line = title_case(e.key) + ": Lv." + std::to_string(level) + " (+" + std::to_string(level) +
                             "% Dmg)  [" + std::to_string(static_cast<std::int64_t>(xp)) + "/" + std::to_string(required) + "]";
    text(g, g.fonts.std.get(), line, x, header_y + 18 + 35 * k, Color{100, 255, 100});
    thin_bar(g, x, header_y + 34 + 35 * k, 220, xp / static_cast<double>(required), Color{100, 255, 100});
    ++k;
  }
  // Only this square is clickable, not the label beside it. The tick is read from the player
  // record and a click merely sends a command, so the tick changes when the record does.
  const Rect box{x, rect.y + rect.h - 25, 15, 15};
  fill(g, Color{0, 0, 0}, box);
  outline(g, Color{255, 255, 255}, box);
  if (get_bool(p, "show_mana_bar")) fill(g, Color{0, 255, 0}, Rect{box.x + 3, box.y + 3, 9, 9});
  text(g, g.fonts.std.get(), "Show Mana Bar", rect.x + 30, rect.y + rect.h - 25, Color{255, 255, 255});
  return ButtonMap{{"TOGGLE_MANA", box}};
}

// With 5 stat points and pending counts of 2 and 1, the result is 2. It turns negative if the
// record's points fall below what is already pending, so callers test for `> 0` rather than for
// non-zero.
std::int64_t points_available(const WireValue& p, const WireValue& pending) {
  std::int64_t sum = 0;
  for (const char* k : ATTRIBUTE_KEYS) sum += pending_of(pending, k);
  return get_int(p, "stat_points", 0) - sum;
}

// Shows the recorded attribute value and the pending amount side by side without adding them up.
// Buttons enter the returned map only when they can be used: plus while points remain, minus while
// that row has something pending, and CONFIRM while some row does.
ButtonMap draw_points_window(Graphics& g, const WireValue& p, Rect rect, const WireValue& pending, std::pair<int, int> mouse) {
  ButtonMap out;
  fill(g, UI_THEME.bg, rect);
  draw_outline(g.gpu(), UI_THEME.border, rect, 2);
  const std::int64_t available = points_available(p, pending);
  TTF_Font* hud = g.fonts.hud.get();
  text(g, g.fonts.title.get(), "DISTRIBUIÇÃO", rect.x + 20, rect.y + 15, UI_THEME.title_text);
  text(g, hud, "Pontos: " + std::to_string(available), rect.x + 20, rect.y + 40,
       available > 0 ? Color{0, 255, 0} : Color{150, 150, 150});
  bool any_pending = false;
  for (int k = 0; k < 4; ++k) {
    const char* key = ATTRIBUTE_KEYS[k];
    const int row_y = rect.y + 80 + 40 * k;
    const std::int64_t pend = pending_of(pending, key);
    any_pending = any_pending || pend > 0;
    text(g, hud, std::string(ATTRIBUTE_LABELS[k]) + ": " + std::to_string(get_int(p, key, 1)) + " (+" + std::to_string(pend) + ")",
         rect.x + 20, row_y, pend > 0 ? Color{100, 255, 100} : UI_THEME.label_text);
    // Paints a button and registers the same rectangle under `name`, so the hover colour and the
    // later click test agree on the area. The name must keep the form that stat_button_click
    // compares against.
    auto button = [&](Rect b, const char* label, Color on, Color off, const std::string& name) {
      fill(g, contains(b, mouse) ? on : off, b);
      outline(g, UI_THEME.btn_border, b);
      centred_in(g, g.fonts.std.get(), label, b, Color{255, 255, 255});
      out[name] = b;
    };
    if (available > 0)
      button(Rect{rect.x + rect.w - 70, row_y - 2, 25, 25}, "+", Color{0, 180, 0}, Color{0, 100, 0}, std::string(key) + "_plus");
    if (pend > 0)
      button(Rect{rect.x + rect.w - 40, row_y - 2, 25, 25}, "-", Color{180, 0, 0}, Color{100, 0, 0}, std::string(key) + "_minus");
  }
  if (any_pending) {
    const Rect b{rect.x + 20, rect.y + rect.h - 50, rect.w - 40, 35};
    fill(g, contains(b, mouse) ? Color{0, 200, 200} : Color{0, 150, 150}, b);
    outline(g, Color{255, 255, 255}, b);
    centred_in(g, hud, "CONFIRMAR ALTERAÇÕES", b, Color{0, 0, 0});
    out["CONFIRM"] = b;
  }
  return out;
}

// Looks the spell up by its exact name first and then scans without regard to case, taking the
// first match. A null library, an unknown name or a record that is not a map yields the heading
// plus the "not found" line.
std::vector<std::string> spell_hover_lines(const std::string& name, std::int64_t level, const WireValue* lib) {
  std::vector<std::string> lines{name + " (Lv. " + std::to_string(level) + ")"};
  const WireValue* rec = lib ? lib->find(name) : nullptr;
  if (!rec && lib)
    for (const auto& e : lib->as_map())
      if (lower(e.key) == lower(name)) {
        rec = &e.value;
        break;
      }
  if (!rec || !rec->is_map()) {
    lines.push_back("(Dados não encontrados)");
    return lines;
  }
  const WireList& levels = (*rec)["levels"].as_list();
  if (!levels.empty()) {
    // Levels count from 1 and the list from 0, and the index is held within the list. With five
    // entries, level 1 reads entry 0, level 9 reads entry 4, and level 0 reads entry 0. The check
    // for an empty list above is needed because `size() - 1` would wrap around.
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(0, level - 1)), levels.size() - 1);
    const WireValue& l = levels[at];
    // Mana cost and cooldown print as 0 when absent, while the fields handled by `opt` below get
    // no line at all in that case.
    auto num = [&](const char* k) { return l[k].is_nil() ? std::string("0") : number_text(l[k]); };
    lines.push_back("Mana: " + num("mana_cost") + " | CD: " + num("cooldown") + "s");
    auto opt = [&](const char* k, const std::string& label, const std::string& suffix) {
      if (!l[k].is_nil()) lines.push_back(label + number_text(l[k]) + suffix);
    };
    opt("req_int", "Req. Int: ", "");
    opt("base_damage", "Dano: ", "");
    // The stored value is a fraction, so 0.25 shows as 25%. The cast drops any remaining decimals.
    if (!l["percent"].is_nil()) lines.push_back("Cura: " + std::to_string(static_cast<std::int64_t>(l["percent"].as_double() * 100)) + "%");
    opt("defense_bonus", "Defesa: +", "");
    opt("agility_bonus", "Agilidade: +", "");
    opt("duration", "Dur: ", "s");
  }
  // The empty line separates the description from the figures above it. A description that is
  // missing or not text adds nothing.
  if (const WireValue* d = rec->find("description"); d && d->is_text()) {
    lines.emplace_back();
    for (auto& l : wrap_text(d->as_text(), nullptr, 30)) lines.push_back(l);
  }
  return lines;
}

SpellbookResult draw_spellbook_window(Graphics& g, const WireValue& p, Rect rect, const UiServices& services,
                                      std::pair<int, int> mouse, int spell_scroll) {
  SpellbookResult out;
  fill(g, UI_THEME.bg, rect);
  draw_outline(g.gpu(), UI_THEME.border, rect, 2);
  text(g, g.fonts.title.get(), "Grimório (Magias)", rect.x + 10, rect.y + 10, UI_THEME.title_text);
  const WireMap& spells = p["learned_spells"].as_map();
  if (spells.size() == 0) {
    text(g, g.fonts.std.get(), "Nenhuma magia aprendida.", rect.x + 10, rect.y + 40, Color{150, 150, 150});
    return out;
  }
  const int count = static_cast<int>(spells.size());
  if (count > SPELLS_VISIBLE_ROWS) {
    const Rect track{rect.x + rect.w - 10, rect.y + 30, 8, rect.h - 40};
    fill(g, UI_THEME.slot_bg, track);
    // The thumb shrinks as the list grows but keeps at least 20 pixels to remain visible. With 16
    // spells it takes half the track, and a scroll of 8 puts it at the very bottom. `spell_scroll`
    // is used as given, so it is expected to lie between 0 and count - 8.
    const double th = std::max(20.0, track.h * 8.0 / count);
    const double top = track.y + static_cast<double>(spell_scroll) / std::max(1, count - 8) * (track.h - th);
    fill(g, UI_THEME.btn_border, Rect{track.x, static_cast<int>(top), track.w, static_cast<int>(th)});
  }
  int n = 0, row = 0;
  for (const auto& e : spells) {
    // `n` counts entries passed over or drawn, and `row` only those drawn. With a scroll of 3, the
    // fourth spell lands on row 0.
    if (n++ < spell_scroll) continue;
    if (row >= SPELLS_VISIBLE_ROWS) break;
    const Rect r{rect.x + 10, rect.y + 40 + SPELL_ROW_HEIGHT * row, rect.w - 25, 40};
    ++row;
    const std::int64_t level = e.value.as_int(1);
    if (contains(r, mouse)) {
      fill(g, UI_THEME.btn_hover, r);
      out.hovered_spell = e.key;
      out.hover = spell_hover_lines(e.key, level, services.spells_lib);
    }
    // The icon callback may be unset and may also return null; both cases fall back to a plain
    // coloured square.
    SDL_Texture* icon = services.spell_icon ? services.spell_icon(e.key) : nullptr;
    if (icon) g.gpu().blit(icon, Rect{r.x + 2, r.y + 4, 32, 32});
    else fill(g, Color{100, 100, 250}, Rect{r.x + 2, r.y + 4, 32, 32});
    text(g, g.fonts.hud.get(), e.key, r.x + 40, r.y + 5, Color{255, 255, 255});
    text(g, g.fonts.std.get(), "Lv." + std::to_string(level), r.x + 40, r.y + 22, Color{200, 200, 100});
  }
  return out;
}

// Reports a control for as long as the button is held over it, so the caller has to limit the
// result to one action per press.
std::optional<std::string> draw_class_selector_window(Graphics& g, std::pair<int, int> mouse, bool left_down, int w, int h) {
  const Rect win = selector_rect(w, h);
  fill(g, UI_THEME.bg, win);
  draw_outline(g.gpu(), UI_THEME.border, win, 2);
  TTF_Font* title = g.fonts.title.get();
  const std::string head = "SELECIONE O NOVO DESPERTAR";
  text(g, title, head, win.x + (win.w - text_size(title, head).first) / 2, win.y + 20, Color{255, 215, 0});
  const Rect close{win.x + win.w - 30, win.y + 10, 20, 20};
  fill(g, Color{150, 50, 50}, close);
  text(g, g.fonts.std.get(), "X", close.x + 6, close.y + 2, Color{255, 255, 255});
  // Returning here leaves the class cells undrawn for this frame.
  if (left_down && contains(close, mouse)) return "CLOSE";
  std::optional<std::string> chosen;
  for (int k = 0; k < 4; ++k) {
    const Rect cell = class_cell(win, k);
    // "Mago" looks up the sprite "class_mago". Without a picture the cell is filled with grey and
    // remains selectable.
    if (SDL_Texture* pic = g.sprites.get("class_" + lower(CLASS_CHOICES[k]))) g.gpu().blit(pic, cell);
    else fill(g, Color{60, 60, 60}, cell);
    if (contains(cell, mouse)) {
      fill(g, Color{255, 255, 255, 40}, cell);
      draw_outline(g.gpu(), Color{255, 215, 0}, cell, 3);
      if (left_down) chosen = CLASS_CHOICES[k];
    } else {
      draw_outline(g.gpu(), Color{150, 150, 150}, cell, 2);
    }
    const std::string label = upper(CLASS_CHOICES[k]);
    const auto [tw, th] = text_size(title, label);
    const int ly = cell.y + (cell.h - th) / 2;
    // The dark band is painted after the picture and the hover tint, so the class name stays
    // readable over both.
    fill(g, Color{0, 0, 0, 180}, Rect{cell.x, ly - 5, cell.w, th + 10});
    text(g, title, label, cell.x + (cell.w - tw) / 2, ly, Color{255, 255, 255});
  }
  return chosen;
}

// Dims the whole screen and draws the confirmation on top. The class name is upper-cased for
// display only; run_class_selector sends the stored spelling. The two buttons don't overlap, so
// the order of the hit tests has no effect.
std::optional<std::string> draw_class_confirm_popup(Graphics& g, const std::string& class_name, std::pair<int, int> mouse,
                                                    bool left_down, int w, int h) {
  fill(g, Color{0, 0, 0, 150}, Rect{0, 0, w, h});
  const Rect box = confirm_rect(w, h);
  fill(g, Color{20, 10, 10}, box);
  draw_outline(g.gpu(), Color{255, 100, 0}, box, 2);
  text(g, g.fonts.title.get(), "ATENÇÃO!", box.x + 20, box.y + 20, Color{255, 50, 50});
  text(g, g.fonts.hud.get(), "Confirma mudança para a classe " + upper(class_name) + "?", box.x + 20, box.y + 60,
       Color{255, 255, 255});
  const char* warn[] = {"Aviso: Após confirmado a classe será", "alterada e só poderá ser alterada novamente",
                        "consumindo uma nova Runa."};
  for (int k = 0; k < 3; ++k) text(g, g.fonts.std.get(), warn[k], box.x + 20, box.y + 100 + 20 * k, Color{200, 200, 200});
  const Rect yes{box.x + 40, box.y + box.h - 50, 100, 35}, no{box.x + box.w - 140, box.y + box.h - 50, 100, 35};
  fill(g, contains(yes, mouse) ? Color{0, 150, 0} : Color{0, 100, 0}, yes);
  outline(g, Color{255, 255, 255}, yes);
  text(g, g.fonts.hud.get(), "CONFIRMAR", yes.x + 10, yes.y + 8, Color{255, 255, 255});
  fill(g, contains(no, mouse) ? Color{150, 0, 0} : Color{100, 0, 0}, no);
  outline(g, Color{255, 255, 255}, no);
  text(g, g.fonts.hud.get(), "CANCELAR", no.x + 15, no.y + 8, Color{255, 255, 255});
  if (left_down && contains(yes, mouse)) return "CONFIRM";
  if (left_down && contains(no, mouse)) return "CANCEL";
  return std::nullopt;
}

// The first button that contains the point handles the click and ends the search. Without a player
// record an empty one is used, which offers no points, so plus buttons do nothing.
void stat_button_click(UiContext& ctx, const ButtonMap& buttons, std::pair<int, int> at) {
  ClientUi& ui = ctx.ui;
  const WireValue none;
  const WireValue& me = ctx.me ? *ctx.me : none;
  for (const auto& [key, rect] : buttons) {
    if (!contains(rect, at)) continue;
    WireValue& pending = ui.pending_stats;
    if (key == "CONFIRM") {
      // All four attributes are sent, zeros included. The counts are copied out before the pending
      // values are reset, and the reset keeps a second click from sending the same points again.
      WireValue counts = WireValue::map();
      for (const char* k : ATTRIBUTE_KEYS) counts[k] = pending_of(pending, k);
      ctx.send_cmd(pair_cmd("DISTRIBUTE_POINTS", counts));
      for (const char* k : ATTRIBUTE_KEYS) pending[k] = 0;
    } else if (key == "TOGGLE_MANA") {
      ctx.send_cmd(pair_cmd("TOGGLE_MANA", WireValue()));
    } else {
      for (const char* k : ATTRIBUTE_KEYS) {
        // The limits are tested again against the current counts instead of being inferred from
        // the button's presence. With 3 stat points and 3 already pending, a plus click changes
        // nothing.
        if (key == std::string(k) + "_plus" && points_available(me, pending) > 0) pending[k] = pending_of(pending, k) + 1;
        if (key == std::string(k) + "_minus" && pending_of(pending, k) > 0) pending[k] = pending_of(pending, k) - 1;
      }
    }
    return;
  }
}

void run_stats_window(WindowPassContext& ctx) {
  Rect r{10, 10, 250, stats_window_height(ctx.player)};
  for (auto& [k, v] : draw_stats_window(ctx.g, ctx.player, r)) ctx.buttons[k] = v;
}

void run_points_window(WindowPassContext& ctx) {
  for (auto& [k, v] : draw_points_window(ctx.g, ctx.player, ctx.rects.points, ctx.ui.pending_stats, ctx.ui.mouse_pos))
    if (!ctx.buttons.count(k)) ctx.buttons[k] = v;
}

void run_spellbook_window(WindowPassContext& ctx) {
  SpellbookResult r = draw_spellbook_window(ctx.g, ctx.player, spellbook_rect(ctx.w, ctx.h), ctx.services, ctx.ui.mouse_pos,
                                            ctx.ui.spell_scroll);
  // Assigned on every pass, so the name is cleared again once the mouse leaves the rows. The
  // tooltip, by contrast, is set only if nothing claimed it earlier.
  ctx.ui.hovered_spell_name = r.hovered_spell;
  if (r.hover && !ctx.tooltip) ctx.tooltip = r.hover;
}

void run_stat_buttons(WindowPassContext& ctx) {
  // Needs both a button map and a pending click position. The click is read here but not cleared.
  if (!ctx.active_btns || !ctx.ui.ui_click_event) return;
  UiContext u = ui_context(ctx);
  stat_button_click(u, *ctx.active_btns, *ctx.ui.ui_click_event);
}

// While a target class is set, the confirmation takes the selector's place and the function
// returns before drawing the grid.
void run_class_selector(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  if (ui.class_selector_target) {
    auto r = draw_class_confirm_popup(ctx.g, *ui.class_selector_target, ui.mouse_pos, ui.mouse_left_down, ctx.w, ctx.h);
    // The popup reports a hit while the button is held; `just_clicked` narrows that to a new
    // press.
    if (!r || !ui.just_clicked) return;
    if (*r == "CONFIRM") {
      ctx.send(pair_cmd("CHANGE_CLASS", WireValue(*ui.class_selector_target)));
      // CONFIRM closes the selector altogether. CANCEL only drops the target below, so the grid is
      // back on the next pass.
      ui.show_class_selector = false;
    }
    ui.class_selector_target.reset();
    ui.just_clicked = false;
    return;
  }
  auto r = draw_class_selector_window(ctx.g, ui.mouse_pos, ui.mouse_left_down, ctx.w, ctx.h);
  if (!r || !ui.just_clicked) return;
  if (*r == "CLOSE") ui.show_class_selector = false;
  else ui.class_selector_target = *r;
  // The press has to be used up here, because the next pass draws the confirmation under the same
  // mouse position. On an 800 by 600 screen its CONFIRM button lies within the "Arqueiro" cell, so
  // a leftover click there could confirm the class at once.
  ui.just_clicked = false;
}

}  // namespace tharvik
