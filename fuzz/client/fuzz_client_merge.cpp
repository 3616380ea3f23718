// A sequence of server messages fed to a client, as the network thread hands them over, with
// logic ticks between them. Element 0 of the input list is the initial state; then a map is a
// server message, an integer holds movement keys (low four bits) and a clock advance in
// milliseconds (the rest). A small map stands in for the world; nothing touches a socket.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/engine/clock.h"
#include "client/engine/game_client.h"
#include "client/engine/prediction.h"
#include "client/engine/snapshot_merge.h"
#include "protocol/server_protocol.h"

using namespace tharvik;
using namespace tharvik::client;

namespace {

std::vector<TilePos> g_ankil;

WorldAccess small_world() {
  WorldAccess w;
  // Ground on floors 6 and 7, with water wherever x + y is a multiple of 7.
  w.tile = [](int x, int y, int z) {
    if ((z != 6 && z != 7) || (static_cast<long long>(x) + y) % 7 == 0) return TileRules{};
    return TileRules{true, false, z == 6 ? 0.5 : 1.0};
  };
  w.character_tiles = [] {
    std::vector<TilePos> all{{12, 10, 7}, {8, 9, 7}};
    all.insert(all.end(), g_ankil.begin(), g_ankil.end());
    return all;
  };
  w.set_ankil_locations = [](const WireValue& list) { g_ankil = positions_from_list(list); };
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The client prints a line for many messages; keep them out of the fuzzer's log.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<WireValue> input = server_protocol::deserialize_data(std::span<const std::uint8_t>(data, size));
  if (!input || !input->is_list() || input->size() == 0) return 0;
  const WireList& steps = input->as_list();

  g_ankil.clear();
  ManualClock clock;
  GameClient c(nullptr, ClientSettings{}, clock.as_clock(), small_world());
  c.my_id = "me";
  WireMap players;
  players.set("me", WireValue::map({{"username", "Eu"}, {"x", 10}, {"y", 10}, {"z", 7}, {"dead", false},
                                    {"agility", 1}, {"stamina", 100}}));
  c.game_state = WireValue::map({{"players", WireValue(std::move(players))}, {"mobs", WireValue::map()}});
  c.initial_state = steps[0];
  c.setup_initial_state();

  std::size_t n = 0;
  for (std::size_t i = 1; i < steps.size() && n < 200; ++i, ++n) {
    const WireValue& s = steps[i];
    if (s.is_int()) {
      const std::uint64_t v = static_cast<std::uint64_t>(s.as_int());
      c.queue_movement_input(v & 1, v & 2, v & 4, v & 8);
      clock.now += static_cast<double>((v >> 4) % 5000) / 1000.0;
    } else {
      c.incoming_snapshots.push(s);
    }
    c.logic_tick();
    clock.now += LOGIC_STEP;
    (void)calculate_client_move_delay(c);
    if (c.pick_up_render_snapshot()) (void)c.current_visual_state.size();
  }
  return 0;
}
