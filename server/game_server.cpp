#include "server/game_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>
#include <unordered_set>

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/read.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "protocol/records.h"
#include "protocol/server_protocol.h"
#include "persistence/database.h"
#include "persistence/sessions.h"
#include "server/backend.h"
#include "server/rules.h"
#include "server/rules_support.h"
#include "sim/runtime.h"
#include "world/map_generator.h"

namespace tharvik::server {

namespace sp = server_protocol;
using asio::ip::tcp;
using asio::use_awaitable;

namespace {

double now_s() { return sim_now(); }

// CPU time of the calling thread: a step that took long on the clock but not here was waiting
// for a core, not working.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

asio::awaitable<void> sleep_for(double seconds) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds)));
  std::error_code ec;
  co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
}

// Reads one frame of at most `max_bytes`, closing the socket when nothing complete arrives in
// time or the header announces more: nothing is reserved before the length is checked, and a
// frame is decoded only once it is whole and within the limit.
asio::awaitable<std::optional<WireValue>> recv_within(Session& session, double seconds, std::size_t max_bytes) {
  asio::steady_timer watchdog(session.socket().get_executor());
  watchdog.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds)));
  bool timed_out = false;
  watchdog.async_wait([&session, &timed_out](std::error_code ec) {
    if (!ec) {
      timed_out = true;
      session.close();
    }
  });
  std::optional<WireValue> msg;
  unsigned char header[sp::HEADER_SIZE];
  std::error_code ec;
  co_await asio::async_read(session.socket(), asio::buffer(header), asio::redirect_error(use_awaitable, ec));
  if (!ec) {
    std::size_t len = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) |
                      std::size_t{header[3]};
    if (len == 0 || len > max_bytes) {
      session.close();
    } else {
      std::string payload(len, '\0');
      co_await asio::async_read(session.socket(), asio::buffer(payload), asio::redirect_error(use_awaitable, ec));
      // No command needs much memory once decoded: a frame of a million tiny values stops at
      // this bound instead of costing the loop its whole decoded size.
      sp::DecodeLimits limits;
      limits.max_depth = 32;
      limits.max_memory = std::size_t{16} << 20;
      if (!ec) msg = sp::deserialize_data(std::string_view(payload), limits);
    }
  }
  watchdog.cancel();
  if (timed_out) co_return std::nullopt;
  co_return msg;
}

bool plausible_email(const std::string& e) {
  static const std::regex re(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return e.size() <= 254 && std::regex_match(e, re);
}

}  // namespace

GameServer::GameServer(asio::io_context& io, ServerConfig config)
    : io_(io), config_(std::move(config)), acceptor_(io),
      auth_gate_(2, config_.login_queue_limit, config_.login_queue_per_address) {}

GameServer::~GameServer() { *alive_ = false; }

bool GameServer::start() {
  if (!rules::load_world(world_, config_)) return false;
  asio::co_spawn(io_, [this]() -> asio::awaitable<void> {
    if (!co_await backend::open_async()) {
      failed_ = true;
      io_.stop();
      co_return;
    }
    rules::set_houses(world_, co_await backend::load_houses());
    if (!listen()) {
      failed_ = true;
      io_.stop();
      co_return;
    }
    // Seen before the first claim: a claim of a server never seen may be taken by anyone.
    co_await report_alive();
    asio::co_spawn(io_, accept_loop(), asio::detached);
  }, asio::detached);
  return true;
}

bool GameServer::listen() {
  std::error_code ec;
  auto address = asio::ip::make_address(config_.listen_host, ec);
  if (ec) {
    std::printf("[SERVER] Endereço de escuta inválido: %s\n", config_.listen_host.c_str());
    return false;
  }
  tcp::endpoint ep(address, config_.listen_port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::printf("[SERVER] Não foi possível escutar em %s:%u: %s\n", config_.listen_host.c_str(),
                config_.listen_port, ec.message().c_str());
    return false;
  }
  bound_port_ = acceptor_.local_endpoint(ec).port();
  // Unique while it listens (the host's name too, should two machines be given one address);
  // the world name last, as a 64-character column may cut it.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  server_id_ = config_.public_address + ":" + std::to_string(bound_port_) + " " + host + " " + config_.default_world;
  std::printf("[SERVER] Escutando em %s:%u\n", config_.listen_host.c_str(), bound_port_);
  std::fflush(stdout);
  asio::co_spawn(io_, world_loop(), asio::detached);
  asio::co_spawn(io_, snapshot_loop(), asio::detached);
  asio::co_spawn(io_, housekeeping_loop(), asio::detached);
  asio::co_spawn(io_, claims_loop(), asio::detached);
  if (config_.stats_interval > 0) asio::co_spawn(io_, stats_loop(), asio::detached);
  return true;
}

asio::awaitable<void> GameServer::shutdown() {
  stopping_ = true;
  std::error_code ec;
  acceptor_.close(ec);
  std::vector<std::string> ids;
  for (auto& [id, _] : online_) ids.push_back(id);
  for (auto& id : ids) {
    auto it = online_.find(id);
    if (it != online_.end() && it->second.session) it->second.session->close();
    remove_player(id);
  }
  // What is on the ground goes back to whoever dropped it: the last store carries it.
  for (int i = 0; i < 1000 && store_running_; ++i) co_await sleep_for(0.01);
  bool landed = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::size_t failed = failed_stores_;
    co_await store_all();
    if ((landed = failed_stores_ == failed)) break;
    co_await sleep_for(1.0);
  }
  // Every save landed: whoever asked for a character gets it now; the other claims go.
  if (landed && !server_id_.empty()) {
    try {
      co_await database::with_async_connection(
          [&](database::Connection& c) { database::release_server_claims(c, server_id_); });
    } catch (const std::exception& e) {
      std::printf("[SERVER] Falha ao liberar personagens: %s\n", e.what());
    }
  }
  // Lines said just before the stop are stored before the pool closes.
  for (int i = 0; i < 1000 && chat_saver_running_; ++i) co_await sleep_for(0.01);
  std::printf("[SERVER] Todos os jogadores salvos.\n");
  co_await backend::close();
  std::fflush(stdout);
}

asio::awaitable<void> GameServer::accept_loop() {
  while (!stopping_) {
    std::error_code ec;
    tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (stopping_ || ec == asio::error::operation_aborted) break;
      // Out of descriptors and the like: back off a little instead of spinning.
      co_await sleep_for(0.05);
      continue;
    }
    auto remote = socket.remote_endpoint(ec);
    std::string address = ec ? std::string("?") : remote.address().to_string();
    if (stats_.connections >= config_.max_connections || per_address_[address] >= config_.max_connections_per_address) {
      socket.close(ec);
      continue;
    }
    auto session = std::make_shared<Session>(std::move(socket), config_.max_pending_bytes, stats_.bytes_written);
    asio::co_spawn(io_, handle_connection(session), asio::detached);
  }
}

asio::awaitable<void> GameServer::handle_connection(std::shared_ptr<Session> session) {
  ++stats_.connections;
  const std::string address = session->address();
  ++per_address_[address];
  session->start_writer();
  auto first = co_await recv_within(*session, config_.first_message_timeout, config_.max_first_message_bytes);
  if (first && first->is_map()) {
    const std::string& type = get_field(*first, "type").as_text();
    if (type == "AUTH_ACCOUNT_LAUNCHER" || type == "REGISTER_ACCOUNT")
      co_await handle_launcher(session, std::move(*first));
    else
      co_await handle_handshake(session, std::move(*first));
  }
  session->close();
  --stats_.connections;
  if (--per_address_[address] == 0) per_address_.erase(address);
}

bool GameServer::login_allowed(const std::string& address, double now) {
  if (login_buckets_.size() > 100000) login_buckets_.clear();  // bounded memory under a spray of addresses
  // A burst of ten, or of twenty seconds' worth where the rate is set higher.
  const double burst = std::max(10.0, 20.0 * config_.logins_per_address_per_second);
  Bucket& b = login_buckets_[address];
  if (b.at == 0.0) {
    b.at = now;
    b.tokens = burst;
  }
  b.tokens = std::min(burst, b.tokens + (now - b.at) * config_.logins_per_address_per_second);
  b.at = now;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

namespace {
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
// After three wrong passwords in a row, an account waits 1, 2, 4 ... up to 60 s between tries.
double backoff_seconds(int failures) { return failures < 3 ? 0.0 : std::min(60.0, std::ldexp(1.0, failures - 3)); }
}  // namespace

bool GameServer::account_backing_off(const std::string& email, double now) {
  auto it = failures_.find(lower_ascii(email));
  return it != failures_.end() && now < it->second.last + backoff_seconds(it->second.count);
}

void GameServer::account_result(const std::string& email, bool ok, double now) {
  std::string key = lower_ascii(email);
  if (ok) {
    failures_.erase(key);
    return;
  }
  if (failures_.size() > 100000) failures_.clear();
  Failures& f = failures_[key];
  ++f.count;
  f.last = now;
}

asio::awaitable<bool> FairGate::acquire(const std::string& address) {
  if (busy_ < slots_ && waiting_ == 0) {
    ++busy_;
    co_return true;
  }
  // Each address may keep a few requests waiting; the total is bounded too.
  if (waiting_ >= queue_limit_) co_return false;
  if (auto it = queues_.find(address); it != queues_.end() && it->second.size() >= per_address_) co_return false;
  // Built step by step: gcc 12 mishandles a co_await inside a braced initialiser.
  auto executor = co_await asio::this_coro::executor;
  Waiter w;
  w.wake = std::make_shared<asio::steady_timer>(executor);
  w.granted = std::make_shared<bool>(false);
  w.wake->expires_at(std::chrono::steady_clock::time_point::max());
  auto& q = queues_[address];
  if (q.empty()) turn_.push_back(address);
  q.push_back(w);
  ++waiting_;
  std::error_code ec;
  co_await w.wake->async_wait(asio::redirect_error(use_awaitable, ec));
  co_return *w.granted;
}

void FairGate::release() {
  if (busy_ > 0) --busy_;
  while (busy_ < slots_ && !turn_.empty()) {
    std::string address = std::move(turn_.front());
    turn_.pop_front();
    auto it = queues_.find(address);
    if (it == queues_.end() || it->second.empty()) continue;
    Waiter w = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) queues_.erase(it);
    else turn_.push_back(address);
    --waiting_;
    ++busy_;
    *w.granted = true;
    w.wake->cancel();
  }
}

asio::awaitable<void> GameServer::handle_launcher(std::shared_ptr<Session> session, WireValue req) {
  const std::string type = get_str(req, "type");
  const std::string email = get_str(req, "e");
  const std::string password = get_str(req, "p");
  WireValue reply = WireValue::map({{"status", "ERROR"}});
  const std::string address = session->address();
  double now = now_s();
  // Both requests cost a password hash: limited per address, and served in turn by address.
  if (!login_allowed(address, now) || (type != "REGISTER_ACCOUNT" && account_backing_off(email, now))) {
    reply["msg"] = "Muitas tentativas. Aguarde um momento e tente novamente.";
  } else if (!co_await auth_gate_.acquire(address)) {
    reply["msg"] = "Servidor ocupado. Tente novamente em instantes.";
  } else {
    struct Release {
      FairGate& g;
      ~Release() { g.release(); }
    } release{auth_gate_};
    if (type == "REGISTER_ACCOUNT") {
      auto nickname = database::canonical_name(get_str(req, "u"));
      std::string world = get_str(req, "sv", config_.default_world);
      // The launcher sends what its list shows, even "Buscando servidores...": an unknown world
      // is the default one.
      if (std::find(config_.worlds.begin(), config_.worlds.end(), world) == config_.worlds.end())
        world = config_.default_world;
      if (!nickname) {
        reply["msg"] = "Nickname inválido: use de 3 a 20 letras, números, espaços, _ ou -.";
      } else if (!plausible_email(email)) {
        reply["msg"] = "Formato de e-mail inválido.";
      } else if (password.size() < 4 || password.size() > 128) {
        reply["msg"] = "A senha deve ter de 4 a 128 caracteres.";
      } else if (co_await backend::load_player(*nickname)) {
        reply["msg"] = "Nome de personagem já em uso.";
      } else {
        auto created = co_await backend::register_account(*nickname, email, password);
        if (!created.ok) {
          reply["msg"] = created.msg;
        } else {
          WireValue character = rules::new_character(created.account_id, *nickname, world, config_);
          // A character of another world gets that world's address, as its live server reported it.
          if (world != config_.default_world) {
            try {
              auto where = co_await database::with_async_connection(
                  [&](database::Connection& c) { return database::world_address(c, world); });
              if (where) character["server_ip"] = *where;
            } catch (const std::exception& e) {
              std::printf("[SERVER] Endereço do mundo %s desconhecido: %s\n", world.c_str(), e.what());
            }
          }
          co_await backend::save_player(std::move(character));
          reply = WireValue::map({{"status", "OK"}, {"msg", "Conta criada!"}});
        }
      }
    } else if (email.size() > 254) {
      reply["msg"] = "Email não cadastrado.";
    } else if (account_backing_off(email, now_s())) {
      // Failures recorded while this request waited its turn.
      reply["msg"] = "Muitas tentativas. Aguarde um momento e tente novamente.";
    } else {
      auto auth = co_await backend::authenticate(email, password);
      account_result(email, auth.ok, now_s());
      if (!auth.ok) {
        reply["msg"] = auth.msg;
      } else {
        WireValue chars = co_await backend::characters_of(auth.account_id);
        // The token lives in the database, so the server of whichever world the client enters accepts it.
        std::optional<std::string> token;
        try {
          token = co_await database::issue_login_token_async(auth.account_id, config_.token_ttl, config_.default_world);
        } catch (const std::exception& e) {
          std::printf("[SERVER] Falha ao emitir token: %s\n", e.what());
        }
        if (!token) {
          reply["msg"] = "Servidor indisponível. Tente novamente.";
        } else {
          reply = WireValue::map({{"status", "OK"}, {"characters", chars}, {"token", *token}});
        }
      }
    }
  }
  session->send(reply);
  // Give the writer the chance to flush before the connection closes.
  for (int i = 0; i < 100 && session->pending_bytes() > 0 && !session->closed(); ++i) co_await sleep_for(0.01);
}

std::string GameServer::refusal(std::string_view prefix, std::string_view text) const {
  std::string s(prefix);
  s += text;
  return s;
}

asio::awaitable<void> GameServer::handle_handshake(std::shared_ptr<Session> session, WireValue req) {
  const std::string token = get_str(req, "token");
  long long account = 0;
  try {
    if (auto a = co_await database::redeem_login_token_async(token)) account = *a;
  } catch (const std::exception& e) {
    std::printf("[SERVER] Falha ao validar token: %s\n", e.what());
  }
  if (account == 0) {
    session->send(WireValue(refusal("#ERROR#", "Sessão inválida ou expirada.\nFaça login novamente pelo Launcher.")));
    co_return co_await sleep_for(0.2);
  }
  auto refuse = [&](const char* text) { session->send(WireValue(refusal("#ERROR#", text))); };
  auto typed = database::canonical_name(get_str(req, "u"));
  if (!typed) {
    refuse("Personagem não encontrado.");
    co_return co_await sleep_for(0.2);
  }
  // The character as it is now: in the world, waiting to be stored, or in the database, whose
  // spelling then names it (the database compares names by its collation).
  auto current = [&](const std::string& key) -> std::optional<WireValue> {
    if (auto it = id_by_key_.find(key); it != id_by_key_.end()) return world_.players.get(it->second);
    if (auto it = parked_.find(key); it != parked_.end()) return it->second.record;
    return std::nullopt;
  };
  std::string key = database::name_key(*typed);
  std::optional<WireValue> record = current(key);
  if (!record) {
    record = co_await backend::load_player(*typed);
    if (!record) {
      refuse("Personagem não encontrado.");
      co_return co_await sleep_for(0.2);
    }
    key = database::name_key(get_str(*record, "username"));
    if (auto now_there = current(key)) record = std::move(now_there);
  }
  // Whose it is comes first: another account's token learns nothing more about it.
  if (get_int(*record, "user_id") != account) {
    refuse("Este personagem não pertence à sua conta.");
    co_return co_await sleep_for(0.2);
  }
  // Each server serves one world; a character enters only the world it belongs to.
  if (std::string home = get_str(*record, "server_name", config_.default_world); home != config_.default_world) {
    session->send(WireValue(refusal("#ERROR#", "Este personagem pertence ao mundo " + home + ".")));
    co_return co_await sleep_for(0.2);
  }
  const std::string name = get_str(*record, "username");
  backend::BanStatus ban = co_await backend::ban_status(name);
  if (ban.banned || get_bool(*record, "is_banned")) {
    std::string reason = ban.banned ? ban.reason : get_str(*record, "ban_reason");
    std::string text = "Você está banido.\nMotivo: " + (reason.empty() ? std::string("Não informado") : reason);
    if (ban.banned && !ban.expires.empty()) text += "\nAté: " + ban.expires;
    session->send(WireValue(refusal("#BAN#", text)));
    co_return co_await sleep_for(0.2);
  }
  if (stopping_) co_return;
  // One character in one world at a time: its holder on another server saves it and lets go
  // first. Until it is in this world, the claim is not given up here.
  struct Entering {
    GameServer* server;
    std::shared_ptr<bool> alive;  // a frame destroyed with the event loop may outlive the server
    std::string key, name;
    Entering(GameServer* s, std::string k, std::string n)
        : server(s), alive(s->alive_), key(std::move(k)), name(std::move(n)) {
      ++server->entering_[key];
    }
    ~Entering() {
      if (!*alive) return;
      if (--server->entering_[key] <= 0) server->entering_.erase(key);
      server->release_if_idle(name);
    }
  };
  std::optional<Entering> entering;
  entering.emplace(this, key, name);
  std::uint64_t claim_seq = 0;
  if (!co_await claim(name, claim_seq)) {
    refuse("Personagem em uso em outro servidor.\nTente novamente em alguns segundos.");
    entering.reset();
    co_return co_await sleep_for(0.2);
  }
  // Not in this world: what the database holds now, the last holder's save included.
  if (!current(key)) {
    auto fresh = co_await backend::load_player(name);
    if (!fresh || stopping_) co_return;
    if (!current(key)) record = std::move(fresh);
  }

  std::string player_id;
  if (auto it = id_by_key_.find(key); it != id_by_key_.end()) {
    // One session per character: the newer login takes over the character as it is now.
    player_id = it->second;
    auto on = online_.find(player_id);
    if (on != online_.end() && on->second.session) {
      on->second.session->send(WireValue::map({{"type", "KICK"}, {"reason", "Conectado em outro lugar."}}));
      on->second.session->close_after_flush();
    }
  } else {
    WireValue arriving;
    if (auto it = parked_.find(key); it != parked_.end()) {
      arriving = std::move(it->second.record);  // its drops on the ground stay its own
      parked_.erase(it);
    } else if (record) {
      world_.stored_orbcoins[key] = get_int(*record, "orbcoins");  // as just read from its row
      arriving = std::move(*record);
    }
    player_id = std::to_string(next_player_id_++);
    rules::enter_world(world_, player_id, std::move(arriving));
    id_by_key_[key] = player_id;
  }
  entering.reset();
  session->player_id = player_id;
  session->account_id = account;
  session->char_name = name;

  {
    OnlinePlayer& online = online_[player_id];
    online.id = player_id;
    online.key = key;
    online.session = session;
    online.ready = false;
    online.joined_at = now_s();
    online.chat_outbox.clear();
    online.claim_seq = claim_seq;
  }
  session->send(WireValue(player_id));
  WireValue day = co_await backend::daily_chat(rules::group_of(world_, player_id), config_.chat_tail_lines);
  // Anything may have happened while the chat loaded: look the session up again.
  auto on = online_.find(player_id);
  if (on == online_.end() || on->second.session != session) co_return;
  on->second.chat_outbox = day.as_list();
  send_snapshot(on->second, true);
  on->second.ready = true;
  co_await backend::update_online_count(static_cast<int>(online_.size()));
  co_await play(session, player_id);
}

asio::awaitable<void> GameServer::play(std::shared_ptr<Session> session, std::string player_id) {
  session->budget = config_.commands_per_second * 2;
  session->budget_time = now_s();
  while (!session->closed() && !stopping_) {
    auto msg = co_await recv_within(*session, config_.idle_timeout, config_.max_command_bytes);
    if (!msg) break;
    auto it = online_.find(player_id);
    if (it == online_.end() || it->second.session != session) break;
    double t = now_s();
    session->budget = std::min(config_.commands_per_second * 2,
                               session->budget + (t - session->budget_time) * config_.commands_per_second);
    session->budget_time = t;
    if (session->budget < 1.0) continue;  // flooding: the command is dropped
    session->budget -= 1.0;
    handle_command(it->second, *msg);
    for (auto& out : rules::take_outbox(world_)) {
      auto target = online_.find(out.first);
      if (target != online_.end() && target->second.session) target->second.session->send(out.second);
    }
    // Kicked and banned players leave at once, whatever their client does with the message.
    auto& pend = rules::pending();
    for (auto& id : std::exchange(pend.kicked, {})) {
      auto target = online_.find(id);
      if (target == online_.end()) continue;
      if (target->second.session) target->second.session->close_after_flush();
      remove_player(id);
    }
    for (auto& id : std::exchange(pend.reloads, {})) {
      auto target = online_.find(id);
      if (target == online_.end()) continue;
      reloads_.insert(target->second.key);
      store_soon();
    }
    if (std::exchange(pend.save_soon, false)) store_soon();
  }
  auto it = online_.find(player_id);
  if (it != online_.end() && it->second.session == session) co_await leave(player_id);
}

void GameServer::remove_player(const std::string& player_id) {
  auto it = online_.find(player_id);
  if (it == online_.end()) return;
  std::string key = it->second.key;
  std::uint64_t claim_seq = it->second.claim_seq;
  WireValue record = rules::leave_world(world_, player_id);
  world_.loot_shown.erase(player_id);
  world_.chat_budget.erase(player_id);
  online_.erase(it);
  id_by_key_.erase(key);
  if (record.is_map()) {
    std::uint64_t gen = next_gen_++;
    parked_[key] = Parked{std::move(record), gen, false, 0, claim_seq};
  }
  store_soon();
}

asio::awaitable<void> GameServer::leave(std::string player_id) {
  remove_player(player_id);
  if (!stopping_) co_await backend::update_online_count(static_cast<int>(online_.size()));
}

asio::awaitable<void> GameServer::report_alive() {
  // Tells other servers this one still holds its claims, and registrations where this world lives.
  try {
    co_await database::with_async_connection([&](database::Connection& c) {
      database::server_heartbeat(c, server_id_, config_.default_world, config_.public_address);
    });
  } catch (const std::exception& e) {
    std::printf("[SERVER] Falha ao anunciar o servidor: %s\n", e.what());
  }
}

asio::awaitable<bool> GameServer::claim(const std::string& name, std::uint64_t& seq) {
  const std::string key = database::name_key(name);
  // Within the client's wait for an answer, with time left to load the character.
  const double deadline = now_s() + 4.0;
  // A claim this server is giving up right now would be taken back unseen: wait for it.
  while (releasing_.count(key) && now_s() < deadline && !stopping_) co_await sleep_for(0.05);
  while (!stopping_ && !releasing_.count(key)) {
    try {
      std::string me = server_id_;
      auto r = co_await database::with_async_connection(
          [&](database::Connection& c) { return database::claim_character(c, name, me); });
      if (r.granted) {
        seq = ++claim_seq_;
        co_return true;
      }
    } catch (const std::exception& e) {
      std::printf("[SERVER] Falha ao reservar %s: %s\n", name.c_str(), e.what());
    }
    if (now_s() >= deadline) break;
    co_await sleep_for(0.15);
  }
  co_return false;
}

void GameServer::release_if_idle(const std::string& name) {
  if (stopping_ || name.empty()) return;  // the shutdown gives up every claim after the last save
  std::string key = database::name_key(name);
  if (id_by_key_.count(key) || parked_.count(key) || entering_.count(key) || releasing_.count(key)) return;
  releasing_.insert(key);
  asio::co_spawn(io_, [this, name, key]() -> asio::awaitable<void> {
    co_await release_claim(name, "liberar");
    releasing_.erase(key);
  }, asio::detached);
}

asio::awaitable<void> GameServer::release_claim(const std::string& name, const char* what) {
  try {
    std::string me = server_id_;
    co_await database::with_async_connection(
        [&](database::Connection& c) { database::release_character(c, name, me); });
  } catch (const std::exception& e) {
    std::printf("[SERVER] Falha ao %s %s: %s\n", what, name.c_str(), e.what());
  }
}

void GameServer::take_drops_home(const std::string& key, WireValue* record) {
  auto& loot = world_.loot;
  WireList home;
  for (std::size_t i = 0; i < loot.size();) {
    const WireValue* lid = loot[i].find("lid");
    auto owner = lid ? world_.drop_owner.find(lid->as_int()) : world_.drop_owner.end();
    if (owner == world_.drop_owner.end() || owner->second != key || !loot[i]["item"].is_map()) {
      ++i;
      continue;
    }
    home.push_back(loot[i]["item"]);
    world_.drop_owner.erase(owner);
    loot.erase(loot.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (record)
    for (auto& item : home) (*record)["inventory"].as_list().push_back(std::move(item));
}

void GameServer::hand_over(const std::string& name) {
  std::string key = database::name_key(name);
  // Still on its way in, or already on its way out: the next round asks again.
  if (entering_.count(key) || releasing_.count(key)) return;
  if (auto it = id_by_key_.find(key); it != id_by_key_.end()) {
    std::string id = it->second;
    if (auto on = online_.find(id); on != online_.end() && on->second.session) {
      on->second.session->send(WireValue::map({{"type", "KICK"}, {"reason", "Conectado em outro lugar."}}));
      on->second.session->close_after_flush();
    }
    remove_player(id);
  }
  auto parked = parked_.find(key);
  if (parked == parked_.end()) {
    release_if_idle(name);
    return;
  }
  // Its drops go with it: on the ground here they would be its twice.
  take_drops_home(key, &parked->second.record);
  parked->second.stored = false;
  parked->second.owed_hash = 0;
  std::uint64_t gen = parked->second.gen;
  releasing_.insert(key);
  store_soon();
  asio::co_spawn(io_, [this, name, key, gen]() -> asio::awaitable<void> {
    // The save lands first: the parked record goes only once it is stored.
    for (int i = 0; i < 600 && !stopping_; ++i) {
      auto p = parked_.find(key);
      if (p == parked_.end() || p->second.gen != gen) break;
      co_await sleep_for(0.05);
    }
    bool saved = !parked_.count(key);
    if (saved && !stopping_) co_await release_claim(name, "entregar");
    releasing_.erase(key);
    if (!stopping_) co_await backend::update_online_count(static_cast<int>(online_.size()));
  }, asio::detached);
}

void GameServer::forget_lost(const std::vector<std::string>& held, std::uint64_t seq) {
  std::unordered_set<std::string> mine;
  for (const auto& h : held) mine.insert(database::name_key(h));
  auto lost = [&](const std::string& key, std::uint64_t claimed) {
    return claimed <= seq && !mine.count(key) && !releasing_.count(key) && !entering_.count(key);
  };
  std::vector<std::string> ids;
  for (const auto& [id, on] : online_)
    if (lost(on.key, on.claim_seq)) ids.push_back(id);
  for (const auto& id : ids) {
    auto on = online_.find(id);
    if (on->second.session) {
      on->second.session->send(WireValue::map({{"type", "KICK"}, {"reason", "Conectado em outro lugar."}}));
      on->second.session->close_after_flush();
    }
    std::printf("[SERVER] Personagem assumido por outro servidor: %s\n", on->second.key.c_str());
    remove_player(id);
  }
  for (auto it = parked_.begin(); it != parked_.end();) {
    if (!lost(it->first, it->second.claim_seq)) {
      ++it;
      continue;
    }
    take_drops_home(it->first, nullptr);  // stored with the row the new holder loaded
    world_.stored_orbcoins.erase(it->first);
    it = parked_.erase(it);
  }
}

asio::awaitable<void> GameServer::claims_loop() {
  double last_check = now_s();
  while (!stopping_) {
    co_await sleep_for(0.25);
    if (stopping_ || server_id_.empty()) continue;
    std::string me = server_id_;
    try {
      auto wanted = co_await database::with_async_connection(
          [&](database::Connection& c) { return database::wanted_claims(c, me); });
      if (stopping_) break;
      for (const auto& name : wanted) hand_over(name);
      if (now_s() - last_check >= 2.0) {
        last_check = now_s();
        std::uint64_t seq = claim_seq_;
        auto held = co_await database::with_async_connection(
            [&](database::Connection& c) { return database::held_characters(c, me); });
        if (stopping_) break;
        forget_lost(held, seq);
      }
    } catch (const std::exception&) {
      // The database is away: asked again at the next round.
    }
  }
}

void GameServer::store_soon() {
  if (store_running_) {
    store_again_ = true;
    return;
  }
  asio::co_spawn(io_, store_all(), asio::detached);
}

asio::awaitable<void> GameServer::store_all() {
  if (store_running_) {
    store_again_ = true;
    co_return;
  }
  store_running_ = true;
  do {
    store_again_ = false;
    if (!reloads_.empty()) co_await reload_from_database();
    // Drops on the ground are stored with the player they left until someone takes them.
    std::unordered_map<std::string, WireList> owed;
    std::unordered_set<std::int64_t> present;
    for (const auto& e : world_.loot) {
      const WireValue* lid = e.find("lid");
      if (!lid) continue;
      auto owner = world_.drop_owner.find(lid->as_int());
      if (owner == world_.drop_owner.end()) continue;
      present.insert(lid->as_int());
      if (e["item"].is_map()) owed[owner->second].push_back(e["item"]);
    }
    for (auto it = world_.drop_owner.begin(); it != world_.drop_owner.end();)
      it = present.count(it->first) ? std::next(it) : world_.drop_owner.erase(it);
    auto with_owed = [&](WireValue rec, const std::string& key) {
      auto it = owed.find(key);
      if (it != owed.end())
        for (const auto& item : it->second) rec["inventory"].as_list().push_back(item);
      // The stand is not stored: a wand on it is stored in the inventory, so a crash cannot lose it.
      if (rec["training_wand"].is_map()) {
        if (!rec["inventory"].is_list()) rec["inventory"] = WireValue(WireList{});
        rec["inventory"].as_list().push_back(rec["training_wand"]);
      }
      return rec;
    };
    // One instant of the whole world, so that an exchange is stored on both sides or neither.
    std::vector<WireValue> rows;
    rows.reserve(online_.size() + parked_.size());
    std::vector<std::pair<std::string, std::int64_t>> orbcoins_written;  // name key, value
    for (const auto& [id, on] : online_)
      if (const WireValue* rec = world_.players.find(id)) {
        rows.push_back(with_owed(*rec, on.key));
        orbcoins_written.emplace_back(on.key, get_int(*rec, "orbcoins"));
      }
    struct ParkedRow {
      std::string key;
      std::uint64_t gen;
      std::size_t owed_hash;
    };
    std::vector<ParkedRow> parked_rows;
    for (const auto& [key, p] : parked_) {
      std::size_t h = 0;
      if (auto it = owed.find(key); it != owed.end())
        h = std::hash<std::string>{}(sp::serialize_data(WireValue(it->second)).value_or(std::string()));
      if (p.stored && p.owed_hash == h) continue;  // its row is already what it would write
      rows.push_back(with_owed(p.record, key));
      parked_rows.push_back({key, p.gen, h});
      orbcoins_written.emplace_back(key, get_int(p.record, "orbcoins"));
    }
    if (rows.empty()) break;
    bool ok = co_await backend::save_players(std::move(rows));
    if (!ok) {
      // Kept in memory and tried again at the next round.
      ++failed_stores_;
      break;
    }
    for (const auto& [key, coins] : orbcoins_written) world_.stored_orbcoins[key] = coins;
    for (const auto& r : parked_rows) {
      auto it = parked_.find(r.key);
      if (it == parked_.end() || it->second.gen != r.gen) continue;  // back in the world, or parked anew
      if (r.owed_hash == 0) {
        std::string name = get_str(it->second.record, "username");
        parked_.erase(it);  // stored whole, nothing of theirs left on the ground
        world_.stored_orbcoins.erase(r.key);  // read again from the row if it comes back
        release_if_idle(name);
      } else {
        it->second.stored = true;
        it->second.owed_hash = r.owed_hash;
      }
    }
    // Requests that came in meanwhile share the next transaction, a moment later.
    if (store_again_ && !stopping_) co_await sleep_for(0.2);
  } while (store_again_);
  store_running_ = false;
}

WireValue* GameServer::live_record(const std::string& key) {
  if (auto it = id_by_key_.find(key); it != id_by_key_.end()) return world_.players.find(it->second);
  if (auto it = parked_.find(key); it != parked_.end()) {
    it->second.stored = false;  // changed: its row must be written again
    return &it->second.record;
  }
  return nullptr;
}

asio::awaitable<void> GameServer::reload_from_database() {
  for (const std::string& key : std::exchange(reloads_, {})) {
    const WireValue* before = live_record(key);
    if (!before) continue;
    auto row = co_await backend::load_player(get_str(*before, "username"));
    WireValue* rec = live_record(key);  // looked up again: anything may have happened meanwhile
    if (!row || !rec) continue;
    (*rec)["is_vip"] = get_bool(*row, "is_vip");
    (*rec)["vip_expires_at"] = get_int(*row, "vip_expires_at");
    // What the operator added or took since this server last stored the row, on top of what the
    // player holds now.
    const std::int64_t stored = get_int(*row, "orbcoins");
    auto last = world_.stored_orbcoins.find(key);
    const std::int64_t base = last == world_.stored_orbcoins.end() ? get_int(*rec, "orbcoins") : last->second;
    (*rec)["orbcoins"] = std::max<std::int64_t>(0, get_int(*rec, "orbcoins") + (stored - base));
    world_.stored_orbcoins[key] = stored;
    std::printf("[GM] %s recarregado do banco: vip=%d orbcoins=%lld\n", backend::short_text(get_str(*rec, "username")).c_str(),
                get_bool(*rec, "is_vip") ? 1 : 0, static_cast<long long>(get_int(*rec, "orbcoins")));
    std::fflush(stdout);
  }
}

void GameServer::handle_command(OnlinePlayer& online, const WireValue& command) {
  rules::Context ctx{world_, online.id, online.next_step_at, config_};
  rules::handle_command(ctx, command);
  // An exchange (a trade's two sides) is in the live records now: the next store, which takes
  // every player at one instant, carries both sides; ask for it at once.
  if (!rules::take_joint_saves(world_).empty()) store_soon();
  for (auto& reply : rules::take_replies(world_)) {
    if (online.session) online.session->send(reply);
  }
}

asio::awaitable<void> GameServer::world_loop() {
  const double period = 1.0 / std::max(1.0, config_.step_rate);
  double last_regen = now_s();
  while (!stopping_) {
    auto t0 = std::chrono::steady_clock::now();
    double cpu0 = thread_cpu_ms();
    rules::world_step(world_);
    double t = now_s();
    if (t - last_regen >= 1.0) {
      rules::regenerate(world_, t - last_regen);
      last_regen = t;
    }
    rules::spawn_due(world_, t);
    // Lines are stored, then delivered, by a task of their own: the step never waits for the
    // database.
    for (auto& chat : rules::take_chats(world_)) chats_to_save_.push_back(std::move(chat));
    for (auto& work : rules::take_house_work(world_))
      asio::co_spawn(io_, rules::run_house_work(world_, std::move(work)), asio::detached);
    if (!chats_to_save_.empty() && !chat_saver_running_) {
      chat_saver_running_ = true;
      asio::co_spawn(io_, chat_saver(), asio::detached);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    stats_.last_tick_ms = ms;
    stats_.worst_tick_ms = std::max(stats_.worst_tick_ms, ms);
    if (config_.stats_interval > 0) {
      stats_.step_ms.push_back(ms);
      stats_.step_cpu_ms_worst = std::max(stats_.step_cpu_ms_worst, thread_cpu_ms() - cpu0);
    }
    co_await sleep_for(std::max(0.001, period - ms / 1000.0));
  }
}

asio::awaitable<void> GameServer::chat_saver() {
  while (!chats_to_save_.empty()) {
    rules::ChatLine chat = std::move(chats_to_save_.front());
    chats_to_save_.pop_front();
    co_await backend::save_chat(chat.sender, chat.text, chat.channel, chat.group_id);
    for (auto& [id, on] : online_) {
      if (chat.channel == "group" && rules::group_of(world_, id) != chat.group_id) continue;
      on.chat_outbox.push_back(chat.record);
    }
  }
  chat_saver_running_ = false;
}

asio::awaitable<void> GameServer::snapshot_loop() {
  const double period = 1.0 / std::max(1.0, config_.snapshot_rate);
  auto last_round = std::chrono::steady_clock::now();
  while (!stopping_) {
    auto t0 = std::chrono::steady_clock::now();
    std::size_t served = 0;
    rules::SnapshotCache cache(world_, config_);
    for (auto& [id, online] : online_) {
      if (!online.session || online.session->closed() || !online.ready) continue;
      std::string frame = cache.frame_for(id, online.chat_outbox, false);
      online.chat_outbox.clear();
      stats_.snapshot_bytes += frame.size();
      ++stats_.snapshots_sent;
      ++served;
      online.session->send_frame(std::move(frame));
    }
    rules::after_snapshots(world_);
    auto t1 = std::chrono::steady_clock::now();
    double el = std::chrono::duration<double>(t1 - t0).count();
    if (config_.stats_interval > 0) {
      stats_.snapshot_ms.push_back(el * 1000.0);
      stats_.client_seconds += static_cast<double>(served) * std::chrono::duration<double>(t1 - last_round).count();
    }
    last_round = t1;
    co_await sleep_for(std::max(0.001, period - el));
  }
}

void GameServer::send_snapshot(OnlinePlayer& online, bool initial) {
  rules::SnapshotCache cache(world_, config_);
  std::string frame = cache.frame_for(online.id, online.chat_outbox, initial);
  online.chat_outbox.clear();
  online.session->send_frame(std::move(frame));
}

asio::awaitable<void> GameServer::housekeeping_loop() {
  double last_store = now_s();
  double last_heartbeat = now_s();
  while (!stopping_) {
    co_await sleep_for(std::min(1.0, config_.save_interval));
    if (stopping_) break;
    double t = now_s();
    if (t - last_heartbeat >= 3.0) {
      last_heartbeat = t;
      co_await report_alive();
    }
    if (t - last_store >= config_.save_interval) {
      last_store = t;
      store_soon();
    }
  }
}

namespace {

// Median and worst of a sample, which is reordered.
std::pair<double, double> median_worst(std::vector<double>& v) {
  if (v.empty()) return {0.0, 0.0};
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return {*mid, *std::max_element(v.begin(), v.end())};
}

// Resident memory in KiB from /proc/self/status, or -1 where there is none.
long resident_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

}  // namespace

asio::awaitable<void> GameServer::stats_loop() {
  std::size_t last_bytes = *stats_.bytes_written;
  while (!stopping_) {
    co_await sleep_for(config_.stats_interval);
    if (stopping_) break;
    auto [step_med, step_max] = median_worst(stats_.step_ms);
    auto [snap_med, snap_max] = median_worst(stats_.snapshot_ms);
    std::size_t bytes = *stats_.bytes_written - last_bytes;
    last_bytes = *stats_.bytes_written;
    double per_client = stats_.client_seconds > 0 ? static_cast<double>(bytes) / stats_.client_seconds : 0.0;
    std::printf("[STATS] online=%zu creatures=%zu step_ms_median=%.3f step_ms_worst=%.3f step_cpu_ms_worst=%.3f "
                "snapshot_ms_median=%.3f snapshot_ms_worst=%.3f bytes_per_client_s=%.0f rss_kib=%ld\n",
                online_.size(), world_.mobs.size(), step_med, step_max, stats_.step_cpu_ms_worst, snap_med, snap_max,
                per_client, resident_kib());
    std::fflush(stdout);
    stats_.step_ms.clear();
    stats_.step_cpu_ms_worst = 0.0;
    stats_.snapshot_ms.clear();
    stats_.client_seconds = 0.0;
  }
}

}  // namespace tharvik::server
