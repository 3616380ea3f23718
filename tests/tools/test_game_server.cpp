/*
 * Gives a test both ends of a client run: a loopback server it steps by hand and a child process
 * whose output it collects. On the server side fill() appends received bytes to buffer_,
 * take_frame() cuts whole frames off its front, and read() hands them out and records them in
 * seen_. On the process side pump() moves pipe output into output_, and wait_for_line() and
 * wait_exit() call it while they wait. There is no background thread, so bytes and output are
 * taken in only while the test is inside one of these calls.
 */
#include "tests/tools/test_game_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "protocol/server_protocol.h"

// POSIX leaves this declaration to the program. ClientProcess copies the list so that the child
// inherits the test's environment.
extern char** environ;

namespace tharvik::testing {

// Uses the steady clock, so a change of the system time cannot stretch or cut a deadline. Only the
// difference between two results has a meaning.
double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// The added millisecond keeps a short wait from being cut to zero, which would make callers spin:
// 0.0004 s becomes 1 ms. Zero or less gives 0, since a negative value would make poll wait without
// limit.
int poll_ms(double seconds) { return seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0) + 1; }

bool wait_readable(int fd, double timeout) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, poll_ms(timeout));
  } while (r < 0 && errno == EINTR);
  // A closed peer also counts as readable; the caller learns of the close from the read that
  // follows.
  return r > 0;
}

}  // namespace

TestGameServer::TestGameServer(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return;
  }
  // With port 0 the kernel has chosen the number, so it is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Set last, so that ok() turns true only for a socket that is already listening.
  listen_fd_ = fd;
}

TestGameServer::~TestGameServer() {
  close_client();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool TestGameServer::accept_client(double timeout) {
  if (listen_fd_ < 0 || !wait_readable(listen_fd_, timeout)) return false;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // The old connection is dropped only once a new one is accepted; a time-out leaves it as it was.
  close_client();
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  conn_fd_ = fd;
  peer_closed_ = false;
  // Half a frame from the previous client would otherwise be taken for the start of the new one's
  // first frame. seen_ is kept across clients.
  buffer_.clear();
  return true;
}

void TestGameServer::shutdown() {
  close_client();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

void TestGameServer::close_client() {
  if (conn_fd_ >= 0) ::close(conn_fd_);
  conn_fd_ = -1;
}

bool TestGameServer::fill(double timeout) {
  // False stands for a time-out as well as a close; callers tell the two apart by peer_closed_.
  if (conn_fd_ < 0 || peer_closed_) return false;
  if (!wait_readable(conn_fd_, timeout)) return false;
  char chunk[65536];
  ssize_t n = ::recv(conn_fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    peer_closed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<WireValue> TestGameServer::take_frame() {
  // A frame is a length of four bytes, highest first, and then the payload: 00 00 01 02 announces
  // 258 bytes, so 262 must be buffered before anything is taken.
  if (buffer_.size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
  const std::uint32_t len = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  if (buffer_.size() < 4 + static_cast<std::size_t>(len)) return std::nullopt;
  std::optional<WireValue> v = server_protocol::deserialize_data(std::string_view(buffer_).substr(4, len));
  // The bytes go even when decoding failed, so that the next frame starts at its own header.
  buffer_.erase(0, 4 + static_cast<std::size_t>(len));
  // An absent value means "no whole frame yet" to the callers, so a bad frame needs a value of its
  // own.
  if (!v) return WireValue("<undecodable frame>");
  return v;
}

std::optional<WireValue> TestGameServer::read(double timeout) {
  const double end = monotonic_seconds() + timeout;
  while (true) {
    // Buffered frames come first: when one receive brings three, the next two calls are answered
    // without touching the socket, even after the client has closed.
    if (std::optional<WireValue> v = take_frame()) {
      seen_.push_back(*v);
      return v;
    }
    const double left = end - monotonic_seconds();
    if (left <= 0 || !fill(left)) return std::nullopt;
  }
}

bool TestGameServer::wait_for_close(double timeout) {
  const double end = monotonic_seconds() + timeout;
  while (!peer_closed_) {
    const double left = end - monotonic_seconds();
    if (left <= 0) return false;
    // A failed fill() is a time-out unless it has just set peer_closed_; in that case the frames
    // left in the buffer are still collected.
    if (!fill(left) && !peer_closed_) return false;
    while (std::optional<WireValue> v = take_frame()) seen_.push_back(*v);
  }
  return true;
}

bool TestGameServer::send(const WireValue& value) {
  std::optional<std::string> frame = server_protocol::encode_frame(value);
  return frame && send_raw(*frame);
}

bool TestGameServer::send_raw(std::string_view bytes) {
  if (conn_fd_ < 0) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default signal
    // would end the test program.
    ssize_t n = ::send(conn_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<WireValue> TestGameServer::handshake(const WireValue& reply, const std::optional<WireValue>& initial) {
  std::optional<WireValue> hello = read();
  if (!hello) return std::nullopt;
  send(reply);
  if (initial) send(*initial);
  return hello;
}

std::optional<WireValue> TestGameServer::contract_reply(const WireValue& command) {
  if (command.is_text() && command.as_text().starts_with("PING_")) {
    const std::string& t = command.as_text();
    double ts = 0;
    // Parsing starts behind the five characters of "PING_" and must use up the rest: "PING_12.5"
    // is answered with 12.5, "PING_12.5x" and a bare "PING_" get no answer.
    auto [end, ec] = std::from_chars(t.data() + 5, t.data() + t.size(), ts);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return WireValue::map({{"type", "PONG"}, {"ts", ts}});
  }
  if (const WireValue* cmd = command.find("cmd"); cmd && cmd->is_text() && cmd->as_text() == "MOVE") {
    return WireValue::map({{"type", "MOVE_ACK"}, {"seq", command["seq"]}});
  }
  return std::nullopt;
}

bool TestGameServer::serve_for(double timeout) {
  const double end = monotonic_seconds() + timeout;
  while (true) {
    const double left = end - monotonic_seconds();
    if (left <= 0) return connected() && !peer_closed_;
    std::optional<WireValue> v = read(left);
    if (!v) {
      if (peer_closed_) return false;
      continue;
    }
    if (std::optional<WireValue> reply = contract_reply(*v)) send(*reply);
  }
}

WireValue TestGameServer::simple_state(std::string_view id, int x, int y) {
  WireValue me = WireValue::map({{"username", "Tester"}, {"x", x}, {"y", y}, {"z", 7}, {"dead", false},
                                 {"hp", 100}, {"max_hp", 100}, {"mana", 0}, {"max_mana", 0}});
  WireMap players;
  players.set(id, me);
  return WireValue::map({{"players", WireValue(std::move(players))}, {"mobs", WireValue::map()}});
}

ClientProcess::ClientProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workdir, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_s, which must not change until the spawn is done.
  // The same holds for env_s.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and errors share one pipe, so they arrive in the order written. The two copies lose the
  // close-on-exec mark that the pipe's own descriptors carry.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent then drops its own write end; while that stayed open, the pipe would not report the
  // end of the child's output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(rc)));
  }
  pid_ = pid;
  out_fd_ = pipe_fds[0];
}

ClientProcess::~ClientProcess() {
  // Once status_ is set the child has been reaped and its number may belong to another process, so
  // it must not be signalled any more.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

bool ClientProcess::pump(double timeout) {
  if (out_fd_ < 0 || !wait_readable(out_fd_, timeout)) return false;
  char chunk[4096];
  ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
  if (n <= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  output_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool ClientProcess::wait_for_line(std::string_view text, double timeout) {
  const double end = monotonic_seconds() + timeout;
  // Searches all output so far, so a text printed before the call matches at once, and one split
  // over two reads is found when the rest arrives.
  while (output_.find(text) == std::string::npos) {
    const double left = end - monotonic_seconds();
    if (left <= 0 || !pump(left)) return output_.find(text) != std::string::npos;
  }
  return true;
}

std::optional<int> ClientProcess::wait_exit(double timeout) {
  const double end = monotonic_seconds() + timeout;
  while (!status_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Death by a signal is reported the way shells do it: SIGINT, signal 2, gives 130.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    const double left = end - monotonic_seconds();
    if (left <= 0) return std::nullopt;
    // Reading the output doubles as the wait: the pipe closes when the process ends.
    if (!pump(std::min(left, 0.05)) && out_fd_ < 0) {
      ::usleep(1000);
    }
  }
  // Takes what the child left in the pipe, without waiting, so that output() is complete.
  while (pump(0)) {
  }
  return status_;
}

int ClientProcess::lines_containing(std::string_view text) const {
  int n = 0;
  // Counts occurrences, not lines: two on one line count twice, and overlapping ones count too.
  for (std::size_t pos = output_.find(text); pos != std::string::npos; pos = output_.find(text, pos + 1)) ++n;
  return n;
}

void ClientProcess::interrupt() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGINT);
}

}  // namespace tharvik::testing
