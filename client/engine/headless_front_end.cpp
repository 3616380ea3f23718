/*
 * Prints refusals and paces a loop that draws nothing: until `running` turns false, each pass
 * sleeps to its deadline, takes the newest published snapshot and counts it.
 */
#include "client/engine/headless_front_end.h"

#include <chrono>
#include <thread>

#include "client/engine/game_client.h"
#include "client/engine/log.h"

namespace tharvik::client {

void HeadlessFrontEnd::show_refusal(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) print_line("[HEADLESS] " + line);
  std::this_thread::sleep_for(std::chrono::duration<double>(refusal_hold_));
}

void HeadlessFrontEnd::run(GameClient& client) {
  print_line(">>> RENDER LOOP INICIADO <<<");
  using clock = std::chrono::steady_clock;
  // Integer division gives 16,666 microseconds, a hair under a sixtieth of a second.
  constexpr auto frame = std::chrono::microseconds(1'000'000 / 60);
  auto next = clock::now();
  while (client.running) {
    next += frame;
    std::this_thread::sleep_until(next);
    if (clock::now() > next + frame) next = clock::now();  // never catch up on a backlog
    if (client.pick_up_render_snapshot()) ++snapshots_;
    ++frames_;
  }
}

}  // namespace tharvik::client
