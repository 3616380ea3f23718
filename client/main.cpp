// The game client program: started by the launcher with a character name, a session token and
// optionally the game server address.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/engine/game_client.h"
#include "client/engine/headless_front_end.h"
#include "client/presentation/sdl_front_end.h"
#ifdef THARVIK_HAVE_PLATFORM
#include "platform/platform.h"
#endif

namespace {

std::atomic<bool>* g_running = nullptr;

extern "C" void on_interrupt(int) {
  if (g_running) g_running->store(false);
}

// The front end of a normal start; THARVIK_HEADLESS=1 forces the one without window.
std::unique_ptr<tharvik::client::FrontEnd> make_front_end() {
  const char* headless = std::getenv("THARVIK_HEADLESS");
  if (headless && std::strcmp(headless, "1") == 0) return std::make_unique<tharvik::client::HeadlessFrontEnd>();
  return std::make_unique<tharvik::SdlFrontEnd>();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef THARVIK_HAVE_PLATFORM
  // Before anything else: ask for the high-performance GPU; a failure changes nothing.
  tharvik::platform::set_gpu_preference(tharvik::platform::executable_path());
#endif
  std::unique_ptr<tharvik::client::FrontEnd> front_end = make_front_end();
  tharvik::client::GameClient client(front_end.get());
  if (!client.apply_command_line(std::vector<std::string>(argv + 1, argv + argc))) {
    front_end->shutdown();
    return 0;
  }
  g_running = &client.running;
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  client.start();
  if (client.threads_left_running()) {
    // A thread that overran its wait must not hold the process.
    std::fflush(stdout);
    std::_Exit(0);
  }
  return 0;
}
