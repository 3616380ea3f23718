// game_server: the reference game server. Settings come from the environment and `.env`
// (see server_config.h and the database settings); it runs from the install folder.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "server/backend.h"
#include "server/game_server.h"

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Thousands of connections need as many descriptors as the system lets this process have.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  auto config = tharvik::server::load_server_config();
  if (config.game_dir != "." && chdir(config.game_dir.c_str()) != 0) {
    std::printf("[SERVER] Pasta do jogo inexistente: %s\n", config.game_dir.c_str());
    return 1;
  }
  asio::io_context io(1);
  tharvik::server::GameServer server(io, config);
  if (!server.start()) return 1;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](std::error_code ec, int) {
    if (ec) return;
    std::printf("[SERVER] Encerrando...\n");
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      co_await server.shutdown();
      io.stop();
    }, asio::detached);
  });
  io.run();
  std::printf("[SERVER] Encerrado.\n");
  return server.failed() ? 1 : 0;
}
