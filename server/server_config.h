// Settings of the reference game server, read from the environment (and `.env`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  double save_interval = 2.0;          // every player in the world is stored this often, together
  std::size_t max_connections = 16384;
  std::size_t max_connections_per_address = 64;
  std::size_t max_first_message_bytes = 4096;  // before a connection has said who it is
  std::size_t max_command_bytes = 1u << 21;    // any later frame from a client (2 MiB)
  double logins_per_address_per_second = 0.5;  // launcher requests, with a burst of ten
  std::size_t login_queue_limit = 4096;        // password checks waiting at once; more are refused
  std::size_t login_queue_per_address = 8;     // of which from one address
  std::size_t chat_tail_lines = 100;           // lines of the day's chat in an initial state
  std::vector<std::string> worlds = {"Vesper (EUA)"};  // world names a new character may carry
  std::size_t max_pending_bytes = 8u << 20;  // a client that reads slower than this is dropped
  double commands_per_second = 60.0;   // per session, with a burst of twice that
  double move_tolerance = 0.08;        // seconds a step may arrive early (network jitter)
  double stats_interval = 0.0;         // seconds between "[STATS]" lines; 0 prints none
};

// Reads THARVIK_LISTEN_HOST, THARVIK_LISTEN_PORT, THARVIK_GAME_DIR, THARVIK_PUBLIC_ADDRESS,
// THARVIK_WORLD_NAME (the world served; 1 to 50 characters, longer is ignored),
// THARVIK_SNAPSHOT_RATE, THARVIK_TOKEN_TTL, THARVIK_IDLE_TIMEOUT,
// THARVIK_FIRST_MESSAGE_TIMEOUT, THARVIK_STATS_SECONDS, THARVIK_SAVE_SECONDS,
// THARVIK_MAX_PER_ADDRESS, THARVIK_LOGINS_PER_SECOND, THARVIK_LOGIN_QUEUE_PER_ADDRESS, THARVIK_WORLDS (names separated by ",").
ServerConfig load_server_config();

}  // namespace tharvik::server
