/*
 * Runs the modal that asks how many units of a stack to move. A request saved in the UI state
 * holds the action name, the index, the maximum and some extra data. Drawing and hit testing take
 * their rectangles from the same layout function, so what is shown is what can be pressed. A press
 * copies the request, closes the popup, looks the stack up again in the live state and then builds
 * the command. The action name picks both the list searched and the command's shape, so a new
 * action needs a branch in each place.
 */
#include "client/windows/quantity_popup.h"

#include <algorithm>
#include <utility>

#include "protocol/records.h"

namespace tharvik {

// Clamps against the right and bottom edges: with w = 800, a request at x = 700 puts the 200 wide
// box at 600. The buttons are offsets from the clamped corner, so they move with the box.
QuantityPopupRects quantity_popup_rects(std::pair<int, int> pos, int w, int h) {
  const int x = std::min(pos.first, w - 200), y = std::min(pos.second, h - 110);
  return QuantityPopupRects{Rect{x, y, 200, 110}, Rect{x + 10, y + 40, 50, 30}, Rect{x + 70, y + 40, 50, 30},
                            Rect{x + 130, y + 40, 60, 30}};
}

void open_quantity_popup(ClientUi& ui, std::string action, std::int64_t index, std::int64_t max_qty,
                         WireValue extra_data, std::pair<int, int> pos, WireValue item) {
  ui.quantity_popup = QuantityRequest{std::move(action), index, max_qty, std::move(extra_data), pos, std::move(item)};
}

// The pointer refers into the live state rather than to a copy, so use it before that state
// changes. An unknown action leaves the list null and ends as null.
const WireValue* quantity_popup_stack(const UiContext& ctx, const QuantityRequest& req) {
  const WireValue* list = nullptr;
  const std::string& a = req.action;
  if (a == "DROP_ITEM" || a == "MOVE_TO_BAG" || a == "TRADE_ADD_ITEM")
    list = ctx.me ? &(*ctx.me)["inventory"] : nullptr;
  else if (a == "MOVE_FROM_BAG")
    list = &std::as_const(ctx.ui.open_bag_container)["contents"];
  else if (a == "TRADE_REMOVE_ITEM")
    list = &ctx.state["trade_data"]["my_items"];
  else if (a == "DRAG_LOOT_SPLIT")
    list = &ctx.state["loot"];
  // The sign test must come before the cast, which would turn a negative index into a huge
  // unsigned one.
  if (!list || !list->is_list() || req.index < 0 || static_cast<std::size_t>(req.index) >= list->size()) return nullptr;
  const WireValue& entry = list->as_list()[static_cast<std::size_t>(req.index)];
  if (a != "DRAG_LOOT_SPLIT") return &entry;
  // A ground entry counts as the same only on its tile.
  if (get_int(entry, "x") != get_int(req.extra_data, "orig_x") || get_int(entry, "y") != get_int(req.extra_data, "orig_y"))
    return nullptr;
  return &entry["item"];
}

namespace {

// Quantity is left out on purpose of the comparison: a stack that shrank still matches. Without a
// unique_id in the shown item, the name alone decides.
bool same_stack(const WireValue& shown, const WireValue& now) {
  if (!now.is_map()) return false;
  if (get_str(shown, "name") != get_str(now, "name")) return false;
  const WireValue* id = shown.find("unique_id");
  return !id || id->is_nil() || now["unique_id"] == *id;
}

}  // namespace

// For the two bag moves extra_data travels unchanged as the middle argument; for a loot split it
// is a map holding the target and original tiles.
WireValue quantity_command(const QuantityRequest& req, std::int64_t q) {
  const std::string& a = req.action;
  const WireValue& ex = req.extra_data;
  const WireValue idx(req.index), qty(q);
  if (a == "DROP_ITEM") return pair_cmd("DROP_ITEM", WireValue::list({idx, qty}));
  if (a == "MOVE_TO_BAG") return pair_cmd("MOVE_TO_BAG", WireValue::list({idx, ex, qty}));
  if (a == "MOVE_FROM_BAG") return pair_cmd("MOVE_FROM_BAG", WireValue::list({idx, ex, qty}));
  if (a == "TRADE_ADD_ITEM") return pair_cmd("TRADE_ADD_ITEM", WireValue::list({idx, qty}));
  if (a == "TRADE_REMOVE_ITEM") return pair_cmd("TRADE_REMOVE_ITEM", WireValue::list({idx, qty}));
  if (a == "DRAG_LOOT_SPLIT")
    return WireValue::map({{"cmd", "DRAG_LOOT"},
                           {"idx", idx},
                           {"tx", ex["tx"]},
                           {"ty", ex["ty"]},
                           {"orig_x", ex["orig_x"]},
                           {"orig_y", ex["orig_y"]},
                           {"qty", qty}});
  return WireValue();
}

bool quantity_popup_press(UiContext& ctx) {
  if (!ctx.ui.quantity_popup) return false;
  // A copy, because the reset below destroys the stored request while its fields are still needed.
  const QuantityRequest req = *ctx.ui.quantity_popup;
  const QuantityPopupRects r = quantity_popup_rects(req.pos, ctx.w, ctx.h);
  const auto m = ctx.ui.mouse_pos;
  std::optional<std::int64_t> q;
  if (contains(r.one, m))
    q = 1;
  else if (contains(r.all, m))
    q = req.max_qty;
  else if (contains(r.close, m)) {
    ctx.ui.quantity_popup.reset();
    return true;
  } else {
    return false;
  }
  ctx.ui.quantity_popup.reset();
  // Requests opened without an item skip this check and send the quantity as chosen.
  if (req.item.is_map()) {
    const WireValue* now = quantity_popup_stack(ctx, req);
    if (!now || !same_stack(req.item, *now)) return true;
    // If "Tudo" was opened at 10 and the stack now holds 4, 4 is sent. A missing or zero quantity
    // counts as 1, so the result never drops to 0 here.
    q = std::min(*q, std::max<std::int64_t>(1, get_int(*now, "quantity", 1)));
  }
  if (req.action == "MOVE_FROM_BAG" && ctx.me && (*ctx.me)["inventory"].size() >= MAX_INVENTORY_SLOTS) {
    ctx.notice("Inventário Cheio!");
    return true;
  }
  WireValue cmd = quantity_command(req, *q);
  if (!cmd.is_nil()) ctx.send_cmd(std::move(cmd));
  return true;
}

QuantityPopupRects draw_quantity_popup_ui(Graphics& g, const QuantityRequest& req, int w, int h) {
  const QuantityPopupRects r = quantity_popup_rects(req.pos, w, h);
  GPURenderer& gpu = g.gpu();
  TTF_Font* font = g.fonts.hud.get();
  gpu_draw_rect(gpu, Color{20, 20, 30}, r.box);
  draw_outline(gpu, Color{255, 255, 255}, r.box, 2);
  // A negative y asks for vertical centring too, as the button labels do; the title passes its own
  // y.
  auto centred = [&](std::string_view text, const Rect& box, int y) {
    SDL_Texture* t = font ? get_text_surf(g.canvas, font, text, Color{255, 255, 255}) : nullptr;
    if (!t) return;
    auto [tw, th] = texture_size(t);
    gpu.blit(t, Rect{box.x + (box.w - tw) / 2, y < 0 ? box.y + (box.h - th) / 2 : y, tw, th});
  };
  centred("Quanto mover?", r.box, r.box.y + 10);
  const std::pair<const Rect*, Color> buttons[] = {
      {&r.one, Color{50, 50, 150}}, {&r.all, Color{50, 150, 50}}, {&r.close, Color{150, 50, 50}}};
  const char* labels[] = {"1", "Tudo", "X"};
  for (int i = 0; i < 3; ++i) {
    gpu_draw_rect(gpu, buttons[i].second, *buttons[i].first);
    centred(labels[i], *buttons[i].first, -1);
  }
  return r;
}

void run_quantity_popup(WindowPassContext& ctx) {
  if (!ctx.ui.quantity_popup) return;
  const QuantityRequest req = *ctx.ui.quantity_popup;
  draw_quantity_popup_ui(ctx.g, req, ctx.w, ctx.h);
  if (!ctx.ui.just_clicked) return;
  UiContext env = ui_context(ctx);
  // Clearing the flag on a hit keeps code that reads it later from acting on the same press.
  if (quantity_popup_press(env)) ctx.ui.just_clicked = false;
}

}  // namespace tharvik
