/*
 * Draws the quest givers' offer dialogs, the quest preview, the mission log and the title swap
 * popup, and turns presses on them into commands. The draw functions change no UI state: they take
 * the mouse and return the chosen key or answer, and the run functions at the end apply it. An
 * offer picked in a dialog is stored as the preview name, and from then on the preview is drawn in
 * place of the dialogs until it is accepted or declined. Drawing reports a hit on each frame the
 * button is held, which is why the dialog passes filter it through a once-per-press guard.
 */
#include "client/windows/quest_windows.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "client/windows/window_draw.h"
#include "protocol/records.h"

namespace tharvik {

using namespace window_draw;

namespace {

// One code point from UTF-8 at s[i]; false on a malformed or overlong sequence.
bool next_code_point(const std::string& s, std::size_t& i, std::uint32_t& cp) {
  // Needs i < s.size(). On success i moves past the sequence; on failure it stays, so a caller
  // must stop rather than loop.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
  else return false;
  // Each continuation byte adds six bits: C3 A9 starts with cp = 3, then (3 << 6) | 0x29 gives E9,
  // which is "é".
  for (std::size_t k = 1; k <= n; ++k) {
    if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Smallest value allowed for each count of continuation bytes. C0 80 decodes to 0, below 0x80,
  // and is refused as overlong; surrogates and values above 10FFFF are refused as well.
  static constexpr std::uint32_t MIN[] = {0, 0x80, 0x800, 0x10000};
  if (cp < MIN[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += n + 1;
  return true;
}

bool valid_utf8(const std::string& s) {
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < s.size();)
    if (!next_code_point(s, i, cp)) return false;
  return true;
}


// `what` must not be empty: find would keep returning 0 and the loop would never end. The search
// restarts from the front, so a match formed by an earlier removal is erased too.
void erase_all(std::string& s, const std::string& what) {
  for (std::size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

const WireValue& offers_of(const WireValue& player) { return player["ankil_offers"]; }

// keys and labels run in parallel and need the same length. The result is the raw key, not the
// label, since the library and the accept command work with the key. Buttons are 40 apart and 35
// tall, so at most one is hovered.
std::optional<std::string> draw_offers(Graphics& g, const Rect& box, const std::vector<std::string>& keys,
                                       const std::vector<std::string>& labels, std::pair<int, int> mouse, bool left_down) {
  std::optional<std::string> chosen;
  GPURenderer& gpu = g.gpu();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Rect b = quest_offer_button(box, i);
    const bool hover = contains(b, mouse);
    gpu_draw_rect(gpu, hover ? UI_THEME.btn_hover : UI_THEME.btn_bg, b);
    gpu_draw_rect(gpu, UI_THEME.btn_border, b, 1);
    text(g, g.fonts.std.get(), labels[i], b.x + 10, b.y + 8, Color{255, 255, 255});
    if (hover && left_down) chosen = keys[i];
  }
  return chosen;
}

// Entries that are not text are skipped, so positions here can differ from those in the player's
// own list.
std::vector<std::string> offer_keys(const WireValue& player) {
  std::vector<std::string> keys;
  for (const WireValue& k : offers_of(player).as_list())
    if (k.is_text()) keys.push_back(k.as_text());
  return keys;
}

// A record without a text title falls back to its key made readable.
std::string record_title(const WireValue& rec, const std::string& key) {
  const WireValue* t = rec.find("title");
  return repair_text(t && t->is_text() ? t->as_text() : quest_display_name(key));
}

// Floats are cut toward zero, so 12.9 shows as 12; a value that is neither number nor text shows
// as 0.
std::string number(const WireValue& v) {
  if (v.is_int()) return std::to_string(v.as_int());
  if (v.is_float()) return std::to_string(static_cast<std::int64_t>(v.as_double()));
  return v.is_text() ? v.as_text() : "0";
}

// The empty map is static because a reference is returned and must outlive the call. Lookups in it
// find nothing, so callers need no null test.
const WireValue& quest_library(const WindowPassContext& ctx) {
  static const WireValue EMPTY = WireValue::map();
  return ctx.services.quests_lib ? *ctx.services.quests_lib : EMPTY;
}

}  // namespace

// Undoes one round of UTF-8 bytes having been read as single characters. "Ã©" is the code points
// C3 and A9; written back as bytes they form valid UTF-8 for "é". A correct "é" becomes the lone
// byte E9, which is not valid, so the original is returned. Plain ASCII comes out the same.
std::string repair_text(const std::string& s) {
  if (!valid_utf8(s)) return s;
  std::string bytes;
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    next_code_point(s, i, cp);
    // A code point above FF cannot have come from one byte, so the text was not damaged in this
    // way.
    if (cp > 0xFF) return s;
    bytes.push_back(static_cast<char>(cp));
  }
  return valid_utf8(bytes) ? bytes : s;
}

// "dark_wolf" becomes "Dark Wolf". Digits, punctuation and non-ASCII bytes count as inside a word,
// so "a-b" gives "A-b". Non-ASCII bytes are left untouched, which keeps UTF-8 sequences whole.
std::string quest_display_name(const std::string& key) {
  std::string out = key;
  bool prev_letter = false;  // inside a word
  for (char& c : out) {
    if (c == '_') c = ' ';
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalpha(u)) c = static_cast<char>(prev_letter ? std::tolower(u) : std::toupper(u));
    prev_letter = c != ' ';  // words are split at spaces
  }
  return out;
}

std::string ankil_offer_label(const std::string& key) {
  std::string s = key;
  erase_all(s, "Torne-se o ");
  return s;
}

// The prefix has to go first, because the display name turns its underscore into a space.
// "daily_wolf_hunt" ends as "Wolf Hunt".
std::string melissa_offer_label(const std::string& key) {
  std::string s = key;
  erase_all(s, "daily_");
  return quest_display_name(s);
}

// A missing reward is left out of the line. Items appear as the number of entries, not by name.
std::string rewards_text(const WireValue& def) {
  const WireValue& r = def["rewards"];
  std::string s = "Recompensas:";
  if (const WireValue* gold = r.find("gold")) s += " " + number(*gold) + " Ouro";
  if (const WireValue* xp = r.find("xp")) s += " | " + number(*xp) + " XP";
  if (const WireValue* items = r.find("items")) s += " | " + std::to_string(items->size()) + " Itens";
  return s;
}

// Grows upward from a bottom edge kept 100 pixels above the window's: two offers give a height of
// 150.
Rect ankil_box(std::size_t offers, int w, int h) {
  const int bh = 60 + 45 * static_cast<int>(offers);
  return Rect{(w - 300) / 2, h - bh - 100, 300, bh};
}

// The base is 40 taller than Ankil's, so a box with no offers still has room for its greeting.
Rect melissa_box(std::size_t offers, int w, int h) {
  const int bh = 100 + 45 * static_cast<int>(offers);
  return Rect{(w - 350) / 2, h - bh - 100, 350, bh};
}

// Shared by both dialogs. The second button starts at box.y + 85 and ends at 120, inside the 150
// of a two-offer Ankil box; changing the 40 step means checking the 45 per offer in the box
// heights.
Rect quest_offer_button(const Rect& box, std::size_t i) {
  return Rect{box.x + 20, box.y + 45 + 40 * static_cast<int>(i), box.w - 40, 35};
}

std::optional<std::string> draw_ankil_dialog(Graphics& g, const WireValue& player, std::pair<int, int> mouse,
                                             bool left_down, int w, int h) {
  const std::vector<std::string> keys = offer_keys(player);
  // With no offers nothing is drawn, while Melissa's dialog still opens and says to come back
  // tomorrow.
  if (keys.empty()) return std::nullopt;
  const Rect box = ankil_box(keys.size(), w, h);
  gpu_draw_rect(g.gpu(), UI_THEME.bg, box);
  draw_outline(g.gpu(), UI_THEME.border, box, 2);
  text(g, g.fonts.hud.get(), "Ankil: 'Buscas o poder dos Monarcas?'", box.x + 15, box.y + 10, Color{255, 100, 100});
  std::vector<std::string> labels;
  for (const auto& k : keys) labels.push_back(ankil_offer_label(k));
  return draw_offers(g, box, keys, labels, mouse, left_down);
}

std::optional<std::string> draw_melissa_dialog(Graphics& g, const WireValue& player, std::pair<int, int> mouse,
                                               bool left_down, int w, int h) {
  const std::vector<std::string> keys = offer_keys(player);
  const Rect box = melissa_box(keys.size(), w, h);
  gpu_draw_rect(g.gpu(), UI_THEME.bg, box);
  draw_outline(g.gpu(), UI_THEME.border, box, 2);
  text(g, g.fonts.hud.get(),
       keys.empty() ? "Melissa: 'Volte amanhã, querido.'" : "Melissa: 'Preciso de ajuda com isso...'", box.x + 15,
       box.y + 10, Color{255, 150, 200});
  std::vector<std::string> labels;
  for (const auto& k : keys) labels.push_back(melissa_offer_label(k));
  return draw_offers(g, box, keys, labels, mouse, left_down);
}

// At 800 by 600 the box sits at (200, 125), with the buttons at y = 425 and x = 240 and 440. The
// pass calls this again to give the press guard the button that was hit.
PreviewRects quest_preview_rects(int w, int h) {
  const Rect box{(w - 400) / 2, (h - 350) / 2, 400, 350};
  const int by = box.y + box.h - 50;
  return PreviewRects{box, Rect{box.x + 40, by, 120, 30}, Rect{box.x + box.w - 160, by, 120, 30}};
}

std::optional<std::string> draw_quest_preview_window(Graphics& g, const std::string& key, const WireValue& lib,
                                                     std::pair<int, int> mouse, bool left_down, int w, int h) {
  const WireValue* def = lib.find(key);
  // An unknown key draws no window and gives the same empty result as a frame without a press.
  if (!def) return std::nullopt;
  const PreviewRects r = quest_preview_rects(w, h);
  GPURenderer& gpu = g.gpu();
  gpu_draw_rect(gpu, UI_THEME.bg, r.box);
  draw_outline(gpu, UI_THEME.border, r.box, 2);
  centred(g, g.fonts.title.get(), record_title(*def, key), r.box, r.box.y + 15, UI_THEME.title_text);
  const WireValue* d = def->find("description");
  const std::string desc = repair_text(d && d->is_text() ? d->as_text() : "Sem descrição.");
  const int bottom = r.box.y + r.box.h;
  if (TTF_Font* f = g.fonts.std.get()) {
    int y = r.box.y + 50;
    for (const std::string& line : wrap_text_by_pixels(desc, f, 360)) {
      // Lines start 50 below the box top and the last may start at 248, so twelve fit. Longer text
      // is cut there to keep the rewards line at 270 free.
      if (y > bottom - 100) break;
      text(g, f, line, r.box.x + 20, y, UI_THEME.label_text);
      y += 18;
    }
  }
  text(g, g.fonts.bar.get(), rewards_text(*def), r.box.x + 20, bottom - 80, Color{0, 255, 0});
  std::optional<std::string> out;
  auto button = [&](const Rect& b, const char* label, Color c, const char* result) {
    const bool hover = contains(b, mouse);
    gpu_draw_rect(gpu, hover ? UI_THEME.btn_hover : UI_THEME.btn_bg, b);
    gpu_draw_rect(gpu, UI_THEME.btn_border, b, 1);
    TTF_Font* f = g.fonts.std.get();
    const int th = f ? TTF_FontHeight(f) : 0;
    centred(g, f, label, b, b.y + (b.h - th) / 2, c);
    if (hover && left_down) out = result;
  };
  button(r.accept, "ACEITAR", Color{100, 255, 100}, "ACCEPT");
  button(r.back, "VOLTAR", Color{255, 100, 100}, "DECLINE");
  return out;
}

// Computes positions without drawing, so the total height is known for the scrollbar and the
// scroll limit. Records with a status other than active or completed are skipped and take no
// space.
MissionLogLayout mission_log_layout(const WireValue& player, const WireValue& lib, int w, int h, int scroll) {
  MissionLogLayout L;
  L.box = Rect{(w - 500) / 2, (h - 400) / 2, 500, 400};
  L.content = Rect{L.box.x + 5, L.box.y + 50, 480, 340};
  const int top = L.content.y, bottom = L.content.y + L.content.h, cx = L.content.x;
  // The pen runs in screen coordinates already shifted by the scroll, and it advances for hidden
  // lines too; otherwise the total would change while scrolling.
  int pen = top - scroll;
  bool any = false;
  for (const auto& e : player["quests"].as_map()) {
    const WireValue& q = e.value;
    const std::string status = get_str(q, "status");
    if (status != "active" && status != "completed") continue;
    any = true;
    const bool done = status == "completed";
    if (top - 50 < pen && pen < bottom + 50)
      L.lines.push_back({LogLine::HUD, "» " + record_title(q, e.key) + (done ? " [CONCLUÍDA]" : ""), cx + 10, pen,
                         done ? Color{0, 255, 0} : Color{255, 255, 200}});
    if (!done) {
      const Rect b{cx + L.content.w - 95, pen, 80, 20};
      const int mid_y = b.y + b.h / 2;
      // The button is listed while its middle lies inside the content area, so one mostly scrolled
      // out can be neither drawn nor pressed.
      if (mid_y >= top && mid_y < bottom) L.abandon.push_back({e.key, b});
    }
    pen += 25;
    // Captures the pen by reference, so each call tests the current line. The 50 pixels of slack
    // above keep a line that is partly scrolled out; the clip rectangle trims it.
    const auto visible = [&] { return top - 50 < pen && pen < bottom; };
    if (done) {
      // The giver comes from the library's type rather than the player's record: daily quests go
      // back to Melissa, the others to Ankil.
      const std::string npc = get_str(lib[e.key], "type") == "daily" ? "Melissa" : "Ankil";
      if (visible())
        L.lines.push_back({LogLine::BAR, "Retorne a " + npc + " para receber a recompensa!", cx + 20, pen,
                           Color{100, 255, 100}});
      pen += 20;
    } else {
      const WireValue& req = q["requirements"];
      const WireValue& prog = q["progress"];
      const std::pair<const char*, const char*> cats[] = {
          {"mobs", "Matar"}, {"bosses", "Matar"}, {"shadows", "Possuir Sombra"}, {"items", "Coletar"}};
      for (auto [cat, verb] : cats) {
        for (const auto& t : req[cat].as_map()) {
          std::int64_t count = 0;
          if (std::string(cat) == "shadows") {
            // Shadow progress is looked up under the prefixed key first and then under the plain
            // one; a target with neither counts as 0.
            const WireValue* c = prog.find("shadow_" + t.key);
            if (!c) c = prog.find(t.key);
            count = c ? c->as_int() : 0;
          } else {
            count = get_int(prog, t.key);
          }
          const std::int64_t goal = t.value.as_int();
          if (visible())
            L.lines.push_back({LogLine::STD,
                               std::string("   - ") + verb + " " + quest_display_name(t.key) + ": " +
                                   std::to_string(count) + "/" + std::to_string(goal),
                               cx + 10, pen, count >= goal ? Color{150, 255, 150} : Color{200, 200, 200}});
          pen += 18;
        }
      }
    }
    pen += 15;
  }
  if (!any) {
    L.lines.push_back({LogLine::STD, "Nenhuma missão ativa.", cx + 10, pen, Color{150, 150, 150}});
    pen += 30;
  }
  // Adding the scroll back makes the height independent of it. An active quest with two targets
  // takes 25 + 18 + 18 + 15 = 76.
  L.total = pen + scroll - top;
  return L;
}

MissionLogResult draw_mission_log(Graphics& g, const WireValue& player, std::pair<int, int> mouse, bool left_down,
                                  int w, int h, int scroll, const WireValue& lib) {
  const MissionLogLayout L = mission_log_layout(player, lib, w, h, scroll);
  GPURenderer& gpu = g.gpu();
  gpu_draw_rect(gpu, UI_THEME.bg, L.box);
  draw_outline(gpu, UI_THEME.border, L.box, 2);
  text(g, g.fonts.title.get(), "DIÁRIO DE MISSÕES", L.box.x + 20, L.box.y + 15, UI_THEME.title_text);
  const SDL_Rect clip = L.content.sdl();
  // Keeps partly scrolled lines and buttons inside the content area. It must be lifted after the
  // buttons, or the scrollbar and later windows would be cut to it.
  set_clip_rect(g.renderer(), &clip);
  for (const LogLine& l : L.lines) {
    TTF_Font* f = l.font == LogLine::HUD ? g.fonts.hud.get() : l.font == LogLine::BAR ? g.fonts.bar.get() : g.fonts.std.get();
    text(g, f, l.text, l.x, l.y, l.color);
  }
  MissionLogResult out;
  out.total = L.total;
  for (const LogButton& b : L.abandon) {
    const bool hover = contains(b.rect, mouse);
    gpu_draw_rect(gpu, hover ? Color{200, 50, 50} : Color{150, 30, 30}, b.rect);
    gpu_draw_rect(gpu, Color{100, 0, 0}, b.rect, 1);
    text(g, g.fonts.bar.get(), "Abandonar", b.rect.x + 5, b.rect.y + 3, Color{255, 255, 255});
    if (hover && left_down) out.abandon = b.key;
  }
  set_clip_rect(g.renderer(), nullptr);
  // This test also guards the division below: the content height is 340, so the total minus 340 is
  // above zero here.
  if (L.total > L.content.h) {
    const Rect track{L.box.x + L.box.w - 12, L.content.y, 8, L.content.h};
    gpu_draw_rect(gpu, UI_THEME.slot_bg, track);
    // The thumb covers the visible share of the track, at least 20 pixels. A total of 680 gives
    // 170, and the full scroll of 340 moves it down by 170, exactly to the track's end.
    const int thumb_h = std::max(20, static_cast<int>(340.0 / L.total * 340.0));
    const int thumb_y = L.content.y + static_cast<int>(static_cast<double>(scroll) / (L.total - 340) * (340 - thumb_h));
    gpu_draw_rect(gpu, UI_THEME.btn_border, Rect{track.x, thumb_y, 8, thumb_h});
  }
  return out;
}

TitleSwapRects title_swap_rects(int w, int h) {
  const Rect box{(w - 350) / 2, (h - 150) / 2, 350, 150};
  return TitleSwapRects{box, Rect{box.x + 50, box.y + 100, 110, 30}, Rect{box.x + box.w - 160, box.y + 100, 110, 30}};
}

// The returned "YES" or "NO" is sent as it stands in the response command, so these strings belong
// to the protocol and are not display text.
std::optional<std::string> draw_title_swap_popup(Graphics& g, const WireValue& player, std::pair<int, int> mouse,
                                                 bool left_down, int w, int h) {
  const TitleSwapRects r = title_swap_rects(w, h);
  GPURenderer& gpu = g.gpu();
  gpu_draw_rect(gpu, Color{30, 25, 10}, r.box);
  draw_outline(gpu, Color{255, 215, 0}, r.box, 2);
  centred(g, g.fonts.hud.get(), "DESEJA TROCAR SEU TÍTULO?", r.box, r.box.y + 15, Color{255, 215, 0});
  centred(g, g.fonts.std.get(), "Substituir '" + repair_text(get_str(player, "title")) + "' por", r.box, r.box.y + 45,
          Color{200, 200, 200});
  centred(g, g.fonts.std.get(), "'" + repair_text(get_str(player, "pending_title_swap")) + "'?", r.box, r.box.y + 65,
          Color{255, 255, 255});
  std::optional<std::string> out;
  auto button = [&](const Rect& b, Color hover_c, Color c, const char* label, const char* result) {
    const bool hover = contains(b, mouse);
    gpu_draw_rect(gpu, hover ? hover_c : c, b);
    text(g, g.fonts.std.get(), label, b.x + 15, b.y + 8, Color{255, 255, 255});
    if (hover && left_down) out = result;
  };
  button(r.yes, Color{0, 150, 0}, Color{0, 100, 0}, "SIM (Trocar)", "YES");
  button(r.no, Color{150, 0, 0}, Color{100, 0, 0}, "NÃO (Manter)", "NO");
  return out;
}

// ---- the render loop pass

void run_npc_dialog_distance_check(WindowPassContext& ctx) {
  if (!ctx.services.places) return;
  const double px = get_num(ctx.player, "x"), py = get_num(ctx.player, "y");
  const std::int64_t pz = get_int(ctx.player, "z", 7);
  auto check = [&](MerchantKind kind, bool& shown) {
    // Distance is measured to the first place listed for the kind. Without one, an open dialog is
    // left alone.
    const auto& list = (*ctx.services.places)[kind];
    if (!shown || list.empty()) return;
    const Place& p = list.front();
    // Another floor closes the dialog at any distance. On the same floor the limit is a straight
    // line of 4: an offset of (4, 0) stays open, (3, 3) at about 4.24 closes.
    if (p.z != pz || std::hypot(px - p.x, py - p.y) > 4.0) {
      shown = false;
      // The preview has to go with its dialog, since it is drawn on its own flag and would
      // otherwise stay on screen.
      ctx.ui.quest_preview_name.reset();
    }
  };
  check(NPC_ANKIL, ctx.ui.show_ankil);
  check(NPC_MELISSA, ctx.ui.show_melissa);
}

void run_quest_dialogs(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  const bool down = ui.mouse_left_down;
  // One effect per press across the dialogs and the preview: the press that chose an offer
  // or went back never also acts on what appears under the mouse.
  static const std::string ONCE = "quest.dialogs";  // the NPC press in the dispatcher takes it too
  if (ui.quest_preview_name) {
    const std::string key = *ui.quest_preview_name;
    const auto r = draw_quest_preview_window(ctx.g, key, quest_library(ctx), ui.mouse_pos, down, ctx.w, ctx.h);
    if (!r) return;
    const PreviewRects rects = quest_preview_rects(ctx.w, ctx.h);
    if (!held_guard_once(ui, ONCE, *r == "ACCEPT" ? rects.accept : rects.back, ctx.now, 0.5, ui.last_click_time)) return;
    // Accepting closes both dialogs as well. Declining clears just the preview, so the offer list
    // it came from shows again on the next frame.
    if (*r == "ACCEPT") {
      ctx.send(pair_cmd("ACCEPT_QUEST", key));
      ui.show_ankil = ui.show_melissa = false;
    }
    ui.quest_preview_name.reset();
    return;
  }
  std::optional<std::string> chosen;
  Rect box;
  // If both flags are set, Ankil's dialog wins and Melissa's is not drawn.
  if (ui.show_ankil) {
    chosen = draw_ankil_dialog(ctx.g, ctx.player, ui.mouse_pos, down, ctx.w, ctx.h);
    box = ankil_box(offers_of(ctx.player).size(), ctx.w, ctx.h);
  } else if (ui.show_melissa) {
    chosen = draw_melissa_dialog(ctx.g, ctx.player, ui.mouse_pos, down, ctx.w, ctx.h);
    box = melissa_box(offers_of(ctx.player).size(), ctx.w, ctx.h);
  }
  if (chosen && held_once(ui, ONCE, box)) {
    ui.quest_preview_name = *chosen;
    // The preview's guard is handed this time along with the 0.5, so the stamp belongs to the
    // moment the preview opens.
    ui.last_click_time = ctx.now;
  }
}

void run_title_swap(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  const auto r = draw_title_swap_popup(ctx.g, ctx.player, ui.mouse_pos, ui.mouse_left_down, ctx.w, ctx.h);
  if (!r) return;
  const TitleSwapRects rects = title_swap_rects(ctx.w, ctx.h);
  // The answer is sent without touching local state; this pass does not hide the popup itself.
  if (held_once(ui, "quest.title_swap", *r == "YES" ? rects.yes : rects.no))
    ctx.send(pair_cmd("TITLE_SWAP_RESPONSE", *r));
}

void run_mission_log(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  const auto r = draw_mission_log(ctx.g, ctx.player, ui.mouse_pos, ui.mouse_left_down, ctx.w, ctx.h, ui.quest_scroll,
                                  quest_library(ctx));
  // The total is known after the layout has run, so the limit applies from the next frame. A total
  // of 500 allows 0 to 160, and a log that fits goes back to 0, which also covers quests leaving
  // the list while scrolled down.
  ui.quest_scroll = std::clamp(ui.quest_scroll, 0, std::max(0, r.total - 340));
  if (r.abandon) ctx.send(pair_cmd("ABANDON_QUEST", *r.abandon));
}

}  // namespace tharvik
