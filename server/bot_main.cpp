// game_bot: headless players for load and soak tests. Each bot registers (once), logs in like
// the launcher, enters the world like the client, and then walks, talks and fights.
//   game_bot [--host H] [--port P] [--bots N] [--seconds S] [--prefix NAME] [--report FILE]
// Prints one summary line per 10 s and a final line with the totals; exits 1 when a bot was
// dropped by the server.
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "protocol/records.h"
#include "protocol/server_protocol.h"

using asio::ip::tcp;
using namespace tharvik;
namespace sp = tharvik::server_protocol;

namespace {

struct Options {
  bool login_only = false;
  std::string host = "127.0.0.1";
  std::string port = "5555";
  int bots = 10;
  double seconds = 60;
  std::string prefix = "bot";
};

struct Totals {
  long long bytes_in = 0;
  long long messages_in = 0;
  long long moves_sent = 0;
  long long acks = 0;
  long long rejects = 0;
  int in_world = 0;
  int dropped = 0;
  int failed_login = 0;
};

const char* const DIRS[] = {"UP", "DOWN", "LEFT", "RIGHT"};
const int DX[] = {0, 0, -1, 1};
const int DY[] = {-1, 1, 0, 0};

// Kept out of the coroutines: gcc 12 cannot keep a local array across a suspension.
std::string ping_text(double t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "PING_%.6f", t);
  return buf;
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

asio::awaitable<std::optional<WireValue>> request(tcp::resolver::results_type endpoints, WireValue req) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  std::error_code ec;
  co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  if (!co_await sp::send_packet(socket, req)) co_return std::nullopt;
  co_return co_await sp::recv_packet(socket);
}

asio::awaitable<void> run_bot(int index, const Options& opt, tcp::resolver::results_type endpoints,
                              Totals& totals, double end_time) {
  auto ex = co_await asio::this_coro::executor;
  std::mt19937 rng(static_cast<unsigned>(index * 7919 + 17));
  std::string name = opt.prefix + std::to_string(index);
  std::string email = name + "@bots.local";
  std::string password = "senha-" + name;

  // Requests are built before each co_await: gcc 12 mishandles braced lists inside one.
  WireValue reg = WireValue::map({{"type", "REGISTER_ACCOUNT"}, {"u", name}, {"e", email},
                                  {"p", password}, {"sv", "Vesper (EUA)"}});
  co_await request(endpoints, reg);
  WireValue auth_req = WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", email}, {"p", password}});
  auto auth = co_await request(endpoints, auth_req);
  if (!auth || get_str(*auth, "status") != "OK") {
    ++totals.failed_login;
    std::printf("[BOT] %s: login falhou: %s\n", name.c_str(),
                auth ? get_str(*auth, "msg").c_str() : "sem resposta");
    co_return;
  }
  std::string token = get_str(*auth, "token");
  if (opt.login_only) {
    std::printf("TOKEN %s\n", token.c_str());
    co_return;
  }

  struct Conn {
    explicit Conn(asio::any_io_executor e) : socket(e) {}
    tcp::socket socket;
    bool alive = true;
  };
  auto conn = std::make_shared<Conn>(ex);
  tcp::socket& socket = conn->socket;
  std::error_code ec;
  co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  WireValue hello = WireValue::map({{"u", name}, {"token", token}});
  if (ec || !co_await sp::send_packet(socket, hello)) {
    ++totals.failed_login;
    co_return;
  }
  auto reply = co_await sp::recv_packet(socket);
  if (!reply || !reply->is_text() || reply->as_text().rfind("#", 0) == 0) {
    ++totals.failed_login;
    std::printf("[BOT] %s: recusado: %s\n", name.c_str(), reply ? reply->as_text().c_str() : "nada");
    co_return;
  }
  std::string my_id = reply->as_text();
  ++totals.in_world;
  bool& alive = conn->alive;

  // Reader: consumes every message, as a client must, and counts them. It shares the
  // connection, which outlives whichever of the two tasks ends last.
  asio::co_spawn(ex, [conn, &totals]() -> asio::awaitable<void> {
    while (conn->alive) {
      auto msg = co_await sp::recv_packet(conn->socket);
      if (!msg) break;
      ++totals.messages_in;
      auto size = sp::serialize_data(*msg);
      totals.bytes_in += size ? static_cast<long long>(size->size()) + 4 : 0;
      const std::string& type = get_field(*msg, "type").as_text();
      if (type == "MOVE_ACK") ++totals.acks;
      if (type == "MOVE_REJECT") ++totals.rejects;
    }
    conn->alive = false;
  }, asio::detached);

  asio::steady_timer timer(ex);
  long long seq = 0;
  double last_ping = 0;
  int d = static_cast<int>(rng() % 4);
  while (alive && now_s() < end_time) {
    // Steps at a pace the slowest character can always take (0.5 s at agility 1).
    timer.expires_after(std::chrono::milliseconds(520 + static_cast<int>(rng() % 80)));
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!alive) break;
    if (rng() % 5 == 0) d = static_cast<int>(rng() % 4);
    ++seq;
    WireValue move = WireValue::map({{"cmd", "MOVE"}, {"seq", seq}, {"dir", DIRS[d]}, {"dx", DX[d]}, {"dy", DY[d]}});
    co_await sp::send_packet(socket, move);
    ++totals.moves_sent;
    if (rng() % 8 == 0) {
      WireValue attack("ATTACK");
      co_await sp::send_packet(socket, attack);
    }
    if (rng() % 40 == 0) {
      WireValue chat = WireValue::list({"SEND_CHAT", WireValue::list({"olá de " + name, "global"})});
      co_await sp::send_packet(socket, chat);
    }
    double t = now_s();
    if (t - last_ping > 2.0) {
      last_ping = t;
      co_await sp::send_packet(socket, WireValue(ping_text(t)));
    }
  }
  if (!alive && now_s() < end_time) {
    ++totals.dropped;
    std::printf("[BOT] %s (%s) caiu antes do fim\n", name.c_str(), my_id.c_str());
  }
  alive = false;
  socket.shutdown(tcp::socket::shutdown_both, ec);  // the reader ends on end of stream, quietly
  --totals.in_world;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host") opt.host = v;
    else if (k == "--port") opt.port = v;
    else if (k == "--bots") opt.bots = std::atoi(v.c_str());
    else if (k == "--seconds") opt.seconds = std::atof(v.c_str());
    else if (k == "--prefix") opt.prefix = v;
    else if (k == "--login-only") {
      opt.login_only = true;
      opt.bots = std::atoi(v.c_str());
    }
  }
  asio::io_context io;
  tcp::resolver resolver(io);
  std::error_code ec;
  auto endpoints = resolver.resolve(opt.host, opt.port, ec);
  if (ec) {
    std::printf("[BOT] endereço inválido: %s\n", ec.message().c_str());
    return 2;
  }
  Totals totals;
  double start = now_s();
  double end_time = start + opt.seconds;
  for (int i = 0; i < opt.bots; ++i)
    asio::co_spawn(io, run_bot(i, opt, endpoints, totals, end_time), asio::detached);
  if (opt.login_only) {
    io.run_for(std::chrono::seconds(20));
    return totals.failed_login ? 1 : 0;
  }
  asio::steady_timer report(io);
  std::function<void()> tick = [&]() {
    report.expires_after(std::chrono::seconds(10));
    report.async_wait([&](std::error_code e) {
      if (e) return;
      double el = now_s() - start;
      std::printf("[BOT] t=%.0fs no mundo=%d caídos=%d bytes/s por bot=%.0f acks=%lld rejeições=%lld\n", el,
                  totals.in_world, totals.dropped,
                  totals.in_world ? totals.bytes_in / el / totals.in_world : 0.0, totals.acks, totals.rejects);
      std::fflush(stdout);
      if (now_s() < end_time + 5) tick();
    });
  };
  tick();
  io.run_for(std::chrono::seconds(static_cast<long>(opt.seconds) + 30));
  double el = now_s() - start;
  std::printf("[BOT] fim: bots=%d falhas de login=%d caídos=%d passos=%lld acks=%lld rejeições=%lld "
              "bytes recebidos por bot por segundo=%.0f\n",
              opt.bots, totals.failed_login, totals.dropped, totals.moves_sent, totals.acks, totals.rejects,
              opt.bots ? totals.bytes_in / el / opt.bots : 0.0);
  return (totals.dropped || totals.failed_login) ? 1 : 0;
}
