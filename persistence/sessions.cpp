// Login tokens in the database: issue, redeem once, expire.
#include "persistence/sessions.h"

#include <mysqld_error.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cmath>

#include "persistence/db_internal.h"

namespace tharvik::database {

namespace {

// Lowercase, high half first (0x0f gives "0f"), because well_formed accepts no other digits.
std::string hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Throws for more than 32 bytes rather than return less. 32 bytes make a 64-digit token, 16 a
// nonce that fills used_by.
std::string random_hex(std::size_t bytes) {
  unsigned char raw[32];
  if (bytes > sizeof raw || RAND_bytes(raw, static_cast<int>(bytes)) != 1) throw DbError("no random bytes for a token");
  return hex(raw, bytes);
}

// Covers the 64 hex characters, not the 32 bytes behind them, so issuing and redeeming must both
// pass the text form.
std::string sha256_hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1) throw DbError("token digest failed");
  return hex(md, len);
}

bool well_formed(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// Also builds the server and claim tables. A table that exists is left as it is, so a column
// changed here does not reach an existing database.
void create_session_tables(Connection& conn) {
  conn.execute(
      "CREATE TABLE IF NOT EXISTS login_tokens ("
      " token_hash CHAR(64) PRIMARY KEY,"
      " user_id INT NOT NULL,"
      " issued_by VARCHAR(64) NOT NULL DEFAULT '',"
      " expires_at DATETIME NOT NULL,"
      " used_by CHAR(32) NULL,"
      " KEY login_tokens_expiry (expires_at)"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  conn.execute(
      "CREATE TABLE IF NOT EXISTS game_servers ("
      " server_id VARCHAR(64) PRIMARY KEY,"
      " world VARCHAR(50) NOT NULL DEFAULT '',"
      " address VARCHAR(50) NOT NULL DEFAULT '',"
      " seen_at DATETIME NOT NULL,"
      " KEY game_servers_world (world)"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  // The primary key allows one holder per character; there is room for one waiting server, and
  // wanted_by NULL means none.
  conn.execute(
      "CREATE TABLE IF NOT EXISTS character_claims ("
      " username VARCHAR(50) PRIMARY KEY,"
      " server_id VARCHAR(64) NOT NULL,"
      " wanted_by VARCHAR(64) NULL,"
      " claimed_at DATETIME NOT NULL,"
      " KEY character_claims_server (server_id)"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
}

namespace {

// Ids must be cut both when stored and when compared, or a longer id would not match its own row.
// Ids equal in their first 64 bytes count as one server.
std::string id64(std::string_view id) { return std::string(id.substr(0, 64)); }

// Runs `fn` in a transaction of its own, whatever the connection's autocommit.
template <class F>
auto in_transaction(Connection& conn, F fn) {
  conn.begin();
  try {
    // Held until the commit succeeds, so no caller acts on work that was not saved. fn must return
    // a value, hence the lambdas that return 0.
    auto out = fn();
    conn.commit();
    return out;
  } catch (...) {
    conn.rollback();
    throw;
  }
}

}  // namespace

void server_heartbeat(Connection& conn, std::string_view server_id, std::string_view world, std::string_view address) {
  conn.execute(
      "INSERT INTO game_servers (server_id, world, address, seen_at) VALUES (?, ?, ?, UTC_TIMESTAMP())"
      " ON DUPLICATE KEY UPDATE world = VALUES(world), address = VALUES(address), seen_at = VALUES(seen_at)",
      {id64(server_id), std::string(world.substr(0, 50)), std::string(address.substr(0, 50))});
}

std::optional<std::string> world_address(Connection& conn, std::string_view world, int stale_seconds) {
  // Of several servers with this world the last seen wins. One that gave no address yields an
  // empty string, not an absent result.
  auto row = conn.query_one(
      "SELECT address FROM game_servers WHERE world = ? AND seen_at >= UTC_TIMESTAMP() - INTERVAL ? SECOND"
      " ORDER BY seen_at DESC LIMIT 1",
      {std::string(world), stale_seconds});
  if (!row) return std::nullopt;
  return (*row)["address"].as_text();
}

ClaimResult claim_character(Connection& conn, std::string_view username, std::string_view server_id,
                            int stale_seconds) {
  std::string me = id64(server_id), name(username);
  return in_transaction(conn, [&] {
    ClaimResult r;
    // The LEFT JOIN keeps a claim whose server has no game_servers row; seen_at is then NULL and
    // counts as stale. FOR UPDATE locks an existing claim until the commit, so rival servers are
    // decided one after another.
    auto row = conn.query_one(
        "SELECT c.server_id, (s.seen_at IS NULL OR s.seen_at < UTC_TIMESTAMP() - INTERVAL ? SECOND) AS stale"
        " FROM character_claims c LEFT JOIN game_servers s ON s.server_id = c.server_id"
        " WHERE c.username = ? FOR UPDATE",
        {stale_seconds, name});
    // Granted when nobody holds the claim, this server does, or the holder is stale (last seen 12
    // seconds ago with a limit of 10). Granting clears wanted_by, so a waiting server must ask
    // again.
    if (!row || (*row)["server_id"].as_text() == me || (*row)["stale"].as_int() != 0) {
      conn.execute(
          "INSERT INTO character_claims (username, server_id, wanted_by, claimed_at) VALUES (?, ?, NULL, UTC_TIMESTAMP())"
          " ON DUPLICATE KEY UPDATE server_id = VALUES(server_id), wanted_by = NULL, claimed_at = VALUES(claimed_at)",
          {name, me});
      r.granted = true;
      return r;
    }
    r.holder = (*row)["server_id"].as_text();
    // A later request replaces an earlier one: if B and then C ask while A holds, C gets the
    // character unless B asks again before the release.
    conn.execute("UPDATE character_claims SET wanted_by = ? WHERE username = ?", {me, name});
    return r;
  });
}

std::vector<std::string> wanted_claims(Connection& conn, std::string_view server_id) {
  std::vector<std::string> out;
  for (const auto& row : conn.query("SELECT username FROM character_claims WHERE server_id = ? AND wanted_by IS NOT NULL",
                                    {id64(server_id)}))
    out.push_back(row["username"].as_text());
  return out;
}

void release_character(Connection& conn, std::string_view username, std::string_view server_id) {
  std::string me = id64(server_id), name(username);
  in_transaction(conn, [&] {
    // MySQL assigns from left to right, so server_id must take wanted_by before that is cleared. A
    // claim held by A and wanted by B becomes B's with nobody waiting, and the DELETE below, which
    // looks for A, leaves it alone.
    conn.execute(
        "UPDATE character_claims SET server_id = wanted_by, wanted_by = NULL, claimed_at = UTC_TIMESTAMP()"
        " WHERE username = ? AND server_id = ? AND wanted_by IS NOT NULL",
        {name, me});
    conn.execute("DELETE FROM character_claims WHERE username = ? AND server_id = ? AND wanted_by IS NULL", {name, me});
    // A login here that gave up waiting: its holder need not hand it over any more.
    conn.execute("UPDATE character_claims SET wanted_by = NULL WHERE username = ? AND wanted_by = ?", {name, me});
    return 0;
  });
}

std::vector<std::string> held_characters(Connection& conn, std::string_view server_id) {
  std::vector<std::string> out;
  for (const auto& row : conn.query("SELECT username FROM character_claims WHERE server_id = ?", {id64(server_id)}))
    out.push_back(row["username"].as_text());
  return out;
}

void release_server_claims(Connection& conn, std::string_view server_id) {
  std::string me = id64(server_id);
  in_transaction(conn, [&] {
    conn.execute(
        "UPDATE character_claims SET server_id = wanted_by, wanted_by = NULL, claimed_at = UTC_TIMESTAMP()"
        " WHERE server_id = ? AND wanted_by IS NOT NULL",
        {me});
    conn.execute("DELETE FROM character_claims WHERE server_id = ? AND wanted_by IS NULL", {me});
    return 0;
  });
}

std::string issue_login_token(Connection& conn, std::int64_t user_id, double ttl_seconds, std::string_view issued_by) {
  // The finite test is needed because NaN would slip through both comparisons. NaN and 0.5 become
  // 1, 200000 becomes 86400, and 1.2 is later rounded up to 2 seconds.
  if (!std::isfinite(ttl_seconds) || ttl_seconds < 1) ttl_seconds = 1;
  if (ttl_seconds > 86400) ttl_seconds = 86400;
  std::string token = random_hex(32);
  // Rows go an hour after expiry, used or not, so until then a repeated redeem can still find its
  // mark.
  conn.execute("DELETE FROM login_tokens WHERE expires_at < UTC_TIMESTAMP() - INTERVAL 1 HOUR");
  conn.execute(
      "INSERT INTO login_tokens (token_hash, user_id, issued_by, expires_at)"
      " VALUES (?, ?, ?, UTC_TIMESTAMP() + INTERVAL ? SECOND)",
      {sha256_hex(token), user_id, std::string(issued_by.substr(0, 64)), static_cast<std::int64_t>(std::ceil(ttl_seconds))});
  return token;
}

namespace {

// The nonce makes a repeat of this same redeem (after a lost acknowledgement) succeed again.
std::optional<std::int64_t> redeem_hash(Connection& c, const std::string& hash, const std::string& nonce) {
  // One statement both tests and marks the token, which leaves no gap between check and use. The
  // expiry applies only to an unused token; a repeat with the same nonce is matched even if the
  // time has since run out.
  if (c.execute("UPDATE login_tokens SET used_by = ? WHERE token_hash = ?"
                " AND ((used_by IS NULL AND expires_at > UTC_TIMESTAMP()) OR used_by = ?)",
                {nonce, hash, nonce}) != 1)
    return std::nullopt;
  auto row = c.query_one("SELECT user_id FROM login_tokens WHERE token_hash = ?", {hash});
  if (!row) return std::nullopt;
  return (*row)["user_id"].as_int();
}

}  // namespace

std::optional<std::int64_t> redeem_login_token(Connection& conn, std::string_view token) {
  if (!well_formed(token)) return std::nullopt;
  // The nonce is drawn once, outside the loop, so that all attempts count as the same redeem.
  std::string hash = sha256_hex(token), nonce = random_hex(16);
  // Two servers redeeming through different cluster nodes: the loser's update fails
  // certification (a deadlock); run again, it finds the token used and refuses it.
  for (int attempt = 1;; ++attempt) {
    try {
      return redeem_hash(conn, hash, nonce);
    } catch (const DbError& e) {
      // Only a deadlock is tried again, at once and without a pause; the fifth in a row reaches
      // the caller.
      if (e.code() != ER_LOCK_DEADLOCK || attempt == 5) throw;
    }
  }
}

asio::awaitable<std::optional<std::string>> issue_login_token_async(std::int64_t user_id, double ttl_seconds,
                                                                   std::string issued_by) {
  if (!async_pool_open()) co_return std::nullopt;
  co_return co_await with_async_connection([&](Connection& c) -> std::optional<std::string> {
    return issue_login_token(c, user_id, ttl_seconds, issued_by);
  });
}

asio::awaitable<std::optional<std::int64_t>> redeem_login_token_async(std::string token) {
  if (!async_pool_open() || !well_formed(token)) co_return std::nullopt;
  // Made outside the lambda, since a rerun with a new nonce would be refused because of its own
  // earlier mark.
  std::string hash = sha256_hex(token);
  std::string nonce = random_hex(16);
  co_return co_await with_async_connection(
      [&](Connection& c) -> std::optional<std::int64_t> { return redeem_hash(c, hash, nonce); });
}

}  // namespace tharvik::database
