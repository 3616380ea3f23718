/*
 * Draws the HUD and the player's windows over the finished world by calling one optional callback
 * per window in a fixed order, so later windows cover earlier ones. The slots share the context:
 * they fill its buttons, tooltip and hover lines, which are emptied after the HUD slots have run
 * and before the windows start. The tooltip text is settled only once the inventory, bag and trade
 * have had their turn. The open bag and the dragged item are drawn here directly, and one
 * rectangle function serves both the bag's drawing and its hover test, so the two agree.
 */
#include "client/presentation/window_pass.h"

#include <algorithm>
#include <string>

#include "client/windows/tooltip.h"
#include "client/windows/ui_context.h"
#include "protocol/records.h"

namespace tharvik {

// Four squares to a row at a pitch of 45, with a 40-pixel header and 10 below: capacity 10 gives
// (10 + 3) / 4 = 3 rows and a height of 40 + 135 + 10 = 185. A negative capacity counts as 0.
Rect bag_panel_rect(const WireValue& bag, const Rect& inv) {
  const int capacity = static_cast<int>(get_int(bag, "capacity", 10));
  const int rows = (std::max(0, capacity) + 3) / 4;
  return Rect{inv.x - 220, inv.y, 210, 40 + rows * 45 + 10};
}

void draw_bag_panel(Graphics& g, const WireValue& bag, const Rect& inv) {
  GPURenderer& gpu = g.gpu();
  const Rect panel = bag_panel_rect(bag, inv);
  gpu_draw_rect(gpu, Color{30, 30, 30}, panel);
  gpu_draw_rect(gpu, Color{150, 150, 150}, panel, 1);
  draw_text(g.canvas, g.fonts.title.get(), get_str(bag, "name", "Bag"), panel.x + 10, panel.y + 10, Color{255, 215, 0});
  const int capacity = static_cast<int>(get_int(bag, "capacity", 10));
  const WireList& contents = bag["contents"].as_list();
  // Squares below the screen's bottom edge would show nothing; a huge capacity costs nothing.
  const int visible = std::max(0, (SCREEN_H - panel.y - 40) / 45 + 1) * 4;
  // With SCREEN_H 600 and the panel at y 100, (600 - 100 - 40) / 45 + 1 = 11 rows, so at most 44
  // squares are drawn.
  for (int i = 0; i < std::min(capacity, visible); ++i) {
    const Rect sq{panel.x + 15 + (i % 4) * 45, panel.y + 40 + (i / 4) * 45, 40, 40};
    gpu_draw_rect(gpu, Color{50, 50, 50}, sq);
    gpu_draw_rect(gpu, Color{100, 100, 100}, sq, 1);
    // The list may be shorter than the capacity or hold an entry that is no map; such squares stay
    // as empty frames.
    if (static_cast<std::size_t>(i) >= contents.size() || !contents[i].is_map()) continue;
    const WireValue& item = contents[i];
    if (SDL_Texture* icon = get_item_icon(g, item)) gpu.blit(icon, Rect{sq.x + 4, sq.y + 4, 32, 32});
    const std::int64_t qty = get_int(item, "quantity", 1);
    if (qty > 1) draw_text(g.canvas, g.fonts.bar.get(), std::to_string(qty), sq.x + 2, sq.y + 25, Color{255, 255, 255});
  }
}

ButtonMap draw_window_pass(WindowPassContext& ctx, const WindowSlots& slots, const WindowPassInput& in) {
  // Calling an empty std::function throws, so a window without a slot is skipped.
  auto run = [&](const WindowSlot& slot) {
    if (slot) slot(ctx);
  };
  run(slots.curved_hud);
  if (in.floating_texts) draw_floating_texts(ctx.g.canvas, *in.floating_texts, ctx.g.fonts, 0, 0, ctx.now);
  run(slots.bottom_ui);

  ctx.buttons.clear();
  ctx.ui.hovered_inv_item.reset();
  ctx.tooltip.reset();
  ctx.inventory_hover.reset();

  if (in.show_minimap && !ctx.ui.show_map) run(slots.minimap);
  if (ctx.ui.show_inv) {
    // At 800 x 600 this is x 460, y 100. The outfit window, the bag panel and the hover test read
    // it, and it keeps its last value while the inventory is closed.
    ctx.rects.inv = Rect{ctx.w - 340, (ctx.h - 400) / 2, 320, 400};
    run(slots.inventory);
    if (ctx.ui.show_outfit) {
      ctx.rects.outfit = Rect{ctx.rects.inv.x - 325, ctx.rects.inv.y, 320, 400};
      run(slots.outfit);
    }
  }
  if (in.open_bag && in.open_bag->is_map()) draw_bag_panel(ctx.g, *in.open_bag, ctx.rects.inv);
  if (ctx.ui.show_stats) run(slots.stats);
  if (ctx.ui.show_points) run(slots.points);
  if (const WireValue* trade = ctx.state.find("trade_data"); trade && !trade->is_nil()) {
    // The inventory's turn has already passed, so in this call the flag only affects the tooltip
    // choice below.
    ctx.ui.show_inv = true;
    run(slots.trade);
  }
  // A tooltip set by a slot wins, then the inventory's hover lines; the bag is searched last.
  if (!ctx.tooltip && ctx.ui.show_inv) {
    if (ctx.inventory_hover && !ctx.inventory_hover->empty()) {
      ctx.tooltip = std::move(ctx.inventory_hover);
    } else if (in.open_bag && in.open_bag->is_map()) {
      const Rect panel = bag_panel_rect(*in.open_bag, ctx.rects.inv);
      const WireList& contents = (*in.open_bag)["contents"].as_list();
      const int capacity = static_cast<int>(std::min<std::int64_t>(get_int(*in.open_bag, "capacity", 10), 1000));
      for (int i = 0; i < std::min<int>(capacity, static_cast<int>(contents.size())); ++i)
        if (contents[i].is_map() && contains(bag_slot_rect(panel, i), ctx.ui.mouse_pos)) {
          TooltipLines lines = _get_item_tooltip_text(contents[i]);
          lines.push_back("(Na Bag)");
          ctx.tooltip = std::move(lines);
          break;
        }
    }
  }
  if (ctx.ui.show_spells) run(slots.spellbook);
  if (ctx.tooltip) run(slots.tooltip);

  if (in.dragged_loot && in.dragged_loot->is_map()) {
    const WireValue& item = (*in.dragged_loot)["item"];
    SDL_Texture* pic = nullptr;
    if (item.is_text() && item.as_text() == "Gold")
      pic = ctx.g.sprites.get("gold");
    else if (item.is_map())
      pic = get_str(item, "name") == "Corpse" ? ctx.g.sprites.get("dead") : get_item_icon(ctx.g, item);
    else
      pic = ctx.g.sprites.get("item");
    if (pic) {
      // Opaque pictures are kept unblended; the ghost fades, so it blends for this copy.
      SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
      SDL_GetTextureBlendMode(pic, &mode);
      SDL_Renderer* r = ctx.g.renderer();
      set_texture_blend_mode(r, pic, SDL_BLENDMODE_BLEND);
      set_texture_alpha_mod(r, pic, 200);
      ctx.g.gpu().blit(pic, Rect{ctx.ui.mouse_pos.first - 20, ctx.ui.mouse_pos.second - 20, 40, 40});
      // The sprite map shares this texture with other drawing, so full alpha and the blend mode
      // read above are put back; otherwise later copies would be translucent too.
      set_texture_alpha_mod(r, pic, 255);
      set_texture_blend_mode(r, pic, mode);
    }
  }
  if (ctx.ui.show_training) run(slots.training);
  return ctx.buttons;
}

}  // namespace tharvik
