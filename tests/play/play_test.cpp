// scripts/play as the README runs it, and a release published with scripts/publish reaching the
// launcher through the local update host. Everything is real: the launcher and client under a
// private X server, the game server, a throwaway MariaDB and the HTTPS host; the install folders
// are copies of this build's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "tests/tools/free_port.h"
#include "protocol/records.h"
#include "protocol/server_protocol.h"
#include "x11_window.h"

// POSIX leaves the declaration of this variable to the program. PlayScript starts from it, so the
// script inherits the caller's environment with a few names replaced.
extern char** environ;

namespace {

using namespace tharvik;
using namespace tharvik::test;
namespace sp = tharvik::server_protocol;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const fs::path SOURCE = THARVIK_SOURCE;
const fs::path GAME = THARVIK_GAME;
// Only compared with the first component of a path, so copy_install leaves these out at the top of
// the install and would still copy a file of the same name deeper down. A copy thus starts without
// the settings saved in this build's own folder.
const std::set<std::string> PLAYER_FILES = {"launcher_settings.json", "launcher_cfg.json", "settings.json"};

// A fresh install folder: hard links to this build's programs, world and art (every writer of
// an install replaces files whole, so the links never carry a change back).
void copy_install(const fs::path& to) {
  fs::create_directories(to);
  // The iterator is spelled out because disable_recursion_pending has to be called on the iterator
  // itself, which a range-for would hide.
  for (auto it = fs::recursive_directory_iterator(GAME); it != fs::recursive_directory_iterator(); ++it) {
    fs::path rel = fs::relative(it->path(), GAME);
    // The top component decides for a whole subtree: "assets/extra/a.png" is judged by "assets".
    std::string top = rel.begin()->string();
    if (top.front() == '.' || PLAYER_FILES.count(top)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      fs::create_directories(to / rel);
    } else if (it->is_regular_file()) {
      // A link cannot cross file systems, so a temporary folder on another one falls back to a
      // real copy. The copy has no error code and throws, which fails the test instead of leaving
      // an install with a file less.
      std::error_code ec;
      fs::create_hard_link(it->path(), to / rel, ec);
      if (ec) fs::copy_file(it->path(), to / rel);
    }
  }
}

// Replaces a file with new content, never writing through a hard link.
void replace_file(const fs::path& p, std::string_view data) {
  // Removing the name leaves the other links to the same data alone, so this build's file and
  // other copies keep their content. A file that does not exist yet is no error, which lets the
  // tests add new files this way. The result is a new file, so callers set the mode again for
  // programs.
  std::error_code ec;
  fs::remove(p, ec);
  write_file(p, data);
}

std::string sha_of(const fs::path& p) { return sha256_hex(read_file(p)); }

using test::free_port;

// Returns standard output only and drops the exit status; a command that could not run or timed
// out shows up as an empty or short string, which the caller has to check.
std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Running processes whose program lies under `root` or whose command line names it.
std::vector<std::string> processes_under(const fs::path& root) {
  std::vector<std::string> found;
  const std::string r = root.string();
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string pid = e.path().filename().string();
    // /proc also holds entries such as "meminfo"; only all-digit names are processes, and the
    // check comes first so that stoi never sees anything else. The test itself is left out because
    // end_leftovers kills what is listed here.
    if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == getpid()) continue;
    std::error_code ec;
    // The link cannot be read for a process that has just ended or belongs to someone else. The
    // path is then empty and only the command line can still match.
    std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
    std::string cmd = read_file(e.path() / "cmdline");
    // The kernel separates the arguments with null characters; blanks make the line fit for a
    // failure message.
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    // Scripts run by bash or python have a program outside the root and are found by their
    // arguments alone. The id comes first, followed by a blank, because end_leftovers cuts the
    // line there to get it back.
    if (exe.rfind(r, 0) == 0 || contains(cmd, r)) found.push_back(pid + " " + cmd);
  }
  return found;
}

// Compares the whole path of the running program. On Linux the link of a program whose file was
// removed or replaced ends in " (deleted)", so a launcher running from an already replaced file is
// not counted here, while the new one is.
std::vector<pid_t> pids_running(const fs::path& program) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) == program) found.push_back(std::stoi(pid));
  }
  return found;
}

// Ends, by id, whatever a failed run left behind under `root`.
void end_leftovers(const fs::path& root) {
  for (const auto& line : processes_under(root)) kill(std::stoi(line.substr(0, line.find(' '))), SIGKILL);
}

// scripts/play in its own process group, as a terminal would run it; output into a file.
class PlayScript {
 public:
  // Everything that allocates is done before the fork; the child then makes only plain system
  // calls until execve. That matters when the test process has other threads, since one of them
  // could hold a lock the child would wait on forever.
  PlayScript(const fs::path& dir, const std::map<std::string, std::string>& extra) : out_(dir / "play.out") {
    std::map<std::string, std::string> all;
    // Entries are cut at the first equals sign, so "A=b=c" becomes A with the value "b=c". Going
    // through a map makes the extra values replace inherited ones instead of standing beside them
    // twice.
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> envs;
    for (const auto& [k, v] : all) envs.push_back(k + "=" + v);
    // These pointers lead into the strings of envs, so that vector must be complete before the
    // first one is taken: a later push_back could move the strings. execve needs the closing null
    // pointer.
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string script = (SOURCE / "scripts" / "play").string(), bash = "/bin/bash";
    char* argv[] = {bash.data(), script.data(), nullptr};
    int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
      // The group is set here and again in the parent, since either may run first. Whichever wins,
      // the group exists before the parent can signal it by negative id, which reaches the script
      // and the children that stayed in its group.
      setpgid(0, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      // With an empty standard input nothing in the session can sit waiting for the terminal the
      // tests run in.
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      // _exit skips the exit handlers and stream buffers copied from the test process, which would
      // otherwise run or print a second time. 126 and 127 are the shell's own codes for a command
      // that could not be run, and reach the test through wait_exit.
      if (chdir(dir.c_str()) != 0) _exit(126);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    close(fd);
  }
  // Asks first and gives the script up to 90 seconds to stop its game server and database in
  // order; only a script still there after that is killed. One that has already been reaped gets
  // no signal, as its id may belong to another process by then.
  ~PlayScript() {
    if (running()) {
      kill(-pid_, SIGTERM);
      wait_exit(90s);
    }
    if (running()) {
      kill(-pid_, SIGKILL);
      wait_exit(5s);
    }
  }
  // Also collects the exit status, which waitpid hands out only once; the stored code answers
  // later calls. Death by a signal is reported as a shell does: SIGINT, number 2, gives 128 + 2 =
  // 130.
  bool running() {
    if (code_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // An empty result means the script was still running when the limit passed; it is not stopped by
  // this.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    wait_until([&] { return !running(); }, limit);
    return code_;
  }
  void interrupt() { kill(-pid_, SIGINT); }  // Ctrl+C in its terminal
  std::string output() const { return read_file(out_); }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// One blocking connection to the game server, as the launcher and a bare client open it.
class Peer {
 public:
  explicit Peer(int port) : socket_(io_) {
    std::error_code ec;
    // A refused connection is kept as a flag instead of thrown, so that request can turn it into
    // an empty answer.
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    connected_ = !ec;
  }
  bool connected() const { return connected_; }
  bool send(const WireValue& v) { return sp::send_packet_blocking(socket_, v); }
  std::optional<WireValue> recv(double seconds = 10) {
    return sp::recv_packet_blocking(socket_, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  }
  // Reads state messages until one satisfies `pred` (or the time runs out).
  std::optional<WireValue> state_where(const std::function<bool(const WireValue&)>& pred, double seconds) {
    // The limit covers the whole search, not each message: every read gets what is left of it, but
    // at least 0.05 seconds. Messages without a player list are passed over, and a read that
    // yields nothing ends the search at once.
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      auto m = recv(std::max(0.05, std::chrono::duration<double>(deadline - Clock::now()).count()));
      if (!m) return std::nullopt;
      if (m->contains("players") && pred(*m)) return m;
    }
    return std::nullopt;
  }

 private:
  // Must stay above the socket, which is built on it and has to be destroyed before it.
  asio::io_context io_;
  tcp::socket socket_;
  bool connected_ = false;
};

// Uses a connection of its own that closes on return. Failing to connect, to send or to get a
// reply all end in the same empty value, so a caller cannot tell them apart.
WireValue request(int port, const WireValue& req) {
  Peer p(port);
  if (!p.connected() || !p.send(req)) return WireValue();
  auto r = p.recv();
  return r ? *r : WireValue();
}

std::string login_token(int port, const std::string& email, const std::string& pass) {
  return get_str(request(port, WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", email}, {"p", pass}})),
                 "token");
}

// Gives -1 for a name that is not in the message, so callers test for presence with ">= 0". A
// player who vanished also fails a comparison such as "at least start_x + 2".
std::int64_t x_of(const WireValue& state, const std::string& name) {
  for (const auto& e : state["players"].as_map())
    if (get_str(e.value, "username") == name) return get_int(e.value, "x");
  return -1;
}

// The launcher's test hook, for a launcher started by someone else.
struct LauncherHook {
  // play_env hands both paths to the launcher through its environment: it writes what it does to
  // the log and reads commands from the pipe.
  fs::path log, input;
  explicit LauncherHook(const fs::path& dir) : log(dir / "launcher.log"), input(dir / "launcher.in") {
    write_file(log, "");
    // mkfifo fails when the path exists, so a folder can hold only one hook.
    if (mkfifo(input.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }
  std::string text() const { return read_file(log); }
  // Searches the whole log each time, so a line written before the call satisfies it too. Waiting
  // for a screen that was already shown once returns at once.
  bool wait_for(const std::string& what, std::chrono::milliseconds limit) {
    return wait_until([&] { return contains(text(), what); }, limit);
  }
  bool say(const std::vector<std::string>& lines) {
    std::string data;
    for (const auto& l : lines) data += l + "\n";
    // Opening a pipe for writing without O_NONBLOCK would hang the test while no launcher is
    // reading; with it the open fails and say returns false. The tests ignore that result, because
    // a lost command shows up as a timeout in the next wait.
    int fd = open(input.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fd);
    return ok;
  }
};

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs and has to cope with
    // a script that was never made.
    if (!fs::exists(GAME / "game_server") || !fs::exists(GAME / "launcher"))
      GTEST_SKIP() << "the install folder of this build is incomplete";
    // The copy sits in a folder named "game" inside the build folder because the script is told
    // the build folder, not the install. Updates during a test change this copy only.
    build = dir.path / "build";
    install = build / "game";
    copy_install(install);
    xvfb = std::make_unique<Xvfb>(1024, 832);
    port = free_port();
  }
  void TearDown() override {
    // The order matters: the output is printed while the script object exists, then the script
    // gets its chance to stop in order, and only then is the rest killed. Killing first would take
    // the server and database away from a script that is still shutting them down.
    if (HasFailure() && script) std::printf("---- scripts/play output ----\n%s\n", script->output().c_str());
    script.reset();
    end_leftovers(dir.path);
  }
  // State, logs and build all lie under the test's folder, which is also how processes_under
  // recognises what belongs to the session. Two scripts given the same hook share all of it, as
  // the test of a second session needs.
  std::map<std::string, std::string> play_env(const LauncherHook& hook) const {
    return {{"DISPLAY", xvfb->display},
            {"THARVIK_PLAY_BUILD", build.string()},
            {"THARVIK_PLAY_STATE", (dir.path / "state").string()},
            {"THARVIK_LISTEN_PORT", std::to_string(port)},
            {"THARVIK_LAUNCHER_TEST_LOG", hook.log.string()},
            {"THARVIK_LAUNCHER_TEST_INPUT", hook.input.string()},
            {"THARVIK_WINDOW", "640x480"},
            {"SDL_AUDIODRIVER", "dummy"}};
  }
  // Checks that the launcher's update check ran against the local host and ended on the form.
  void expect_local_update_check(LauncherHook& hook) {
    // A failed ASSERT leaves only this method, not the test that called it.
    ASSERT_TRUE(hook.wait_for("SCREEN\tlogin", 300s)) << hook.text();
    std::string log = hook.text();
    // A missing line makes find return npos, the largest value, so this one comparison fails both
    // when the status came late and when it never came.
    EXPECT_LT(log.find("STATUS\t100\tJogo Atualizado.\n"), log.find("SCREEN\tlogin")) << log;
    // The world list is fetched on its own and may arrive after the login form, so it is polled
    // for.
    EXPECT_TRUE(wait_until([&] { return contains(hook.text(), "WORLDS\tVesper (EUA)\t1"); }, 20s)) << hook.text();
    std::string out = script->output();
    EXPECT_FALSE(contains(out, "[ERRO FATAL]")) << out;
    EXPECT_FALSE(contains(out, "Erro ao buscar lista de servidores")) << out;
    std::string host_log = read_file(dir.path / "state" / "update_host.log");
    EXPECT_TRUE(contains(host_log, "GET /static/downloads/version.json?nocache=")) << host_log;
    EXPECT_TRUE(contains(host_log, "GET /static/downloads/servers.json?nocache=")) << host_log;
  }
  // scripts/play has ended: the server saved everyone before the database went, nothing is left.
  void expect_orderly_end(const std::string& out) {
    auto saved = out.find("[PLAY] game server stopped, every player saved");
    auto host = out.find("[PLAY] update host stopped");
    auto db = out.find("[DB] stopped");
    ASSERT_NE(saved, std::string::npos) << out;
    ASSERT_NE(db, std::string::npos) << out;
    // The position of the host line needs no check of its own. Were it missing, it would be npos:
    // the first comparison would pass, but the second would fail, as the database line is known to
    // be there.
    EXPECT_LT(saved, host) << out;
    EXPECT_LT(host, db) << out;
    std::vector<std::string> left;
    // The list is assigned inside the condition, so after a timeout it holds the last look and can
    // be printed. The few seconds allow for processes that are just ending.
    wait_until([&] { return (left = processes_under(dir.path)).empty(); }, 5s);
    EXPECT_TRUE(left.empty()) << "left behind:\n" << [&] {
      std::string s;
      for (const auto& l : left) s += l + "\n";
      return s;
    }();
  }

  // The launcher's window (800 x 800 at the top left of the screen) into the screenshot folder.
  void splash_screenshot(const std::string& name) {
    std::this_thread::sleep_for(700ms);  // the splash redrawn with the value just logged
    fs::create_directories(THARVIK_SCREENSHOT_DIR);
    fs::path shot = fs::path(THARVIK_SCREENSHOT_DIR) / name;
    EXPECT_EQ(run_program({"/usr/bin/import", "-display", xvfb->display, "-window", "root", "-crop", "800x800+0+0",
                           shot.string()}),
              0);
  }

  // Declared first and therefore destroyed last, after the script and the X server.
  TempDir dir{"play"};
  fs::path build, install;
  std::unique_ptr<Xvfb> xvfb;
  int port = 0;
  std::unique_ptr<PlayScript> script;
};

// The README's path: scripts/play, register, log in, JOGAR; the game outlives the launcher and
// closing the game window ends it all.
TEST_F(PlayTest, LauncherToWorldAndBackThroughTheReadmeCommand) {
  LauncherHook hook(dir.path);
  script = std::make_unique<PlayScript>(dir.path, play_env(hook));
  expect_local_update_check(hook);

  hook.say({"click\tlink"});
  ASSERT_TRUE(hook.wait_for("SCREEN\tregister", 10s)) << hook.text();
  hook.say({"set\treg_nick\tNadia", "set\treg_email\tnadia@teste.local", "set\treg_pass\tsenha-da-nadia",
            "set\treg_confirm\tsenha-da-nadia", "click\taction"});
  ASSERT_TRUE(hook.wait_for("Conta criada! Faça login.", 30s)) << hook.text();
  // The e-mail is not typed again, so the lobby is reached only if the login form kept it from the
  // registration.
  hook.say({"set\tlogin_pass\tsenha-da-nadia", "click\taction"});
  ASSERT_TRUE(hook.wait_for("SCREEN\tlobby", 30s)) << hook.text();

  // Another player watches Nadia's arrival and steps from the town.
  request(port, WireValue::map({{"type", "REGISTER_ACCOUNT"}, {"u", "Otavio"}, {"e", "otavio@teste.local"},
                                {"p", "senha123"}, {"sv", "Vesper (EUA)"}}));
  std::string watcher_token = login_token(port, "otavio@teste.local", "senha123");
  Peer watcher(port);
  ASSERT_TRUE(watcher.send(WireValue::map({{"u", "Otavio"}, {"token", watcher_token}})));
  // The first reply decides: a text is the id given to a player who was let in, anything else or
  // silence is a refusal.
  auto id = watcher.recv(30);
  ASSERT_TRUE(id && id->is_text()) << "the watcher was not let in";

  hook.say({"click\taction"});
  ASSERT_TRUE(hook.wait_for("CLIENT_STARTED", 30s)) << hook.text();
  auto arrived = watcher.state_where([](const WireValue& m) { return x_of(m, "Nadia") >= 0; }, 60);
  ASSERT_TRUE(arrived) << "the client started by the launcher never entered the world";
  // Taken from the very message that first showed her, so it is where she stood before any key was
  // pressed.
  std::int64_t start_x = x_of(*arrived, "Nadia");

  ASSERT_TRUE(wait_until([&] { return pids_running(install / "launcher").empty(); }, 20s)) << "the launcher stayed";
  auto launcher_gone = Clock::now();
  // Ten seconds counted from the moment the launcher was seen gone; a script or server that ended
  // along with it would have done so by now.
  std::this_thread::sleep_until(launcher_gone + 10s);
  EXPECT_TRUE(script->running()) << "scripts/play ended with the launcher";
  EXPECT_FALSE(login_token(port, "nadia@teste.local", "senha-da-nadia").empty())
      << "the game server no longer answers 10 s after the launcher closed";

  auto clients = pids_running(install / "client");
  ASSERT_EQ(clients.size(), 1u);
  std::string display_env = "DISPLAY=" + xvfb->display + " ";
  // Searching by process id finds the client's window whatever its title. The search waits for the
  // window to appear, and timeout keeps that from lasting forever.
  std::string window = command_output("timeout 20 env " + display_env + "xdotool search --sync --onlyvisible --pid " +
                                      std::to_string(clients[0]) + " | head -1");
  ASSERT_FALSE(window.empty()) << "no window of the client";
  // The output ends in a line break, which would split the shell command below; going through a
  // number drops it and also throws if the output was no window id.
  std::string w = std::to_string(std::stoul(window));
  // The key is held for 1.6 seconds, as one short press might not carry her the two steps checked
  // below.
  EXPECT_EQ(std::system(("timeout 20 env " + display_env + "sh -c 'xdotool windowfocus --sync " + w +
                         " 2>/dev/null; xdotool keydown --window " + w + " Right; sleep 1.6; xdotool keyup --window " +
                         w + " Right'")
                            .c_str()),
            0);
  // States queued up since her arrival are read first and passed over. With a start at 10, the
  // first message with 12 or more ends the search.
  auto moved = watcher.state_where([&](const WireValue& m) { return x_of(m, "Nadia") >= start_x + 2; }, 15);
  EXPECT_TRUE(moved) << "Nadia did not walk on the held arrow key";
  fs::create_directories(THARVIK_SCREENSHOT_DIR);
  run_program({"/usr/bin/import", "-display", xvfb->display, "-window", window.substr(0, window.find('\n')),
               (fs::path(THARVIK_SCREENSHOT_DIR) / "client_after_jogar.png").string()});

  ASSERT_TRUE(request_window_close(xvfb->display, std::stoul(window)));
  auto code = script->wait_exit(120s);
  ASSERT_TRUE(code) << "scripts/play still runs after the game window closed";
  EXPECT_EQ(*code, 0);
  std::string out = script->output();
  EXPECT_FALSE(contains(out, "[NET INIT ERROR]")) << out;
  expect_orderly_end(out);
}

// A second scripts/play for the same install is turned away without touching the first, and
// Ctrl+C while the launcher is open stops everything in order.
TEST_F(PlayTest, ASecondSessionIsRefusedAndCtrlCStopsEverythingInOrder) {
  LauncherHook hook(dir.path);
  script = std::make_unique<PlayScript>(dir.path, play_env(hook));
  expect_local_update_check(hook);

  fs::path other = dir.path / "other";
  fs::create_directories(other);
  // It needs a folder of its own because PlayScript truncates play.out in the folder it is given,
  // which would wipe the first session's output. Its environment is the same, and that is what
  // makes the two collide.
  PlayScript second(other, play_env(hook));
  auto refused = second.wait_exit(30s);
  ASSERT_TRUE(refused) << second.output();
  EXPECT_EQ(*refused, 1);
  EXPECT_TRUE(contains(second.output(), "another scripts/play is running")) << second.output();
  // Being refused has to happen before the database is touched, since that one belongs to the
  // first session.
  EXPECT_FALSE(contains(second.output(), "[DB]")) << second.output();
  EXPECT_TRUE(script->running());
  EXPECT_FALSE(pids_running(install / "launcher").empty()) << "the refused session closed the launcher";

  script->interrupt();
  auto code = script->wait_exit(120s);
  ASSERT_TRUE(code) << "scripts/play did not stop on Ctrl+C";
  // 130 is 128 + 2 for SIGINT. A script that exits with that code and one that dies of the signal
  // look the same here.
  EXPECT_EQ(*code, 130);
  std::string out = script->output();
  EXPECT_TRUE(contains(out, "[PLAY] closing the launcher and game windows still open")) << out;
  expect_orderly_end(out);
}

// A release published into the running session's host reaches the next launcher start, which
// replaces itself; the session outlasts the hand-over, when only the update script runs.
TEST_F(PlayTest, TheSessionOutlastsALauncherReplacingItselfFromTheLocalHost) {
  LauncherHook hook(dir.path);
  script = std::make_unique<PlayScript>(dir.path, play_env(hook));
  expect_local_update_check(hook);

  const std::string items = read_file(install / "items.json");
  fs::path release = dir.path / "release";
  copy_install(release);
  replace_file(release / "items.json", items + "\n");
  // Bytes added after the end of a program do not change how it runs but do change its hash, so
  // this counts as a new release that still starts.
  replace_file(release / "launcher", read_file(install / "launcher") + std::string(16, '\0'));
  fs::permissions(release / "launcher", fs::perms::owner_all);
  // Publishes into the folder the running session's host serves from. The world keeps its name and
  // the session's port, so the launcher's list still leads to the running server.
  ASSERT_EQ(run_program({"/usr/bin/python3", (SOURCE / "scripts" / "publish").string(), release.string(),
                         (dir.path / "state" / "update_host").string(), "--world",
                         "Vesper (EUA)=127.0.0.1:" + std::to_string(port)}),
            0);

  // The next launcher is started without waiting for this one to go, so that the session is not
  // left without a launcher, which would be its sign to end.
  hook.say({"quit"});
  LauncherRun next(install, xvfb->display);  // its settings are the session's
  next.start();
  auto code = next.wait_exit(60s);
  ASSERT_TRUE(code) << "the launcher did not end to apply its update: " << next.console_text();
  auto restarted = next.find("STATUS\t100\tReiniciando Launcher para aplicar update...");
  ASSERT_TRUE(restarted) << next.console_text();
  // Searching from the restart line on skips the READY of the launcher that has ended. The
  // position of the new READY then does the same for the login screen and the status: only lines
  // of the new launcher can match.
  ASSERT_FALSE(next.wait_line("READY", *restarted, 60s).empty()) << "the new launcher never started";
  EXPECT_TRUE(script->running()) << "scripts/play ended during the launcher's self-update";
  auto ready = next.find("READY", *restarted);
  ASSERT_FALSE(next.wait_line("SCREEN\tlogin", *ready, 60s).empty());
  EXPECT_TRUE(next.find("STATUS\t100\tJogo Atualizado.", *ready));
  EXPECT_EQ(sha_of(install / "launcher"), sha_of(release / "launcher"));
  EXPECT_EQ(read_file(install / "items.json"), items + "\n");

  // The replacement reads the same hook, so this reaches it although this object did not start it.
  next.send("quit");
  auto end = script->wait_exit(120s);
  ASSERT_TRUE(end) << "scripts/play still runs after the last launcher closed";
  EXPECT_EQ(*end, 0);
  expect_orderly_end(script->output());
}

// The local update host, run as scripts/play runs it, with test faults switched on.
struct UpdateHost {
  fs::path root, tls, log, port_file;
  std::unique_ptr<Child> child;
  int port = 0;
  UpdateHost(const fs::path& dir) : root(dir / "host"), tls(dir / "tls"), log(dir / "host.log"), port_file(dir / "host.port") {}
  void start(const std::vector<std::string>& faults) {
    stop();
    std::error_code ec;
    // The file of an earlier run would end the wait below at once and yield the old port.
    fs::remove(port_file, ec);
    // The shell takes the first argument after its command as $0, here the log, and the rest as
    // the program to run, so no path needs quoting. exec puts python in the shell's place, which
    // makes the child process the host itself.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", log.string(), "/usr/bin/python3",
                                     (SOURCE / "scripts" / "update_host.py").string(), "--root", root.string(),
                                     "--tls", tls.string(), "--port-file", port_file.string()};
    argv.insert(argv.end(), faults.begin(), faults.end());
    child = std::make_unique<Child>(argv, std::map<std::string, std::string>{});
    if (!wait_until([&] { return fs::exists(port_file); }, 20s)) throw std::runtime_error(read_file(log));
    port = std::stoi(read_file(port_file));
  }
  void stop() { child.reset(); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/static/downloads"; }
  fs::path downloads() const { return root / "static" / "downloads"; }
};

// The test using this starts no game server, as the world only has to show up in the launcher's
// list. The expected servers.json in that test repeats this name, address and port.
int publish(const fs::path& install, const fs::path& host) {
  return run_program({"/usr/bin/python3", (SOURCE / "scripts" / "publish").string(), install.string(), host.string(),
                      "--world", "Mundo Teste=127.0.0.1:5555"});
}

bool executable(const fs::path& p) {
  // Looks at the owner's execute bit only; a missing file counts as not executable.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

std::vector<std::string> part_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (contains(e.path().filename().string(), ".part-")) found.push_back(e.path().string());
  return found;
}

// An operator publishes a release with changed data, a changed client and a new launcher: the
// next launcher start fetches them; a cut download leaves the old file, and the new launcher
// replaces the running one only once its hash matches the manifest.
TEST_F(PlayTest, APublishedReleaseReachesTheLauncherThroughTheLocalHost) {
  const std::string items = read_file(install / "items.json");
  const std::string old_launcher = read_file(install / "launcher");
  fs::path release = dir.path / "release";
  copy_install(release);
  replace_file(release / "items.json", items + "\n");
  replace_file(release / "assets" / "extra" / "nota.txt", "nova arte\n");
  replace_file(release / "client", read_file(install / "client") + std::string(16, '\0'));
  fs::permissions(release / "client", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  replace_file(release / "launcher", old_launcher + std::string(16, '\0'));
  fs::permissions(release / "launcher", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  write_file(release / "launcher_cfg.json", "{}");  // a player's file is never published
  write_file(release / ".env", "DB_PASS=segredo\n");

  UpdateHost host(dir.path);
  ASSERT_EQ(publish(release, host.root), 0);
  // The ordered kind keeps the keys as they stand in the file. The plain kind sorts them, and the
  // check that the launcher comes last would say nothing about the manifest.
  auto manifest = nlohmann::ordered_json::parse(read_file(host.downloads() / "version.json"));
  // Exactly the four files changed above, which is also the 4 in the "(0/4)" status the launcher
  // is expected to log.
  for (const char* f : {"assets/extra/nota.txt", "items.json", "client", "launcher"}) {
    ASSERT_TRUE(manifest.contains(f)) << f;
    EXPECT_EQ(manifest[f]["hash"], sha_of(release / f)) << f;
  }
  // servers.json is served beside the manifest but is not a file to install, so it must not be
  // listed.
  for (const char* f : {"launcher_cfg.json", ".env", "game_server", "game_bot", "servers.json"})
    EXPECT_FALSE(manifest.contains(f)) << f;
  EXPECT_EQ(std::prev(manifest.end()).key(), "launcher") << "the launcher, which ends the run, comes last";
  EXPECT_FALSE(fs::exists(host.downloads() / ".env"));
  EXPECT_EQ(nlohmann::json::parse(read_file(host.downloads() / "servers.json")),
            nlohmann::json::parse(R"([{"name": "Mundo Teste", "ip": "127.0.0.1", "port": 5555}])"));

  // First start: the data file's download is cut and the host's launcher is not the published one.
  replace_file(host.downloads() / "launcher", old_launcher + "adulterado");
  // The delay holds the splash at the launcher's step long enough for the screenshot, which is
  // itself taken only after a pause.
  host.start({"--cut", "/static/downloads/items.json=100", "--delay", "/static/downloads/launcher=3"});
  LauncherRun run(install, xvfb->display);
  run.write_settings(host.url(), free_port(), (host.tls / "ca.pem").string());
  run.start();
  // Three of four files have been dealt with, and 3 * 100 / 4 is 75. The failed items.json counts
  // as well, since progress follows the position in the list and not success.
  ASSERT_FALSE(run.wait_line("STATUS\t75\tBaixando: launcher", 0, 60s).empty()) << run.console_text();
  splash_screenshot("splash_update_75.png");
  ASSERT_FALSE(run.wait_line("SCREEN\tlogin", 0, 120s).empty()) << run.console_text();
  EXPECT_TRUE(host.child->running()) << read_file(host.log);
  auto lines = run.lines();
  std::string log;
  for (const auto& l : lines) log += l + "\n";
  EXPECT_TRUE(contains(log, "STATUS\t0\tBaixando atualização (0/4)\n")) << log;
  // The world list, fetched at the same time, may log between the status lines.
  auto at75 = log.find("STATUS\t75\tBaixando: launcher\n"), done = log.find("STATUS\t100\tAtualização Completa!\n");
  EXPECT_TRUE(at75 != std::string::npos && done != std::string::npos && at75 < done) << log;
  // Starting one character past the found line skips its own "STATUS", so the next hit must be the
  // completion line. An extra status between the two, such as a restart, would be found first.
  EXPECT_EQ(log.find("STATUS", at75 + 1), done) << log;
  EXPECT_FALSE(contains(log, "Reiniciando")) << log;
  EXPECT_FALSE(run.wait_line("WORLDS\tMundo Teste\t1", 0, 20s).empty()) << log;
  std::string console = run.console_text();
  EXPECT_TRUE(contains(console, "[ERRO DOWNLOAD] items.json")) << console;
  EXPECT_TRUE(contains(console, "[ERRO DOWNLOAD] launcher: SHA-256 não confere")) << console;
  // The cut file and the wrong launcher leave the old content in place with no remains beside it,
  // while the two files without a fault still arrive.
  EXPECT_EQ(read_file(install / "items.json"), items);
  EXPECT_EQ(read_file(install / "launcher"), old_launcher);
  EXPECT_FALSE(fs::exists(install / "launcher.update"));
  EXPECT_EQ(part_files(install), std::vector<std::string>{});
  EXPECT_EQ(read_file(install / "assets" / "extra" / "nota.txt"), "nova arte\n");
  EXPECT_EQ(sha_of(install / "client"), sha_of(release / "client"));
  EXPECT_TRUE(executable(install / "client")) << "the updated client can no longer be started";
  run.send("quit");
  ASSERT_TRUE(run.wait_exit(20s));

  // The release published again, the host whole: the data file, the client (gone from the
  // install meanwhile) and the new launcher arrive, and the new launcher takes over and checks
  // once more.
  ASSERT_EQ(publish(release, host.root), 0);
  // Without an old client there is no earlier file whose mode could be carried over, so this
  // covers a different case from the update above.
  fs::remove(install / "client");
  host.start({"--delay", "/static/downloads/launcher=4"});
  LauncherRun second(install, xvfb->display);
  second.write_settings(host.url(), free_port(), (host.tls / "ca.pem").string());  // the host's new port
  second.start();
  // nota.txt is already up to date, which leaves items.json, the client and the launcher. Two of
  // three gives 66, with the fraction dropped.
  ASSERT_FALSE(second.wait_line("STATUS\t66\tBaixando: launcher", 0, 60s).empty()) << second.console_text();
  splash_screenshot("splash_update_66.png");
  auto code = second.wait_exit(60s);
  ASSERT_TRUE(code) << "the launcher did not end to apply its update";
  EXPECT_EQ(*code, 0);
  auto restarted = second.find("STATUS\t100\tReiniciando Launcher para aplicar update...");
  ASSERT_TRUE(restarted) << second.console_text();
  // The replacement launcher logs into the same hook once the script has moved it into place.
  ASSERT_FALSE(second.wait_line("READY", *restarted, 60s).empty()) << "the new launcher never started";
  auto ready = second.find("READY", *restarted);
  ASSERT_FALSE(second.wait_line("SCREEN\tlogin", *ready, 60s).empty());
  EXPECT_TRUE(second.find("STATUS\t100\tJogo Atualizado.", *ready)) << "the new launcher found more to fetch";
  EXPECT_EQ(sha_of(install / "launcher"), sha_of(release / "launcher"));
  EXPECT_EQ(read_file(install / "items.json"), items + "\n");
  EXPECT_TRUE(executable(install / "launcher"));
  EXPECT_EQ(sha_of(install / "client"), sha_of(release / "client"));
  EXPECT_TRUE(executable(install / "client")) << "a client fetched anew cannot be started";
  EXPECT_FALSE(fs::exists(install / "launcher.update"));
  second.send("quit");
  // The object's own process ended at the hand-over, so its wait_exit would return at once. The
  // replacement can only be awaited by looking for its program.
  EXPECT_TRUE(wait_until([&] { return pids_running(install / "launcher").empty(); }, 20s));
}

// Makes one shell word of any text, blanks and brackets included. Nothing can be escaped inside
// single quotes, so a quote in the text closes them, adds an escaped one and opens them again:
// it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// scripts/publish with these arguments: its exit code and everything it printed.
std::pair<int, std::string> run_publish(const std::vector<std::string>& args) {
  std::string cmd = std::string("python3 ").append(quoted((SOURCE / "scripts" / "publish").string()));
  for (const auto& a : args) cmd.append(" ").append(quoted(a));
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return {-1, ""};
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  // A script ended by a signal gives -1, as does one that could not be started; neither can pass
  // for the 0 or 1 the test expects.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> found;
  // A folder that was never created counts as empty, so a refused release may leave the host
  // without even its root folder.
  if (!fs::exists(dir)) return found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) found.insert(fs::relative(e.path(), dir).string());
  return found;
}

// An operator's mistakes are refused with a line that says what is wrong, and nothing is
// published; a later release no longer carries the files it dropped.
TEST(Publish, MistakesPublishNothingAndAReleaseDropsWhatItNoLongerHas) {
  TempDir dir("publish");
  fs::path install = dir.path / "game", host = dir.path / "www";
  write_file(install / "launcher", "programa");
  write_file(install / "items.json", "{}");
  write_file(install / "assets" / "velho.png", "arte velha");
  // Unlike the install above, this folder has data but no launcher.
  write_file(dir.path / "not_an_install" / "items.json", "{}");
  const std::string world = "Vesper (EUA)=127.0.0.1:5555";
  // Each case is wrong in one way: 70000 is above the highest port, 65535, and 51 letters are one
  // over the limit. They have to run before the first good release, because once a world list is
  // on the host, leaving out the worlds is allowed, as the last release here does.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{(dir.path / "not_an_install").string(), host.string(), "--world", world}, "not an install folder"},
      {{install.string(), host.string(), "--world", "Vesper (EUA)=127.0.0.1"}, "NAME=ADDRESS:PORT"},
      {{install.string(), host.string(), "--world", "=127.0.0.1:5555"}, "NAME=ADDRESS:PORT"},
      {{install.string(), host.string(), "--world", "Vesper=127.0.0.1:70000"}, "NAME=ADDRESS:PORT"},
      {{install.string(), host.string()}, "name at least one world"},
      {{install.string(), host.string(), "--world", world, "--world", "Vesper (EUA)=10.0.0.2:5555"}, "named twice"},
      {{install.string(), host.string(), "--world", std::string(51, 'm') + "=10.0.0.2:5555"}, "at most 50"},
      {{install.string(), (install / "www").string(), "--world", world}, "must not lie inside each other"},
  };
  for (const auto& c : cases) {
    auto [code, out] = run_publish(c.args);
    EXPECT_EQ(code, 1) << out;
    EXPECT_TRUE(contains(out, "[PUBLISH]") && contains(out, c.says)) << out;
    EXPECT_EQ(files_below(host), std::set<std::string>{}) << out;
    EXPECT_FALSE(fs::exists(install / "www")) << out;
  }

  // Every world with its own server, in the order given.
  ASSERT_EQ(run_publish({install.string(), host.string(), "--world", world, "--world", "Ávalon=10.0.0.2:5556"}).first, 0);
  // Both sides are parsed, so spacing does not matter but the order of the worlds does. The "j" in
  // the raw string is needed because the name "Vesper (EUA)" ends in a bracket and a quote, which
  // would close a plain one.
  EXPECT_EQ(nlohmann::json::parse(read_file(host / "static" / "downloads" / "servers.json")),
            nlohmann::json::parse(R"j([{"name": "Vesper (EUA)", "ip": "127.0.0.1", "port": 5555},
                                       {"name": "Ávalon", "ip": "10.0.0.2", "port": 5556}])j"));
  fs::remove(install / "assets" / "velho.png");
  write_file(install / "assets" / "nova.png", "arte nova");
  auto [code, out] = run_publish({install.string(), host.string()});  // the worlds stay as they were
  ASSERT_EQ(code, 0) << out;
  fs::path downloads = host / "static" / "downloads";
  // Compares the complete set, so a dropped picture left on the host fails as surely as a missing
  // new one.
  EXPECT_EQ(files_below(downloads),
            (std::set<std::string>{"assets/nova.png", "items.json", "launcher", "servers.json", "version.json"}));
  auto manifest = nlohmann::json::parse(read_file(downloads / "version.json"));
  EXPECT_FALSE(manifest.contains("assets/velho.png"));
  EXPECT_EQ(manifest["assets/nova.png"]["hash"], sha256_hex("arte nova"));
  // Reads the raw text, so the name must also be stored as plain UTF-8 and not as an escape
  // sequence.
  EXPECT_TRUE(contains(read_file(downloads / "servers.json"), "Ávalon"));
}

}  // namespace
