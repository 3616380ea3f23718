// Houses: the offer at the door, renting and buying with orbcoins, the owner's list, the
// owner-only way in, the items kept inside and the eviction when a rent runs out.
#include <algorithm>
#include <cstdio>

#include "persistence/database.h"
#include "protocol/records.h"
#include "server/backend.h"
#include "server/rules_support.h"
#include "sim/autosave.h"

namespace tharvik::server::rules {

namespace {

// A house bought outright costs this many months of rent when no purchase price is stored.
constexpr std::int64_t BUY_MONTHS = 10;
// The least time between two passes of check_houses, so an expired rent or a moved item may wait
// that long before it is noticed.
constexpr double HOUSE_CHECK_PERIOD = 5.0;
// Shared by house_at_door and handle_house_transaction, so an offer asked for at the door can be
// accepted from the same spot.
constexpr double DOOR_REACH = 1.5;

// Rules change the houses in memory at once and leave the slower storage work here.
// handle_house_transaction and check_houses add entries, take_house_work empties the queue, and
// run_house_work carries out one entry.
struct HouseWorkQueue {
  std::vector<HouseWork> work;
};
HouseWorkQueue& queue() {
  static HouseWorkQueue q;
  return q;
}

std::array<std::int64_t, 3> pos_of(const WireValue& house, const char* key) {
  const WireList& l = house[key].as_list();
  // A missing or non-integer coordinate gets its default: [12, 30] becomes (12, 30, 7), and a
  // house without a door position gets (-1, -1, 7).
  auto at = [&](std::size_t i, std::int64_t d) { return l.size() > i && l[i].is_int() ? l[i].as_int() : d; };
  return {at(0, -1), at(1, -1), at(2, 7)};
}

std::optional<std::int64_t> owner_of(const WireValue& house) {
  const WireValue& o = house["owner_id"];
  if (o.is_int()) return o.as_int();
  return std::nullopt;
}

// Ownership is held by account, so every character with the same user_id counts as the owner.
std::optional<std::int64_t> account_of(const WireValue& p) {
  const WireValue& u = p["user_id"];
  if (u.is_int()) return u.as_int();
  return std::nullopt;
}

// With a rent of 500 and no stored price the result is 5000; a stored price of 3000 is used as it
// is. If both are 0 the result is 0, which handle_house_transaction refuses.
std::int64_t buy_price(const WireValue& house) {
  const std::int64_t stored = get_int(house, "buy_price");
  return stored > 0 ? stored : BUY_MONTHS * get_int(house, "rent_price");
}

// The house whose door the player stands at or next to.
WireValue* house_at_door(WorldState& world, const WireValue& p) {
  // Houses are visited by ascending id, so between two doors within reach the lower id wins.
  for (auto& [id, h] : world.houses) {
    auto door = pos_of(h, "door_pos");
    if (same_floor_near(p, door[0], door[1], door[2], DOOR_REACH)) return &h;
  }
  return nullptr;
}

WireValue offer_of(const WireValue& house) {
  return WireValue::map({{"type", "HOUSE_OFFER_POPUP"}, {"house_id", house["id"]},
                         {"name", get_str(house, "name", "Casa")}, {"rent_price", get_int(house, "rent_price")},
                         {"buy_price", buy_price(house)}});
}

void offer(Context& ctx, WireValue& p, const WireValue& house) {
  if (owner_of(house)) {
    // The owner is known to be set here, so a player without an account compares unequal and gets
    // the second text.
    notify(p, account_of(p) == owner_of(house) ? "Esta casa é sua." : "Esta casa já tem dono.");
    return;
  }
  pending().replies.push_back(offer_of(house));
  (void)ctx;
}

// The items lying on the house's tiles, as stored (x, y, z, item).
WireList items_inside(const WorldState& world, std::int64_t house_id) {
  WireList out;
  for (const WireValue& e : world.loot) {
    if (!e.is_map()) continue;
    // What counts is the tile where the entry lies now, not a house_id it may carry. An item
    // dragged out of the house drops off the list, and one dropped inside joins it.
    auto it = world.tile_to_house.find({get_int(e, "x"), get_int(e, "y"), get_int(e, "z", 7)});
    if (it == world.tile_to_house.end() || it->second != house_id) continue;
    // Fields such as drop_time and lid are left out on purpose of the comparison in check_houses:
    // they can differ while the kept items are the same.
    WireValue entry = WireValue::map({{"x", e["x"]}, {"y", e["y"]}, {"z", get_int(e, "z", 7)}, {"item", e["item"]}});
    if (const WireValue* amount = e.find("amount")) entry["amount"] = *amount;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

// Hands over the whole queue and leaves it empty, so each entry is given out once.
std::vector<HouseWork> take_house_work(WorldState&) { return std::exchange(queue().work, {}); }

void set_houses(WorldState& world, std::map<std::int64_t, WireValue> houses) {
  world.houses = std::move(houses);
  // Tiles of the previous set must go first, or they would still point at houses that may no
  // longer exist.
  world.tile_to_house.clear();
  for (auto& [id, h] : world.houses) {
    for (const WireValue& t : h["tiles"].as_list()) {
      const WireList& l = t.as_list();
      // A tile needs integer x and y, and its floor defaults to 7: [10, 20] is stored under (10,
      // 20, 7). Malformed tiles are skipped. If two houses list the same tile, the higher id keeps
      // it.
      if (l.size() < 2 || !l[0].is_int() || !l[1].is_int()) continue;
      world.tile_to_house[{l[0].as_int(), l[1].as_int(), l.size() > 2 && l[2].is_int() ? l[2].as_int() : 7}] = id;
    }
    // The kept items lie where they were placed.
    for (const WireValue& it : h["items"].as_list()) {
      // The house_id key marks the entry as kept in a house; handle_pickup and handle_drag_loot
      // leave entries with it alone. Entries are appended, so world.loot must not already hold
      // them.
      WireValue e = WireValue::map({{"x", get_int(it, "x")}, {"y", get_int(it, "y")}, {"z", get_int(it, "z", 7)},
                                    {"item", it["item"]}, {"drop_time", now_s()}, {"house_id", id}});
      // An amount belongs to items stored as plain text, like the "Gold" that handle_pickup reads.
      // Map items carry their own quantity.
      if (const WireValue* amount = it["item"].is_text() ? it.find("amount") : nullptr) e["amount"] = *amount;
      world.loot.push_back(std::move(e));
    }
    // Rebuilt in the form items_inside gives, after the tiles are mapped and the items placed.
    // Otherwise the first pass of check_houses could see a difference in form alone and queue a
    // needless store.
    h["items"] = WireValue(items_inside(world, id));
  }
}

bool house_blocks(const WorldState& world, const WireValue& p, std::int64_t x, std::int64_t y, std::int64_t z) {
  auto it = world.tile_to_house.find({x, y, z});
  if (it == world.tile_to_house.end()) return false;
  auto h = world.houses.find(it->second);
  if (h == world.houses.end()) return false;
  auto owner = owner_of(h->second);
  // A house without an owner is open to everyone. In an owned one, players of other accounts or
  // with no account are blocked, while a gm_rank above 0 lets a player through.
  return owner && owner != account_of(p) && get_int(p, "gm_rank") <= 0;
}

// Unlike house_at_door this wants the exact door tile, so walking past a door brings up no offer.
// Owned houses stay silent.
void after_step_houses(Context& ctx, WireValue& p) {
  for (auto& [id, h] : ctx.world.houses) {
    auto door = pos_of(h, "door_pos");
    if (door[0] == get_int(p, "x") && door[1] == get_int(p, "y") && door[2] == get_int(p, "z", 7) && !owner_of(h))
      pending().replies.push_back(offer_of(h));
  }
}

// This just shows the offer. Payment and change of owner happen in handle_house_transaction, which
// repeats the checks because the player may have moved or the house been taken meanwhile.
void handle_buy_house(Context& ctx, const WireValue&) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead")) return;
  WireValue* house = house_at_door(ctx.world, *p);
  if (!house) return notify(*p, "Fique na porta de uma casa para comprá-la.");
  offer(ctx, *p, *house);
}

void handle_house_transaction(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_map()) return;
  const std::string action = get_str(arg, "action");
  auto hid = int_arg(arg["hid"], 0, INT64_MAX);
  auto account = account_of(*p);
  if ((action != "RENT" && action != "BUY") || !hid || !account) return;
  auto it = ctx.world.houses.find(*hid);
  if (it == ctx.world.houses.end()) return;
  WireValue& house = it->second;
  // At the door of that house, and only while it is free: a repeated command pays nothing twice.
  auto door = pos_of(house, "door_pos");
  if (!same_floor_near(*p, door[0], door[1], door[2], DOOR_REACH)) return;
  if (owner_of(house)) return notify(*p, "Esta casa já tem dono.");
  const std::int64_t price = action == "RENT" ? get_int(house, "rent_price") : buy_price(house);
  // No positive price means the house cannot be had this way, for example RENT without a
  // rent_price.
  if (price <= 0) return;
  if (get_int(*p, "orbcoins") < price) return notify(*p, "Orbcoins insuficientes.");
  (*p)["orbcoins"] = get_int(*p, "orbcoins") - price;
  const bool rent = action == "RENT";
  house["owner_id"] = *account;
  house["rent_period"] = rent ? "monthly" : "permanent";
  // A purchase stores 0, which check_houses reads as having no end date. A rent ends RENT_SECONDS
  // from now.
  house["paid_until"] = rent ? static_cast<std::int64_t>(now_s() + RENT_SECONDS) : 0;
  // A leftover mark would make check_houses pass over the house for its new owner.
  house.as_map().erase("evicting");
  notify(*p, (rent ? "Casa alugada: " : "Casa comprada: ") + get_str(house, "name", "Casa"));
  HouseWork w;
  w.kind = HouseWork::OWNERSHIP;
  w.house_id = *hid;
  w.owner = account;
  w.paid_until = get_int(house, "paid_until");
  w.rent_period = get_str(house, "rent_period");
  // The whole player is copied after the price was deducted, so the record written later holds the
  // reduced orbcoins.
  w.payer = *p;
  queue().work.push_back(std::move(w));
}

void handle_get_my_houses(Context& ctx, const WireValue&) {
  WireValue* p = player_of(ctx);
  if (!p) return;
  auto account = account_of(*p);
  WireList data;
  for (const auto& [id, h] : ctx.world.houses) {
    // The account test is needed because two empty values compare equal: without it, a player with
    // no account would be shown every house that has no owner.
    if (!account || owner_of(h) != account) continue;
    auto door = pos_of(h, "door_pos");
    data.push_back(WireValue::map({{"house_id", id}, {"name", get_str(h, "name", "Casa Desconhecida")},
                                   {"city", get_str(h, "town", "Main City")}, {"x", door[0]}, {"y", door[1]},
                                   {"rent_period", get_str(h, "rent_period", "permanent")},
                                   {"rent_price", get_int(h, "rent_price")}, {"buy_price", buy_price(h)},
                                   {"paid_until", get_int(h, "paid_until")}}));
  }
  // Sent even when the list is empty, so the client gets an answer either way.
  pending().replies.push_back(WireValue::map({{"type", "MY_HOUSES_DATA"}, {"data", WireValue(std::move(data))}}));
}

void check_houses(WorldState& world, double now) {
  if (now < world.next_house_check) return;
  world.next_house_check = now + HOUSE_CHECK_PERIOD;
  for (auto& [id, h] : world.houses) {
    // While an eviction is queued or running, the items are not compared either, so no ITEMS work
    // for this house is added beside it.
    if (get_bool(h, "evicting")) continue;
    const std::int64_t until = get_int(h, "paid_until");
    // All four conditions are needed: a rent paid until 1000 is evicted at 1001 but not at 1000,
    // and a purchased house, with paid_until 0, stays.
    if (owner_of(h) && get_str(h, "rent_period") == "monthly" && until > 0 && static_cast<double>(until) < now) {
      h["evicting"] = true;  // one eviction per house at a time
      HouseWork w;
      w.kind = HouseWork::EVICT;
      w.house_id = id;
      queue().work.push_back(std::move(w));
      continue;
    }
    // Items placed or taken inside are stored with the house, owned or not (an eviction that
    // could not hand them over leaves them inside).
    WireValue now_inside(items_inside(world, id));
    if (now_inside != std::as_const(h)["items"]) {
      // Updated before the store is queued, so the next pass compares against the new list and
      // does not queue the same change again.
      h["items"] = now_inside;
      HouseWork w;
      w.kind = HouseWork::ITEMS;
      w.house_id = id;
      w.owner = owner_of(h);
      w.items = now_inside.as_list();
      queue().work.push_back(std::move(w));
    }
  }
}

// work is taken by value so that it lives in the coroutine across each wait. world is a reference
// and must outlive the coroutine.
asio::awaitable<void> run_house_work(WorldState& world, HouseWork work) {
  switch (work.kind) {
    case HouseWork::OWNERSHIP: {
      // The payer's row is written here, outside the regular store: its orbcoins are what it holds now.
      const std::string payer_key = database::name_key(get_str(work.payer, "username"));
      // Read before work.payer is moved into the save call.
      const std::int64_t payer_orbcoins = get_int(work.payer, "orbcoins");
      bool stored = co_await backend::save_house_purchase(work.house_id, work.owner, work.paid_until, work.rent_period,
                                                          std::move(work.payer));
      world.stored_orbcoins[payer_key] = payer_orbcoins;
      if (!stored)
        std::printf("[HOUSE] Falha ao gravar a casa %lld; o dono fica registrado só na memória.\n",
                    static_cast<long long>(work.house_id));
      break;
    }
    case HouseWork::ITEMS: {
      const EvictionDb db = database_eviction_ops();
      // Without a save function the step is skipped and the list stays as it is in memory.
      if (db.save_house_state_async) co_await db.save_house_state_async(work.house_id, work.owner, std::move(work.items));
      break;
    }
    case HouseWork::EVICT: {
      auto it = world.houses.find(work.house_id);
      if (it == world.houses.end()) co_return;
      co_await perform_eviction(work.house_id, it->second, world.loot, world.tile_to_house, database_eviction_ops());
      // Looked up again because world.houses may have changed during the wait, leaving the old
      // iterator unusable. Clearing the mark lets check_houses queue another eviction if the house
      // still has an owner and an expired rent.
      if (auto again = world.houses.find(work.house_id); again != world.houses.end()) again->second.as_map().erase("evicting");
      break;
    }
  }
}

}  // namespace tharvik::server::rules
