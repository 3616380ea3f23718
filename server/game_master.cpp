// Game-master actions, each allowed from the rank in the shared table (protocol/gm_ranks.h).
#include <algorithm>
#include <cctype>

#include "protocol/gm_ranks.h"
#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"

namespace tharvik::server::rules {

// The rank comes from the caller's own record, not from the command. Much of the work is only
// queued in pending(): replies go back to the caller, while outbox and kicked are handled by
// GameServer::play once the command has returned.
void handle_gm(Context& ctx, const WireValue& cmd) {
  WireValue* p = player_of(ctx);
  if (!p) return;
  std::int64_t rank = get_int(*p, "gm_rank");
  std::string action = get_str(cmd, "action");
  if (!gm_ranks::allowed(action, rank)) return;  // not allowed: nothing happens
  auto& replies = pending().replies;
  std::string target = get_str(cmd, "target");
  std::string target_id;
  if (action == "GET_PLAYER_LIST") {
    WireList list;
    for (auto& e : ctx.world.players)
      list.push_back(WireValue::map({{"username", get_str(e.value, "username")}, {"level", get_int(e.value, "level", 1)},
                                     {"id", e.key.view()}}));
    replies.push_back(WireValue::map({{"type", "GM_DATA"}, {"subtype", "PLAYER_LIST"}, {"data", WireValue(std::move(list))}}));
  } else if (action == "SPECTATE") {
    if (WireValue* t = player_by_name(ctx.world, target, &target_id)) {
      (*p)["spectating"] = target_id;
      replies.push_back(WireValue::map({{"type", "SPECTATE_START"}, {"target_id", target_id}, {"target_name", get_str(*t, "username")}}));
    }
  } else if (action == "STOP_SPECTATE") {
    p->as_map().erase("spectating");
    replies.push_back(WireValue::map({{"type", "SPECTATE_END"}}));
  } else if (action == "TELEPORT_TO" || action == "PULL_PLAYER") {
    WireValue* t = player_by_name(ctx.world, target, &target_id);
    if (!t) return;
    // One path serves both moves: TELEPORT_TO takes the GM to the target, PULL_PLAYER brings the
    // target to the GM.
    WireValue& from = action == "TELEPORT_TO" ? *t : *p;
    WireValue& mover = action == "TELEPORT_TO" ? *p : *t;
    const std::string& mover_id = action == "TELEPORT_TO" ? ctx.player_id : target_id;
    for (const char* k : {"x", "y", "z"}) mover[k] = get_int(from, k, 7);
    // The grid must follow the new coordinates, or nearby queries would still look for the mover
    // at the old place.
    ctx.world.grid.add_or_update(mover_id, get_int(mover, "x"), get_int(mover, "y"), get_int(mover, "z", 7));
  } else if (action == "KICK_PLAYER" || action == "BAN_PLAYER") {
    WireValue* t = player_by_name(ctx.world, target, &target_id);
    if (!t) return;
    // The ban goes into the live record before the kick, because remove_player parks that record
    // for storing and handle_handshake reads is_banned and ban_reason at the next login.
    if (action == "BAN_PLAYER") {
      (*t)["is_banned"] = true;
      std::string reason = get_str(cmd, "reason", "Banido por um GM.");
      if (reason.size() > 200) {
        // The cut steps back while the first dropped byte is a continuation byte. A two-byte
        // character at 199 and 200 moves it to 199, so that character goes whole.
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;  // UTF-8 whole
        reason.resize(cut);
      }
      (*t)["ban_reason"] = reason;
    }
    // GameServer::play sends the outbox before it works through kicked, so this message is queued
    // before the session starts closing.
    pending().outbox.emplace_back(target_id, WireValue::map({{"type", "KICK"}, {"reason", action == "BAN_PLAYER" ? "Banido." : "Expulso por um GM."}}));
    // The connection closes whatever the client does, and the record is stored at once.
    pending().kicked.push_back(target_id);
  } else if (action == "SPAWN_MOB") {
    // The panel names kinds as "Wolf_Ice"; the rules library's kinds are lower-case.
    std::string kind = get_str(cmd, "mob_name");
    for (auto& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The creature appears one tile to the GM's right. It must be in both the grid and world.mobs:
    // handle_attack takes ids from the first and looks them up in the second.
    if (auto mob = sf::spawn_by_type(kind, get_int(*p, "x") + 1, get_int(*p, "y"), get_int(*p, "z", 7))) {
      ctx.world.grid.add_or_update(mob->id, mob->x, mob->y, mob->floor());
      ctx.world.mobs.insert(mob);
    }
  } else if (action == "GIVE_ITEM") {
    auto qty = int_arg(cmd["qty"], 1, 1000);
    if (!qty) return;
    auto item = sf::create_item_instance(get_str(cmd, "item_name"));
    if (!item) return notify(*p, "Item não existe.");
    (*item)["quantity"] = *qty;
    if (!sf::add_item_to_inventory(*p, *item)) notify(*p, "Inventário cheio.");
    sf::recalculate_stats(*p);
  } else if (action == "SET_CLASS") {
    std::string cls = get_str(cmd, "target_class");
    // Humano is accepted by name beside the classes is_class knows, and no rune is taken, unlike
    // in handle_change_class.
    if (sf::is_class(cls) || cls == "Humano") {
      (*p)["class"] = cls;
      sf::recalculate_stats(*p);
    }
  } else if (action == "TOGGLE_GOD") {
    (*p)["is_god"] = !get_bool(*p, "is_god");
  } else if (action == "TOGGLE_INVISIBLE") {
    (*p)["is_invisible"] = !get_bool(*p, "is_invisible");
  } else if (action == "RELOAD_PLAYER") {
    // The database is read off this thread; the server applies what it finds.
    if (player_by_name(ctx.world, target, &target_id)) pending().reloads.push_back(target_id);
  } else if (action == "TRIGGER_AUTOSAVE") {
    save_soon();  // the regular store of every player, at once instead of at its next round
  } else if (action == "CLEAR_AREA") {
    auto& loot = ctx.world.loot;
    // Entries with a house_id stay at any distance. A removed drop is lost to its owner too:
    // store_all forgets a drop_owner whose loot entry is gone and no longer adds the item to that
    // player's row.
    loot.erase(std::remove_if(loot.begin(), loot.end(), [&](const WireValue& e) {
                 return !has_key(e, "house_id") && same_floor_near(*p, get_int(e, "x"), get_int(e, "y"), get_int(e, "z", 7), 10);
               }), loot.end());
  }
}

}  // namespace tharvik::server::rules
