// Item instances and inventories.
//
//   std::optional<WireValue> create_item_instance(std::string_view name);
//   bool add_item_to_inventory(WireValue& player, WireValue& new_item);
#pragma once

#include <optional>
#include <string_view>

#include "protocol/wire_value.h"

namespace tharvik {

inline constexpr std::int64_t ITEM_MAX_STACK = 50;       // `MAX_STACK`
inline constexpr std::size_t ITEM_MAX_SLOTS = 25;        // `MAX_INVENTORY_SLOTS`

// A fresh instance of the library's template, or absent when the library has no such item.
std::optional<WireValue> create_item_instance(std::string_view name);
// Stacks onto existing stacks, then takes a free slot. True when all of it was stored; on false
// `new_item`'s quantity holds what is left.
bool add_item_to_inventory(WireValue& player, WireValue& new_item);
bool is_stackable_type(std::string_view type);

}  // namespace tharvik
