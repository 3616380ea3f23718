// Login tokens kept in the account database, so that a token issued by one game server is
// accepted by any other server on the same database, exactly once.
//
// A token is 32 random bytes as 64 hex digits, bound to one account and valid for a short
// time; only its SHA-256 is stored. Redeeming marks it used in one conditional UPDATE, so of
// several servers redeeming the same token at once exactly one succeeds. Each redeem carries a
// nonce of its own, so running the UPDATE again after a lost commit acknowledgement (the pool's
// retry) finds its own mark and still succeeds, while any other redeem is refused.
// Times are the database's UTC clock, so servers with skewed clocks agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "persistence/database.h"

namespace tharvik::database {

// Creates the `login_tokens` table when missing (`create_tables` calls it).
void create_session_tables(Connection& conn);

// Stores a new token for the account and returns it; `issued_by` names the issuing server (at
// most 64 characters kept). Tokens expired for over an hour are removed on the way. Throws DbError.
std::string issue_login_token(Connection& conn, std::int64_t user_id, double ttl_seconds, std::string_view issued_by);
// The account of a valid, unused token, which is used up; absent otherwise. A deadlock (how a
// cluster reports losing the race to another node) is retried. Throws DbError.
std::optional<std::int64_t> redeem_login_token(Connection& conn, std::string_view token);

// The same on the asynchronous pool. Without an open pool: no token / absent. Database errors
// are thrown.
asio::awaitable<std::optional<std::string>> issue_login_token_async(std::int64_t user_id, double ttl_seconds,
                                                                   std::string issued_by);
asio::awaitable<std::optional<std::int64_t>> redeem_login_token_async(std::string token);

}  // namespace tharvik::database

namespace tharvik::database {

// One character in one world at a time across servers: `character_claims` names the server
// that holds each character in the world, and `game_servers` when each server was last seen.
//
// A server entering a character claims it. A character held by a live server is not taken at
// once: the claim records who wants it, the holder (which polls `wanted_claims`) saves the
// character, takes it out of the world and then `release_character` hands the claim over, so
// the save lands before the new server loads the record. A holder not seen for `stale_seconds`
// is taken to be dead and loses its claims to the first server that asks.
struct ClaimResult {
  bool granted = false;
  std::string holder;  // the server holding it when not granted
};

// Records that `server_id` (at most 64 characters) is alive and serves `world` at `address`
// (the address launchers are given). Throws DbError.
void server_heartbeat(Connection& conn, std::string_view server_id, std::string_view world,
                      std::string_view address = {});
// The address of a live server of that world (seen within `stale_seconds`), or absent.
std::optional<std::string> world_address(Connection& conn, std::string_view world, int stale_seconds = 10);
// Claims the character for `server_id`; the caller runs it again until granted. Throws DbError.
ClaimResult claim_character(Connection& conn, std::string_view username, std::string_view server_id,
                            int stale_seconds = 10);
// The characters this server holds that another server asked for.
std::vector<std::string> wanted_claims(Connection& conn, std::string_view server_id);
// Gives up the character: to the server that asked for it, else nobody. Only its holder can.
// A request of `server_id` for a character held elsewhere is withdrawn.
void release_character(Connection& conn, std::string_view username, std::string_view server_id);
// Every character the server still holds, so that it can tell which ones it lost while it was
// not seen (another server took them). Throws DbError.
std::vector<std::string> held_characters(Connection& conn, std::string_view server_id);
// A server stopping with every save landed: each of its claims goes to whoever asked, the
// rest are dropped. Throws DbError.
void release_server_claims(Connection& conn, std::string_view server_id);

}  // namespace tharvik::database
