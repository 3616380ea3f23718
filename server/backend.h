// The game server's view of persistence: the account, character, chat and status calls it
// makes, as coroutines that suspend the calling task while the database works. Database
// failures end as neutral results with a printed line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "protocol/wire_value.h"

namespace tharvik::server::backend {

struct AuthResult {
  bool ok = false;
  long long account_id = 0;
  std::string username;
  std::string msg;
};

struct BanStatus {
  bool banned = false;
  std::string reason;
  std::string expires;
};

// Outside or driver text for a log line: at most a short prefix.
std::string short_text(std::string_view s);

bool open_sync();                   // tables, status row, level table, items.json
// Creates the world's houses that the database does not have yet (by name).
void seed_houses(const WireValue& houses);
asio::awaitable<bool> open_async();  // the asynchronous pool
asio::awaitable<void> close();

asio::awaitable<AuthResult> register_account(std::string nickname, std::string email, std::string password);
asio::awaitable<AuthResult> authenticate(std::string email, std::string password);
asio::awaitable<WireValue> characters_of(long long account_id);  // list of CharacterSummary maps
asio::awaitable<std::optional<WireValue>> load_player(std::string name);
asio::awaitable<void> save_player(WireValue record);
// All of these records or none of them, in one transaction.
asio::awaitable<bool> save_players(std::vector<WireValue> records);
asio::awaitable<BanStatus> ban_status(std::string name);
asio::awaitable<void> save_chat(std::string sender, std::string text, std::string channel,
                                std::optional<std::string> group_id);
asio::awaitable<WireValue> daily_chat(std::optional<std::string> group_id, std::size_t max_lines = 0);
asio::awaitable<void> update_online_count(int count);

// Houses: all stored houses by id; a rent or purchase with the payer's record (true when the
// house row was written).
asio::awaitable<std::map<std::int64_t, WireValue>> load_houses();
asio::awaitable<bool> save_house_purchase(std::int64_t house_id, std::optional<std::int64_t> owner,
                                          std::int64_t paid_until, std::string rent_period, WireValue payer);

}  // namespace tharvik::server::backend
