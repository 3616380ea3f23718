#include "server/server_config.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace tharvik::server {

namespace {
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}
double env_num(const char* name, double fallback) {
  const char* v = env(name);
  if (!v) return fallback;
  char* end = nullptr;
  double d = std::strtod(v, &end);
  return end && *end == '\0' ? d : fallback;
}
}  // namespace

ServerConfig load_server_config() {
  ServerConfig c;
  if (const char* v = env("THARVIK_LISTEN_HOST")) c.listen_host = v;
  double port = env_num("THARVIK_LISTEN_PORT", c.listen_port);
  if (port >= 0 && port <= 65535) c.listen_port = static_cast<std::uint16_t>(port);
  if (const char* v = env("THARVIK_GAME_DIR")) c.game_dir = v;
  if (const char* v = env("THARVIK_PUBLIC_ADDRESS")) c.public_address = v;
  // The world this server serves; the stored column holds at most 50 characters.
  if (const char* v = env("THARVIK_WORLD_NAME"); v && std::string(v).size() <= 50) c.default_world = v;
  c.snapshot_rate = env_num("THARVIK_SNAPSHOT_RATE", c.snapshot_rate);
  c.autosave_interval = env_num("THARVIK_AUTOSAVE_SECONDS", c.autosave_interval);
  c.token_ttl = env_num("THARVIK_TOKEN_TTL", c.token_ttl);
  c.idle_timeout = env_num("THARVIK_IDLE_TIMEOUT", c.idle_timeout);
  c.first_message_timeout = env_num("THARVIK_FIRST_MESSAGE_TIMEOUT", c.first_message_timeout);
  double stats = env_num("THARVIK_STATS_SECONDS", 0.0);
  if (stats > 0 && std::isfinite(stats)) c.stats_interval = stats;
  return c;
}

}  // namespace tharvik::server
