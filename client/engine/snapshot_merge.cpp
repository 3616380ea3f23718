/*
 * Routes each server message by its "type" to the field, print or handler it concerns, and takes a
 * message of no listed type that has "players" as a new game state. Such a state replaces the old
 * one whole, so before the swap the client's own animation, drawing and movement values are copied
 * from the old records into the new ones. After the swap the local stats, the open bag and the
 * chat history are brought in line with it.
 */
#include "client/engine/snapshot_merge.h"

#include <cmath>
#include <limits>

#include "client/engine/game_client.h"
#include "client/engine/log.h"
#include "client/engine/prediction.h"
#include "protocol/records.h"

namespace tharvik::client {

namespace {

// The milliseconds of a round trip, kept inside the integer range whatever "ts" held.
std::int64_t ping_millis(double now, double ts) {
  const double ms = std::trunc((now - ts) * 1000.0);
  // Both range tests below are false for NaN, so without this line it would reach the cast.
  if (std::isnan(ms)) return 0;
  // Lies just under the 64-bit limit of about 9.223e18. Casting a double beyond that limit is
  // undefined, so larger values, infinities included, stop here.
  constexpr double hi = 9.2e18;
  if (ms >= hi) return static_cast<std::int64_t>(hi);
  if (ms <= -hi) return -static_cast<std::int64_t>(hi);
  return static_cast<std::int64_t>(ms);
}

WireValue list_or_empty(const WireValue& v) { return v.is_list() ? v : WireValue::list(); }

// A key missing in `from` leaves `to` as it was; a present one overwrites what the server sent.
// Callers check first that `to` is a map.
void carry(const WireValue& from, WireValue& to, std::string_view key) {
  if (const WireValue* v = from.find(key)) to.as_map().set(key, *v);
}

// Takes the message by value because it is edited in place and then moved into `c.game_state`.
// Everything worth keeping from the old state must be copied before that move.
void merge_state(GameClient& c, WireValue m) {
  const WireValue& old_state = c.game_state;
  const WireValue& old_players = old_state["players"];
  WireMap& players = m.as_map()["players"].as_map();

  // The own player never vanishes from the client's state.
  bool kept_mine = false;
  if (c.my_id && !players.contains(*c.my_id)) {
    if (const WireValue* mine = old_players.find(*c.my_id)) {
      players.set(*c.my_id, *mine);
      // The record put back is the old one itself, so the flag keeps `carry_unshown` below from
      // being run on a record and its own copy.
      kept_mine = true;
    }
  }
  for (auto& entry : players) {
    const WireValue* old_rec = old_players.find(entry.key);
    // A player seen for the first time has nothing to carry and keeps the server's record as it
    // came.
    if (!old_rec || !old_rec->is_map()) continue;
    WireValue& fresh = entry.value;
    if (!fresh.is_map()) continue;
    carry(*old_rec, fresh, "anim_frame");
    carry(*old_rec, fresh, "anim_timer");
    if (c.my_id && entry.key == *c.my_id) {
      merge_own_player(c, *old_rec, fresh);
    } else if (!fresh.contains("force_camera_snap")) {
      // Keeps the drawn position, so that another player does not jump when a state arrives: with
      // an old render_x of 10.4 and a new x of 11, it stays 10.4. Without an old value the new x
      // is used.
      fresh.as_map().set("render_x", get_num(*old_rec, "render_x", get_num(fresh, "x")));
      fresh.as_map().set("render_y", get_num(*old_rec, "render_y", get_num(fresh, "y")));
    }
    // Two state messages in one tick: what the first one brought was never published.
    if (!(kept_mine && entry.key == *c.my_id)) carry_unshown(*old_rec, fresh);
  }

  if (m.contains("mobs")) {
    const WireValue& old_mobs = old_state["mobs"];
    if (old_mobs.size() > 0) {
      // The drawn position is not among them: the logic thread keeps it by id, apart.
      static constexpr std::string_view CARRIED[] = {"anim_frame", "anim_timer", "is_moving", "from_x",  "from_y",
                                                     "to_x",       "to_y",       "move_start", "move_dur"};
      for (auto& entry : m.as_map()["mobs"].as_map()) {
        const WireValue* old_rec = old_mobs.find(entry.key);
        if (!old_rec || !old_rec->is_map() || !entry.value.is_map()) continue;
        for (std::string_view key : CARRIED) carry(*old_rec, entry.value, key);
      }
    }
  }

  // Ends the life of the old records: `old_state` now names the new state, and `old_players` must
  // not be used any more.
  c.game_state = std::move(m);
  ++c.state_merges;
  recalculate_local_stats(c);
  // Searches the inventory of the new state, so it has to follow the swap.
  refresh_open_bag_reference(c);

  const WireValue& chats = std::as_const(c.game_state)["new_chats"];
  if (chats.is_list() && chats.size() > 0) {
    // The chat window reads the history under this same mutex while it draws.
    std::lock_guard lock(c.chat_mutex);
    for (const WireValue& line : chats.as_list()) {
      c.chat_history.push_back(line.unshared());  // kept for the session: not the frame's blocks
      // An offset of 4 goes back to 0, the newest line, while 5 or more counts as reading back and
      // is kept.
      if (c.chat_scroll_offset < 5) c.chat_scroll_offset = 0;
    }
  }
}

}  // namespace

// The listed types are tested before "players", so a message of such a type is not merged as a
// state even if it holds players.
void apply_server_snapshot(GameClient& c, const WireValue& msg) {
  if (!msg.is_map()) return;
  const std::string type = get_str(msg, "type");
  if (type == "SPECTATE_START") {
    const WireValue& target = msg["target_id"];
    // Text is taken as it is and nil means no target; another kind of value is turned into its
    // debug text, because the stored id is a string.
    c.spectating_id.set(target.is_text() ? std::optional<std::string>(target.as_text())
                        : target.is_nil() ? std::nullopt
                                          : std::optional<std::string>(target.debug_string()));
    print_line("[CLIENT] Espectando: " + get_str(msg, "target_name"));
    c.show_gm_panel = false;
  } else if (type == "SPECTATE_END") {
    c.spectating_id.set(std::nullopt);
    print_line("[CLIENT] Fim do modo espectador.");
    c.show_gm_panel = true;
  } else if (type == "PONG") {
    c.current_ping = ping_millis(c.now(), get_num(msg, "ts", 0.0));
  } else if (type == "KICK") {
    print_line("### VOCÊ FOI EXPULSO: " + get_str(msg, "reason", "Desconhecido") + " ###");
    // The same flag that the program's interrupt handler clears to end the client.
    c.running = false;
  } else if (type == "GM_DATA") {
    if (get_str(msg, "subtype") == "PLAYER_LIST") c.gm_player_list.set(list_or_empty(msg["data"]));
  } else if (type == "HOUSE_OFFER_POPUP") {
    c.current_house_popup.set(msg);
  } else if (type == "MOVE_ACK") {
    handle_move_ack(c, msg);
  } else if (type == "MOVE_REJECT") {
    handle_move_reject(c, msg);
  } else if (type == "MY_HOUSES_DATA") {
    c.my_properties_data.set(list_or_empty(msg["data"]));
  } else if (msg.contains("players")) {
    merge_state(c, msg);
  }
}

void refresh_open_bag_reference(GameClient& c) {
  // The search runs under the lock of `open_bag_container`, which is not recursive, so the
  // callback must not call get, set or with on it again.
  c.open_bag_container.with([&](WireValue& bag) {
    if (bag.is_nil()) return;
    const WireValue* me = own_player(std::as_const(c));
    if (!me) return;
    const WireValue* uid = bag.find("unique_id");
    for (const WireValue& item : (*me)["inventory"].as_list()) {
      // With a unique_id the id alone decides; without one, the first item of type "bag" with the
      // same name is taken.
      const bool same = uid ? item["unique_id"] == *uid
                            : get_str(item, "type") == "bag" && get_str(item, "name") == get_str(bag, "name");
      if (same) {
        bag = item;
        return;
      }
    }
    // No item matched, so the bag has left the inventory; nil is what the first test above reads
    // as no open bag.
    bag = WireValue();
  });
}

}  // namespace tharvik::client
