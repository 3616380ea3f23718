// What the server tests share: a throwaway game_server process, blocking connections that
// speak the client's protocol, and plain SQL against the test database.
#pragma once

#include <mysql.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "protocol/records.h"
#include "tests/tools/free_port.h"
#include "protocol/server_protocol.h"

namespace tharvik::test_harness {

namespace fs = std::filesystem;
namespace sp = tharvik::server_protocol;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

inline std::string env_or(const char* k, const char* d) {
  const char* v = std::getenv(k);
  return v && *v ? v : d;
}

inline bool sql(const std::string& db, const std::string& statement) {
  MYSQL* c = mysql_init(nullptr);
  unsigned port = static_cast<unsigned>(std::atoi(env_or("DB_PORT", "3306").c_str()));
  bool ok = mysql_real_connect(c, env_or("DB_HOST", "127.0.0.1").c_str(), env_or("DB_USER", "").c_str(),
                               env_or("DB_PASS", "").c_str(), db.empty() ? nullptr : db.c_str(), port, nullptr, 0) &&
            mysql_query(c, statement.c_str()) == 0;
  if (!ok) std::printf("[TEST] SQL falhou: %s\n", mysql_error(c));
  mysql_close(c);
  return ok;
}

using test::free_port;

// The first column of the first row of a query, or absent.
inline std::optional<std::string> sql_value(const std::string& db, const std::string& query) {
  MYSQL* c = mysql_init(nullptr);
  unsigned port = static_cast<unsigned>(std::atoi(env_or("DB_PORT", "3306").c_str()));
  std::optional<std::string> out;
  if (mysql_real_connect(c, env_or("DB_HOST", "127.0.0.1").c_str(), env_or("DB_USER", "").c_str(),
                         env_or("DB_PASS", "").c_str(), db.c_str(), port, nullptr, 0) &&
      mysql_query(c, query.c_str()) == 0) {
    if (MYSQL_RES* r = mysql_store_result(c)) {
      if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) out = row[0];
      mysql_free_result(r);
    }
  }
  mysql_close(c);
  return out;
}

// Rows of a query as text cells (NULL as empty).
inline std::vector<std::vector<std::string>> rows(const std::string& db, const std::string& statement) {
  std::vector<std::vector<std::string>> out;
  MYSQL* c = mysql_init(nullptr);
  unsigned port = static_cast<unsigned>(std::atoi(env_or("DB_PORT", "3306").c_str()));
  if (mysql_real_connect(c, env_or("DB_HOST", "127.0.0.1").c_str(), env_or("DB_USER", "").c_str(),
                         env_or("DB_PASS", "").c_str(), db.c_str(), port, nullptr, 0) &&
      mysql_query(c, statement.c_str()) == 0) {
    if (MYSQL_RES* r = mysql_store_result(c)) {
      unsigned n = mysql_num_fields(r);
      while (MYSQL_ROW row = mysql_fetch_row(r)) {
        unsigned long* len = mysql_fetch_lengths(r);
        std::vector<std::string> cells;
        for (unsigned i = 0; i < n; ++i) cells.emplace_back(row[i] ? std::string(row[i], len[i]) : std::string());
        out.push_back(std::move(cells));
      }
      mysql_free_result(r);
    }
  } else {
    std::printf("[TEST] SQL falhou: %s\n", mysql_error(c));
  }
  mysql_close(c);
  return out;
}

class Server {
 public:
  void start(const fs::path& dir, const std::string& db, int port) {
    log_ = dir / ("server-" + db + "-" + std::to_string(++starts_) + ".log");
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("DB_NAME", db.c_str(), 1);
      setenv("THARVIK_LISTEN_PORT", std::to_string(port).c_str(), 1);
      setenv("THARVIK_TOKEN_TTL", "30", 1);
      setenv("THARVIK_FIRST_MESSAGE_TIMEOUT", "2", 1);
      // Every test account comes from 127.0.0.1.
      setenv("THARVIK_LOGINS_PER_SECOND", "50", 1);
      for (const auto& [k, v] : extra_env_) setenv(k.c_str(), v.c_str(), 1);
      FILE* out = std::fopen(log_.c_str(), "w");
      if (out) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      execl(GAME_SERVER_BIN, GAME_SERVER_BIN, static_cast<char*>(nullptr));
      _exit(127);
    }
    // The first start seeds a million level rows; give it time, but not forever.
    auto deadline = Clock::now() + std::chrono::seconds(240);
    while (Clock::now() < deadline) {
      if (log_contains("Escutando em")) return;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "game_server did not start; log:\n" << log_text();
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (Clock::now() < deadline && waitpid(pid_, &status, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      ADD_FAILURE() << "game_server did not stop on SIGTERM";
    }
    pid_ = -1;
  }
  // kill -9: no shutdown, no last saves.
  void kill_hard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  bool alive() const { return pid_ > 0 && kill(pid_, 0) == 0; }
  pid_t pid() const { return pid_; }
  // Settings given to the next start on top of the ones above.
  std::vector<std::pair<std::string, std::string>> extra_env_;
  std::string log_text() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool log_contains(const std::string& s) const { return log_text().find(s) != std::string::npos; }
  std::uintmax_t log_size() const {
    std::error_code ec;
    auto n = fs::file_size(log_, ec);
    return ec ? 0 : n;
  }
  // Resident memory of the server in KiB.
  long rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  fs::path log_;
  int starts_ = 0;
};

// One blocking connection, as the launcher and a bare client would open it.
class Peer {
 public:
  // `from`: the local address to connect from (any of 127.0.0.0/8 on loopback).
  explicit Peer(int port, const std::string& from = {}) : socket_(io_) {
    std::error_code ec;
    if (!from.empty()) {
      socket_.open(tcp::v4(), ec);
      if (!ec) socket_.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
      if (ec) return;
    }
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    connected_ = !ec;
  }
  bool connected() const { return connected_; }
  bool send(const WireValue& v) { return sp::send_packet_blocking(socket_, v); }
  bool send_raw(const std::string& bytes) {
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
  }
  std::optional<WireValue> recv(double seconds = 10) {
    return sp::recv_packet_blocking(socket_, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  }
  // Reads messages until one satisfies `pred` (or the time runs out).
  std::optional<WireValue> recv_until(const std::function<bool(const WireValue&)>& pred, double seconds = 5) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      auto m = recv(std::max(0.05, left));
      if (!m) return std::nullopt;
      if (pred(*m)) return m;
    }
    return std::nullopt;
  }
  std::optional<WireValue> state_where(const std::function<bool(const WireValue&)>& pred, double seconds = 5) {
    return recv_until([&](const WireValue& m) { return m.contains("players") && pred(m); }, seconds);
  }
  // A message when one has begun to arrive, without waiting for one otherwise.
  std::optional<WireValue> poll() {
    std::error_code ec;
    if (socket_.available(ec) == 0 || ec) return std::nullopt;
    return recv(2.0);
  }
  void close() {
    std::error_code ec;
    socket_.close(ec);
  }
  // True when the server closed the connection within `seconds` (messages before it are read).
  bool closed_by_server(double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      auto m = sp::recv_packet_blocking(socket_, std::chrono::milliseconds(static_cast<long>(std::max(0.05, left) * 1000)));
      if (!m) return Clock::now() < deadline;
    }
    return false;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  bool connected_ = false;
};

// The record of the player named `name` in a state message's "players", or null.
inline const WireValue* player_named(const WireValue& state, std::string_view name) {
  for (const auto& e : state["players"].as_map())
    if (get_str(e.value, "username") == name) return &e.value;
  return nullptr;
}

// A shell command's standard output.
inline std::string shell_output(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// Pixels of a screenshot area with exactly the colour `hex` ("#RRGGBB"), through ImageMagick.
inline int pixels_of(const fs::path& png, int x, int y, int w, int h, const std::string& hex) {
  std::string txt = shell_output("convert '" + png.string() + "' -crop " + std::to_string(w) + "x" + std::to_string(h) +
                                 "+" + std::to_string(x) + "+" + std::to_string(y) + " +repage txt:- 2>/dev/null");
  int n = 0;
  for (std::size_t p = txt.find(hex); p != std::string::npos; p = txt.find(hex, p + 1)) ++n;
  return n;
}

// True as soon as `ok` holds, checked every 100 ms for up to `seconds`.
inline bool eventually(const std::function<bool()>& ok, double seconds = 5) {
  for (auto deadline = Clock::now() + std::chrono::duration<double>(seconds);;) {
    if (ok()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

#ifdef CLIENT_BIN
// The real client program in a window of the test process's X server, driven with xdotool.
class RealClient {
 public:
  // Starts `nick` with `token` against the server on `port`, in a window of `size` ("800x600");
  // it runs in `dir` (its settings.json) and writes its output to `dir`/`nick`.log.
  RealClient(const fs::path& dir, int port, const std::string& size, const std::string& nick, const std::string& token)
      : log_(dir / (nick + ".log")) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("THARVIK_SERVER_PORT", std::to_string(port).c_str(), 1);
      setenv("THARVIK_WINDOW", size.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (FILE* f = std::fopen(log_.c_str(), "w")) {
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
      }
      execl(CLIENT_BIN, CLIENT_BIN, nick.c_str(), token.c_str(), "127.0.0.1", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~RealClient() { stop(); }
  RealClient(const RealClient&) = delete;
  RealClient& operator=(const RealClient&) = delete;

  pid_t pid() const { return pid_; }
  std::string log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits for the client's visible window and gives it the keyboard focus.
  bool find_window() {
    if (pid_ <= 0) return false;
    wid_ = shell_output("timeout 30 xdotool search --sync --onlyvisible --pid " + std::to_string(pid_) + " | head -1");
    while (!wid_.empty() && (wid_.back() == '\n' || wid_.back() == ' ')) wid_.pop_back();
    return !wid_.empty() && xdotool("windowfocus --sync " + wid_);
  }
  const std::string& window() const { return wid_; }
  bool xdotool(const std::string& args) const {
    return std::system(("timeout 20 xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
  }
  // The window as it is now, written to `png`.
  fs::path shot(const fs::path& png) const {
    std::system(("import -window " + wid_ + " '" + png.string() + "' 2>/dev/null").c_str());
    return png;
  }
  // SIGTERM, and SIGKILL when the client has not ended within 5 s.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  fs::path log_;
  std::string wid_;
};
#endif

struct Login {
  std::string token;
  WireValue characters;
  std::string status, msg;
};

// One game_server per test suite, on a throwaway database of its own. `World` names the suite
// (`World::name`, used for the database and the folder) and writes its world files into the
// server's folder (`World::write(dir)`: custom_map.json, items.json, spells.json).
template <class World>
class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DB_USER")) return;  // each test then skips
    std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
    db_ = std::string("tharvik_") + World::name + "_" + std::to_string(rng() % 1000000);
    dir_ = fs::temp_directory_path() / ("tharvik-" + std::string(World::name) + "-test-" + std::to_string(getpid()));
    World::write(dir_);
    ASSERT_TRUE(sql("", "CREATE DATABASE `" + db_ + "` CHARACTER SET utf8mb4"));
    port_ = free_port();
    server_.start(dir_, db_, port_);
  }
  static void TearDownTestSuite() {
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0)
      std::printf("---- game_server log ----\n%s\n", server_.log_text().c_str());
    server_.stop();
    if (!db_.empty()) sql("", "DROP DATABASE IF EXISTS `" + db_ + "`");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void SetUp() override {
    if (!std::getenv("DB_USER")) GTEST_SKIP() << "no database settings (run through scripts/test)";
  }

  static WireValue request(const WireValue& req) {
    Peer p(port_);
    EXPECT_TRUE(p.connected());
    p.send(req);
    auto r = p.recv();
    return r ? *r : WireValue();
  }
  static WireValue register_account(const std::string& nick, const std::string& email, const std::string& pass) {
    return request(WireValue::map({{"type", "REGISTER_ACCOUNT"}, {"u", nick}, {"e", email}, {"p", pass}, {"sv", "Vesper (EUA)"}}));
  }
  static Login login(const std::string& email, const std::string& pass) {
    WireValue r = request(WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", email}, {"p", pass}}));
    return Login{get_str(r, "token"), get_field(r, "characters"), get_str(r, "status"), get_str(r, "msg")};
  }
  // Registers (when new) and logs in; returns the token. Fetch it before opening the connection
  // that uses it: the server closes a connection that stays silent for 2 s.
  static std::string account(const std::string& nick) {
    register_account(nick, nick + "@teste.local", "senha123");
    return login(nick + "@teste.local", "senha123").token;
  }
  // Enters the world; returns the id, with the initial state in `state`.
  static std::string enter(Peer& peer, const std::string& nick, const std::string& token, WireValue* state = nullptr) {
    peer.send(WireValue::map({{"u", nick}, {"token", token}}));
    auto id = peer.recv();
    if (!id || !id->is_text()) return {};
    auto initial = peer.recv();
    if (state && initial) *state = *initial;
    return id->as_text();
  }

  static inline Server server_;
  static inline std::string db_;
  static inline fs::path dir_;
  static inline int port_ = 0;
};

}  // namespace tharvik::test_harness
