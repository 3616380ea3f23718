// Shared pieces of the engine tests: a small world, a client with a hand-driven clock, and a
// network loop without socket whose queued commands the test reads.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "client/engine/game_client.h"
#include "client/engine/network_session.h"
#include "protocol/records.h"

namespace tharvik::client::testing {

// Ground everywhere on floors 6 and 7 except the listed water tiles; chosen character tiles.
struct SmallWorld {
  std::set<std::tuple<int, int, int>> water;
  std::vector<TilePos> characters;
  std::vector<TilePos> ankil;
  double speed = 1.0;

  WorldAccess access() {
    WorldAccess w;
    w.tile = [this](int x, int y, int z) {
      if ((z != 6 && z != 7) || water.contains({x, y, z})) return TileRules{};
      return TileRules{true, false, speed};
    };
    w.character_tiles = [this] {
      std::vector<TilePos> all = characters;
      all.insert(all.end(), ankil.begin(), ankil.end());
      return all;
    };
    w.set_ankil_locations = [this](const WireValue& list) { ankil = positions_from_list(list); };
    return w;
  }
};

struct EngineFixture {
  ManualClock clock;
  SmallWorld world;
  std::unique_ptr<GameClient> client;
  std::shared_ptr<NetworkSession> net = std::make_shared<NetworkSession>();

  // A client whose own player "me" stands at (x, y, z) with the given extra fields.
  GameClient& make(int x = 10, int y = 10, int z = 7, WireValue extra = WireValue::map()) {
    client = std::make_unique<GameClient>(nullptr, ClientSettings{}, clock.as_clock(), world.access());
    client->my_id = "me";
    WireValue me = WireValue::map({{"username", "Eu"}, {"x", x}, {"y", y}, {"z", z}, {"dead", false},
                                   {"agility", 1}, {"stamina", 100}});
    for (const auto& e : extra.as_map()) me.as_map().set(e.key, e.value);
    WireMap players;
    players.set("me", me);
    client->game_state = WireValue::map({{"players", WireValue(std::move(players))}, {"mobs", WireValue::map()}});
    client->attach_session(net);
    return *client;
  }

  WireValue& me() { return client->game_state.as_map()["players"].as_map()["me"]; }
  const WireValue& me_ro() const { return std::as_const(client->game_state)["players"]["me"]; }

  // Commands handed to the network loop since the last call.
  std::vector<WireValue> sent() {
    net->loop().restart();
    net->loop().poll();
    std::deque<WireValue> q = net->take_all();
    return {q.begin(), q.end()};
  }

  void input(bool up, bool down, bool left, bool right) { client->queue_movement_input(up, down, left, right); }

  // One logic tick at the current clock, then the clock moves on by one step.
  void tick() {
    client->logic_tick();
    clock.now += LOGIC_STEP;
  }
};

inline std::vector<WireValue> moves_of(const std::vector<WireValue>& cmds) {
  std::vector<WireValue> out;
  for (const WireValue& c : cmds)
    if (get_str(c, "cmd") == "MOVE") out.push_back(c);
  return out;
}

}  // namespace tharvik::client::testing
