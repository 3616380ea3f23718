// Shops and the blacksmith: buying from the merchants' catalogue, selling whole stacks, repairs.
// Prices come from the server's own items library; the client's figures are never trusted.
// Every exchange with a shop prints one "[SHOP]" line: the shops' ledger.
#include <algorithm>
#include <cstdio>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"
#include "sim/items.h"
#include "sim/system_functions.h"
#include "world/merchant_config.h"
#include "world/utils.h"

namespace tharvik::server::rules {

namespace mc = merchant_config;

namespace {

constexpr std::string_view BROKEN_SUFFIX = " (QUEBRADO)";

std::string base_name(std::string name) {
  if (name.size() >= BROKEN_SUFFIX.size() && name.compare(name.size() - BROKEN_SUFFIX.size(), BROKEN_SUFFIX.size(), BROKEN_SUFFIX) == 0)
    name.resize(name.size() - BROKEN_SUFFIX.size());
  return name;
}

// The library's template of an item name (the template's "name", else its key), or null.
const WireValue* library_item(std::string_view name) {
  if (!GAME_ITEMS_LIB.is_map()) return nullptr;
  if (const WireValue* t = GAME_ITEMS_LIB.find(name); t && t->is_map() && get_str(*t, "name", std::string(name)) == name)
    return t;
  for (const auto& e : GAME_ITEMS_LIB.as_map())
    if (e.value.is_map() && get_str(e.value, "name", e.key) == name) return &e.value;
  return nullptr;
}

void ledger(const char* what, const WireValue& p, std::int64_t qty, const std::string& item, std::int64_t amount,
            const char* currency) {
  std::printf("[SHOP] %s\t%s\t%lld\t%s\t%lld\t%s\n", what, get_str(p, "username").c_str(), static_cast<long long>(qty),
              item.c_str(), static_cast<long long>(amount), currency);
  std::fflush(stdout);
}

bool near_blacksmith(const WireValue& p) {
  return mc::near_any(map_generator::BLACKSMITH_LOCATIONS, get_int(p, "x"), get_int(p, "y"), get_int(p, "z", 7), mc::NPC_REACH);
}

// The first shop within reach that sells `id`, or null.
const mc::MerchantShop* shop_selling(const WireValue& p, std::string_view id) {
  std::int64_t x = get_int(p, "x"), y = get_int(p, "y"), z = get_int(p, "z", 7);
  for (const auto& place : mc::MERCHANT_PLACES) {
    if (!mc::near_any(*place.locations, x, y, z, mc::NPC_REACH)) continue;
    const mc::MerchantShop& shop = mc::merchant_shop(place.type);
    if (mc::find_product(shop, id)) return &shop;
  }
  return nullptr;
}

bool near_any_merchant(const WireValue& p) {
  std::int64_t x = get_int(p, "x"), y = get_int(p, "y"), z = get_int(p, "z", 7);
  return std::any_of(mc::MERCHANT_PLACES.begin(), mc::MERCHANT_PLACES.end(), [&](const mc::MerchantPlace& place) {
    return mc::near_any(*place.locations, x, y, z, mc::NPC_REACH);
  });
}

std::int64_t product_price(const mc::MerchantShop& shop, const mc::MerchantProduct& product) {
  // The library's price for the shown name, else the catalogue's own; an item is never free.
  if (const WireValue* t = library_item(product.name)) {
    std::int64_t p = get_int(*t, shop.orbcoins ? "price_orbcoins" : "price", 0);
    if (p > 0) return p;
  }
  return product.fallback_price;
}

}  // namespace

std::int64_t sell_price(const WireValue& item) {
  std::int64_t base = 0;
  if (const WireValue* t = library_item(get_str(item, "name"))) base = get_int(*t, "price", 0);
  if (base <= 0) base = get_int(item, "price", 0);
  std::int64_t sell = std::max<std::int64_t>(0, base) / 2;
  std::int64_t maxd = get_int(item, "max_durability", 0), dur = get_int(item, "durability", 0);
  if (maxd > 0 && dur < maxd) sell = sell * std::max<std::int64_t>(0, dur) / maxd;
  return std::max<std::int64_t>(0, sell);
}

std::int64_t repair_price(const WireValue& item) {
  std::int64_t maxd = get_int(item, "max_durability", 0), dur = std::max<std::int64_t>(0, get_int(item, "durability", 0));
  if (maxd <= 0 || dur >= maxd) return 0;
  // The item's repair cost is that of a full repair; a partly worn item costs its share.
  std::int64_t full = get_int(item, "repair_cost", 10);
  if (full <= 0) full = 10;
  return std::max<std::int64_t>(1, (full * (maxd - dur) + maxd - 1) / maxd);
}

namespace {

bool fill_inventory(WireValue& player, const std::string& item_name, std::int64_t qty) {
  for (std::int64_t left = qty; left > 0;) {
    auto item = sf::create_item_instance(item_name);
    if (!item) return false;
    std::int64_t n = is_stackable_type(get_str(*item, "type")) ? std::min<std::int64_t>(left, utils::MAX_STACK) : 1;
    (*item)["quantity"] = n;
    if (!sf::add_item_to_inventory(player, *item)) return false;
    left -= n;
  }
  return true;
}

}  // namespace

// Each command is one purchase. One per press is the merchant window's rule (its buy button
// acts on the fresh press only); a repeat here cannot be told from a second press, and each is
// paid in full, so nothing comes from nothing.
void handle_buy(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_list() || arg.size() != 2 || !arg.as_list()[0].is_text()) return;
  // More than a full inventory of full stacks can never fit; the bound also keeps the total small.
  auto qty = int_arg(arg.as_list()[1], 1, std::int64_t{utils::MAX_INVENTORY_SLOTS} * utils::MAX_STACK);
  if (!qty) return;
  const std::string& id = arg.as_list()[0].as_text();
  const mc::MerchantShop* shop = shop_selling(*p, id);
  if (!shop) return;
  const mc::MerchantProduct& product = *mc::find_product(*shop, id);
  const std::int64_t total = product_price(*shop, product) * *qty;
  const char* currency = shop->orbcoins ? "orbcoins" : "gold";
  if (get_int(*p, currency) < total)
    return notify(*p, shop->orbcoins ? "Orbcoins insuficientes." : "Ouro insuficiente.");
  // Everything fits or nothing is bought: the items go into a copy first.
  WireValue trial = WireValue::map({{"inventory", (*p)["inventory"]}});
  std::string item_name(product.item);
  if (!sf::create_item_instance(item_name)) return notify(*p, "Item indisponível.");
  if (!fill_inventory(trial, item_name, *qty)) return notify(*p, "Inventário cheio.");
  (*p)["inventory"] = std::move(trial["inventory"]);
  (*p)[currency] = get_int(*p, currency) - total;
  sf::recalculate_stats(*p);
  notify(*p, "Comprou " + std::to_string(*qty) + "x " + std::string(product.name) + ".");
  ledger("BUY", *p, *qty, item_name, total, currency);
}

void handle_sell(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_list() || arg.size() != 2) return;
  if (!near_any_merchant(*p)) return;
  auto& inv = inventory_of(*p);
  auto idx = int_arg(arg.as_list()[0], 0, static_cast<std::int64_t>(inv.size()) - 1);
  if (!idx) return;
  const WireValue& item = inv[static_cast<std::size_t>(*idx)];
  // The whole stack, exactly as the player saw it: a stack that changed since is not sold.
  auto qty = int_arg(arg.as_list()[1], qty_of(item), qty_of(item));
  if (!qty || get_str(item, "name") == "Corpse") return;
  if (get_str(item, "type") == "bag" && item["contents"].size() > 0) return notify(*p, "Esvazie a mochila antes de vendê-la.");
  std::int64_t total = sell_price(item) * *qty;
  if (total <= 0) return notify(*p, "Este item não tem valor.");
  std::string name = get_str(item, "name");
  take_from(inv, static_cast<std::size_t>(*idx), *qty);
  (*p)["gold"] = get_int(*p, "gold") + total;
  sf::recalculate_stats(*p);
  notify(*p, "Vendeu " + name + " por " + std::to_string(total) + " gold.");
  ledger("SELL", *p, *qty, name, total, "gold");
}

void handle_repair(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !near_blacksmith(*p)) return;
  auto& inv = inventory_of(*p);
  auto idx = int_arg(arg, 0, static_cast<std::int64_t>(inv.size()) - 1);
  if (!idx) return;
  WireValue& item = inv[static_cast<std::size_t>(*idx)];
  // Only damaged items: the button sends every frame while held, and a repaired item costs nothing more.
  std::int64_t cost = repair_price(item);
  if (cost <= 0) return;
  if (get_int(*p, "gold") < cost) return notify(*p, "Ouro insuficiente.");
  std::string name = base_name(get_str(item, "name"));
  item["durability"] = get_int(item, "max_durability");
  item["name"] = name;
  (*p)["gold"] = get_int(*p, "gold") - cost;
  sf::recalculate_stats(*p);
  notify(*p, name + " reparado! (-" + std::to_string(cost) + " gold)");
  ledger("REPAIR", *p, 1, name, cost, "gold");
}

}  // namespace tharvik::server::rules
