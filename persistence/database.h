// The database module: accounts, characters, the experience table, chat, houses and the
// online count in MariaDB/MySQL, and the items library in items.json.
//
// Settings. On first use the module reads `.env` of the working directory (KEY=value lines)
// into the environment without replacing variables that are already set, then reads DB_HOST,
// DB_USER, DB_PASS, DB_NAME and the optional DB_PORT (absent: the client library's default
// port). GAME_SERVER_IP is the default game server address stored for new characters
// (127.0.0.1 when unset). Settings are read again each time a pool is created.
//
// Two pools:
//  - the synchronous pool "game_pool" (5 connections, autocommit off) behind
//    `get_db_connection`, for start-up and tools: `init_db`, `get_levels_data`,
//    `update_last_login`, `create_seed_house_sync`. These block their caller.
//  - the asynchronous pool (1 to 10 connections, autocommit on), opened by `init_async_pool`
//    and closed by `close_async_pool`. Every `*_async` operation is an asio coroutine: it
//    suspends the caller, runs its database work on a worker thread of the pool (which owns
//    the connections, one borrowed per operation and returned on every path) and resumes on
//    the caller's executor. The event-loop thread never blocks on the database or on PBKDF2.
//    Without an open pool each operation returns its neutral result at once.
//
// Calling from a coroutine on the game server's loop:
//     co_await database::init_async_pool();
//     auto rec = co_await database::load_player_async("Joana");      // optional<WireValue>
//     co_await database::save_player_async(*rec);                     // never throws
//     co_await database::close_async_pool();
//
// What autosave and house eviction need:
//     co_await save_player_async(record_copy);                         // one player
//     auto owner = co_await load_player_by_id_async(owner_id);          // {user_id, username,
//                                                                       //  orbcoins, is_vip, inventory}
//     co_await save_player_inventory_async(get_str(*owner, "username"), new_inv);  // only `inventory`
//     co_await save_house_state_async(house_id, std::nullopt, {});      // owner + items only
//
// Close the asynchronous pool before the event loop's io_context is destroyed: a running
// operation resumes its caller through that loop.
//
// A save writes every stored column from the record or its save default, with two exceptions:
// it never writes a row of another account (a name that its collation equates with another
// account's character changes nothing), and it never lifts a ban: a record with `is_banned`
// sets the ban with its reason and expiry, one without leaves the stored ban as it is.
//
// Errors: these pass database errors on as `database::DbError` (the caller catches them):
// init_pool, get_db_connection, init_async_pool, init_db, create_default_levels,
// get_levels_data, update_last_login, authenticate_user_async, check_ban_status_async,
// load_player_async, with_async_connection; get_all_items_library throws on a broken file.
// Every other operation catches everything, prints one tagged line and returns its neutral
// result.
// Times are the server's local time, stored and returned as "%Y-%m-%d %H:%M:%S" text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "protocol/wire_value.h"

struct st_mysql;
struct st_mysql_stmt;

namespace tharvik::database {

// A failure of the database or of a pool; `code` is the server or client error number (0 when
// the failure is ours, for example a missing setting).
class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& what, unsigned code = 0) : std::runtime_error(what), code_(code) {}
  unsigned code() const { return code_; }

 private:
  unsigned code_;
};

// ---------------------------------------------------------------------------------------------
// Settings

// Reads KEY=value lines into the environment; variables already set win. Blank lines and
// lines starting with '#' are skipped; one pair of surrounding quotes is removed from a value.
// Returns false when the file cannot be read.
bool load_env_file(const std::filesystem::path& path);

struct DbEndpoint {
  std::string host;
  unsigned port = 0;  // 0: the client library's default
};

struct DbSettings {
  std::optional<std::string> host, user, pass, name;
  std::optional<unsigned> port;  // absent: the client library's default
  // DB_HOSTS, "host:port,host:port,..." (the nodes of a cluster); empty when unset or when an
  // entry is malformed (then DB_HOST/DB_PORT are used and a line says why).
  std::vector<DbEndpoint> hosts;
  // The nodes to try in order: `hosts`, else DB_HOST/DB_PORT alone.
  std::vector<DbEndpoint> endpoints() const;
};

// Parses a DB_HOSTS value; absent when any entry lacks a host or a port in 1..65535.
std::optional<std::vector<DbEndpoint>> parse_db_hosts(std::string_view text);

// True for the errors after which the whole transaction is run again, on another connection
// when the connection was lost: a lost server or connection, a node that is not ready or shuts
// down (1047, 1053), and a deadlock (1213, also how a cluster reports a certification failure).
bool retryable_error(unsigned code);

// Loads `.env` of the working directory the first time, then reads the environment.
DbSettings read_settings();
std::string default_game_server_address();

// ---------------------------------------------------------------------------------------------
// Connections and statements. Every value travels as a bound parameter of a prepared statement.

class Param {
 public:
  using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
  Param(std::nullptr_t = nullptr) {}
  Param(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  Param(int i) : v_(std::int64_t{i}) {}
  Param(long i) : v_(std::int64_t{i}) {}
  Param(long long i) : v_(std::int64_t{i}) {}
  Param(unsigned i) : v_(std::int64_t{i}) {}
  Param(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
  Param(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
  Param(double d) : v_(d) {}
  Param(std::string s) : v_(std::move(s)) {}
  Param(std::string_view s) : v_(std::string(s)) {}
  Param(const char* s) : v_(std::string(s)) {}
  template <class T>
  Param(const std::optional<T>& o) {
    if (o) *this = Param(*o);
  }
  const Value& value() const { return v_; }

 private:
  Value v_;
};
using Params = std::vector<Param>;

// One open connection (owned). Rows come back as maps from column name to value: integers as
// integers, FLOAT/DOUBLE as reals, NULL as nil, everything else (DECIMAL, DATETIME, text) as
// text.
class Connection {
 public:
  explicit Connection(st_mysql* handle) : handle_(handle) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement; returns the affected row count.
  std::uint64_t execute(std::string_view sql, const Params& params = {});
  std::vector<WireValue> query(std::string_view sql, const Params& params = {});
  std::optional<WireValue> query_one(std::string_view sql, const Params& params = {});
  std::uint64_t last_insert_id() const;
  void begin();
  void commit();
  void rollback() noexcept;
  void set_autocommit(bool on);
  bool ping() noexcept;

  st_mysql* handle() const { return handle_; }
  // True after a failure that lost the server (the pools then replace the connection).
  bool broken() const { return broken_; }
  // True after any failed statement: the pools check such a connection before lending it
  // again (an oversized packet, for one, makes the server drop it without a lost-server code).
  bool failed_since_check() const { return failed_; }
  void checked() { failed_ = false; }
  bool in_transaction() const { return in_transaction_; }

 private:
  friend class Statement;
  [[noreturn]] void fail(const char* what, unsigned code, const char* message);
  void mark_broken_on(unsigned code);
  st_mysql* handle_;
  bool broken_ = false;
  bool failed_ = false;
  bool in_transaction_ = false;
};

// A statement prepared once and run any number of times (bulk inserts, large reads).
class Statement {
 public:
  // The cells of one row as text, absent for NULL; valid during the callback only.
  using Cells = std::vector<std::optional<std::string_view>>;
  Statement(Connection& conn, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  std::uint64_t execute(const Params& params = {});
  std::vector<WireValue> query(const Params& params = {});
  // Streams the rows without building maps; returns the row count.
  std::uint64_t for_each_row(const Params& params, const std::function<void(const Cells&)>& fn);

 private:
  [[noreturn]] void raise();
  void run(const Params& params);
  std::uint64_t fetch(const std::function<void(const Cells&)>& fn);
  Connection& conn_;
  st_mysql_stmt* stmt_;
  const void* fields_ = nullptr;
};

// Opens a connection with the current settings; `database` false connects without selecting
// the schema (tools that create it). With several nodes it takes the first, in the listed
// order, that accepts the connection and is ready (a cluster node still joining is skipped), so
// every server writes through the same node while it lives. Throws DbError.
std::unique_ptr<Connection> open_connection(bool autocommit, bool database = true);

// A connection borrowed from the synchronous pool; destroying it (or `close()`) rolls back
// whatever was not committed and returns it.
class PooledConnection {
 public:
  struct Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
  PooledConnection(PooledConnection&&) noexcept;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  ~PooledConnection();
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  void close();

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

// Creates the synchronous pool (all 5 connections). Prints "[DB SYNC] Pool MySQL iniciado.";
// on failure prints "[DB FATAL] Erro ao criar pool sync: ..." and throws.
void init_pool();
// Creates the pool on first use and borrows a connection; waits up to 30 s for a free one.
PooledConnection get_db_connection();
// Closes the synchronous pool (tests and tools that switch databases).
void close_pool();

// The asynchronous pool. `init_async_pool` prints a "[DB ASYNC]" line, or
// "[DB FATAL] Erro ao criar pool async: ..." and throws. Sizes are clamped to 1..10.
asio::awaitable<void> init_async_pool(int minsize = 1, int maxsize = 10);
// Waits for running operations, closes every connection, prints "[DB ASYNC] Pool fechado.".
asio::awaitable<void> close_async_pool();
bool async_pool_open();

namespace detail {
asio::awaitable<void> run_on_async_pool(std::function<void(Connection&)> work);
}

// Runs `fn(Connection&)` on a worker of the asynchronous pool with a borrowed connection and
// resumes the caller with its result; exceptions of `fn` reach the caller. When `fn` fails with
// a `retryable_error` it is run again whole (after the rollback; on a fresh connection, so
// another node, when the connection was lost) for up to DB_RETRY_SECONDS (30 when unset). `fn` must therefore be safe to
// run twice: a commit whose acknowledgement was lost may have landed, and the saves are
// upserts of whole rows, so running them again writes the same values. Throws DbError
// "DB Async Off" when the pool is not open. For the game server's own queries.
template <class F>
auto with_async_connection(F fn) -> asio::awaitable<std::invoke_result_t<F&, Connection&>> {
  using R = std::invoke_result_t<F&, Connection&>;
  if constexpr (std::is_void_v<R>) {
    co_await detail::run_on_async_pool([&fn](Connection& c) { fn(c); });
  } else {
    std::optional<R> out;
    co_await detail::run_on_async_pool([&fn, &out](Connection& c) { out.emplace(fn(c)); });
    co_return std::move(*out);
  }
}

// ---------------------------------------------------------------------------------------------
// Schema, experience table, items library

// Creates the missing tables, the status row and the experience table; writes `items_path`
// when it does not exist. Errors are thrown.
void init_db(const std::filesystem::path& items_path = "items.json");
// The first steps of `init_db` alone: the missing tables and the status row, committed.
void create_tables(Connection& conn);

// Experience needed to leave level n: 200 (n + 1) up to level 4, then 50 (n^3 - 6n^2 + 17n - 12).
unsigned __int128 level_exp_requirement(std::int64_t n);
std::string to_decimal(unsigned __int128 v);
// Fills `levels` with levels 0..1,000,000 in batches of 10,000 rows; the caller commits.
void create_default_levels(Connection& cursor);
// The whole table, level -> requirement (the top values exceed 64 bits).
std::unordered_map<std::int64_t, unsigned __int128> get_levels_data();

// Writes the default items.json ({"Gold": {...}}, 4-space indentation) and returns it.
WireValue create_default_items_db(const std::filesystem::path& path = "items.json");
// The parsed file, written first when missing; a broken file throws std::runtime_error.
WireValue get_all_items_library(const std::filesystem::path& path = "items.json");

// JSON text <-> WireValue, keeping key order. `to_json_text` throws on bytes or invalid UTF-8.
std::string to_json_text(const WireValue& v);
std::optional<WireValue> parse_json_text(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Accounts, passwords, bans

std::string make_password(std::string_view password);
// Also returns the encoded text with a chosen iteration count (tests, tools).
std::string make_password(std::string_view password, int iterations);
bool check_password(std::string_view password, std::string_view encoded);

struct CreateUserResult {
  bool ok = false;
  std::int64_t user_id = 0;  // when ok
  std::string message;       // when not ok
};
asio::awaitable<CreateUserResult> create_user_async(std::string username, std::string password,
                                                    std::string email = {});

struct AuthResult {
  std::optional<WireValue> user;      // every auth_user column (password hash included)
  std::optional<std::string> error;   // "Email não cadastrado.", "Senha incorreta.", "DB Async Off"
};
// Database errors are thrown.
asio::awaitable<AuthResult> authenticate_user_async(std::string email, std::string password);

struct BanStatus {
  bool banned = false;
  std::optional<std::string> reason;
  std::optional<std::string> expires_at;
};
// Lifts an expired ban itself (the reason stays stored). Database errors are thrown.
asio::awaitable<BanStatus> check_ban_status_async(std::string username);

void update_last_login(std::int64_t user_id);

// ---------------------------------------------------------------------------------------------
// Character names

// The one spelling a character name is stored and shown in: NFC; letters and digits of any
// script, "_" and "-", single spaces between words; 3 to 20 characters. Absent for anything else
// (control and invisible characters, padding, invalid UTF-8).
std::optional<std::string> canonical_name(std::string_view raw);
// The key names are compared by, as `players.username`'s collation compares them (case and
// accents ignored): "José" and "jose" are one character. Every table keyed by character uses it.
std::string name_key(std::string_view name);
bool same_character(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------------
// Player records

// The record of that character with the in-world fields added, or absent. Errors are thrown.
asio::awaitable<std::optional<WireValue>> load_player_async(std::string username);
// Inserts or updates the row (never moving it to another account) in one transaction; takes
// its values before the first wait. Never throws: failures print "[DB ASYNC ERROR] ...".
asio::awaitable<void> save_player_async(WireValue p);
// Saves several records in one transaction: all rows land or none does (an exchange between
// players must never be half stored). True when committed; never throws.
asio::awaitable<bool> save_players_async(std::vector<WireValue> records);
// {user_id, username, orbcoins, is_vip, inventory} of one character of the account, or absent.
asio::awaitable<std::optional<WireValue>> load_player_by_id_async(std::int64_t user_id);
// {username, p_class, level, skin, outfit (JSON text), server_name, server_ip} per character.
asio::awaitable<std::vector<WireValue>> get_characters_by_user_id_async(std::int64_t user_id);
// Writes only the `inventory` column of that character. True when a row was written; never
// throws (failures print "[DB ASYNC ERROR] ...").
asio::awaitable<bool> save_player_inventory_async(std::string username, WireValue inventory);

// ---------------------------------------------------------------------------------------------
// Chat, houses, server status

asio::awaitable<void> save_chat_message_async(std::string username, std::string message,
                                              std::string channel,
                                              std::optional<std::string> group_id = std::nullopt);
// Today's global messages and the group's messages, oldest first, as ChatMessage records;
// with `max_lines` above 0 only that many of the newest.
asio::awaitable<std::vector<WireValue>> load_daily_chat_async(
    std::optional<std::string> player_group_id = std::nullopt, std::size_t max_lines = 0);
// "2026-03-05 14:07:00" -> "05/03 14:07"; absent when the text is not a date and time.
std::optional<std::string> chat_full_date(std::string_view timestamp);

asio::awaitable<std::map<std::int64_t, WireValue>> load_all_houses_async();
// Owner (absent: none) and the full list of stored items ({x, y, z?, item}), one transaction.
// False (with a printed line) when it failed or no such house exists.
asio::awaitable<bool> save_house_state_async(std::int64_t house_id, std::optional<std::int64_t> owner_id,
                                             WireList items_list);
// A rent or purchase: owner, the time the rent is paid up to (0: bought) and "monthly" or
// "permanent". False (with a printed line) when it failed or no such house exists.
asio::awaitable<bool> save_house_ownership_async(std::int64_t house_id, std::optional<std::int64_t> owner_id,
                                                 std::int64_t paid_until, std::string rent_period);
void create_seed_house_sync(const std::string& name, const WireValue& tiles, std::int64_t door_x,
                            std::int64_t door_y, std::int64_t entry_x, std::int64_t entry_y,
                            std::int64_t rent = 1000);
asio::awaitable<void> update_server_count_async(std::int64_t count);

// Local time as "%Y-%m-%d %H:%M:%S" (offset in seconds from now).
std::string local_time_text(std::int64_t offset_seconds = 0);

}  // namespace tharvik::database
