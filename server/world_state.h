// The containers the game server keeps and the rules library changes in place.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/wire_value.h"
#include "sim/mob.h"
#include "sim/utils.h"

namespace tharvik::server {

struct Respawn {
  double time = 0;
  std::string type;
};

// One side of a running trade: what it offers (copies of inventory items, which stay in the
// inventory until the exchange) and how far it has agreed.
struct TradeSide {
  std::string id;
  WireList items;
  std::int64_t gold = 0;
  bool locked = false;
  bool confirmed = false;
};
struct Trade {
  TradeSide side[2];
};
struct TradeInvite {
  std::string inviter_id;
  double time = 0;
};

struct WorldState {
  WireMap players;            // player id -> PlayerRecord, only players in the world
  MobMap mobs;                // creature id -> creature
  WireList loot;              // LootEntry records on the ground
  WireList effects;           // VisualEffect records of the last steps
  std::vector<Respawn> respawns;
  utils::SpatialGrid grid{20};
  WireValue quests_lib = WireValue(WireMap{});
  WireValue ankil_locations = WireValue(WireList{});
  // Houses by id as loaded (owner, rent and prices live here), and the house of each indoor tile.
  std::map<std::int64_t, WireValue> houses;
  std::map<std::array<std::int64_t, 3>, std::int64_t> tile_to_house;
  double next_house_check = 0;
  // Player drops on the ground, by the entry's "lid": the character (its name key) they are
  // still stored with until another player takes them.
  std::unordered_map<std::int64_t, std::string> drop_owner;
  std::int64_t next_lid = 1;
  // Per player id: the ground loot its last state message listed, in that order, as the
  // entry's index in `loot` then and a hash of its encoding (the client's loot indices).
  std::unordered_map<std::string, std::vector<std::pair<std::uint32_t, std::uint64_t>>> loot_shown;
  // Per player id: chat lines it may still say now, and when that was counted.
  std::unordered_map<std::string, std::pair<double, double>> chat_budget;
  // Groups (groups.cpp): group id -> member player ids, the leader first; and the group
  // invitations waiting for an answer, invited player id -> inviter id.
  std::unordered_map<std::string, std::vector<std::string>> groups;
  std::unordered_map<std::string, std::string> group_invites;
  std::vector<Trade> trades;
  std::map<std::string, TradeInvite> trade_invites;  // invited player id -> invitation
  // Per character (name key): the orbcoins its stored row holds, as this server last read or
  // wrote them. A reload from the database adds only what an operator changed there since, so
  // coins spent and not yet stored are neither refunded nor charged twice.
  std::unordered_map<std::string, std::int64_t> stored_orbcoins;
};

}  // namespace tharvik::server
