// A real game_server on a throwaway database and blocking peers that speak to it, for the
// suites of this folder that need their own world.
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
#include <string>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "protocol/records.h"
#include "protocol/server_protocol.h"

namespace tharvik::server_harness {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts game_server as a child process, talks to it over blocking loopback connections and looks
// into its database. A suite usually picks a port with free_port, passes it to
// ServerProcess::start, which waits for the server to listen, and then opens Peers on that port.
// The SQL helpers open and close their own connection on each call, using the DB_* environment
// variables. This helper supplies their defaults and treats a variable that is set but empty as
// unset.
inline std::string env_or(const char* k, const char* d) {
  const char* v = std::getenv(k);
  return v && *v ? v : d;
}

// Runs one statement; `db` empty connects without a database.
inline bool sql(const std::string& db, const std::string& statement) {
  MYSQL* c = mysql_init(nullptr);
  unsigned port = static_cast<unsigned>(std::atoi(env_or("DB_PORT", "3306").c_str()));
  // A failed connection short-circuits, so the statement is never sent. The error text has to be
  // read before mysql_close frees the handle.
  bool ok = mysql_real_connect(c, env_or("DB_HOST", "127.0.0.1").c_str(), env_or("DB_USER", "").c_str(),
                               env_or("DB_PASS", "").c_str(), db.empty() ? nullptr : db.c_str(), port, nullptr, 0) &&
            mysql_query(c, statement.c_str()) == 0;
  if (!ok) std::printf("[TEST] SQL falhou: %s\n", mysql_error(c));
  mysql_close(c);
  return ok;
}

// The first column of the first row of a query, or absent.
inline std::optional<std::string> sql_value(const std::string& db, const std::string& query) {
  MYSQL* c = mysql_init(nullptr);
  unsigned port = static_cast<unsigned>(std::atoi(env_or("DB_PORT", "3306").c_str()));
  std::optional<std::string> out;
  if (mysql_real_connect(c, env_or("DB_HOST", "127.0.0.1").c_str(), env_or("DB_USER", "").c_str(),
                         env_or("DB_PASS", "").c_str(), db.c_str(), port, nullptr, 0) &&
      mysql_query(c, query.c_str()) == 0) {
    if (MYSQL_RES* res = mysql_store_result(c)) {
      // The row points into the result, so it is copied before the free. SQL NULL, no rows and a
      // failed query all come back as absent.
      if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0]) out = row[0];
      mysql_free_result(res);
    }
  }
  mysql_close(c);
  return out;
}

// Text as a quoted SQL literal.
inline std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

inline int free_port() {
  asio::io_context io;
  // Port 0 lets the system choose; the acceptor closes on return, which leaves the number for
  // game_server to bind.
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// Owns at most one child, with pid_ at -1 when there is none. Nothing stops the child on
// destruction, so the owner has to call stop().
class ServerProcess {
 public:
  void start(const fs::path& dir, const std::string& db, int port) {
    // Pass an absolute dir: the child opens this path after its chdir, while the parent reads it
    // from its own working directory.
    log_ = dir / "server.log";
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("DB_NAME", db.c_str(), 1);
      setenv("THARVIK_LISTEN_PORT", std::to_string(port).c_str(), 1);
      setenv("THARVIK_TOKEN_TTL", "30", 1);
      setenv("THARVIK_AUTOSAVE_SECONDS", "1", 1);  // the stored record follows the live one closely
      FILE* out = std::fopen(log_.c_str(), "w");
      if (out) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      execl(GAME_SERVER_BIN, GAME_SERVER_BIN, static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process.
      _exit(127);
    }
    auto deadline = Clock::now() + std::chrono::seconds(240);  // the first start seeds the levels
    while (Clock::now() < deadline) {
      // Readiness is judged by this text in the log, so the server's message and this string must
      // change together.
      if (log_text().find("Escutando em") != std::string::npos) return;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has exited and been reaped here; forgetting the pid keeps stop() from
        // signalling a number that may be reused.
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Not fatal, so the caller carries on. After a timeout pid_ is still set, and stop() can end
    // the slow child.
    ADD_FAILURE() << "game_server did not start; log:\n" << log_text();
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && waitpid(pid_, &status, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the loop already reaped the child, this call returns -1 rather than 0 and the SIGKILL is
    // skipped.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  bool alive() const { return pid_ > 0 && kill(pid_, 0) == 0; }
  std::string log_text() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  pid_t pid_ = -1;
  fs::path log_;
};

class Peer {
 public:
  explicit Peer(int port) : socket_(io_) {
    std::error_code ec;
    socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    connected_ = !ec;
  }
  bool connected() const { return connected_; }
  bool send(const WireValue& v) { return server_protocol::send_packet_blocking(socket_, v); }
  std::optional<WireValue> recv(double seconds = 10) {
    return server_protocol::recv_packet_blocking(socket_, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  }
  std::optional<WireValue> recv_until(const std::function<bool(const WireValue&)>& pred, double seconds = 5) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      // The remaining time shrinks with each message, but a read gets at least 50 ms. Messages
      // that do not match are dropped.
      auto m = recv(std::max(0.05, left));
      if (!m) return std::nullopt;
      if (pred(*m)) return m;
    }
    return std::nullopt;
  }
  // The first state message the server builds after it has handled everything sent so far.
  std::optional<WireValue> state_after_commands(double seconds = 10) {
    // The first probe is PING_1.5, the next PING_2.5, so a late PONG to an older probe cannot
    // match. Halves are exact in binary, which makes the == on ts reliable.
    std::string probe = "PING_" + std::to_string(++probes_) + ".5";
    send(WireValue(probe));
    double ts = static_cast<double>(probes_) + 0.5;
    if (!recv_until([&](const WireValue& m) { return get_str(m, "type") == "PONG" && get_num(m, "ts") == ts; }, seconds))
      return std::nullopt;
    // This wait gets its own full time limit, so the whole call can take twice `seconds`.
    return recv_until([](const WireValue& m) { return m.contains("players"); }, seconds);
  }

 private:
  // Declared before socket_, which is built on it and must be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  bool connected_ = false;
  int probes_ = 0;
};

}  // namespace tharvik::server_harness
