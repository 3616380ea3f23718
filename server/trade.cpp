// Player trade. An offer holds copies of inventory items, which stay where they are until the
// exchange; the exchange checks again that each side still owns what it offers and has room
// for what it gets, then moves everything at once or nothing, and asks for both records to be
// stored together.
#include <algorithm>
#include <cstdio>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"
#include "sim/items.h"
#include "world/merchant_config.h"
#include "world/utils.h"

namespace tharvik::server::rules {

namespace {

constexpr double TRADE_REACH = 5.0;        // tiles, same floor
constexpr double INVITE_LIFETIME = 60.0;   // seconds
constexpr std::size_t MAX_OFFER_ITEMS = 10;  // what the trade window shows

// Works on a copy, so that same_item can compare every field except the amount: stacks of 30 and
// 70 of one item match, while any other differing field keeps two entries apart.
WireValue without_quantity(const WireValue& item) {
  WireValue v = item;
  if (v.is_map()) v.as_map().erase("quantity");
  return v;
}

bool same_item(const WireValue& a, const WireValue& b) { return without_quantity(a) == without_quantity(b); }

std::int64_t owned(const WireList& inv, const WireValue& item) {
  std::int64_t n = 0;
  for (const auto& e : inv)
    if (same_item(e, item)) n += qty_of(e);
  return n;
}

// Takes the offered amount out of an inventory, from identical entries; false when it is not all there.
bool take_offered(WireList& inv, const WireValue& offered) {
  // Works through the matching stacks in order: for an offer of 120 against stacks of 100 and 50
  // it takes 100, then 20. A failed call has already taken what it found, so callers pass a copy
  // of the inventory.
  std::int64_t need = qty_of(offered);
  for (std::size_t i = 0; i < inv.size() && need > 0;) {
    if (!same_item(inv[i], offered)) {
      ++i;
      continue;
    }
    std::int64_t have = qty_of(inv[i]);
    std::int64_t take = std::min(have, need);
    take_from(inv, i, take);
    need -= take;
    // A stack taken whole is expected to leave the list, which puts the next entry at this same
    // index; only a partly used one is stepped over.
    if (take < have) ++i;
  }
  return need == 0;
}

// Adds the amount in parts of at most MAX_STACK, so two and a half stacks take three calls. On
// failure the earlier parts stay in the record, which is why exchange calls it on copies only.
bool give(WireValue& player, const WireValue& offered) {
  for (std::int64_t left = qty_of(offered); left > 0;) {
    WireValue part = offered;
    std::int64_t n = std::min<std::int64_t>(left, utils::MAX_STACK);
    part["quantity"] = n;
    if (!sf::add_item_to_inventory(player, part)) return false;
    left -= n;
  }
  return true;
}

// Whether a side's live record still covers its whole offer.
bool offer_covered(const WireValue& player, const TradeSide& side) {
  if (get_int(player, "gold") < side.gold) return false;
  // One scratch copy serves the whole offer, so entries for the same item add up: with 10 owned
  // and two entries of 6, the second finds only 4 and the offer is not covered.
  WireList inv = static_cast<const WireValue&>(player)["inventory"].as_list();
  for (const auto& it : side.items)
    if (!take_offered(inv, it)) return false;
  return true;
}

bool in_reach(const WireValue& a, const WireValue& b) {
  return get_int(a, "z", 7) == get_int(b, "z", 7) &&
         merchant_config::tile_distance(get_int(a, "x"), get_int(a, "y"), get_int(b, "x"), get_int(b, "y")) <= TRADE_REACH;
}

// One search for both the const and the mutable world. The side index is written only when a trade
// is found, and callers that don't need it pass null.
template <class World>
auto* find_trade(World& world, const std::string& id, int* side) {
  for (auto& t : world.trades)
    for (int s = 0; s < 2; ++s)
      if (t.side[s].id == id) {
        if (side) *side = s;
        return &t;
      }
  // The cast gives this return the same pointer type as the one above, which the deduced return
  // type requires; front() is not evaluated, so an empty list is fine.
  return static_cast<decltype(&world.trades.front())>(nullptr);
}
Trade* trade_of(WorldState& world, const std::string& id, int* side) { return find_trade(world, id, side); }
const Trade* trade_of(const WorldState& world, const std::string& id, int* side) { return find_trade(world, id, side); }

// Called after each change to an offer and after a failed exchange, so that no lock or
// confirmation outlives the terms it was given for.
void unlock_both(Trade& t) {
  for (auto& s : t.side) s.locked = s.confirmed = false;
}

void tell(WorldState& world, const std::string& id, const std::string& text) {
  if (WireValue* p = world.players.find(id)) notify(*p, text);
}

// The pointer must point into world.trades, since its position is worked out from the start of the
// vector. The erase shifts later trades down, so pointers to this trade or those after it are no
// longer valid on return.
void end_trade(WorldState& world, Trade* t, const std::string& text) {
  for (auto& s : t->side) tell(world, s.id, text);
  world.trades.erase(world.trades.begin() + (t - world.trades.data()));
}

// The trade of the sender with the own side open for changes, or null.
Trade* open_trade(Context& ctx, int* side) {
  Trade* t = trade_of(ctx.world, ctx.player_id, side);
  if (!t || t->side[*side].locked) return nullptr;
  return t;
}

// Plays the whole trade through on copies of both records and touches the live ones only once
// every step has succeeded.
void exchange(WorldState& world, Trade& t) {
  WireValue* live[2] = {world.players.find(t.side[0].id), world.players.find(t.side[1].id)};
  // The trade stays in the list here; check_trades ends it when it finds a side missing.
  if (!live[0] || !live[1]) return;
  WireValue after[2] = {*live[0], *live[1]};
  bool ok = true;
  // Both offers are taken out before anything is given. Room freed by outgoing items can then hold
  // the incoming ones, and what a side receives can't count towards what it owes.
  for (int s = 0; s < 2 && ok; ++s) {
    ok = get_int(after[s], "gold") >= t.side[s].gold;
    for (const auto& it : t.side[s].items) ok = ok && take_offered(after[s]["inventory"].as_list(), it);
  }
  for (int s = 0; s < 2 && ok; ++s) {
    // A side with 100 gold that offers 30 and is offered 50 ends with 100 - 30 + 50 = 120.
    after[s]["gold"] = get_int(after[s], "gold") - t.side[s].gold + t.side[1 - s].gold;
    for (const auto& it : t.side[1 - s].items) ok = ok && give(after[s], it);
  }
  if (!ok) {
    // Something offered is gone, or a side has no room: nothing moves and both may look again.
    unlock_both(t);
    for (auto& s : t.side) tell(world, s.id, "A troca falhou: itens indisponíveis ou inventário cheio.");
    return;
  }
  std::printf("[TRADE] %s <-> %s: %zu itens e %lld gold por %zu itens e %lld gold\n",
              get_str(*live[0], "username").c_str(), get_str(*live[1], "username").c_str(), t.side[0].items.size(),
              static_cast<long long>(t.side[0].gold), t.side[1].items.size(), static_cast<long long>(t.side[1].gold));
  std::fflush(stdout);
  std::vector<WireValue> records;
  for (int s = 0; s < 2; ++s) {
    (*live[s])["inventory"] = std::move(after[s]["inventory"]);
    (*live[s])["gold"] = get_int(after[s], "gold");
    sf::recalculate_stats(*live[s]);
    // Copied after the new inventory, gold and stats are in place, so the save request holds the
    // finished state of both sides.
    records.push_back(*live[s]);
  }
  pending().joint_saves.push_back(std::move(records));
  // Must come last: it erases the trade that t refers to.
  end_trade(world, &t, "Troca concluída!");
}

}  // namespace

void handle_trade_invite(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_text() || arg.as_text().empty() || arg.as_text().size() > 80) return;
  std::string target_id;
  WireValue* target = player_by_name(ctx.world, arg.as_text(), &target_id);
  if (!target || target_id == ctx.player_id) return notify(*p, "Jogador não encontrado.");
  if (get_bool(*target, "dead") || !in_reach(*p, *target)) return notify(*p, "Jogador longe demais para negociar.");
  if (trade_of(ctx.world, ctx.player_id, nullptr) || trade_of(ctx.world, target_id, nullptr))
    return notify(*p, "Já existe uma negociação em andamento.");
  // Keyed by the invited player, so a newer invitation replaces one still waiting, whoever sent
  // it.
  ctx.world.trade_invites[target_id] = TradeInvite{ctx.player_id, now_s()};
  notify(*p, "Convite de troca enviado para " + get_str(*target, "username") + ".");
}

void handle_trade_accept(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text()) return;
  auto it = ctx.world.trade_invites.find(ctx.player_id);
  if (it == ctx.world.trade_invites.end()) return;
  // Copied out because the erase destroys the entry. Any text answer uses the invitation up, even
  // if the trade then can't start.
  std::string inviter_id = it->second.inviter_id;
  ctx.world.trade_invites.erase(it);
  WireValue* inviter = ctx.world.players.find(inviter_id);
  if (!inviter) return;
  if (arg.as_text() != "YES") return notify(*inviter, get_str(*p, "username") + " recusou a troca.");
  // Checked again because either player may have moved, died or begun another trade since the
  // invitation was sent.
  if (get_bool(*p, "dead") || get_bool(*inviter, "dead") || !in_reach(*p, *inviter) ||
      trade_of(ctx.world, ctx.player_id, nullptr) || trade_of(ctx.world, inviter_id, nullptr))
    return notify(*p, "Não foi possível iniciar a negociação.");
  Trade t;
  // The inviter is side 0 and the accepting player side 1; elsewhere the partner of side s is 1 -
  // s.
  t.side[0].id = inviter_id;
  t.side[1].id = ctx.player_id;
  ctx.world.trades.push_back(std::move(t));
}

void handle_trade_add(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  int s = 0;
  Trade* t = open_trade(ctx, &s);
  if (!p || !t || !arg.is_list() || arg.size() != 2) return;
  auto& inv = inventory_of(*p);
  // An empty inventory gives the range 0 to -1, which holds no index.
  auto idx = int_arg(arg.as_list()[0], 0, static_cast<std::int64_t>(inv.size()) - 1);
  if (!idx) return;
  const WireValue& item = inv[static_cast<std::size_t>(*idx)];
  auto qty = int_arg(arg.as_list()[1], 1, qty_of(item));
  if (!qty || get_str(item, "name") == "Corpse" || t->side[s].items.size() >= MAX_OFFER_ITEMS) return;
  // The offer never asks for more of an item than the inventory holds.
  std::int64_t offered = 0;
  // Counts what is already on offer against all matching stacks, not just the chosen slot: with 10
  // owned and 7 offered, asking for 4 more makes 11 and is refused.
  for (const auto& o : t->side[s].items)
    if (same_item(o, item)) offered += qty_of(o);
  if (offered + *qty > owned(inv, item)) return;
  WireValue copy = item;
  copy["quantity"] = *qty;
  t->side[s].items.push_back(std::move(copy));
  // The own side is open already, but the partner may have locked against the old offer and has to
  // look again.
  unlock_both(*t);
}

void handle_trade_remove(Context& ctx, const WireValue& arg) {
  int s = 0;
  Trade* t = open_trade(ctx, &s);
  if (!t || !arg.is_list() || arg.size() != 2) return;
  auto& items = t->side[s].items;
  auto idx = int_arg(arg.as_list()[0], 0, static_cast<std::int64_t>(items.size()) - 1);
  if (!idx) return;
  auto qty = int_arg(arg.as_list()[1], 1, qty_of(items[static_cast<std::size_t>(*idx)]));
  if (!qty) return;
  // Shrinks only the copy in the offer; the inventory never gave the item up, so nothing has to be
  // put back.
  take_from(items, static_cast<std::size_t>(*idx), *qty);
  unlock_both(*t);
}

void handle_trade_set_gold(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  int s = 0;
  Trade* t = open_trade(ctx, &s);
  if (!p || !t) return;
  auto amount = int_arg(arg, 0, get_int(*p, "gold"));
  // An unchanged amount stops here, so sending it again doesn't undo the partner's lock. The gold
  // itself stays with the player until the exchange.
  if (!amount || *amount == t->side[s].gold) return;
  t->side[s].gold = *amount;
  unlock_both(*t);
}

void handle_trade_toggle_lock(Context& ctx, const WireValue&) {
  WireValue* p = player_of(ctx);
  int s = 0;
  // Uses trade_of rather than open_trade, because a locked side must be able to find its trade in
  // order to unlock it.
  Trade* t = trade_of(ctx.world, ctx.player_id, &s);
  if (!p || !t) return;
  TradeSide& me = t->side[s];
  if (me.locked) {
    me.locked = false;
    // Unlocking leaves the partner's lock alone but withdraws both confirmations, since those need
    // both sides locked.
    for (auto& side : t->side) side.confirmed = false;
    return;
  }
  // Items or gold may have left the record since they were offered, so coverage is tested at
  // locking and once more in exchange.
  if (!offer_covered(*p, me)) return notify(*p, "Sua oferta não está mais no inventário.");
  me.locked = true;
}

void handle_trade_confirm(Context& ctx, const WireValue&) {
  int s = 0;
  Trade* t = trade_of(ctx.world, ctx.player_id, &s);
  // Confirming needs both locks, and a repeated confirmation does nothing. The first one waits;
  // the second runs the exchange.
  if (!t || !t->side[0].locked || !t->side[1].locked || t->side[s].confirmed) return;
  t->side[s].confirmed = true;
  // A completed exchange erases the trade, so t must not be used after this call.
  if (t->side[1 - s].confirmed) exchange(ctx.world, *t);
}

void handle_trade_cancel(Context& ctx, const WireValue&) {
  if (Trade* t = trade_of(ctx.world, ctx.player_id, nullptr)) end_trade(ctx.world, t, "Negociação cancelada.");
  // Also drops the invitation waiting for this player; those the player sent to others stay.
  ctx.world.trade_invites.erase(ctx.player_id);
}

void check_trades(WorldState& world) {
  double now = now_s();
  // Runs from the back because end_trade erases the entry: only trades already checked change
  // their index.
  for (std::size_t i = world.trades.size(); i-- > 0;) {
    Trade& t = world.trades[i];
    const WireValue* a = world.players.find(t.side[0].id);
    const WireValue* b = world.players.find(t.side[1].id);
    if (!a || !b || get_bool(*a, "dead") || get_bool(*b, "dead") || !in_reach(*a, *b))
      end_trade(world, &t, "Negociação cancelada.");
  }
  for (auto it = world.trade_invites.begin(); it != world.trade_invites.end();) {
    if (now - it->second.time > INVITE_LIFETIME || !world.players.find(it->first) || !world.players.find(it->second.inviter_id))
      it = world.trade_invites.erase(it);
    else
      ++it;
  }
}

void end_trades_of(WorldState& world, const std::string& player_id) {
  if (Trade* t = trade_of(world, player_id, nullptr)) end_trade(world, t, "Negociação cancelada.");
  // Drops invitations in both directions, to this player and from them.
  for (auto it = world.trade_invites.begin(); it != world.trade_invites.end();) {
    if (it->first == player_id || it->second.inviter_id == player_id) it = world.trade_invites.erase(it);
    else ++it;
  }
}

WireValue trade_invite_for(const WorldState& world, const std::string& player_id) {
  auto it = world.trade_invites.find(player_id);
  // Tests the age itself, so an expired invitation is hidden even before check_trades removes it.
  if (it == world.trade_invites.end() || now_s() - it->second.time > INVITE_LIFETIME) return {};
  const WireValue* inviter = world.players.find(it->second.inviter_id);
  if (!inviter) return {};
  return WireValue::map({{"inviter_name", get_str(*inviter, "username")}});
}

// Describes the trade as the given player sees it, with the own side as "my" and the other as
// "their". Without a trade the result is an empty value; a partner who has left the world gets an
// empty name.
WireValue trade_data_for(const WorldState& world, const std::string& player_id) {
  int s = 0;
  const Trade* t = trade_of(world, player_id, &s);
  if (!t) return {};
  const TradeSide& me = t->side[s];
  const TradeSide& them = t->side[1 - s];
  const WireValue* partner = world.players.find(them.id);
  return WireValue::map({{"partner_name", partner ? get_str(*partner, "username") : std::string()},
                         {"my_items", WireValue(me.items)},
                         {"their_items", WireValue(them.items)},
                         {"my_gold", me.gold},
                         {"their_gold", them.gold},
                         {"my_locked", me.locked},
                         {"their_locked", them.locked},
                         {"my_confirm", me.confirmed}});
}

}  // namespace tharvik::server::rules
