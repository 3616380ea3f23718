// A game server for tests, driven step by step by the test: it listens on loopback, accepts one
// client at a time, reads and writes frames with time bounds, and can misbehave on purpose
// (raw bytes, half frames, oversize headers, silence, an abrupt close).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire_value.h"

namespace tharvik::testing {

class TestGameServer {
 public:
  // Listens on 127.0.0.1:port (0 picks a free port). `ok()` is false when the port is taken.
  explicit TestGameServer(std::uint16_t port = 0);
  ~TestGameServer();
  TestGameServer(const TestGameServer&) = delete;
  TestGameServer& operator=(const TestGameServer&) = delete;

  bool ok() const { return listen_fd_ >= 0; }
  std::uint16_t port() const { return port_; }

  // Waits at most `timeout` seconds for the next client; replaces any current connection.
  bool accept_client(double timeout = 10.0);
  bool connected() const { return conn_fd_ >= 0; }

  // The next frame's value within `timeout`; absent on time-out, close or a bad frame.
  std::optional<WireValue> read(double timeout = 5.0);
  // Reads frames until one satisfies `pred` (others are kept in `seen()`), within `timeout`.
  template <class Pred>
  std::optional<WireValue> read_until(Pred pred, double timeout = 5.0);
  // Every frame read so far, in arrival order.
  const std::vector<WireValue>& seen() const { return seen_; }
  // True when the client closes its end within `timeout` (frames read meanwhile are kept).
  bool wait_for_close(double timeout = 5.0);

  bool send(const WireValue& value);
  bool send_raw(std::string_view bytes);
  // Reads the handshake, answers `reply` and, unless absent, the initial state.
  std::optional<WireValue> handshake(const WireValue& reply, const std::optional<WireValue>& initial);
  void close_client();
  // Closes the connection and stops listening (pending connections are reset).
  void shutdown();

  // The game server's standing answers: "PONG" with the ping's own time for "PING_<time>", and
  // "MOVE_ACK" for a "MOVE"; absent for anything else.
  static std::optional<WireValue> contract_reply(const WireValue& command);
  // Reads commands for `timeout` seconds, answering each by `contract_reply`; true when the
  // client was still connected at the end.
  bool serve_for(double timeout);

  // A small initial state with one player under `id` standing at (x, y, 7).
  static WireValue simple_state(std::string_view id, int x = 100, int y = 100);

 private:
  bool fill(double timeout);  // reads what is available into buffer_; false on close/time-out
  std::optional<WireValue> take_frame();

  int listen_fd_ = -1;
  int conn_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string buffer_;
  bool peer_closed_ = false;
  std::vector<WireValue> seen_;
};

double monotonic_seconds();

template <class Pred>
std::optional<WireValue> TestGameServer::read_until(Pred pred, double timeout) {
  const double end = monotonic_seconds() + timeout;
  while (true) {
    const double left = end - monotonic_seconds();
    if (left <= 0) return std::nullopt;
    std::optional<WireValue> v = read(left);
    if (!v) return std::nullopt;
    if (pred(*v)) return v;
  }
}

// The `client` program as a child process with its standard output read line by line.
class ClientProcess {
 public:
  // Starts `program` with `args` in `workdir`, with extra environment entries "KEY=value".
  ClientProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workdir,
                const std::vector<std::string>& env = {});
  ~ClientProcess();  // kills the child if it still runs

  // Waits for a line containing `text`; true when it came within `timeout`.
  bool wait_for_line(std::string_view text, double timeout = 10.0);
  // Waits for the process to end; its exit status, or absent on time-out.
  std::optional<int> wait_exit(double timeout = 10.0);
  // Everything printed so far.
  const std::string& output() const { return output_; }
  int lines_containing(std::string_view text) const;
  void interrupt();  // SIGINT
  int pid() const { return pid_; }

 private:
  bool pump(double timeout);
  int pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace tharvik::testing
