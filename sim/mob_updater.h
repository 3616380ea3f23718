// The creature step: moves, grid filing, effects, damage over time, creature attacks, deaths with
// loot and respawn requests, soul capture, shadow cooldowns and the boss flags.
//
//   template <class Grid>
//   void mob_updater_step(MobMap& mobs, WireMap& players, WireList& loot_items, WireList& respawn_queue,
//                         WireList& visual_effects, const WireValue& groups, int map_width, int map_height,
//                         const SpawnFunctionMap& spawn_functions, const LevelTable& levels_xp,
//                         Grid& spatial_index);
//   std::optional<bool> validate_necromancer_shadows(WireValue& player, const MobMap& mobs);
//
// `Grid` is the spatial grid (`add_or_update(id, x, y, z)`, `remove(id)`, `query_nearby(x, y, z)`
// answering a set of ids). The step never suspends, so the game server may call it from a
// coroutine on its event loop as a plain call. `groups`, `spawn_functions` and `levels_xp` are
// accepted for the server's convenience and not used. A creature is refiled only when its
// position (its cell, for a grid with a `cell_size`) or floor changed since the step last filed
// it in that grid; a server that takes a living creature out of the grid resets its `filed` (or
// files it again itself).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire_value.h"
#include "sim/mob.h"
#include "sim/system_functions.h"

namespace tharvik {

using SpawnFunctionMap = std::map<std::string, std::shared_ptr<Mob> (*)()>;

// How creatures answer "who is near": `Scan` walks every player and creature at each question,
// `Indexed` asks a per-step neighbourhood index. Both give the same choices; `Indexed` is the default.
enum class TargetSearch { Scan, Indexed };
void set_target_search(TargetSearch mode);
TargetSearch target_search();

// The grid operations the step needs, independent of the grid's type.
struct GridRef {
  const void* identity = nullptr;  // the grid object, so the step knows where a creature is filed
  // The grid's cell size when it has one: a creature that moved within its cell needs no refiling.
  std::int64_t cell_size = 0;
  std::function<void(const std::string& id, std::int64_t x, std::int64_t y, std::int64_t z)> add_or_update;
  std::function<void(const std::string& id)> remove;
  std::function<void(std::int64_t x, std::int64_t y, std::int64_t z, std::vector<std::string>& out)> query_nearby;
};

template <class Grid>
GridRef grid_ref(Grid& g) {
  GridRef r;
  r.identity = &g;
  if constexpr (requires { std::int64_t{g.cell_size}; }) r.cell_size = g.cell_size;
  r.add_or_update = [&g](const std::string& id, std::int64_t x, std::int64_t y, std::int64_t z) {
    g.add_or_update(id, x, y, z);
  };
  r.remove = [&g](const std::string& id) { g.remove(id); };
  r.query_nearby = [&g](std::int64_t x, std::int64_t y, std::int64_t z, std::vector<std::string>& out) {
    for (const auto& id : g.query_nearby(x, y, z)) out.emplace_back(id);
  };
  return r;
}

void run_mob_step(MobMap& mobs, WireMap& players, WireList& loot_items, WireList& respawn_queue,
                  WireList& visual_effects, int map_width, int map_height, const GridRef& grid);

template <class Grid>
void mob_updater_step(MobMap& mobs, WireMap& players, WireList& loot_items, WireList& respawn_queue,
                      WireList& visual_effects, const WireValue& /*groups*/, int map_width, int map_height,
                      const SpawnFunctionMap& /*spawn_functions*/, const LevelTable& /*levels_xp*/,
                      Grid& spatial_index) {
  run_mob_step(mobs, players, loot_items, respawn_queue, visual_effects, map_width, map_height,
               grid_ref(spatial_index));
}

// Deactivates active shadow entries whose creature is gone or dead (10-second cooldown).
// Absent for a player without a `shadows` list; else whether any entry changed.
std::optional<bool> validate_necromancer_shadows(WireValue& player, const MobMap& mobs);

}  // namespace tharvik
