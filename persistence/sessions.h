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
