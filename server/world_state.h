// The containers the game server keeps and the rules library changes in place.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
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
  // Houses by id as loaded (owner, rent and prices live here), and the house of each indoor tile.
  std::map<std::int64_t, WireValue> houses;
  std::map<std::array<std::int64_t, 3>, std::int64_t> tile_to_house;
  double next_house_check = 0;
};

}  // namespace tharvik::server
