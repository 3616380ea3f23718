/*
 * Makes items from the library's templates and places them in a player's inventory. An instance is
 * a deep copy, so its durability, contents and quantity can change without reaching the template.
 * Adding first tops up matching stacks in list order and then takes a free slot, working directly
 * on the player's record.
 */
#include "sim/items.h"

#include "protocol/records.h"
#include "sim/runtime.h"
#include "sim/system_functions.h"
#include "world/utils.h"

namespace tharvik {

// Matching is exact and case-sensitive. Types not listed, "currency" and "bag" among them, take a
// slot of their own.
bool is_stackable_type(std::string_view t) {
  return t == "consumable" || t == "potion" || t == "food" || t == "scroll" || t == "cristal" || t == "ammo" ||
         t == "rune";
}

namespace {
// A copy that shares no container with the source (templates must never change through it).
WireValue deep_copy(const WireValue& v) {
  if (v.is_map()) {
    WireMap m;
    m.reserve(v.size());
    for (const auto& e : v.as_map()) m.set(e.key, deep_copy(e.value), e.bytes_key());
    return WireValue(std::move(m));
  }
  if (v.is_list()) {
    WireList l;
    l.reserve(v.size());
    for (const auto& e : v.as_list()) l.push_back(deep_copy(e));
    return WireValue(std::move(l));
  }
  return v;
}
}  // namespace

std::optional<WireValue> create_item_instance(std::string_view name) {
  const WireValue* tpl = GAME_ITEMS_LIB.find(name);
  if (!tpl || !tpl->is_map() || tpl->size() == 0) return std::nullopt;
  WireValue item = deep_copy(*tpl);
  std::int64_t maxd = get_int(item, "max_durability", 0);
  // An instance starts at full durability. If the field is missing altogether, recalculate_stats
  // treats the item as unbroken.
  if (maxd > 0) item["durability"] = maxd;
  item["repair_cost"] = get_int(item, "repair_cost", 0);
  if (get_str(item, "type") == "bag") {
    item["unique_id"] = random_hex(8);
    item["contents"] = WireValue(WireList{});
  }
  return item;
}

bool add_item_to_inventory(WireValue& player, WireValue& new_item) {
  if (!new_item.contains("quantity")) new_item["quantity"] = 1;
  std::int64_t qty = get_int(new_item, "quantity", 1);
  WireList& inv = player["inventory"].as_list();
  std::string type = get_str(new_item, "type");
  if (is_stackable_type(type)) {
    std::string name = get_str(new_item, "name");
    for (auto& entry : inv) {
      if (!entry.is_map() || get_str(entry, "name") != name || get_str(entry, "type") != type) continue;
      std::int64_t have = get_int(entry, "quantity", 1);
      // With a limit of 50, a stack of 45 offered 12 is filled to 50 and the other 7 move on to
      // the next match.
      if (have >= utils::MAX_STACK) continue;
      std::int64_t space = utils::MAX_STACK - have;
      if (qty <= space) {
        entry["quantity"] = have + qty;
        return true;
      }
      entry["quantity"] = utils::MAX_STACK;
      qty -= space;
      new_item["quantity"] = qty;
    }
  }
  // Stacks topped up above stay that way when no slot is free, so after a false the caller holds
  // just the rest.
  if (inv.size() < static_cast<std::size_t>(utils::MAX_INVENTORY_SLOTS)) {
    if (qty > 0) inv.push_back(new_item);
    return true;
  }
  return false;
}

}  // namespace tharvik
