#include "server/game_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "protocol/records.h"
#include "protocol/server_protocol.h"
#include "persistence/sessions.h"
#include "server/backend.h"
#include "server/rules.h"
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

// Reads one frame, closing the socket when nothing complete arrives in time.
asio::awaitable<std::optional<WireValue>> recv_within(Session& session, double seconds) {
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
  auto msg = co_await sp::recv_packet(session.socket());
  watchdog.cancel();
  if (timed_out) co_return std::nullopt;
  co_return msg;
}

bool valid_character_name(const std::string& name) {
  // Letters (accented ones too), digits, spaces, underscores and hyphens; 3 to 20 characters.
  static const std::regex re(R"(^[A-Za-z0-9\x80-\xff_\- ]{3,40}$)");
  if (!std::regex_match(name, re)) return false;
  std::size_t chars = 0;
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars >= 3 && chars <= 20 && name.front() != ' ' && name.back() != ' ';
}

bool plausible_email(const std::string& e) {
  static const std::regex re(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return e.size() <= 254 && std::regex_match(e, re);
}

}  // namespace

namespace {

// Names this server in the shared tables; stable across restarts of the same server.
std::string server_id_of(const ServerConfig& config, unsigned port) {
  return config.default_world + "@" + config.public_address + ":" + std::to_string(port);
}

// Claims the character for this server, waiting while its holder on another server saves it
// and lets go. False when it is still held after that wait.
asio::awaitable<bool> claim_for(std::string name, std::string me) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < 22; ++i) {
    try {
      auto r = co_await database::with_async_connection(
          [&](database::Connection& c) { return database::claim_character(c, name, me); });
      if (r.granted) co_return true;
    } catch (const std::exception& e) {
      std::printf("[SERVER] Falha ao reservar %s: %s\n", name.c_str(), e.what());
    }
    timer.expires_after(std::chrono::milliseconds(200));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return false;
}

asio::awaitable<void> release_for(std::string name, std::string me) {
  try {
    co_await database::with_async_connection(
        [&](database::Connection& c) { database::release_character(c, name, me); });
  } catch (const std::exception& e) {
    std::printf("[SERVER] Falha ao liberar %s: %s\n", name.c_str(), e.what());
  }
}

}  // namespace

GameServer::GameServer(asio::io_context& io, ServerConfig config)
    : io_(io), config_(std::move(config)), acceptor_(io), tokens_(config_.token_ttl) {}

GameServer::~GameServer() = default;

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
    }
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
  std::printf("[SERVER] Escutando em %s:%u\n", config_.listen_host.c_str(), bound_port_);
  std::fflush(stdout);
  asio::co_spawn(io_, accept_loop(), asio::detached);
  asio::co_spawn(io_, world_loop(), asio::detached);
  asio::co_spawn(io_, snapshot_loop(), asio::detached);
  asio::co_spawn(io_, housekeeping_loop(), asio::detached);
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
    co_await leave(id);
  }
  co_await saves_.drain();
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
    if (stats_.connections >= config_.max_connections) {
      socket.close(ec);
      continue;
    }
    auto session = std::make_shared<Session>(std::move(socket), config_.max_pending_bytes, stats_.bytes_written);
    asio::co_spawn(io_, handle_connection(session), asio::detached);
  }
}

asio::awaitable<void> GameServer::handle_connection(std::shared_ptr<Session> session) {
  ++stats_.connections;
  session->start_writer();
  auto first = co_await recv_within(*session, config_.first_message_timeout);
  if (first && first->is_map()) {
    const std::string& type = get_field(*first, "type").as_text();
    if (type == "AUTH_ACCOUNT_LAUNCHER" || type == "REGISTER_ACCOUNT")
      co_await handle_launcher(session, std::move(*first));
    else
      co_await handle_handshake(session, std::move(*first));
  }
  session->close();
  --stats_.connections;
}

asio::awaitable<void> GameServer::handle_launcher(std::shared_ptr<Session> session, WireValue req) {
  const std::string type = get_str(req, "type");
  const std::string email = get_str(req, "e");
  const std::string password = get_str(req, "p");
  WireValue reply = WireValue::map({{"status", "ERROR"}});
  if (type == "REGISTER_ACCOUNT") {
    const std::string nickname = get_str(req, "u");
    std::string world = get_str(req, "sv", config_.default_world);
    if (!valid_character_name(nickname)) {
      reply["msg"] = "Nickname inválido: use de 3 a 20 letras, números, espaços, _ ou -.";
    } else if (!plausible_email(email)) {
      reply["msg"] = "Formato de e-mail inválido.";
    } else if (password.size() < 4 || password.size() > 128) {
      reply["msg"] = "A senha deve ter de 4 a 128 caracteres.";
    } else if (co_await backend::load_player(nickname)) {
      reply["msg"] = "Nome de personagem já em uso.";
    } else {
      auto created = co_await backend::register_account(nickname, email, password);
      if (!created.ok) {
        reply["msg"] = created.msg;
      } else {
        if (world.empty() || world.size() > 50) world = config_.default_world;
        WireValue character = rules::new_character(created.account_id, nickname, world, config_);
        // A character of another world gets that world's address, as its live server reported it.
        if (world != config_.default_world) {
          try {
            auto address = co_await database::with_async_connection(
                [&](database::Connection& c) { return database::world_address(c, world); });
            if (address) character["server_ip"] = *address;
          } catch (const std::exception& e) {
            std::printf("[SERVER] Endereço do mundo %s desconhecido: %s\n", world.c_str(), e.what());
          }
        }
        co_await backend::save_player(std::move(character));
        reply = WireValue::map({{"status", "OK"}, {"msg", "Conta criada!"}});
      }
    }
  } else {
    auto auth = co_await backend::authenticate(email, password);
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
  const std::string name = get_str(req, "u");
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
  backend::BanStatus ban = co_await backend::ban_status(name);
  if (ban.banned) {
    std::string text = "Você está banido.\nMotivo: " + (ban.reason.empty() ? std::string("Não informado") : ban.reason);
    if (!ban.expires.empty()) text += "\nAté: " + ban.expires;
    session->send(WireValue(refusal("#BAN#", text)));
    co_return co_await sleep_for(0.2);
  }

  std::optional<WireValue> record;
  std::string player_id;
  if (auto it = id_by_name_.find(name); it != id_by_name_.end()) {
    // One session per character: the newer login takes over the character as it is now.
    auto on = online_.find(it->second);
    if (on != online_.end() && get_int(world_.players.get(it->second), "user_id") == account) {
      if (on->second.session) {
        on->second.session->send(WireValue::map({{"type", "KICK"}, {"reason", "Conectado em outro lugar."}}));
        on->second.session->close();
      }
      player_id = it->second;
      record = world_.players.get(player_id);
    }
  }
  if (!record) {
    // A save of this character from its last session may still be on its way to the
    // database; loading before it lands would bring back older progress.
    for (int i = 0; i < 500 && saving_.count(name); ++i) co_await sleep_for(0.02);
    // One world at a time: a session on another server is ended there, its save landing first.
    if (!co_await claim_for(name, server_id_of(config_, bound_port_))) {
      session->send(WireValue(refusal("#ERROR#", "Personagem em uso em outro servidor. Tente novamente.")));
      co_return co_await sleep_for(0.2);
    }
    record = co_await backend::load_player(name);
    if (!record) {
      session->send(WireValue(refusal("#ERROR#", "Personagem não encontrado.")));
      co_return co_await sleep_for(0.2);
    }
    if (get_int(*record, "user_id") != account) {
      session->send(WireValue(refusal("#ERROR#", "Este personagem não pertence à sua conta.")));
      co_return co_await sleep_for(0.2);
    }
    // Each server serves one world; a character enters only the world it belongs to.
    if (std::string home = get_str(*record, "server_name", config_.default_world); home != config_.default_world) {
      session->send(WireValue(refusal("#ERROR#", "Este personagem pertence ao mundo " + home + ".")));
      co_return co_await sleep_for(0.2);
    }
    if (id_by_name_.count(name)) {
      // The character entered from the other session meanwhile.
      session->send(WireValue(refusal("#ERROR#", "Personagem já está no mundo.")));
      co_return co_await sleep_for(0.2);
    }
    player_id = std::to_string(next_player_id_++);
    rules::enter_world(world_, player_id, *record);
    id_by_name_[name] = player_id;
  }
  session->player_id = player_id;
  session->account_id = account;
  session->char_name = name;

  {
    OnlinePlayer& online = online_[player_id];
    online.id = player_id;
    online.session = session;
    online.ready = false;
    online.joined_at = now_s();
  }
  session->send(WireValue(player_id));
  WireValue day = co_await backend::daily_chat(rules::group_of(world_, player_id));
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
    auto msg = co_await recv_within(*session, config_.idle_timeout);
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
  }
  auto it = online_.find(player_id);
  if (it != online_.end() && it->second.session == session) co_await leave(player_id);
}

asio::awaitable<void> GameServer::leave(std::string player_id) {
  auto it = online_.find(player_id);
  if (it == online_.end()) co_return;
  std::string name = get_str(world_.players.get(player_id), "username");
  WireValue record = rules::leave_world(world_, player_id);
  online_.erase(it);
  if (!name.empty()) id_by_name_.erase(name);
  if (record.is_map()) {
    ++saving_[name];
    co_await saves_.save(std::vector<WireValue>(1, record));
    if (--saving_[name] <= 0) saving_.erase(name);
    co_await release_for(name, server_id_of(config_, bound_port_));
  }
  if (!stopping_) co_await backend::update_online_count(static_cast<int>(online_.size()));
}

void GameServer::handle_command(OnlinePlayer& online, const WireValue& command) {
  rules::Context ctx{world_, online.id, online.next_step_at, config_};
  rules::handle_command(ctx, command);
  // A trade's two records are queued at once, before any later save of either player.
  for (auto& records : rules::take_joint_saves(world_)) saves_.push(std::move(records));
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
  double last_save = now_s(), last_heartbeat = -1e9;
  while (!stopping_) {
    co_await sleep_for(1.0);
    double t = now_s();
    tokens_.purge(t);
    if (t - last_heartbeat >= 3.0) {
      last_heartbeat = t;
      // Tells registrations on other servers where this world lives.
      try {
        co_await database::with_async_connection([&](database::Connection& c) {
          database::server_heartbeat(c, server_id_of(config_, bound_port_), config_.default_world, config_.public_address);
        });
      } catch (const std::exception&) {
      }
    }
    // Characters another server asked for: out of this world (saved), then handed over.
    std::vector<std::string> wanted;
    try {
      std::string me = server_id_of(config_, bound_port_);
      wanted = co_await database::with_async_connection(
          [&](database::Connection& c) { return database::wanted_claims(c, me); });
    } catch (const std::exception&) {
    }
    for (const auto& name : wanted) {
      auto it = id_by_name_.find(name);
      if (it == id_by_name_.end()) {
        if (!saving_.count(name)) co_await release_for(name, server_id_of(config_, bound_port_));
        continue;
      }
      std::string id = it->second;
      if (auto on = online_.find(id); on != online_.end() && on->second.session) {
        on->second.session->send(WireValue::map({{"type", "KICK"}, {"reason", "Conectado em outro lugar."}}));
        on->second.session->close();
      }
      co_await leave(id);
    }
    if (t - last_save >= config_.autosave_interval) {
      last_save = t;
      std::printf("[SERVER] Autosave de %zu jogadores...\n", online_.size());
      // Each record is taken now; the queue writes them in this order after earlier saves.
      for (auto& [id, _] : online_) saves_.push(std::vector<WireValue>(1, world_.players.get(id)));
      co_await saves_.drain();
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
