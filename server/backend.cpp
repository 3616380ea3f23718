/*
 * Wraps the database layer in calls that hand back plain result structs, wire values or flags.
 * Setup has two steps, one synchronous and one that opens the asynchronous pool the later
 * coroutines work with. Registration, login, player loading and ban lookup catch std::exception,
 * print it and return a default-based result. The chat, save, house and character-list calls have
 * no handler, so an exception there reaches whoever awaits them. Coroutine parameters are taken by
 * value because the caller's arguments may be gone by the time a suspended call resumes.
 */
#include "server/backend.h"

#include <cstdio>
#include <exception>

#include "persistence/database.h"
#include "protocol/records.h"

namespace tharvik::server::backend {

namespace db = tharvik::database;

std::string short_text(std::string_view s) {
  if (s.size() <= 80) return std::string(s);
  // s[80] exists here because the size is above 80. If it is a UTF-8 continuation byte (10xxxxxx),
  // the cut moves back to that character's lead byte, so no character is split. With a two-byte
  // "é" at bytes 79 and 80, cut becomes 79 and the result is 79 bytes plus the dots.
  std::size_t cut = 80;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

bool open_sync() {
  try {
    db::init_db("items.json");
    return true;
  } catch (const std::exception& e) {
    std::printf("[SERVER] Falha ao preparar o banco: %s\n", e.what());
    return false;
  }
}

// Entries without a name or without a tile list are skipped, and a missing rent becomes 1000.
// There is no handler, so an exception from one house ends the loop before the later ones.
void seed_houses(const WireValue& houses) {
  for (const auto& h : houses.as_list()) {
    std::string name = get_str(h, "name");
    if (name.empty() || !h["tiles"].is_list()) continue;
    db::create_seed_house_sync(name, h["tiles"], get_int(h, "door_x"), get_int(h, "door_y"), get_int(h, "entry_x"),
                               get_int(h, "entry_y"), get_int(h, "rent", 1000));
  }
}

asio::awaitable<bool> open_async() {
  try {
    co_await db::init_async_pool();
    co_return true;
  } catch (const std::exception& e) {
    // A catch handler may not contain co_await, so it only prints and returns.
    std::printf("[SERVER] Falha ao abrir o pool: %s\n", e.what());
    co_return false;
  }
}

asio::awaitable<void> close() {
  try {
    co_await db::close_async_pool();
  } catch (const std::exception& e) {
    std::printf("[SERVER] Falha ao fechar o pool: %s\n", e.what());
  }
}

asio::awaitable<AuthResult> register_account(std::string nickname, std::string email, std::string password) {
  AuthResult r;
  try {
    // Passed without std::move because nickname is read again below for the result.
    auto created = co_await db::create_user_async(nickname, password, email);
    r.ok = created.ok;
    r.account_id = created.user_id;
    r.msg = created.message;
    r.username = nickname;
  } catch (const std::exception& e) {
    // The exception text is stored only for the moment: ok is still false, so the check below logs
    // it and swaps it for the general message.
    r.msg = e.what();
  }
  // Only our own texts reach a caller who has not logged in; the driver's stay in the log.
  if (!r.ok && r.msg != "Usuário ou Email já cadastrados.") {
    // The shortened temporary string lives until the printf call ends, which keeps its c_str()
    // valid.
    std::printf("[SERVER] Erro no registro: %s\n", short_text(r.msg).c_str());
    r.msg = "Erro no servidor. Tente novamente.";
  }
  co_return r;
}

asio::awaitable<AuthResult> authenticate(std::string email, std::string password) {
  AuthResult r;
  try {
    auto auth = co_await db::authenticate_user_async(email, password);
    if (auth.user) {
      r.ok = true;
      r.account_id = get_int(*auth.user, "id");
      r.username = get_str(*auth.user, "username");
    } else {
      std::string why = auth.error.value_or("");
      // Exact comparison with the database layer's wording: if either text changes there, users
      // get the general server error instead.
      if (why == "Email não cadastrado." || why == "Senha incorreta.") {
        r.msg = why;
      } else {
        std::printf("[SERVER] Erro no login: %s\n", short_text(why).c_str());
        r.msg = "Erro no servidor. Tente novamente.";
      }
    }
  } catch (const std::exception& e) {
    std::printf("[SERVER] Erro no login: %s\n", short_text(e.what()).c_str());
    r.msg = "Erro no servidor. Tente novamente.";
  }
  co_return r;
}

asio::awaitable<WireValue> characters_of(long long account_id) {
  WireList list;
  // The awaited container lives for the whole loop, so its elements can be moved out rather than
  // copied. No characters gives an empty list, not nil.
  for (auto& c : co_await db::get_characters_by_user_id_async(account_id)) list.push_back(std::move(c));
  co_return WireValue(std::move(list));
}

asio::awaitable<std::optional<WireValue>> load_player(std::string name) {
  try {
    // The co_await sits inside the try, so a failure during the load is caught here and becomes
    // nullopt.
    co_return co_await db::load_player_async(name);
  } catch (const std::exception& e) {
    std::printf("[SERVER] Erro ao carregar %s: %s\n", short_text(name).c_str(), short_text(e.what()).c_str());
    co_return std::nullopt;
  }
}

asio::awaitable<void> save_player(WireValue record) { co_await db::save_player_async(std::move(record)); }
asio::awaitable<bool> save_players(std::vector<WireValue> records) {
  co_return co_await db::save_players_async(std::move(records));
}

asio::awaitable<BanStatus> ban_status(std::string name) {
  BanStatus b;
  try {
    // If this throws, b keeps its defaults, so the caller sees banned false with empty texts and
    // only the log shows the failure.
    auto s = co_await db::check_ban_status_async(name);
    b.banned = s.banned;
    b.reason = s.reason.value_or("");
    b.expires = s.expires_at.value_or("");
  } catch (const std::exception& e) {
    std::printf("[SERVER] Erro ao consultar banimento de %s: %s\n", short_text(name).c_str(), short_text(e.what()).c_str());
  }
  co_return b;
}

asio::awaitable<void> save_chat(std::string sender, std::string text, std::string channel,
                                std::optional<std::string> group_id) {
  co_await db::save_chat_message_async(std::move(sender), std::move(text), std::move(channel), std::move(group_id));
}

asio::awaitable<WireValue> daily_chat(std::optional<std::string> group_id, std::size_t max_lines) {
  WireList list;
  for (auto& m : co_await db::load_daily_chat_async(std::move(group_id), max_lines)) list.push_back(std::move(m));
  co_return WireValue(std::move(list));
}

asio::awaitable<void> update_online_count(int count) { co_await db::update_server_count_async(count); }

asio::awaitable<std::map<std::int64_t, WireValue>> load_houses() { co_return co_await db::load_all_houses_async(); }

asio::awaitable<bool> save_house_purchase(std::int64_t house_id, std::optional<std::int64_t> owner,
                                          std::int64_t paid_until, std::string rent_period, WireValue payer) {
  // The payment first: a house stored as sold with the orbcoins still on the stored character
  // would be a house for free after a crash.
  co_await db::save_player_async(std::move(payer));
  // Not reached when saving the payer throws, so the house row then stays as it was.
  co_return co_await db::save_house_ownership_async(house_id, owner, paid_until, std::move(rent_period));
}

}  // namespace tharvik::server::backend
