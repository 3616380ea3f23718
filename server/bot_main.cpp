// game_bot: headless players for load and soak tests. Each bot registers (once), logs in like
// the launcher, enters the world like the client, and then walks, talks and fights.
//   game_bot [--host H] [--port P] [--bots N] [--threads T] [--seconds S] [--prefix NAME]
//           [--world NAME]
// Prints one summary line per 10 s and a final line with the totals; exits 1 when a bot was
// dropped by the server, could not log in, or a step went unanswered.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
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
  int threads = 0;  // 0: one thread per 25 bots, at most 8
  double seconds = 60;
  std::string prefix = "bot";
  std::string world = "Vesper (EUA)";  // the world new bots are registered in
};

// Shared by the bot threads; every field is a counter or a running maximum.
struct Totals {
  std::atomic<long long> bytes_in{0};
  std::atomic<long long> messages_in{0};
  std::atomic<long long> moves_sent{0};
  std::atomic<long long> acks{0};
  std::atomic<long long> rejects{0};
  std::atomic<long long> rejects_cooldown{0};  // the rest are walls, water, death
  std::atomic<long long> pongs{0};
  std::atomic<long long> pong_us_total{0};
  std::atomic<long long> pong_us_worst{0};
  std::atomic<int> in_world{0};
  std::atomic<int> dropped{0};
  std::atomic<int> failed_login{0};
};

void raise_to(std::atomic<long long>& a, long long v) {
  long long cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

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

// One message, like recv_packet, adding the bytes it took on the wire to `bytes`. An
// undecodable frame comes back as nil, so the stream goes on.
asio::awaitable<std::optional<WireValue>> recv_counted(tcp::socket& socket, std::atomic<long long>& bytes) {
  sp::FrameReader reader;
  for (;;) {
    std::error_code ec;
    std::span<std::uint8_t> into = reader.buffer();
    std::size_t n = co_await asio::async_read(socket, asio::buffer(into.data(), into.size()),
                                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    bytes.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
    switch (reader.commit(n)) {
      case sp::FrameReader::Status::NeedMore: break;
      case sp::FrameReader::Status::Frame: co_return reader.take().value_or(WireValue());
      case sp::FrameReader::Status::Refused: co_return std::nullopt;
    }
  }
}

// g++ 12 sees asio's frame allocation (aligned_alloc) and the frame's own operator delete in
// this coroutine's start-up and calls them mismatched; that delete hands the block back to
// asio's cache or to free(), which is the right pairing, so the warning is off for this one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> run_bot(int index, const Options& opt, tcp::resolver::results_type endpoints,
                              Totals& totals, double end_time) {
  auto ex = co_await asio::this_coro::executor;
  std::mt19937 rng(static_cast<unsigned>(index * 7919 + 17));
  std::string name = opt.prefix + std::to_string(index);
  std::string email = name + "@bots.local";
  std::string password = "senha-" + name;

  // Requests are built before each co_await: gcc 12 mishandles braced lists inside one.
  WireValue reg = WireValue::map({{"type", "REGISTER_ACCOUNT"}, {"u", name}, {"e", email},
                                  {"p", password}, {"sv", opt.world}});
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
    long long answers = 0;  // MOVE_ACK and MOVE_REJECT of this bot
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
      auto msg = co_await recv_counted(conn->socket, totals.bytes_in);
      if (!msg) break;
      ++totals.messages_in;
      const std::string& type = get_field(*msg, "type").as_text();
      if (type == "MOVE_ACK") {
        ++totals.acks;
        ++conn->answers;
      } else if (type == "MOVE_REJECT") {
        ++totals.rejects;
        if (get_str(*msg, "reason") == "cooldown") ++totals.rejects_cooldown;
        ++conn->answers;
      } else if (type == "PONG") {
        auto us = static_cast<long long>((now_s() - get_num(*msg, "ts")) * 1e6);
        ++totals.pongs;
        totals.pong_us_total += us;
        raise_to(totals.pong_us_worst, us);
      }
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
    if (co_await sp::send_packet(socket, move)) ++totals.moves_sent;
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
  // The answers to the last steps are still on their way: wait for them, a bounded time.
  for (int i = 0; i < 100 && alive && conn->answers < seq; ++i) {
    timer.expires_after(std::chrono::milliseconds(30));
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  alive = false;
  socket.shutdown(tcp::socket::shutdown_both, ec);  // the reader ends on end of stream, quietly
  --totals.in_world;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host") opt.host = v;
    else if (k == "--port") opt.port = v;
    else if (k == "--bots") opt.bots = std::atoi(v.c_str());
    else if (k == "--threads") opt.threads = std::atoi(v.c_str());
    else if (k == "--seconds") opt.seconds = std::atof(v.c_str());
    else if (k == "--prefix") opt.prefix = v;
    else if (k == "--world") opt.world = v;
    else if (k == "--login-only") {
      opt.login_only = true;
      opt.bots = std::atoi(v.c_str());
    }
  }
  if (opt.threads <= 0) opt.threads = std::clamp((opt.bots + 24) / 25, 1, 8);
  opt.threads = std::clamp(opt.threads, 1, std::max(1, opt.bots));
  // One event loop per thread, each with its share of the bots, so that decoding the state
  // messages of many bots does not make the bots themselves read too slowly.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (int t = 0; t < opt.threads; ++t) loops.push_back(std::make_unique<asio::io_context>(1));
  tcp::resolver resolver(*loops[0]);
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
    asio::co_spawn(*loops[static_cast<std::size_t>(i % opt.threads)], run_bot(i, opt, endpoints, totals, end_time),
                   asio::detached);
  auto limit = std::chrono::seconds(opt.login_only ? 20 : static_cast<long>(opt.seconds) + 60);
  if (opt.login_only) {
    std::vector<std::thread> threads;
    for (auto& l : loops) threads.emplace_back([&l, limit] { l->run_for(limit); });
    for (auto& t : threads) t.join();
    return totals.failed_login ? 1 : 0;
  }
  asio::steady_timer report(*loops[0]);
  std::function<void()> tick = [&]() {
    report.expires_after(std::chrono::seconds(10));
    report.async_wait([&](std::error_code e) {
      if (e) return;
      double el = now_s() - start;
      int in_world = totals.in_world;
      std::printf("[BOT] t=%.0fs no mundo=%d caídos=%d bytes/s por bot=%.0f acks=%lld rejeições=%lld\n", el,
                  in_world, totals.dropped.load(), in_world ? static_cast<double>(totals.bytes_in) / el / in_world : 0.0,
                  totals.acks.load(), totals.rejects.load());
      std::fflush(stdout);
      if (now_s() < end_time + 5) tick();
    });
  };
  tick();
  std::vector<std::thread> threads;
  for (auto& l : loops) threads.emplace_back([&l, limit] { l->run_for(limit); });
  for (auto& t : threads) t.join();
  double el = now_s() - start;
  long long unanswered = totals.moves_sent - totals.acks - totals.rejects;
  long long pongs = totals.pongs;
  std::printf("[BOT] fim: bots=%d falhas de login=%d caídos=%d passos=%lld acks=%lld rejeições=%lld "
              "(por cooldown=%lld) sem resposta=%lld bytes recebidos por bot por segundo=%.0f pong médio ms=%.1f pong pior ms=%.1f\n",
              opt.bots, totals.failed_login.load(), totals.dropped.load(), totals.moves_sent.load(), totals.acks.load(),
              totals.rejects.load(), totals.rejects_cooldown.load(), unanswered, opt.bots ? static_cast<double>(totals.bytes_in) / el / opt.bots : 0.0,
              pongs ? static_cast<double>(totals.pong_us_total) / pongs / 1000.0 : 0.0,
              static_cast<double>(totals.pong_us_worst) / 1000.0);
  return (totals.dropped || totals.failed_login || unanswered) ? 1 : 0;
}
