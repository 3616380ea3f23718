// Whole-program test harness for the launcher: a private X server, a test certificate
// authority with a local HTTPS server, a fake account responder speaking the framed protocol,
// and the real launcher binary run from a throwaway install folder.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "protocol/wire_value.h"

namespace tharvik::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& prefix = "launcher");
  ~TempDir();
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view data);
std::string sha256_hex(std::string_view data);
// Runs a program with arguments (no shell); its exit code, or -1.
int run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
// Waits for `cond` for at most `limit`, checking every 20 ms.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s);

// A child process started with an argument vector, killed (by its id) when dropped.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const fs::path& cwd = {}, int stdout_fd = -1);
  Child(Child&& o) noexcept : pid(o.pid), exit_code_(o.exit_code_) { o.pid = -1; }
  Child& operator=(Child&& o) noexcept {
    std::swap(pid, o.pid);
    std::swap(exit_code_, o.exit_code_);
    return *this;
  }
  ~Child();
  // The exit code once the process ends within `limit`, else absent.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  std::optional<int> exit_code_;
};

struct Xvfb {
  std::string display;  // ":N"
  Child child;
  Xvfb(int w = 800, int h = 800);
};

// Test CA plus a server certificate for 127.0.0.1, and the HTTPS server on top of them.
struct HttpsServer {
  TempDir dir{"https"};
  fs::path root;  // files under root/static/downloads are served
  fs::path ca_file;
  fs::path log_file;
  int port = 0;
  Child child;
  HttpsServer();
  fs::path downloads() const { return root / "static" / "downloads"; }
  std::string base_url() const;
  // Every request's path (with query) in arrival order.
  std::vector<std::string> requested_paths() const;
  std::vector<std::string> request_lines() const;
};

// Answers each framed request with whatever `reply` gives; absent closes without answering.
struct AccountResponder {
  using Reply = std::function<std::optional<std::string>(const WireValue& request)>;  // raw frame bytes
  explicit AccountResponder(Reply reply);
  ~AccountResponder();
  int port = 0;
  std::vector<WireValue> requests();
  void set_reply(Reply r);
  static std::optional<std::string> frame(const WireValue& v);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port with nothing listening.
int closed_port();

struct LauncherRun {
  fs::path install;  // the install folder the launcher runs from
  fs::path exe;
  fs::path log;
  fs::path input;
  std::string display;
  std::map<std::string, std::string> env;
  std::unique_ptr<Child> child;
  fs::path console;  // the launcher's standard output

  LauncherRun(const fs::path& install_dir, const std::string& display);
  void write_settings(const std::string& base_url, int game_port, const std::string& ca_file);
  void start();
  void send(const std::string& line);
  // Several commands in one write, so the launcher reads them together.
  void send_together(const std::vector<std::string>& lines);
  std::vector<std::string> lines() const;
  // The first log line at or after index `from` that starts with `prefix`; its index.
  std::optional<std::size_t> find(const std::string& prefix, std::size_t from = 0) const;
  // Waits for such a line and answers it (empty on time-out).
  std::string wait_line(const std::string& prefix, std::size_t from = 0, std::chrono::milliseconds limit = 60s);
  std::string console_text() const;
  std::size_t size() const { return lines().size(); }
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s);
  ~LauncherRun();
};

std::vector<std::string> split(const std::string& line, char sep = '\t');

// Writes an RGBA picture as PNG (through ImageMagick's convert).
void write_png(const fs::path& p, int w, int h, const std::function<std::array<std::uint8_t, 4>(int x, int y)>& px);
// The colour at (x, y) of a PNG as "#rrggbb".
std::string png_pixel(const fs::path& p, int x, int y);

}  // namespace tharvik::test
