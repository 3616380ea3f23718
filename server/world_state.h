// The containers the game server keeps and the rules library changes in place.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/wire_value.h"
#include "sim/mob.h"
#include "sim/utils.h"

namespace tharvik::server {

struct Respawn {
  double time = 0;
  std::string type;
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
  // Groups (groups.cpp): group id -> member player ids, the leader first; and the group
  // invitations waiting for an answer, invited player id -> inviter id.
  std::unordered_map<std::string, std::vector<std::string>> groups;
  std::unordered_map<std::string, std::string> group_invites;
};

}  // namespace tharvik::server
