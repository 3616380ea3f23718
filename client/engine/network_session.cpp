/*
 * Runs the network side on one asio loop: connection, handshake and initial state, then one task
 * that pushes decoded messages into `incoming_snapshots` and another that sends queued commands.
 * `enqueue` posts to the loop, so the queue is touched on the loop thread and needs no lock.
 * `running` is the shared stop flag: a task that fails or loses the connection clears it, and the
 * polling task then stops the queue and closes the socket. `net_ready` is set after the handshake
 * results are stored, since the main thread reads them once it wakes.
 */
#include "client/engine/network_session.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "client/engine/game_client.h"
#include "client/engine/log.h"
#include "protocol/server_protocol.h"

namespace tharvik::client {

using asio::ip::tcp;
namespace sp = server_protocol;

// The timer is set never to expire by itself; it works as a condition variable whose waiter is
// woken by a cancel.
NetworkSession::NetworkSession() : wake_(io_) { wake_.expires_at(asio::steady_timer::time_point::max()); }

void NetworkSession::enqueue(WireValue command) {
  // The handler only runs inside the loop, while this object is alive; queued handlers that
  // never run are destroyed with the loop.
  asio::post(io_, [this, command = std::move(command)]() mutable {
    // The item goes in before the cancel, so a woken `next` finds it. With nobody waiting the
    // cancel does nothing, and the following `next` sees the item without waiting.
    items_.push_back(std::move(command));
    wake_.cancel_one();
  });
}

asio::awaitable<std::optional<WireValue>> NetworkSession::next() {
  // A cancelled wait ends with an error, which goes into `ec` instead of being thrown; the loop
  // then looks at the queue again.
  while (items_.empty() && !stopped_) {
    asio::error_code ec;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // A stop wins over commands still queued: they are not handed out.
  if (stopped_) co_return std::nullopt;
  WireValue v = std::move(items_.front());
  items_.pop_front();
  co_return v;
}

void NetworkSession::stop() {
  stopped_ = true;
  wake_.cancel();
}

namespace {

constexpr std::string_view CLOSED_LINE = "[NET] Conexão encerrada pelo servidor.";

void remove_all(std::string& text, std::string_view marker) {
  for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos)) {
    text.erase(pos, marker.size());
  }
}

// Keeps empty pieces: "a\n" gives "a" and "", and an empty text gives one empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The handshake reply: true for a refusal (its lines stored), else the player id when text.
bool take_handshake_reply(GameClient& c, const WireValue& reply) {
  // A reply that is not text is no refusal and leaves `my_id` unset; the handshake goes on to the
  // initial state.
  if (!reply.is_text()) return false;
  const std::string& text = reply.as_text();
  if (text.starts_with("#BAN#") || text.starts_with("#ERROR#")) {
    std::string shown = text;
    remove_all(shown, "#BAN#");
    remove_all(shown, "#ERROR#");
    c.refusal_lines = split_lines(shown);
    return true;
  }
  c.my_id = text;
  return false;
}

// Must finish before `net_ready` is set, as it writes state that other threads use later. An
// initial state that is not a map gives an empty world.
void take_initial_state(GameClient& c, const WireValue& initial) {
  c.initial_state = initial;
  c.game_state = initial.is_map() ? initial : WireValue::map();
  c.current_visual_state = c.game_state;
  c.setup_initial_state();
  c.publish_live_state();
}

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

WireValue handshake_of(const GameClient& c) { return WireValue::map({{"u", c.char_name}, {"token", c.token}}); }

void report_init_error(GameClient& c, const std::exception& e) {
  print_line(std::string("[NET INIT ERROR] Falha Crítica de Conexão: ") + e.what());
  // The flag falls before the event is set, so a main thread woken by it already sees the failure.
  c.running = false;
  c.net_ready.set();
}

void report_error(GameClient& c, const char* prefix, const std::exception& e) {
  print_line(std::string(prefix) + e.what());
  c.running = false;
}

asio::awaitable<void> receive_handler(GameClient& c, std::shared_ptr<tcp::socket> sock) {
  try {
    while (c.running) {
      std::optional<WireValue> msg = co_await sp::recv_packet(*sock);
      if (!msg) {
        // A cancelled read at shutdown is not the server's doing.
        if (c.running.exchange(false)) print_line(CLOSED_LINE);
        co_return;
      }
      c.incoming_snapshots.push(std::move(*msg));
    }
  } catch (const std::exception& e) {
    report_error(c, "[NET] Erro no receive_handler: ", e);
  }
}

asio::awaitable<void> send_handler(GameClient& c, std::shared_ptr<NetworkSession> session,
                                   std::shared_ptr<tcp::socket> sock) {
  try {
    while (c.running) {
      std::optional<WireValue> cmd = co_await session->next();
      if (!cmd) co_return;  // cancelled
      // "QUIT" is not sent and ends this task only; `running` stays as it is and receiving goes
      // on.
      if (cmd->is_text() && cmd->as_text() == "QUIT") co_return;
      co_await sp::send_packet(*sock, *cmd);
    }
  } catch (const std::exception& e) {
    report_error(c, "[CLIENT] Erro no send_handler: ", e);
  }
}

// Connection, handshake and initial state; then the two session tasks until `running` ends.
asio::awaitable<void> async_network_task(GameClient& c, std::shared_ptr<NetworkSession> session) {
  auto sock = std::make_shared<tcp::socket>(session->loop());
  try {
    print_line("[NET] Conectando ao servidor...");
    tcp::resolver resolver(session->loop());
    auto endpoints =
        co_await resolver.async_resolve(c.REMOTE_HOST, std::to_string(c.REMOTE_PORT), asio::use_awaitable);
    co_await asio::async_connect(*sock, endpoints, asio::use_awaitable);
    asio::error_code ignored;
    sock->set_option(tcp::no_delay(true), ignored);

    co_await sp::send_packet(*sock, handshake_of(c));

    std::optional<WireValue> reply = co_await sp::recv_packet(*sock);
    if (!reply) fail("sem resposta ao handshake");
    if (take_handshake_reply(c, *reply)) {
      c.running = false;
      c.net_ready.set();
      session->stop();
      sock->close(ignored);
      co_return;
    }

    std::optional<WireValue> initial = co_await sp::recv_packet(*sock);
    if (!initial) fail("estado inicial não recebido");
    take_initial_state(c, *initial);
    c.net_ready.set();

    // `detached` discards an exception that leaves a coroutine, so each task catches and reports
    // its own.
    asio::co_spawn(session->loop(), receive_handler(c, sock), asio::detached);
    asio::co_spawn(session->loop(), send_handler(c, session, sock), asio::detached);

    asio::steady_timer poll(session->loop());
    // Notices a stop from another thread within about 100 ms. The steps after the loop then
    // release a sender waiting in `next` and a read still pending on the socket.
    while (c.running) {
      poll.expires_after(std::chrono::milliseconds(100));
      asio::error_code ec;
      co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  } catch (const std::exception& e) {
    report_init_error(c, e);
  }
  session->stop();
  asio::error_code ignored;
  sock->shutdown(tcp::socket::shutdown_both, ignored);
  sock->close(ignored);
}

}  // namespace

void GameClient::run_network_thread() {
  auto session = std::make_shared<NetworkSession>();
  try {
    attach_session(session);
    asio::co_spawn(session->loop(), async_network_task(*this, session), asio::detached);
    // Returns once the loop has no work left, which means that the tasks have ended.
    session->loop().run();
  } catch (const std::exception& e) {
    print_line(std::string("[NET THREAD KILLED] ") + e.what());
    running = false;
  }
  attach_session(nullptr);
  // Whatever path ended the loop, the main thread must not wait forever.
  net_ready.set();
}

}  // namespace tharvik::client
