// A private Secret Service for tests: its own session bus and gnome-keyring with a throwaway
// keyring folder, so tests never touch (or depend on) the user's keyring.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tharvik::test {

class PrivateSecretService {
 public:
  PrivateSecretService() {
    std::string t = (std::filesystem::temp_directory_path() / "tharvik-keyring-XXXXXX").string();
    dir_ = mkdtemp(t.data());
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    std::filesystem::path addr_file = dir_ / "address";
    // A bus without service activation: nothing else (a second keyring daemon, a password
    // prompter) can be started on it behind the test's back.
    std::filesystem::path config = dir_ / "bus.conf";
    {
      std::ofstream c(config);
      c << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << (dir_ / "run").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    bus_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                  "--print-address=1"},
                 {}, addr_file, "");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end && address_.empty()) {
      std::ifstream in(addr_file);
      std::string line;
      if (std::getline(in, line) && in) address_ = line;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (address_.empty()) return;
    keyring_ = spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                     {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_DATA_HOME=" + (dir_ / "data").string(),
                      "XDG_RUNTIME_DIR=" + (dir_ / "run").string()},
                     dir_ / "keyring.log", "tharvik-test-keyring");
  }
  ~PrivateSecretService() {
    for (pid_t p : {keyring_, bus_})
      if (p > 0) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    std::error_code ec;
    if (!std::getenv("THARVIK_KEEP_KEYRING")) std::filesystem::remove_all(dir_, ec);
  }
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  // The bus address to hand to clients; empty when the bus did not start.
  const std::string& address() const { return address_; }

 private:
  static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                     const std::filesystem::path& out, const std::string& input) {
    int in[2];
    if (pipe(in) != 0) return -1;
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    std::vector<std::string> envs;
    // Overridden variables are left out of the inherited set: the first of two entries wins.
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool overridden = false;
      for (const auto& x : extra_env) overridden |= kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1);
      if (!overridden) envs.push_back(kv);
    }
    for (const auto& e : extra_env) envs.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(in[1]);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(fd);
    close(in[0]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    return pid;
  }

  std::filesystem::path dir_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

}  // namespace tharvik::test
