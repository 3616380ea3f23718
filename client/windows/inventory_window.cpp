/*
 * Draws the inventory, outfit and loot windows, builds their hover texts and turns presses into
 * commands. The draw functions change no UI state: they return hover lines and requested actions,
 * and the run functions store, send or apply these. Presses on gear and item slots take another
 * path, through apply_inventory_press, which inventory_left_press and the late pass share. The
 * just_clicked flag ties it together: a handler that uses a press clears it, so that later
 * handlers leave it alone. Drawing and hit tests take their rectangles from the same helpers and
 * must keep doing so.
 */
#include "client/windows/inventory_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/windows/quantity_popup.h"
#include "client/windows/tooltip.h"
#include "client/windows/window_draw.h"
#include "protocol/records.h"

namespace tharvik {

using namespace window_draw;

namespace {

// The order must match the offsets in outfit_body_rect, since both are indexed by the same k. The
// label code also relies on the seven-character "outfit_" prefix.
const char* const OUTFIT_SLOT_NAMES[] = {"outfit_head", "outfit_left", "outfit_chest", "outfit_right", "outfit_legs", "outfit_feet"};

// A key that holds nil is treated like a missing key, so callers need only one null check.
const WireValue* field(const WireValue& item, std::string_view key) {
  const WireValue* v = item.find(key);
  return v && !v->is_nil() ? v : nullptr;
}

// Null counts as zero. A value that is no number, such as a text, counts as nonzero.
bool nonzero(const WireValue* v) { return v && !(v->is_number() && v->as_double() == 0.0); }

void add_description(std::vector<std::string>& lines, const WireValue& item) {
  const WireValue* d = field(item, "description");
  if (!d || !d->is_text()) return;
  // Adds an empty line to set the description apart from the figures. Without a description text
  // this point is not reached, so no blank line is left at the end.
  lines.emplace_back();
  for (auto& l : wrap_text(d->as_text(), nullptr, 30)) lines.push_back(l);
}

// An item without a positive max_durability is never broken. If only durability is missing it
// reads as 1, so the item counts as whole.
bool broken(const WireValue& item) {
  return get_num(item, "max_durability", 0) > 0 && get_num(item, "durability", 1) <= 0;
}


// The scroll bar of the inventory and outfit grids for n entries.
void grid_scroll_bar(Graphics& g, Rect rect, std::size_t n, int scroll) {
  const Rect track{rect.x + 308, rect.y + 250, 8, 150};
  fill(g, Color{20, 20, 20}, track);
  outline(g, Color{60, 60, 60}, track);
  // Rounds up to full rows of five: 15 entries make 3 rows, 16 make 4.
  const int rows = static_cast<int>((n + 4) / 5);
  if (rows <= INV_VISIBLE_ROWS) return;
  // The thumb's height is the share of rows in view, at least 20 so that it stays visible. With 6
  // rows it is 75 high, and a scroll of 3, the last position, moves it 75 down to the end of the
  // track.
  const double h = std::max(20.0, 3.0 / rows * 150.0);
  const double top = track.y + static_cast<double>(scroll) / std::max(1, rows - 3) * (150.0 - h);
  fill(g, Color{160, 160, 160}, Rect{track.x + 1, static_cast<int>(top) + 1, 6, static_cast<int>(h) - 2});
}

void item_icon(Graphics& g, const WireValue& item, Rect at) {
  if (SDL_Texture* icon = get_item_icon(g, item)) g.gpu().blit(icon, at);
}

// Used for both drawing and pressing the gear slots, so a change here moves the picture and its
// press area together.
Rect gear_rect(const Rect& inv, const SlotPlace& s) { return Rect{inv.x + s.x, inv.y + s.y, 40, 40}; }

Rect outfit_body_rect(const Rect& r, int k) {
  const int c = r.x + 140, t = r.y + 40;
  // Offsets from the head slot: chest, legs and feet lie below it in steps of 45, and the left and
  // right slots stand on either side of the chest.
  static const std::pair<int, int> at[] = {{0, 0}, {-45, 45}, {0, 45}, {45, 45}, {0, 90}, {0, 135}};
  return Rect{c + at[k].first, t + at[k].second, 40, 40};
}

bool bag_open(const ClientUi& ui) { return ui.open_bag_container.is_map(); }

// Equal unique ids settle it at once. Otherwise a bag is matched by its name, which also serves
// records that carry no id.
bool same_bag(const WireValue& item, const WireValue& open) {
  const WireValue* a = field(item, "unique_id");
  const WireValue* b = field(open, "unique_id");
  if (a && b && *a == *b) return true;
  return get_str(item, "type") == "bag" && get_str(item, "name") == get_str(open, "name");
}

// The press rules of the gear and item slots, shared by the dispatcher and the late handling.
void apply_inventory_press(UiContext& ctx) {
  ClientUi& ui = ctx.ui;
  if (!ui.just_clicked || !ctx.me) return;
  const WireList& inv = (*ctx.me)["inventory"].as_list();
  const Rect& rect = ctx.rects.inv;
  const auto m = ui.mouse_pos;
  auto idx = inventory_index_at(rect, ui.inv_scroll, m);
  // The index comes from the grid position and may lie beyond the end of the list or on an entry
  // that is no record, so both are ruled out before the item is read.
  const bool on_item = idx && static_cast<std::size_t>(*idx) < inv.size() && inv[*idx].is_map();

  // An open trade takes over the window: a press on an item offers it, and gear slots, bags and
  // item use are not reached. A press elsewhere keeps just_clicked set for other handlers.
  if (const WireValue* trade = ctx.state.find("trade_data"); trade && !trade->is_nil()) {
    if (!on_item) return;
    ui.just_clicked = false;
    const std::int64_t qty = get_int(inv[*idx], "quantity", 1);
    // A stack opens the quantity popup and sends nothing yet, while a single item is sent at once
    // with amount 1.
    if (qty > 1) open_quantity_popup(ui, "TRADE_ADD_ITEM", *idx, qty, WireValue(), m);
    else ctx.send_cmd(pair_cmd("TRADE_ADD_ITEM", WireValue::list({WireValue(*idx), WireValue(1)})));
    return;
  }
  for (const SlotPlace& s : SLOTS_UI) {
    if (!contains(gear_rect(rect, s), m)) continue;
    ui.just_clicked = false;
    // Taking gear off needs a free inventory slot. With a full inventory only the notice appears,
    // but the press is still used up.
    if (inv.size() >= MAX_INVENTORY_SLOTS) ctx.notice("Inventário Cheio!");
    else ctx.send_cmd(pair_cmd("UNEQUIP", WireValue(s.slot)));
    return;
  }
  if (!on_item) return;
  const int i = *idx;
  const WireValue& item = inv[i];
  const std::string type = get_str(item, "type");
  // The order of these branches sets which meaning wins. The wand and the rune come first and keep
  // their special use while a bag is open, and plain use at the end applies only when nothing
  // above matched.
  if (ui.show_training && type == "training_wand") {
    ctx.send_cmd(pair_cmd("TRAINING_ACTION", WireValue::map({{"action", "SET_WAND"}, {"inv_idx", i}})));
  } else if (get_str(item, "name") == "Runa Alter Class") {
    ui.show_inv = false;
    ui.show_class_selector = true;
    ui.class_selector_target.reset();
  } else if (bag_open(ui) && same_bag(item, ui.open_bag_container)) {
    // This branch must stand before the general bag branch, which would otherwise open the same
    // bag again instead of closing it.
    ui.set_open_bag(WireValue());
    // The time is noted on closing as well as on opening. After a close at 10.0, a press on a bag
    // at 10.2 does not open it, but one at 10.4 does.
    ui.last_bag_click = ctx.now;
  } else if (type == "bag") {
    if (ctx.now - ui.last_bag_click <= 0.3) return;  // a double press: the click stays for others
    ui.set_open_bag(item);
    ui.last_bag_click = ctx.now;
  } else if (const WireValue* uid = bag_open(ui) ? field(ui.open_bag_container, "unique_id") : nullptr) {
    // With a bag open, pressing another item moves it there, addressed by the bag's unique id. If
    // the open bag has no id, this branch is passed over and the item is used instead.
    const std::int64_t qty = get_int(item, "quantity", 1);
    if (qty > 1) open_quantity_popup(ui, "MOVE_TO_BAG", i, qty, *uid, m);
    else ctx.send_cmd(pair_cmd("MOVE_TO_BAG", WireValue::list({WireValue(i), *uid, WireValue(1)})));
  } else {
    ctx.send_cmd(pair_cmd("USE_ITEM", WireValue(i)));
  }
  // Common end of the branches that acted. The early returns above skip it, either because they
  // cleared the flag themselves or because they leave the press to others.
  ui.just_clicked = false;
}

}  // namespace

std::string item_hover_header(const WireValue& item) {
  std::string name = get_str(item, "name");
  // Drops a broken mark already in the name, since the line below adds its own from the
  // durability. The 11 is the length of the searched text including its leading space. "Sword
  // (QUEBRADO)" with durability 0 of 50 becomes "Sword (0/50) [QUEBRADO]".
  for (std::size_t p; (p = name.find(" (QUEBRADO)")) != std::string::npos;) name.erase(p, 11);
  const WireValue* d = field(item, "durability");
  const WireValue* md = field(item, "max_durability");
  if (d && md && md->as_double() > 0) {
    name += " (" + number_text(*d) + "/" + number_text(*md) + ")";
    if (d->as_double() <= 0) name += " [QUEBRADO]";
  }
  return name;
}

std::vector<std::string> gear_hover_lines(const WireValue& item) {
  std::vector<std::string> lines{item_hover_header(item)};
  const std::pair<const char*, const char*> plain[] = {
      {"def_bonus", "Defesa: "}, {"atk_bonus", "Ataque: "}, {"hp_bonus", "HP Bonus: "}, {"agi_bonus", "Agi Bonus: "}, {"range", "Alcance: "}};
  // Any bonus present is listed, even when it is 0. The list for carried items leaves zeros out.
  for (auto [key, label] : plain)
    if (const WireValue* v = field(item, key)) lines.push_back(label + number_text(*v));
  const WireValue* et = field(item, "effect_type");
  const WireValue* val = field(item, "value");
  if (et && val) lines.push_back("Efeito: " + number_text(*et) + " " + number_text(*val));
  if (const WireValue* s = field(item, "stamina_cost"); s && s->as_double() > 0) lines.push_back("Stamina: -" + number_text(*s));
  if (const WireValue* w = field(item, "weight")) lines.push_back("Peso: " + number_text(*w) + "kg");
  add_description(lines, item);
  return lines;
}

// Differs from the gear list in that zero bonuses are skipped, effects are put into words and a
// taught spell is named.
std::vector<std::string> carried_hover_lines(const WireValue& item) {
  std::vector<std::string> lines{item_hover_header(item)};
  const std::pair<const char*, const char*> bonuses[] = {
      {"atk_bonus", "Atk Bonus: "}, {"def_bonus", "Def Bonus: "}, {"hp_bonus", "HP Bonus: "}, {"agi_bonus", "Agi Bonus: "}};
  for (auto [key, label] : bonuses)
    if (const WireValue* v = field(item, key); nonzero(v)) lines.push_back(label + number_text(*v));
  if (const WireValue* v = field(item, "range")) lines.push_back("Alcance: " + number_text(*v));
  const WireValue* et = field(item, "effect_type");
  const WireValue* val = field(item, "value");
  // An effect line needs both the type and the value, and a type other than these three adds no
  // line. The duration is cut to whole seconds.
  if (et && val) {
    const std::string e = et->as_text();
    if (e == "hp") lines.push_back("Recupera: " + number_text(*val) + " HP");
    else if (e == "mana") lines.push_back("Recupera: " + number_text(*val) + " Mana");
    else if (e == "buff")
      lines.push_back("Buff " + get_str(item, "stat_affected", "Status") + ": +" + number_text(*val) + " (" +
                      std::to_string(static_cast<std::int64_t>(get_num(item, "duration", 0))) + "s)");
  }
  if (const WireValue* s = field(item, "spell_reference")) lines.push_back("Ensina: " + number_text(*s));
  if (const WireValue* s = field(item, "stamina_cost"); s && s->as_double() > 0) lines.push_back("Stamina: -" + number_text(*s));
  if (const WireValue* w = field(item, "weight")) lines.push_back("Peso: " + number_text(*w) + "kg");
  add_description(lines, item);
  return lines;
}

std::vector<std::string> loot_hover_lines(const WireValue& item) {
  std::vector<std::string> lines{item_hover_header(item)};
  const std::pair<const char*, const char*> plain[] = {{"def_bonus", "Def: "}, {"atk_bonus", "Atk: "}, {"hp_bonus", "HP: "}, {"agi_bonus", "Agi: "}};
  for (auto [key, label] : plain)
    if (const WireValue* v = field(item, key)) lines.push_back(label + number_text(*v));
  if (const WireValue* et = field(item, "effect_type")) {
    const WireValue* v = field(item, "value");
    // A missing value reads as "0", so the effect line still appears, unlike in the carried list,
    // where it is dropped.
    const std::string value = v ? number_text(*v) : "0";
    const std::string e = et->as_text();
    if (e == "hp") lines.push_back("Cura: " + value + " HP");
    else if (e == "mana") lines.push_back("Cura: " + value + " MP");
    else if (e == "buff") lines.push_back("Buff: " + get_str(item, "stat_affected") + " +" + value);
  }
  if (const WireValue* w = field(item, "weight")) lines.push_back("Peso: " + number_text(*w));
  add_description(lines, item);
  return lines;
}

// The click matters only for the OUTFITS button here. Presses on gear and item slots are handled
// by apply_inventory_press, so this function reports just what the mouse is over.
InventoryResult draw_inventory_window(Graphics& g, const WireValue& player, Rect rect, std::pair<int, int> mouse,
                                      int inv_scroll, bool outfit_shown, bool click) {
  InventoryResult out;
  fill(g, UI_THEME.bg, rect);
  outline(g, UI_THEME.border, rect);
  text(g, g.fonts.title.get(), "Inventory", rect.x + 10, rect.y + 10, UI_THEME.title_text);

  const Rect btn{rect.x + rect.w - 80, rect.y + 10, 60, 20};
  const bool hover_btn = contains(btn, mouse);
  fill(g, hover_btn ? (outfit_shown ? Color{0, 200, 0} : UI_THEME.btn_hover) : (outfit_shown ? Color{0, 150, 0} : UI_THEME.btn_bg), btn);
  outline(g, UI_THEME.btn_border, btn);
  text(g, g.fonts.bar.get(), "OUTFITS", btn.x + 7, btn.y + 4, Color{255, 255, 255});
  if (hover_btn && click) out.action = "TOGGLE_OUTFIT";

  if (SDL_Texture* coin = g.sprites.get("coin")) g.gpu().blit(coin, Rect{rect.x + 110, rect.y + 12, 20, 20});
  text(g, g.fonts.std.get(), std::to_string(get_int(player, "gold")), rect.x + 135, rect.y + 14, Color{255, 215, 0});
  if (SDL_Texture* orb = g.sprites.get("orbcoin")) g.gpu().blit(orb, Rect{rect.x + 180, rect.y + 12, 20, 20});
  text(g, g.fonts.std.get(), std::to_string(get_int(player, "orbcoins")), rect.x + 205, rect.y + 14, Color{200, 100, 255});

  const WireValue& eq = player["equipment"];
  for (const SlotPlace& s : SLOTS_UI) {
    const Rect r = gear_rect(rect, s);
    fill(g, UI_THEME.slot_bg, r);
    outline(g, UI_THEME.slot_border, r);
    // An empty gear slot holds no record, so its frame is drawn but it gives neither icon nor
    // hover text.
    const WireValue& item = eq[s.slot];
    if (!item.is_map()) continue;
    item_icon(g, item, Rect{r.x + 2, r.y + 2, 36, 36});
    if (contains(r, mouse)) {
      out.hover = gear_hover_lines(item);
      out.hovered_item = get_str(item, "name");
    }
  }

  const WireList& inv = player["inventory"].as_list();
  for (int k = 0; k < INV_COLS * INV_VISIBLE_ROWS; ++k) {
    const Rect r = inventory_slot_rect(rect, k);
    fill(g, UI_THEME.slot_bg, r);
    outline(g, UI_THEME.slot_border, r);
    // Scrolling moves by whole rows. With five columns and a scroll of 2, cell 7 shows entry 17.
    const std::size_t i = static_cast<std::size_t>(k + INV_COLS * inv_scroll);
    if (i >= inv.size() || !inv[i].is_map()) continue;
    const WireValue& item = inv[i];
    item_icon(g, item, Rect{r.x + 4, r.y + 4, 32, 32});
    if (broken(item)) {
      // Two crossed red lines mark a broken item. They are drawn after the icon so that they lie
      // on top of it.
      g.gpu().set_draw_color(Color{255, 0, 0});
      g.gpu().draw_line(r.x + 5, r.y + 5, r.x + r.w - 5, r.y + r.h - 5);
      g.gpu().draw_line(r.x + r.w - 5, r.y + 5, r.x + 5, r.y + r.h - 5);
    }
    const std::int64_t qty = get_int(item, "quantity", 1);
    if (qty > 1) {
      const std::string q = std::to_string(qty);
      // The text is measured first so that its right and bottom edges stay 2 pixels inside the
      // slot however many digits it has.
      const auto [tw, th] = text_size(g.fonts.bar.get(), q);
      text(g, g.fonts.bar.get(), q, r.x + r.w - 2 - tw, r.y + r.h - 2 - th, Color{255, 255, 255});
    }
    if (contains(r, mouse)) {
      out.hover = carried_hover_lines(item);
      out.hovered_item = get_str(item, "name");
    }
  }
  grid_scroll_bar(g, rect, inv.size(), inv_scroll);
  return out;
}

// The action returned is a small record for run_outfit_window, which translates it into the
// command that is sent. At most one slot lies under the mouse, so one action is enough.
OutfitResult draw_outfit_window(Graphics& g, const WireValue& player, Rect rect, std::pair<int, int> mouse,
                                int outfit_scroll, bool click) {
  OutfitResult out;
  fill(g, UI_THEME.bg, rect);
  draw_outline(g.gpu(), UI_THEME.border, rect, 2);
  text(g, g.fonts.title.get(), "Outfits", rect.x + 10, rect.y + 10, UI_THEME.title_text);
  const WireValue& eq = player["equipment"];
  for (int k = 0; k < 6; ++k) {
    const char* slot = OUTFIT_SLOT_NAMES[k];
    const Rect r = outfit_body_rect(rect, k);
    fill(g, UI_THEME.slot_bg, r);
    outline(g, UI_THEME.slot_border, r);
    const WireValue& item = eq[slot];
    if (item.is_map()) item_icon(g, item, Rect{r.x + 4, r.y + 4, 32, 32});
    if (!contains(r, mouse)) continue;
    outline(g, Color{200, 200, 200}, r);
    if (item.is_map()) {
      out.hover = std::vector<std::string>{get_str(item, "name", "Addon"), "Clique para desequipar"};
      if (click) out.action = WireValue::map({{"cmd", "UNEQUIP_OUTFIT"}, {"slot", slot}});
    } else {
      // Cutting seven characters removes "outfit_", so "outfit_head" is shown as "Slot: Head". The
      // cast to unsigned char is needed because toupper is undefined for negative values.
      std::string label = std::string(slot).substr(7);
      if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
      out.hover = std::vector<std::string>{"Slot: " + label};
    }
  }
  text(g, g.fonts.hud.get(), "Disponíveis:", rect.x + 12, rect.y + 230, UI_THEME.label_text);
  const WireList& inv = player["inventory"].as_list();
  // Holds inventory positions, not the items, because the command must name the place in the full
  // inventory. If entries 2, 5 and 9 are outfits, a click on the second cell sends 5.
  std::vector<int> outfits;
  for (std::size_t i = 0; i < inv.size(); ++i)
    if (inv[i].is_map() && get_str(inv[i], "type") == "outfit") outfits.push_back(static_cast<int>(i));
  for (int k = 0; k < INV_COLS * INV_VISIBLE_ROWS; ++k) {
    const Rect r = inventory_slot_rect(rect, k);
    fill(g, UI_THEME.slot_bg, r);
    outline(g, UI_THEME.slot_border, r);
    const std::size_t n = static_cast<std::size_t>(k + INV_COLS * outfit_scroll);
    if (n >= outfits.size()) continue;
    const WireValue& item = inv[static_cast<std::size_t>(outfits[n])];
    item_icon(g, item, Rect{r.x + 4, r.y + 4, 32, 32});
    if (!contains(r, mouse)) continue;
    outline(g, Color{0, 255, 0}, r);
    out.hover = std::vector<std::string>{get_str(item, "name", "Addon"), "Clique para Equipar"};
    if (click) out.action = WireValue::map({{"cmd", "EQUIP_OUTFIT"}, {"item_idx", outfits[n]}});
  }
  grid_scroll_bar(g, rect, outfits.size(), outfit_scroll);
  return out;
}

// Measured from the right edge and the vertical middle: a 1280 by 720 window places it at x = 710,
// y = 160.
Rect loot_window_rect(int w, int h) { return Rect{w - 340 - 230, (h - 400) / 2, 220, 300}; }

std::optional<int> find_corpse_at_feet(const WireValue& loot, const WireValue& player) {
  const WireList& list = loot.as_list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const WireValue& item = list[i]["item"];
    // The position must match on all three axes. A missing z reads as 7 on both sides, so records
    // without one still compare as being on the same floor. The first match in list order wins.
    if (item.is_map() && get_str(item, "name") == "Corpse" && get_int(list[i], "x") == get_int(player, "x") &&
        get_int(list[i], "y") == get_int(player, "y") && get_int(list[i], "z", 7) == get_int(player, "z", 7))
      return static_cast<int>(i);
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> draw_loot_window(Graphics& g, const WireValue& loot, int corpse_index,
                                                    std::pair<int, int> mouse, bool click, int w, int h) {
  const Rect rect = loot_window_rect(w, h);
  fill(g, UI_THEME.bg, rect);
  draw_outline(g.gpu(), UI_THEME.border, rect, 2);
  text(g, g.fonts.title.get(), "Loot (Dead Body)", rect.x + 10, rect.y + 10, UI_THEME.title_text);
  // corpse_index is not checked here. It must come from find_corpse_at_feet on this same list, as
  // run_loot_window does within one pass.
  const WireList& contents = loot.as_list()[static_cast<std::size_t>(corpse_index)]["item"]["contents"].as_list();
  TTF_Font* font = g.fonts.std.get();
  if (contents.empty()) text(g, font, "(Empty)", rect.x + 10, rect.y + 50, Color{150, 100, 100});
  std::optional<std::pair<int, int>> pressed;
  for (std::size_t j = 0; j < contents.size(); ++j) {
    const int jj = static_cast<int>(j);
    // Four slots to a row, 50 pixels apart. Entry 6 falls in column 2 of row 1, at 110 right and
    // 90 down from the window's corner.
    const Rect r{rect.x + 10 + 50 * (jj % 4), rect.y + 40 + 50 * (jj / 4), 40, 40};
    const bool hover = contains(r, mouse);
    fill(g, hover ? UI_THEME.btn_hover : UI_THEME.slot_bg, r);
    outline(g, Color{100, 50, 50}, r);
    const WireValue& item = contents[j];
    if (!item.is_map()) continue;
    item_icon(g, item, Rect{r.x + 4, r.y + 4, 32, 32});
    if (!hover) continue;
    // The press is recorded before the font is checked, so looting works even when no hover text
    // can be drawn.
    if (click) pressed = std::pair{corpse_index, jj};
    const std::vector<std::string> lines = loot_hover_lines(item);
    if (!font) continue;
    const int line_h = TTF_FontHeight(font) + 2;
    int widest = 0;
    for (const auto& l : lines) widest = std::max(widest, text_size(font, l).first);
    const int box_w = widest + 20, box_h = static_cast<int>(lines.size()) * line_h + 10;
    int sx = mouse.first + 15, sy = mouse.second;
    // Near the right edge the text flips to the left of the pointer. With the mouse at 300 and a
    // box 100 wide, 315 becomes 195, so the box ends 5 pixels before the pointer. Near the bottom
    // edge it moves up by its own height.
    if (sx + box_w > rect.x + rect.w) sx -= box_w + 20;
    if (sy + box_h > rect.y + rect.h) sy -= box_h;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      // The first line is the header, which turns red when it carries the broken mark. The
      // remaining lines are grey.
      Color c = n == 0 ? (lines[0].find("QUEBRADO") != std::string::npos ? Color{255, 50, 50} : Color{255, 220, 100})
                       : Color{200, 200, 200};
      text(g, font, lines[n], sx + 10, sy + 5 + static_cast<int>(n) * line_h, c);
    }
  }
  return pressed;
}

void inventory_left_press(UiContext& ctx) { apply_inventory_press(ctx); }

void run_inventory_window(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  InventoryResult r = draw_inventory_window(ctx.g, ctx.player, ctx.rects.inv, ui.mouse_pos, ui.inv_scroll, ui.show_outfit,
                                            ui.just_clicked);
  // The hover lines are replaced on each pass, also by nothing. The hovered name below is written
  // only while an item is under the mouse, so the last one stays until something else changes it.
  ctx.inventory_hover = r.hover;
  if (r.hovered_item) ui.hovered_inv_item = r.hovered_item;
  if (r.action && *r.action == "TOGGLE_OUTFIT") {
    ui.show_outfit = !ui.show_outfit;
    // Clearing the flag keeps the same press from being handled again further on, which could
    // switch the window straight back.
    ui.just_clicked = false;
  }
}

void run_outfit_window(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  OutfitResult r = draw_outfit_window(ctx.g, ctx.player, ctx.rects.outfit, ui.mouse_pos, ui.outfit_scroll, ui.just_clicked);
  // A tooltip already set in this pass has priority and is not replaced.
  if (r.hover && !ctx.tooltip) ctx.tooltip = r.hover;
  if (!r.action.is_map()) return;
  const std::string cmd = get_str(r.action, "cmd");
  // Taking an outfit off needs a free slot, as with gear. The notice sends no command, yet the
  // press is still used up at the end of the function.
  if (cmd == "UNEQUIP_OUTFIT" && ctx.player["inventory"].size() >= MAX_INVENTORY_SLOTS) ui_context(ctx).notice("Inventário Cheio!");
  else if (cmd == "UNEQUIP_OUTFIT") ctx.send(pair_cmd("UNEQUIP", r.action["slot"]));
  else if (cmd == "EQUIP_OUTFIT") ctx.send(pair_cmd("USE_ITEM", r.action["item_idx"]));
  ui.just_clicked = false;
}

void inventory_late_press(UiContext& ctx) {
  // Acts only on a press that nobody has used so far, with the button still down and the pointer
  // over the window. A press handled earlier has just_clicked cleared and cannot act twice.
  if (ctx.ui.mouse_left_down && ctx.ui.just_clicked && contains(ctx.rects.inv, ctx.ui.mouse_pos)) apply_inventory_press(ctx);
}

void run_inventory_late(WindowPassContext& ctx) {
  UiContext u = ui_context(ctx);
  inventory_late_press(u);
}

void run_loot_window(WindowPassContext& ctx) {
  ClientUi& ui = ctx.ui;
  const WireValue& loot = ctx.state["loot"];
  auto corpse = find_corpse_at_feet(loot, ctx.player);
  // Once the player no longer stands on a corpse, the window closes itself and the press is left
  // untouched.
  if (!corpse) {
    ui.show_loot = false;
    return;
  }
  auto pressed = draw_loot_window(ctx.g, loot, *corpse, ui.mouse_pos, ui.just_clicked, ctx.w, ctx.h);
  if (!pressed) return;
  // The pair holds the corpse's position in the loot list, then the item's position in its
  // contents. Both refer to the lists as they were drawn in this pass.
  ctx.send(pair_cmd("LOOT_CORPSE", WireValue::list({WireValue(pressed->first), WireValue(pressed->second)})));
  ui.just_clicked = false;
}

}  // namespace tharvik
