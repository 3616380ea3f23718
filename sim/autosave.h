// Autosave of every player in the world and house eviction, over the persistence operations.
//
//   asio::awaitable<void> autosave_worker(void* global_lock, WireMap& players,
//                                         AutosaveOptions options = {});   // until cancelled
//   int autosave_worker_step(WireMap& players, const AutosaveOptions& options = {});
//   asio::awaitable<void> perform_eviction(std::int64_t house_id, WireValue& house_data,
//                                          WireList& loot_items_list,
//                                          const TileHouseMap& tile_to_house_map,
//                                          const EvictionDb& db_module);
//
// The persistence calls are callables so the game server (and tests) can pass their own; the
// defaults are the database module's operations. All of it runs on the game server's loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "protocol/wire_value.h"

namespace tharvik {

struct AutosaveOptions {
  double interval_seconds = 1800.0;
  double retry_seconds = 60.0;  // after a failed cycle
  // The player save; the default is the database module's `save_player_async`.
  std::function<asio::awaitable<void>(WireValue record)> save_player;
  // The blocking form used by `autosave_worker_step`; the default runs the same save to its end.
  std::function<void(const WireValue& record)> save_player_blocking;
  // Called after each cycle with the number of records saved (tests, metrics).
  std::function<void(int saved)> on_cycle;
};

// Saves every player with a `username` each interval; ends when its coroutine is cancelled.
// `global_lock` is accepted and not used.
asio::awaitable<void> autosave_worker(void* global_lock, WireMap& players, AutosaveOptions options = {});
// One save of every player with a `username`; returns the number saved.
int autosave_worker_step(WireMap& players, const AutosaveOptions& options = {});

using TileKey = std::array<std::int64_t, 3>;  // x, y, z
using TileHouseMap = std::map<TileKey, std::int64_t>;

struct EvictionDb {
  // True when stored.
  std::function<asio::awaitable<bool>(std::int64_t house_id, std::optional<std::int64_t> owner_id, WireList items)>
      save_house_state_async;
  std::function<asio::awaitable<std::optional<WireValue>>(std::int64_t user_id)> load_player_by_id_async;
  // Writes only the `inventory` column of that character.
  std::function<asio::awaitable<bool>(std::string username, WireValue inventory)> save_player_inventory_async;
};
// The database module's operations (empty callables when it is not linked).
EvictionDb database_eviction_ops();

// Takes the house from its owner, packs the items on its tiles into a rescue bag and appends
// the bag to the owner's stored character. When the bag cannot be stored (no character, a
// failed write) the items go back onto the ground where they lay, and the failure is printed.
// A gold pile goes into the bag as a "Gold" item whose quantity is the pile's amount.
asio::awaitable<void> perform_eviction(std::int64_t house_id, WireValue& house_data, WireList& loot_items_list,
                                       const TileHouseMap& tile_to_house_map, const EvictionDb& db_module);

// The rescue bag holding `contents`.
WireValue make_rescue_bag(const std::string& house_name, WireList contents);

}  // namespace tharvik
