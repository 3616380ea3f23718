#include "client/windows/merchant_window.h"

namespace tharvik {

void open_merchant_window(UiContext& ctx, const std::string& merchant_type) {
  ctx.ui.show_merchant = true;
  ctx.ui.current_merchant_type = merchant_type;
  ctx.ui.merchant_scroll = 0;
}

// Empty slots: the merchant work fills them.
void open_sell_popup(UiContext&, int) {}
std::size_t merchant_product_count(const UiContext&) { return 0; }
void run_blacksmith_window(WindowPassContext&) {}
void run_merchant_window(WindowPassContext&) {}
void run_sell_popup(WindowPassContext&) {}

}  // namespace tharvik
