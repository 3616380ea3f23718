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
// accepted for the server's convenience and not used. The step files every living creature
// after its move; with a `utils::SpatialGrid` a creature that stayed in its cell is not looked
// up, as long as the grid is the one the step last filed into (same layout stamp) and its change
// log does not name the creature. So whatever the server does to the grid between steps (removes
// or moves a creature, replaces the grid), the next step leaves every living creature filed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/wire_value.h"
#include "sim/mob.h"
#include "sim/system_functions.h"
#include "sim/utils.h"

namespace tharvik {

using SpawnFunctionMap = std::map<std::string, std::shared_ptr<Mob> (*)()>;

// How creatures answer "who is near": `Scan` walks every player and creature at each question,
// `Indexed` asks a per-step neighbourhood index. Both give the same choices; `Indexed` is the default.
enum class TargetSearch { Scan, Indexed };
void set_target_search(TargetSearch mode);
TargetSearch target_search();

// The grid operations the step needs, independent of the grid's type.
struct GridRef {
  utils::SpatialGrid* spatial = nullptr;  // set for the game's own grid: the fast filing path
  std::function<void(const std::string& id, std::int64_t x, std::int64_t y, std::int64_t z)> add_or_update;
  std::function<void(const std::string& id)> remove;
  std::function<void(std::int64_t x, std::int64_t y, std::int64_t z, std::vector<std::string>& out)> query_nearby;
};

template <class Grid>
GridRef grid_ref(Grid& g) {
  GridRef r;
  if constexpr (std::is_same_v<Grid, utils::SpatialGrid>) r.spatial = &g;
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
