// The launcher window: update screen, login and registration forms, lobby. Owns the Tcl
// interpreter; every widget is touched on the thread that built it, and workers post to it.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher_config.h"
#include "protocol/wire_value.h"

struct Tcl_Interp;
struct Tcl_Obj;

namespace tharvik::launcher {

// Hands closures from any thread to the UI thread; a pipe wakes the event loop.
class UiPoster {
 public:
  UiPoster();
  ~UiPoster();
  UiPoster(const UiPoster&) = delete;
  UiPoster& operator=(const UiPoster&) = delete;
  void post(std::function<void()> fn);
  // UI thread: runs everything queued so far.
  void drain();
  void close();  // later posts are dropped
  int read_fd() const { return fds_[0]; }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  int fds_[2] = {-1, -1};
};

// Observation and driving hooks for the whole-program tests: THARVIK_LAUNCHER_TEST_LOG names a
// file that receives one tab-separated line per visible change (and every message box, which is
// then not shown), THARVIK_LAUNCHER_TEST_INPUT a FIFO of tab-separated commands.
class TestHook {
 public:
  TestHook();
  bool active() const { return log_.is_open(); }
  void log(std::initializer_list<std::string> words);
  const std::string& input_path() const { return input_path_; }

 private:
  std::mutex mu_;
  std::ofstream log_;
  std::string input_path_;
};

class GameLauncher {
 public:
  GameLauncher(std::filesystem::path install_dir, std::filesystem::path own_executable, const char* argv0);
  ~GameLauncher();
  GameLauncher(const GameLauncher&) = delete;
  GameLauncher& operator=(const GameLauncher&) = delete;

  // Builds the window, starts the update worker and runs the event loop until the window
  // closes or the client has been started. False when Tk could not start.
  bool run();

  // Update screen (posted by the update worker).
  void update_status_ui(const std::string& text, int value);
  void show_login_screen();

  // Account screens.
  void on_action_click();
  void toggle_mode();
  void do_login();
  void do_register();
  void load_credentials();
  void save_credentials(const std::string& email, const std::string& password);

  // World list and lobby.
  void load_servers_list();
  void show_lobby_screen(const WireValue& characters, const std::string& token);
  void on_character_select();
  void animate_lobby_avatar();
  void update_preview_canvas_frame(const WireValue& summary, int frame);
  void play_selected_character();

  // Test hook commands (UI thread).
  void handle_test_command(const std::string& line);
  void on_input_readable();

 private:
  enum class Screen { Hidden, Login, Register, Lobby };

  bool build_window();
  void switch_mode();  // toggle_mode without its check for a running request
  void set_button(const std::string& text, const char* colour, bool enabled);
  void set_link(const std::string& text);
  void show_message(const char* icon, const std::string& title, const std::string& text);
  std::string entry_get(const char* path);
  void entry_set(const char* path, const std::string& value);
  bool check_get(const char* var);
  void check_set(const char* var, bool on);
  void log_screen();
  void place_form(int w, int h);
  void cancel_animation();
  std::optional<std::string> load_sheet(const std::string& art);
  bool cut_frame(const std::string& sheet, int frame, const std::string& dest, int* w, int* h);
  void request_quit();

  // Evaluates one command whose words are given as separate objects; false on a Tcl error.
  bool call(std::initializer_list<Tcl_Obj*> words);
  bool call_strs(std::initializer_list<std::string> words);
  std::string result();

  std::filesystem::path install_dir_;
  std::filesystem::path own_executable_;
  std::string argv0_;
  LauncherSettings settings_;
  Tcl_Interp* interp_ = nullptr;
  std::shared_ptr<UiPoster> poster_;
  std::shared_ptr<TestHook> hook_;
  int input_fd_ = -1;
  bool quit_ = false;
  bool bg_loaded_ = false;

  Screen screen_ = Screen::Hidden;
  std::string token_;
  std::vector<WireValue> characters_;
  std::optional<WireValue> selected_;
  int frame_ = 0;
  void* anim_timer_ = nullptr;
  std::map<std::string, std::string> sheet_cache_;  // file path -> photo name
  int photo_counter_ = 0;
  std::string input_buffer_;
};

}  // namespace tharvik::launcher
