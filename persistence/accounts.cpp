// Accounts, passwords and bans.
#include <mysqld_error.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <ctime>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "persistence/db_internal.h"

namespace tharvik::database {

using detail::log_line;

namespace {

// Applies to new passwords. check_password takes the count from the stored text, so changing this
// leaves existing accounts able to log in.
constexpr int NEW_PASSWORD_ITERATIONS = 260000;

std::string base64(const unsigned char* data, int len) {
  // Base64 turns each started group of 3 bytes into 4 characters: 12 bytes give 16 and 32 give 44.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(static_cast<std::size_t>(4 * ((len + 2) / 3)), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, len);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> pbkdf2_b64(std::string_view password, std::string_view salt, int iterations) {
  // 32 bytes is the output size of SHA-256, so one PBKDF2 block fills the key. The encoded result
  // has 44 characters.
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), sizeof key, key) != 1)
    return std::nullopt;
  return base64(key, sizeof key);
}

// Password hashing runs on threads of its own, not on a pooled connection's worker: a flood of
// logins then never holds the connections the game's saves need.
asio::thread_pool& hash_threads() {
  // Two threads mean at most two hashes run at once; further ones queue. The pool is created at
  // the first call.
  static asio::thread_pool pool(2);
  return pool;
}

// Runs fn on the hash pool while the calling coroutine is suspended, so the caller's thread stays
// free. An exception from fn reaches the awaiting caller.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_hash_threads(F fn) {
  using R = std::invoke_result_t<F&>;
  // The optional lets R be a type without a default constructor. The inner coroutine may refer to
  // out and fn because this frame stays alive until it completes.
  std::optional<R> out;
  co_await asio::co_spawn(
      hash_threads().get_executor(), [&]() -> asio::awaitable<void> {
        out.emplace(fn());
        co_return;
      },
      asio::use_awaitable);
  co_return std::move(*out);
}

}  // namespace

std::string make_password(std::string_view password, int iterations) {
  unsigned char raw[12];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes available");
  std::string salt = base64(raw, sizeof raw);  // 16 characters, no padding for 12 bytes
  // The salt's characters, not the bytes behind them, go into the hash, so the replacement has to
  // come before pbkdf2_b64. Neither alphabet contains "$", which separates the fields of the
  // stored text.
  for (char& c : salt) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  auto hash = pbkdf2_b64(password, salt, iterations);
  if (!hash) throw std::runtime_error("PBKDF2 failed");
  return "pbkdf2_sha256$" + std::to_string(iterations) + "$" + salt + "$" + *hash;
}

std::string make_password(std::string_view password) { return make_password(password, NEW_PASSWORD_ITERATIONS); }

// Reads the four fields make_password writes, split at the first three "$" signs, and hashes the
// given password with the stored salt and count. Malformed text is answered with false, not an
// exception.
bool check_password(std::string_view password, std::string_view encoded) {
  if (encoded.empty()) return false;
  std::size_t a = encoded.find('$');
  if (a == std::string_view::npos) return false;
  std::size_t b = encoded.find('$', a + 1);
  if (b == std::string_view::npos) return false;
  std::size_t c = encoded.find('$', b + 1);
  if (c == std::string_view::npos) return false;
  std::string_view iter_text = encoded.substr(a + 1, b - a - 1);
  std::string_view salt = encoded.substr(b + 1, c - b - 1);
  std::string_view stored = encoded.substr(c + 1);
  // Ten digits are enough for INT_MAX and keep the sum below far from overflowing a long long;
  // 9999999999 gets through here and is refused by the range check.
  if (iter_text.empty() || iter_text.size() > 10) return false;
  long long iterations = 0;
  for (char ch : iter_text) {
    if (ch < '0' || ch > '9') return false;
    iterations = iterations * 10 + (ch - '0');
  }
  if (iterations < 1 || iterations > INT_MAX) return false;
  auto computed = pbkdf2_b64(password, salt, static_cast<int>(iterations));
  // The comparison below reads stored.size() bytes from both sides, so the lengths must match
  // first.
  if (!computed || computed->size() != stored.size()) return false;
  // Takes the same time wherever the texts differ, so the duration does not show how much of the
  // hash matched.
  return CRYPTO_memcmp(computed->data(), stored.data(), stored.size()) == 0;
}

// The arguments are taken by value because the coroutine still needs them after it has been
// suspended.
asio::awaitable<CreateUserResult> create_user_async(std::string username, std::string password, std::string email) {
  CreateUserResult result;
  if (!async_pool_open()) {
    result.message = "DB Async Off";
    co_return result;
  }
  try {
    // Hashing comes before a connection is requested, so no connection is held during the slow
    // part.
    std::string encoded = co_await on_hash_threads([&] { return make_password(password); });
    result = co_await with_async_connection([&](Connection& c) {
      CreateUserResult r;
      try {
        c.execute(
            "INSERT INTO auth_user (username, email, password, is_active, date_joined, first_name, last_name)"
            " VALUES (?, ?, ?, 1, ?, '', '')",
            {username, email, encoded, local_time_text()});
        r.ok = true;
        r.user_id = static_cast<std::int64_t>(c.last_insert_id());
      } catch (const DbError& e) {
        // A duplicate key is an expected answer and becomes a message for the user. Other database
        // errors leave the lambda.
        if (e.code() != ER_DUP_ENTRY) throw;
        r.message = "Usuário ou Email já cadastrados.";
      }
      return r;
    });
  } catch (const std::exception& e) {
    result = CreateUserResult{false, 0, e.what()};
  }
  co_return result;
}

// Reads the account, checks the password on the hash threads, then records the login in a second
// database step. Unlike create_user_async it has no catch, so database errors reach the caller.
asio::awaitable<AuthResult> authenticate_user_async(std::string email, std::string password) {
  if (!async_pool_open()) co_return AuthResult{std::nullopt, std::string("DB Async Off")};
  AuthResult r;
  auto row = co_await with_async_connection(
      [&](Connection& c) { return c.query_one("SELECT * FROM auth_user WHERE email = ?", {email}); });
  if (!row) {
    r.error = "Email não cadastrado.";
    co_return r;
  }
  std::string encoded = (*row)["password"].as_text();
  bool ok = co_await on_hash_threads([&] { return check_password(password, encoded); });
  if (!ok) {
    r.error = "Senha incorreta.";
    co_return r;
  }
  std::int64_t id = (*row)["id"].as_int();
  co_await with_async_connection(
      [&](Connection& c) { c.execute("UPDATE auth_user SET last_login = ? WHERE id = ?", {local_time_text(), id}); });
  // The row was read before the UPDATE, so last_login in it is the earlier value.
  r.user = std::move(*row);
  co_return r;
}

namespace {

// "%Y-%m-%d %H:%M:%S" in local time to seconds since the epoch.
std::optional<std::time_t> parse_local_time(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  // All six numbers are required, so a date without a time is refused. Text after the seconds,
  // such as a fraction, is ignored.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6)
    return std::nullopt;
  // tm counts years from 1900 and months from 0: year 2024 becomes 124 and month 3 becomes 2.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // A negative value makes mktime work out whether daylight saving time applied at that moment.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

}  // namespace

asio::awaitable<BanStatus> check_ban_status_async(std::string username) {
  if (!async_pool_open()) co_return BanStatus{};
  co_return co_await with_async_connection([&](Connection& c) {
    BanStatus s;
    auto row = c.query_one("SELECT is_banned, ban_reason, ban_expires_at FROM players WHERE username = ?", {username});
    if (!row || (*row)["is_banned"].as_int() == 0) return s;
    const WireValue& expires = (*row)["ban_expires_at"];
    // A ban ends when somebody asks about it after its expiry. A NULL, empty or unreadable expiry
    // does not end it, so the player stays banned.
    if (expires.is_text() && !expires.as_text().empty()) {
      auto when = parse_local_time(expires.as_text());
      if (when && std::time(nullptr) > *when) {
        // Clears only the flag; the reason and expiry stay in the row.
        c.execute("UPDATE players SET is_banned = 0 WHERE username = ?", {username});
        return s;
      }
    }
    s.banned = true;
    if ((*row)["ban_reason"].is_text()) s.reason = (*row)["ban_reason"].as_text();
    if (expires.is_text()) s.expires_at = expires.as_text();
    return s;
  });
}

void update_last_login(std::int64_t user_id) {
  PooledConnection conn = get_db_connection();
  conn->execute("UPDATE auth_user SET last_login = ? WHERE id = ?", {local_time_text(), user_id});
  // Pooled synchronous connections have autocommit off, and going back to the pool rolls back open
  // work, so without this the update would be lost.
  conn->commit();
}

}  // namespace tharvik::database
