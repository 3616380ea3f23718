// Ground loot, corpses, using and wearing items, bags and the hotbar.
#include <algorithm>
#include <functional>
#include <optional>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"
#include "world/utils.h"

namespace tharvik::server::rules {

namespace {

// The ground entry the client means by `idx`: an index in the loot list of its own last state
// message, which must still be the same entry (same place in the world list, same contents).
std::optional<std::size_t> shown_loot(Context& ctx, const WireValue& idx) {
  auto shown = ctx.world.loot_shown.find(ctx.player_id);
  if (shown == ctx.world.loot_shown.end()) return std::nullopt;
  // If the player was shown nothing, the range is 0 to -1 and no index fits.
  auto i = int_arg(idx, 0, static_cast<std::int64_t>(shown->second.size()) - 1);
  if (!i) return std::nullopt;
  auto [world_index, hash] = shown->second[static_cast<std::size_t>(*i)];
  // The world list may have shrunk since the player was shown it.
  if (world_index >= ctx.world.loot.size()) return std::nullopt;
  auto bytes = sp::serialize_data(ctx.world.loot[world_index]);
  // The hash catches a shifted list: if an earlier entry was removed, the same index now holds
  // another item and the request is refused. A change to the entry itself, such as a corpse that
  // has been partly emptied, has the same effect until loot_shown is renewed.
  if (!bytes || std::hash<std::string>{}(*bytes) != hash) return std::nullopt;
  return world_index;
}

// A pick-up of a drop another player still owns is an exchange: stored soon, on both sides.
void taken_from_ground(Context& ctx, const WireValue& entry, bool whole) {
  const WireValue* lid = entry.find("lid");
  // Entries without a lid have no owner to settle with, so no early save is asked for.
  if (!lid) return;
  // After a partial pick-up the rest still belongs to the player who dropped it, so the record
  // stays.
  if (whole) ctx.world.drop_owner.erase(lid->as_int());
  save_soon();
}

}  // namespace

void handle_pickup(Context& ctx) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead")) return;
  std::int64_t x = get_int(*p, "x"), y = get_int(*p, "y"), z = get_int(*p, "z", 7);
  auto& loot = ctx.world.loot;
  // Runs from the last entry to the first, so the item dropped most recently is taken first. One
  // call takes at most one entry. Testing before decrementing keeps the unsigned index from going
  // below 0.
  for (std::size_t i = loot.size(); i-- > 0;) {
    WireValue& e = loot[i];
    if (get_int(e, "x") != x || get_int(e, "y") != y || get_int(e, "z", 7) != z || has_key(e, "house_id")) continue;
    const WireValue& item = e["item"];
    if (item.is_text() && item.as_text() == "Gold") {
      // Gold on the ground is a text item with its amount beside it. A negative amount counts as
      // 0, so a pick-up cannot lower the purse.
      std::int64_t amount = std::max<std::int64_t>(0, get_int(e, "amount"));
      (*p)["gold"] = get_int(*p, "gold") + amount;
      notify(*p, "+" + std::to_string(amount) + " Gold");
      // Must come before the erase, since e refers to an element of the loot list.
      taken_from_ground(ctx, e, true);
      loot.erase(loot.begin() + static_cast<std::ptrdiff_t>(i));
      sf::recalculate_stats(*p);
      return;
    }
    // Corpses are passed over and the search goes on beneath them; handle_loot_corpse deals with
    // them.
    if (!item.is_map() || get_str(item, "name") == "Corpse") continue;
    // add_item_to_inventory works on a copy because it may change its argument to what is left
    // over. The name is read beforehand for the same reason.
    WireValue copy = item;
    std::string name = get_str(copy, "name");
    if (sf::add_item_to_inventory(*p, copy)) {
      taken_from_ground(ctx, e, true);
      loot.erase(loot.begin() + static_cast<std::ptrdiff_t>(i));
      notify(*p, "Pegou " + name);
    } else {
      // A changed copy means part of the stack went in. The comparison must come before the
      // assignment below, because item refers to the entry being overwritten.
      if (copy != item) taken_from_ground(ctx, e, false);
      e["item"] = copy;  // what did not fit stays on the ground
      notify(*p, "Inventário cheio.");
    }
    sf::recalculate_stats(*p);
    return;
  }
}

void handle_drop(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_list() || arg.size() != 2) return;
  auto& inv = inventory_of(*p);
  auto idx = int_arg(arg.as_list()[0], 0, static_cast<std::int64_t>(inv.size()) - 1);
  if (!idx) return;
  // The upper limit is what the slot holds, so no more can be dropped than the player has.
  auto qty = int_arg(arg.as_list()[1], 1, qty_of(inv[static_cast<std::size_t>(*idx)]));
  if (!qty) return;
  WireValue item = take_from(inv, static_cast<std::size_t>(*idx), *qty);
  // Passing the player's id ties the drop to whoever dropped it, while handle_drag_loot calls this
  // without an id and settles ownership itself.
  drop_on_ground(ctx.world, std::move(item), get_int(*p, "x"), get_int(*p, "y"), get_int(*p, "z", 7), ctx.player_id);
  sf::recalculate_stats(*p);
}

void handle_drag_loot(Context& ctx, const WireValue& cmd) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead")) return;
  auto& loot = ctx.world.loot;
  auto idx = shown_loot(ctx, cmd["idx"]);
  auto tx = int_arg(cmd["tx"], 0, utils::MAP_WIDTH - 1), ty = int_arg(cmd["ty"], 0, utils::MAP_HEIGHT - 1);
  if (!idx || !tx || !ty) return;
  WireValue& e = loot[*idx];
  std::int64_t ox = get_int(e, "x"), oy = get_int(e, "y"), z = get_int(e, "z", 7);
  // If the client sends the origin it saw, it must match where the entry lies now; if it sends
  // none, the current position is assumed. Items kept in a house cannot be dragged.
  if (get_int(cmd, "orig_x", ox) != ox || get_int(cmd, "orig_y", oy) != oy || has_key(e, "house_id")) return;
  if (!same_floor_near(*p, ox, oy, z, 1.5)) return;                      // the player must stand by it
  // Measured on each axis separately: from (10, 10) a move to (16, 4) is allowed, one to (17, 10)
  // is not.
  if (std::abs(*tx - ox) > 6 || std::abs(*ty - oy) > 6) return;           // and it moves at most 6 tiles
  if (step_blocked(*tx, *ty, z)) return;
  // Text items such as gold count as one piece, so they always move whole.
  std::int64_t have = e["item"].is_map() ? qty_of(e["item"]) : 1;
  // No quantity means the whole stack. Others are brought into range: with 10 lying there, 0
  // becomes 1 and 50 becomes 10.
  std::int64_t qty = std::clamp<std::int64_t>(get_int(cmd, "qty", have), 1, have);
  if (e["item"].is_map() && qty < have) {
    WireValue part = e["item"];
    part["quantity"] = qty;
    // Moving 3 out of 10 leaves 7 here and puts 3 at the target.
    e["item"]["quantity"] = have - qty;
    const WireValue* lid = e.find("lid");
    auto owner = lid ? ctx.world.drop_owner.find(lid->as_int()) : ctx.world.drop_owner.end();
    // Copied before drop_on_ground, which adds to the loot list and may move its entries in
    // memory. After that call, e and lid must not be used.
    std::string owner_key = owner != ctx.world.drop_owner.end() ? owner->second : std::string();
    drop_on_ground(ctx.world, std::move(part), *tx, *ty, z);
    if (!owner_key.empty()) {  // both parts stay stored with whoever dropped them
      std::int64_t part_lid = ctx.world.next_lid++;
      // The new part is the last entry of the list, since drop_on_ground has just appended it.
      loot.back()["lid"] = part_lid;
      ctx.world.drop_owner[part_lid] = owner_key;
    }
  } else {
    e["x"] = *tx;
    e["y"] = *ty;
  }
}

namespace {

// Accepts rune_1 to rune_8 and nothing else.
bool is_rune_slot(const std::string& s) {
  return s.size() == 6 && s.rfind("rune_", 0) == 0 && s[5] >= '1' && s[5] <= '8';
}

// Where USE_ITEM puts a wearable item: its own `slot`, or for a rune the first free rune slot.
std::string wear_slot(const WireValue& item, const WireValue& equipment) {
  // With rune_1 taken and rune_2 free, a rune goes to rune_2. An empty result means there is no
  // place for the item, and handle_use_item then does nothing, so a ninth rune stays in the
  // inventory.
  std::string slot = get_str(item, "slot");
  if (is_slot(slot)) return slot;
  if (get_str(item, "type") != "rune" || get_str(item, "name") == "Runa Alter Class") return {};
  for (char c = '1'; c <= '8'; ++c) {
    std::string r = std::string("rune_") + c;
    if (!equipment[r].is_map()) return r;
  }
  return {};
}

// Stores what fits of `item` in the inventory and says how much of its quantity went in; the
// rest stays where the caller took it from.
std::int64_t store_what_fits(WireValue& p, WireValue item) {
  // Noted first, because adding the item may reduce its quantity to the part that found no room.
  std::int64_t want = qty_of(item);
  if (sf::add_item_to_inventory(p, item)) return want;
  // With 10 wanted and 4 left over, 6 were stored. If no quantity is given, nothing counts as
  // stored, and the clamp keeps the result between 0 and the wanted amount.
  return want - std::clamp<std::int64_t>(get_int(item, "quantity", want), 0, want);
}

// The contents side of looting: one entry of the corpse into the inventory (gold into the purse).
void take_from_corpse(WireValue& p, WireValue& corpse, const WireValue& index) {
  if (!static_cast<const WireValue&>(corpse)["contents"].is_list()) return;
  auto& contents = corpse["contents"].as_list();
  auto ii = int_arg(index, 0, static_cast<std::int64_t>(contents.size()) - 1);
  if (!ii) return;
  auto at = static_cast<std::size_t>(*ii);
  // A copy, because the entry may be erased from contents while its values are still in use.
  const WireValue item = contents[at];
  if (!item.is_map()) return;
  // Inside a corpse gold is a map with a quantity, unlike the text item with an amount that
  // handle_pickup finds on the ground.
  if (get_str(item, "name") == "Gold") {
    p["gold"] = get_int(p, "gold") + qty_of(item);
    notify(p, "+" + std::to_string(qty_of(item)) + " Gold");
    contents.erase(contents.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    std::int64_t stored = store_what_fits(p, item);
    if (stored == 0) return notify(p, "Inventário cheio.");
    // Removes just what was stored: if 6 of 10 fit, 4 remain in the corpse.
    take_from(contents, at, stored);
  }
  sf::recalculate_stats(p);
}

}  // namespace

void handle_loot_corpse(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_list() || arg.size() != 2) return;
  auto& loot = ctx.world.loot;
  auto ci = shown_loot(ctx, arg.as_list()[0]);
  if (!ci) return;
  WireValue& e = loot[*ci];
  if (!e["item"].is_map() || get_str(e["item"], "name") != "Corpse") return;
  // The corpse may have been shown to the player from farther away, so being in its list is not
  // enough.
  if (!same_floor_near(*p, get_int(e, "x"), get_int(e, "y"), get_int(e, "z", 7), 1.5)) return;
  take_from_corpse(*p, e["item"], arg.as_list()[1]);
}

void handle_use_item(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead")) return;
  auto& inv = inventory_of(*p);
  auto idx = int_arg(arg, 0, static_cast<std::int64_t>(inv.size()) - 1);
  if (!idx) return;
  auto i = static_cast<std::size_t>(*idx);
  WireValue& item = inv[i];
  if (!item.is_map()) return;
  // Copied out, because consume may remove the inventory entry that item refers to.
  std::string type = get_str(item, "type"), name = get_str(item, "name");
  double now = now_s();
  auto consume = [&]() {
    (*p)["item_cooldowns"][name] = now;
    take_from(inventory_of(*p), i, 1);
  };
  // The wait of half a second goes by item name, so two stacks of the same potion share it. It
  // starts in consume, so putting on equipment does not trigger it.
  if (now - get_num((*p)["item_cooldowns"], name, 0) < 0.5) return;
  if (type == "potion" || type == "food" || type == "consumable") {
    std::string effect = get_str(item, "effect_type", type == "food" ? "hp" : "");
    // Food without further details restores 20 hp. A potion without an effect_type matches none of
    // the cases below and is not used up.
    double value = get_num(item, "value", type == "food" ? 20 : 0);
    // Capped at the maximum: 95 hp plus 20 gives 100 when max_hp is 100. The item is used up even
    // if part of its value is lost.
    if (effect == "hp") (*p)["hp"] = std::min(get_num(*p, "max_hp", 100), get_num(*p, "hp") + value);
    else if (effect == "mana") (*p)["mana"] = std::min(get_num(*p, "max_mana"), get_num(*p, "mana") + value);
    else if (effect == "stamina") (*p)["stamina"] = std::min(get_num(*p, "vitality", 1) * 50.0, get_num(*p, "stamina") + value);
    else return;
    consume();
  } else if (type == "cristal") {
    std::string stat = get_str(item, "stat_affected");
    if (stat != "defense" && stat != "agility" && stat != "attack_power" && stat != "max_hp") return;
    // Both values are read before consume, after which item may no longer be valid.
    double value = get_num(item, "value"), duration = get_num(item, "duration", 60);
    consume();
    add_buff(*p, stat, value, duration);
    notify(*p, name + " ativado!");
  } else if (type == "scroll") {
    std::string spell = get_str(item, "spell_reference");
    if (spell.empty() || !sf::spell_exists(spell)) return;
    // A spell already known returns before consume, so the scroll is kept.
    if ((*p)["learned_spells"].contains(spell)) return notify(*p, "Você já conhece " + spell + ".");
    (*p)["learned_spells"][spell] = 1;
    consume();
    notify(*p, "Nova Magia: " + spell + "!");
  } else if (std::string slot = wear_slot(item, (*p)["equipment"]); !slot.empty()) {
    // Worked on a copy: a swap whose old item finds no room changes nothing.
    WireValue next = *p;
    // Ammo is worn as a whole stack, anything else one piece at a time. Taking it out first can
    // free the place that the previously worn item needs.
    WireValue worn = take_from(inventory_of(next), i, type == "ammo" ? qty_of(item) : 1);
    WireValue previous = next["equipment"][slot];
    next["equipment"].as_map()[slot] = std::move(worn);
    if (previous.is_map() && !sf::add_item_to_inventory(next, previous)) return notify(*p, "Inventário cheio.");
    *p = std::move(next);
    sf::recalculate_stats(*p);
  }
}

void handle_unequip(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_text()) return;
  const std::string& slot = arg.as_text();
  if (!is_slot(slot) && !is_rune_slot(slot)) return;
  // A copy, so the item stays readable after its slot is erased or reduced.
  const WireValue item = (*p)["equipment"][slot];
  if (!item.is_map()) return;
  std::int64_t stored = store_what_fits(*p, item);
  if (stored == 0) return notify(*p, "Inventário cheio.");
  WireMap& eq = (*p)["equipment"].as_map();
  // If part of a stack did not fit, that part stays worn: with 20 worn and 15 stored, 5 remain in
  // the slot.
  if (stored >= qty_of(item)) eq.erase(slot);
  else eq[slot]["quantity"] = qty_of(item) - stored;
  sf::recalculate_stats(*p);
}

void handle_move_to_bag(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_list() || arg.size() != 3 || !arg.as_list()[1].is_text()) return;
  auto& inv = inventory_of(*p);
  auto idx = int_arg(arg.as_list()[0], 0, static_cast<std::int64_t>(inv.size()) - 1);
  if (!idx) return;
  const std::string uid = arg.as_list()[1].as_text();
  const WireValue& item = inv[static_cast<std::size_t>(*idx)];
  if (!item.is_map() || get_str(item, "type") == "bag") return;  // no bag inside a bag, itself included
  auto qty = int_arg(arg.as_list()[2], 1, qty_of(item));
  WireValue* bag = bag_by_uid(*p, uid);
  if (!qty || !bag) return;
  // Capacity counts entries, not pieces: a stack of 50 takes one place. Moved items are not merged
  // with what is already there, so each move needs a free place.
  if (static_cast<std::int64_t>((*bag)["contents"].size()) >= get_int(*bag, "capacity", 10))
    return notify(*p, "Mochila cheia.");
  WireValue moved = take_from(inv, static_cast<std::size_t>(*idx), *qty);
  // The bag's place in the list may have moved when the inventory shrank.
  bag = bag_by_uid(*p, uid);
  (*bag)["contents"].as_list().push_back(std::move(moved));
  sf::recalculate_stats(*p);
}

void handle_move_from_bag(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_list() || arg.size() != 3 || !arg.as_list()[1].is_text()) return;
  const std::string uid = arg.as_list()[1].as_text();
  WireValue* bag = bag_by_uid(*p, uid);
  if (!bag) return;
  const WireList& contents = static_cast<const WireValue&>(*bag)["contents"].as_list();
  auto idx = int_arg(arg.as_list()[0], 0, static_cast<std::int64_t>(contents.size()) - 1);
  if (!idx) return;
  // Copied because storing may move the inventory, and with it the bag contents that this
  // reference points into.
  WireValue part = contents[static_cast<std::size_t>(*idx)];
  if (!part.is_map()) return;
  auto qty = int_arg(arg.as_list()[2], 1, qty_of(part));
  if (!qty) return;
  // Limits the copy to the amount asked for. Asking for 5 out of 12 when 3 fit stores 3, and the
  // bag keeps 9.
  part["quantity"] = *qty;
  std::int64_t stored = store_what_fits(*p, std::move(part));
  if (stored == 0) return notify(*p, "Inventário cheio.");
  bag = bag_by_uid(*p, uid);  // storing may have moved the inventory
  take_from((*bag)["contents"].as_list(), static_cast<std::size_t>(*idx), stored);
  sf::recalculate_stats(*p);
}

// Unlike the other item commands, this one works while dead. The name is not checked against
// inventory or spells here, because handle_use_hotkey looks it up when the key is pressed.
void handle_set_hotbar(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_list() || arg.size() != 2 || !arg.as_list()[0].is_text()) return;
  const std::string& slot = arg.as_list()[0].as_text();
  if (slot.size() != 1 || slot[0] < '0' || slot[0] > '9') return;
  const WireValue& what = arg.as_list()[1];
  // A nil value clears the slot. Text longer than 80 bytes is ignored and the old entry stays.
  if (what.is_nil()) (*p)["hotbar"].as_map().erase(slot);
  else if (what.is_text() && what.as_text().size() <= 80) (*p)["hotbar"][slot] = what.as_text();
}


void handle_use_hotkey(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_list() || arg.size() != 2 || !arg.as_list()[0].is_text()) return;
  std::string what = get_str((*p)["hotbar"], arg.as_list()[0].as_text());
  if (what.empty()) return;
  // Learned spells come before items, so a name that fits both casts the spell. The second
  // argument is passed on to the cast and plays no part in using an item.
  if ((*p)["learned_spells"].contains(what)) return cast_spell(ctx, *p, what, arg.as_list()[1]);
  auto& inv = inventory_of(*p);
  // The first stack with that name is used, and handle_use_item applies its own checks, including
  // the cooldown. If the item has run out nothing happens, and the hotbar entry remains.
  for (std::size_t i = 0; i < inv.size(); ++i)
    if (get_str(inv[i], "name") == what) return handle_use_item(ctx, WireValue(static_cast<std::int64_t>(i)));
}

}  // namespace tharvik::server::rules
