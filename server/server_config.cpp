/*
 * Builds the server's settings from the built-in defaults, replacing those whose environment
 * variable holds a usable value. Text and numbers are read through two small helpers that treat an
 * empty variable as unset, and several numbers must also pass a range check before they replace
 * the default. The list of worlds is completed last, because it depends on the world chosen
 * earlier.
 */
#include "server/server_config.h"

#include <algorithm>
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
  // The whole text must be a number: "15x" gives the fallback, "1e3" gives 1000. strtod also
  // accepts "inf" and "nan", which is why some callers test the result further.
  return end && *end == '\0' ? d : fallback;
}
}  // namespace

ServerConfig load_server_config() {
  ServerConfig c;
  if (const char* v = env("THARVIK_LISTEN_HOST")) c.listen_host = v;
  double port = env_num("THARVIK_LISTEN_PORT", c.listen_port);
  // The range is checked before the cast, because converting an out-of-range double to an integer
  // is undefined. NaN fails both comparisons and keeps the default.
  if (port >= 0 && port <= 65535) c.listen_port = static_cast<std::uint16_t>(port);
  if (const char* v = env("THARVIK_GAME_DIR")) c.game_dir = v;
  if (const char* v = env("THARVIK_PUBLIC_ADDRESS")) c.public_address = v;
  // The world this server serves; the stored column holds at most 50 characters.
  if (const char* v = env("THARVIK_WORLD_NAME"); v && std::string(v).size() <= 50) c.default_world = v;
  c.snapshot_rate = env_num("THARVIK_SNAPSHOT_RATE", c.snapshot_rate);
  c.token_ttl = env_num("THARVIK_TOKEN_TTL", c.token_ttl);
  c.idle_timeout = env_num("THARVIK_IDLE_TIMEOUT", c.idle_timeout);
  c.first_message_timeout = env_num("THARVIK_FIRST_MESSAGE_TIMEOUT", c.first_message_timeout);
  double save = env_num("THARVIK_SAVE_SECONDS", c.save_interval);
  if (save > 0 && std::isfinite(save)) c.save_interval = save;
  double per = env_num("THARVIK_MAX_PER_ADDRESS", static_cast<double>(c.max_connections_per_address));
  // Below 1 the limit would be cut to 0, so such values are ignored; a fraction such as 2.9
  // becomes 2.
  if (per >= 1 && per < 1e6) c.max_connections_per_address = static_cast<std::size_t>(per);
  double queue = env_num("THARVIK_LOGIN_QUEUE_PER_ADDRESS", static_cast<double>(c.login_queue_per_address));
  if (queue >= 1 && queue < 1e9) c.login_queue_per_address = static_cast<std::size_t>(queue);
  double logins = env_num("THARVIK_LOGINS_PER_SECOND", c.logins_per_address_per_second);
  if (logins > 0 && std::isfinite(logins)) c.logins_per_address_per_second = logins;
  if (const char* v = env("THARVIK_WORLDS")) {
    std::vector<std::string> names;
    std::string all = v;
    // Empty names are skipped: "A,,B" gives A and B. Spaces are kept as part of a name. After the
    // last name start becomes size + 1, which ends the loop.
    for (std::size_t start = 0; start <= all.size();) {
      std::size_t end = all.find(',', start);
      if (end == std::string::npos) end = all.size();
      if (end > start) names.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    if (!names.empty()) c.worlds = names;
  }
  // Keeps the rule that the served world is in the list, even when THARVIK_WORLDS leaves it out.
  if (std::find(c.worlds.begin(), c.worlds.end(), c.default_world) == c.worlds.end()) c.worlds.push_back(c.default_world);
  double stats = env_num("THARVIK_STATS_SECONDS", 0.0);
  if (stats > 0 && std::isfinite(stats)) c.stats_interval = stats;
  return c;
}

}  // namespace tharvik::server
