/*
 * Starts and observes the separate processes a launcher test needs, then cleans up after them.
 * Programs run through Child, which forks, execs and later reaps one process; the X server, the
 * HTTPS server, the one-off openssl and convert runs and the launcher itself are built on it. The
 * launcher is driven through files beside its install folder: commands go in through a FIFO, and
 * events come back through a log that is re-read from the start on each poll. Waiting is done by
 * polling with a time limit, so a stuck process ends in a failure rather than a hang.
 * AccountResponder is the exception, a thread inside the test process that shares its reply and
 * recorded requests under a mutex.
 */
#include "harness.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <openssl/evp.h>

#include "protocol/server_protocol.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tharvik::test {

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp overwrites the six X characters in place, so the template has to be a mutable string.
  std::string tmpl = (fs::temp_directory_path() / ("tharvik-" + prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(path, ec);
}

// A file that is missing or can't be opened reads as an empty string, so pollers can call this
// before the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates missing parent folders and replaces old content, so a test can write into an install
// folder that doesn't exist yet.
void write_file(const fs::path& p, std::string_view data) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string sha256_hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::ostringstream ss;
  // The cast to int makes the stream print a number instead of a character. The width resets after
  // each insertion, so it is set again per byte; byte 0x0a gives "0a", and the 32-byte digest
  // gives 64 digits.
  for (unsigned i = 0; i < n; ++i) ss << std::hex << std::setw(2) << std::setfill('0') << int(d[i]);
  return ss.str();
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline: a condition that came true during the final sleep still
  // counts, and a zero limit still tests it once.
  return cond();
}

namespace {

// Builds the child's environment from this process's own, with `extra` winning on equal names.
// Going through a map leaves one entry per name, so the child can't see both an old and a new
// value.
std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first '=', so a value may itself contain '='. An entry without one is dropped.
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& cwd,
             int stdout_fd) {
  // execve wants mutable char pointers, so they point into local copies. Both vectors of strings
  // must stay unchanged once their pointers are taken. All allocation happens before the fork,
  // because a child forked from a process with several threads may call only async-signal-safe
  // functions before exec.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  auto envs = merged_env(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string dir = cwd.string();
  pid = fork();
  if (pid == 0) {
    // An empty directory keeps the current one. Failures leave through _exit, so the child neither
    // runs the parent's exit handlers nor flushes its copied stdio buffers; 126 means chdir
    // failed, and 127 below means exec failed.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
    // execve does no PATH search, so argv[0] must be a path, and a relative one would be resolved
    // after the chdir above.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
}

// Polls without blocking and reaps the process as a side effect. A process can be reaped just
// once, so the code is kept in exit_code_ and later calls return before waitpid.
bool Child::running() {
  if (pid <= 0 || exit_code_) return false;
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid) {
    // Death by signal is reported as in a shell: SIGKILL, signal 9, gives 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  wait_until([&] { return !running(); }, limit);
  return exit_code_;
}

Child::~Child() {
  // running() comes first so that a child already reaped is not signalled, since its id may by
  // then belong to another process. SIGTERM gets three seconds, then SIGKILL and a blocking wait
  // leave no zombie behind.
  if (pid > 0 && running()) {
    kill(pid, SIGTERM);
    if (!wait_exit(3s)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

int run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int devnull = open("/dev/null", O_WRONLY);
  Child c(argv, env, {}, devnull);
  // The child holds its own duplicate from the fork, so the parent's copy can go at once.
  close(devnull);
  auto code = c.wait_exit(60s);
  // -1 covers both a failed fork and a program still running after 60 seconds; in the latter case
  // the destructor of `c` ends it.
  return code.value_or(-1);
}

Xvfb::Xvfb(int w, int h) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // Xvfb picks a free display number and writes it to the inherited descriptor named by
  // -displayfd, so parallel runs don't fight over a fixed number. The move assignment swaps,
  // leaving the temporary with pid -1 and nothing to kill.
  child = Child({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                 std::to_string(w) + "x" + std::to_string(h) + "x24", "-nolisten", "tcp", "-noreset"},
                {});
  // The parent must close its write end before reading. Otherwise, if Xvfb died early, the read
  // loop would never see end of file.
  close(fds[1]);
  std::string num;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
  close(fds[0]);
  if (num.empty()) throw std::runtime_error("Xvfb did not start");
  display = ":" + num;
}

HttpsServer::HttpsServer() {
  root = dir.path / "www";
  fs::create_directories(downloads());
  fs::path d = dir.path;
  ca_file = d / "ca.pem";
  write_file(d / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
  // The order matters: a self-signed CA, then the server key and signing request, then the
  // certificate that the CA signs from both.
  const std::vector<std::vector<std::string>> steps = {
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", (d / "ca.key").string(), "-out", ca_file.string(), "-days", "2", "-subj", "/CN=Tharvik Test CA"},
      {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       (d / "srv.key").string(), "-out", (d / "srv.csr").string(), "-subj", "/CN=127.0.0.1"},
      {"/usr/bin/openssl", "x509", "-req", "-in", (d / "srv.csr").string(), "-CA", ca_file.string(), "-CAkey",
       (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "srv.pem").string(), "-days", "2", "-extfile",
       (d / "ext.cnf").string()}};
  for (const auto& s : steps)
    if (run_program(s) != 0) throw std::runtime_error("openssl failed");
  log_file = d / "requests.log";
  write_file(log_file, "");
  fs::path port_file = d / "port";
  int out = open(port_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The server's standard output goes to the port file. `child` is declared after `dir`, so on
  // destruction the server stops before its folder is deleted.
  child = Child({"/usr/bin/python3", THARVIK_TEST_SOURCE_DIR "/tests/launcher/https_server.py", root.string(),
                 (d / "srv.pem").string(), (d / "srv.key").string(), log_file.string()},
                {}, {}, out);
  close(out);
  // Waiting for the newline, not just for some text, avoids reading half a port number.
  if (!wait_until([&] { return read_file(port_file).find('\n') != std::string::npos; }, 10s))
    throw std::runtime_error("https server did not start");
  port = std::stoi(read_file(port_file));
}

std::string HttpsServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port) + "/static/downloads/";
}

std::vector<std::string> HttpsServer::request_lines() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(log_file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> HttpsServer::requested_paths() const {
  std::vector<std::string> out;
  for (const auto& line : request_lines()) {
    // 9 is the length of the searched text, so `a` lands on the first character of the path and
    // `b` on its closing quote.
    auto a = line.find("\"path\": \"") + 9;
    auto b = line.find('"', a);
    out.push_back(line.substr(a, b - a));
  }
  return out;
}

struct AccountResponder::Impl {
  asio::io_context io;
  // Port 0 lets the system choose a free port, which the constructor then reads back.
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  std::mutex mu;
  Reply reply;
  std::vector<WireValue> requests;
  std::thread thread;
  std::atomic<bool> stop{false};
};

std::optional<std::string> AccountResponder::frame(const WireValue& v) { return server_protocol::encode_frame(v); }

AccountResponder::AccountResponder(Reply reply) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  port = impl_->acceptor.local_endpoint().port();
  // Serves one connection at a time with blocking calls, one request per connection. The thread
  // captures the Impl pointer, which stays valid because the destructor joins before Impl is
  // released.
  impl_->thread = std::thread([impl = impl_.get()] {
    while (!impl->stop) {
      asio::ip::tcp::socket s(impl->io);
      std::error_code ec;
      impl->acceptor.accept(s, ec);
      if (ec || impl->stop) break;
      auto req = server_protocol::recv_packet_blocking(s);
      if (!req) continue;
      Reply r;
      {
        // Recording the request and copying the reply share one lock, but the reply runs outside
        // it. A reply that sleeps therefore doesn't block requests() or set_reply().
        std::lock_guard lock(impl->mu);
        impl->requests.push_back(*req);
        r = impl->reply;
      }
      auto answer = r(*req);
      if (answer) asio::write(s, asio::buffer(*answer), ec);
      s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    }
  });
}

AccountResponder::~AccountResponder() {
  // The flag must be set before the connection below: that connection exists to wake the blocking
  // accept, after which the loop sees the flag and ends. Without it join() would wait forever.
  impl_->stop = true;
  std::error_code ec;
  asio::ip::tcp::socket poke(impl_->io);
  poke.connect(impl_->acceptor.local_endpoint(), ec);
  impl_->thread.join();
}

std::vector<WireValue> AccountResponder::requests() {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

void AccountResponder::set_reply(Reply r) {
  std::lock_guard lock(impl_->mu);
  impl_->reply = std::move(r);
}

int closed_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();  // closed again when `a` goes
}

LauncherRun::LauncherRun(const fs::path& install_dir, const std::string& disp) : install(install_dir), display(disp) {
  fs::create_directories(install);
  exe = install / "launcher";
  // An existing binary is kept, so several runs can share one install folder along with whatever
  // earlier runs saved there.
  if (!fs::exists(exe)) fs::copy_file(THARVIK_LAUNCHER_BIN, exe);
  // These files sit beside the install folder and take its name: /tmp/t/game gives
  // /tmp/t/game.log, game.in and game.out.
  log = install.parent_path() / (install.filename().string() + ".log");
  input = install.parent_path() / (install.filename().string() + ".in");
  console = install.parent_path() / (install.filename().string() + ".out");
}

void LauncherRun::write_settings(const std::string& base_url, int game_port, const std::string& ca_file) {
  // The values go into the JSON verbatim, so they must hold no quotes or backslashes.
  std::string j = "{\"UPDATE_SERVER_URL\": \"" + base_url + "\", \"GAME_SERVER_IP\": \"127.0.0.1\", " +
                  "\"GAME_SERVER_PORT\": " + std::to_string(game_port) + ", \"CA_FILE\": \"" + ca_file + "\"}";
  write_file(install / "launcher_settings.json", j);
}

void LauncherRun::start() {
  std::error_code ec;
  // Leftovers of an earlier run must go: mkfifo fails on an existing path, and an old READY line
  // would satisfy the wait below.
  fs::remove(log, ec);
  fs::remove(input, ec);
  write_file(log, "");
  if (mkfifo(input.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  std::map<std::string, std::string> e = env;
  e["DISPLAY"] = display;
  e["THARVIK_LAUNCHER_TEST_LOG"] = log.string();
  e["THARVIK_LAUNCHER_TEST_INPUT"] = input.string();
  int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Starting in "/" means the launcher can't find its files merely because the working directory
  // happens to be its install folder.
  child = std::make_unique<Child>(std::vector<std::string>{exe.string()}, e, fs::path("/"), out);
  close(out);
  if (wait_line("READY", 0, 60s).empty()) throw std::runtime_error("launcher did not start: " + console_text());
}

void LauncherRun::send(const std::string& line) { send_together({line}); }

void LauncherRun::send_together(const std::vector<std::string>& lines) {
  std::string data;
  for (const auto& l : lines) data += l + "\n";
  // A pipe write of up to PIPE_BUF bytes is atomic, so the commands arrive unbroken and together.
  if (data.size() > PIPE_BUF) throw std::runtime_error("commands too long for one write");
  // Without O_NONBLOCK, opening a FIFO that has no reader would block; with it the open fails at
  // once and becomes an exception.
  int fd = open(input.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("launcher input not open");
  ssize_t n = write(fd, data.data(), data.size());
  close(fd);
  if (n != static_cast<ssize_t>(data.size())) throw std::runtime_error("launcher input not written");
}

std::vector<std::string> LauncherRun::lines() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::optional<std::size_t> LauncherRun::find(const std::string& prefix, std::size_t from) const {
  auto l = lines();
  for (std::size_t i = from; i < l.size(); ++i)
    if (l[i].rfind(prefix, 0) == 0) return i;
  return std::nullopt;
}

std::string LauncherRun::wait_line(const std::string& prefix, std::size_t from, std::chrono::milliseconds limit) {
  std::string found;
  wait_until(
      [&] {
        auto l = lines();
        for (std::size_t i = from; i < l.size(); ++i)
          if (l[i].rfind(prefix, 0) == 0) {
            found = l[i];
            return true;
          }
        return false;
      },
      limit);
  return found;
}

std::string LauncherRun::console_text() const { return read_file(console); }

std::optional<int> LauncherRun::wait_exit(std::chrono::milliseconds limit) {
  if (!child) return std::nullopt;
  return child->wait_exit(limit);
}

LauncherRun::~LauncherRun() {
  // A failed test shows what the launcher logged and printed, which is all there is to go on.
  if (::testing::Test::HasFailure())
    std::fprintf(stderr, "--- launcher log %s\n%s--- launcher console\n%s---\n", log.c_str(), read_file(log).c_str(),
                 console_text().c_str());
  if (child && child->running()) {
    // send throws once the launcher has stopped reading, and an exception must not leave a
    // destructor. If quitting takes over five seconds, the reset below lets ~Child use signals.
    try {
      send("quit");
    } catch (...) {
    }
    child->wait_exit(5s);
  }
  child.reset();
  std::error_code ec;
  fs::remove(input, ec);
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    // Empty pieces are kept, so n separators give n + 1 pieces: "a\t\tb" gives "a", "" and "b",
    // and an empty line gives one empty piece.
    auto t = line.find(sep, start);
    out.push_back(line.substr(start, t == std::string::npos ? std::string::npos : t - start));
    if (t == std::string::npos) return out;
    start = t + 1;
  }
}

void write_png(const fs::path& p, int w, int h, const std::function<std::array<std::uint8_t, 4>(int, int)>& px) {
  fs::path pam = p.string() + ".pam";
  // PAM is a text header followed by raw bytes, four per pixel, row by row from the top. The
  // PNG32: prefix below makes convert keep all four channels even for an opaque picture.
  std::string data = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                     "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto c = px(x, y);
      data.append(reinterpret_cast<const char*>(c.data()), 4);
    }
  write_file(pam, data);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  if (run_program({"/usr/bin/convert", pam.string(), "PNG32:" + p.string()}) != 0)
    throw std::runtime_error("convert failed");
  fs::remove(pam);
}

std::string png_pixel(const fs::path& p, int x, int y) {
  fs::path out = p.string() + ".px";
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Child c({"/usr/bin/convert", p.string(), "-format",
           "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"},
          {}, {}, fd);
  close(fd);
  c.wait_exit(30s);
  std::string s = read_file(out);
  fs::remove(out);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Keeps the red, green and blue digits and drops alpha: FF8800FF becomes "#ff8800".
  return "#" + s.substr(0, 6);
}

}  // namespace tharvik::test
