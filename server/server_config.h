// Settings of the reference game server, read from the environment (and `.env`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tharvik::server {

struct ServerConfig {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 5555;
  std::string game_dir = ".";          // install folder with the world data
  std::string default_world = "Vesper (EUA)";  // the one world this server serves

  std::string public_address = "127.0.0.1";  // address handed to launchers as server_ip
  double snapshot_rate = 15.0;         // state messages per second per client
  double step_rate = 10.0;             // creature steps per second
  int view_radius_x = 32;              // tiles visible around a player
  int view_radius_y = 20;
  double first_message_timeout = 10.0; // a connection that does not speak is dropped
  double idle_timeout = 120.0;         // a session silent this long is dropped
  double token_ttl = 300.0;            // launcher session tokens
  double autosave_interval = 1800.0;
  std::size_t max_connections = 4096;
  std::size_t max_pending_bytes = 8u << 20;  // a client that reads slower than this is dropped
  double commands_per_second = 60.0;   // per session, with a burst of twice that
  double move_tolerance = 0.08;        // seconds a step may arrive early (network jitter)
  double stats_interval = 0.0;         // seconds between "[STATS]" lines; 0 prints none
};

// Reads THARVIK_LISTEN_HOST, THARVIK_LISTEN_PORT, THARVIK_GAME_DIR, THARVIK_PUBLIC_ADDRESS,
// THARVIK_WORLD_NAME (1 to 50 characters; longer is ignored),
// THARVIK_SNAPSHOT_RATE, THARVIK_AUTOSAVE_SECONDS, THARVIK_TOKEN_TTL, THARVIK_IDLE_TIMEOUT,
// THARVIK_FIRST_MESSAGE_TIMEOUT, THARVIK_STATS_SECONDS.
ServerConfig load_server_config();

}  // namespace tharvik::server
