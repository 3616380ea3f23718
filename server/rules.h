// The game server's own rules around the rules library: entering and leaving the world,
// validated commands, the world step with respawns and regeneration, and state messages.
// Everything here runs on the event-loop thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "protocol/wire_value.h"
#include "server/server_config.h"
#include "server/world_state.h"

namespace tharvik::server::rules {

bool load_world(WorldState& world, const ServerConfig& config);

// A first character for a new account, standing in the town.
WireValue new_character(long long account_id, const std::string& name, const std::string& world_name,
                        const ServerConfig& config);

void enter_world(WorldState& world, const std::string& player_id, WireValue record);
// Takes the player out of the world and gives back the record to store.
WireValue leave_world(WorldState& world, const std::string& player_id);
std::optional<std::string> group_of(const WorldState& world, const std::string& player_id);

struct Context {
  WorldState& world;
  const std::string& player_id;
  double& next_step_at;
  const ServerConfig& config;
};

// Validates and applies one command of the player; malformed commands change nothing.
void handle_command(Context& ctx, const WireValue& command);

// Messages for the sender of the last command, for other players, and chat lines to store.
std::vector<WireValue> take_replies(WorldState& world);
std::vector<std::pair<std::string, WireValue>> take_outbox(WorldState& world);
struct ChatLine {
  std::string sender, text, channel;
  std::optional<std::string> group_id;
  WireValue record;
};
std::vector<ChatLine> take_chats(WorldState& world);
// Groups of player records to store together in one transaction (each a trade's two sides),
// copied at the moment they changed.
std::vector<std::vector<WireValue>> take_joint_saves(WorldState& world);

// Database work the houses ask for, done by the server outside the step.
struct HouseWork {
  enum Kind { OWNERSHIP, ITEMS, EVICT } kind = ITEMS;
  std::int64_t house_id = 0;
  std::optional<std::int64_t> owner;
  std::int64_t paid_until = 0;
  std::string rent_period;
  WireList items;    // ITEMS: the house's items now
  WireValue payer;   // OWNERSHIP: the paying player's record after the payment
};
std::vector<HouseWork> take_house_work(WorldState& world);
// The stored houses enter the world: their tiles are indexed and their items laid on the ground.
void set_houses(WorldState& world, std::map<std::int64_t, WireValue> houses);
// Carries out one piece of that work on the server's loop (an eviction changes the world).
asio::awaitable<void> run_house_work(WorldState& world, HouseWork work);

// One creature step with the deaths, experience and loot that follow.
void world_step(WorldState& world);
void regenerate(WorldState& world, double elapsed);
void spawn_due(WorldState& world, double now);

// The step time of a player's next straight step, as the client predicts it.
double step_delay(const WireValue& player);

// Encodes every visible record once per round of state messages.
class SnapshotCache {
 public:
  SnapshotCache(WorldState& world, const ServerConfig& config);
  ~SnapshotCache();
  // The whole frame (header included) of one player's state message.
  std::string frame_for(const std::string& player_id, const WireList& new_chats, bool initial);

 private:
  struct Impl;
  Impl* impl_;
};

// Clears what each player has now been told (notifications).
void after_snapshots(WorldState& world);

}  // namespace tharvik::server::rules
