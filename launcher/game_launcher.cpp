/*
 * Runs a Tk window that checks for updates, logs in or registers an account, shows the account's
 * characters with an animated preview and starts the game client for the selected one. All Tcl
 * calls happen on the thread inside run(). Updates, network requests and the client start run on
 * detached threads that hand their results back as closures through UiPoster, whose pipe wakes the
 * Tk event loop. The screen moves from Hidden to Login, then between Login and Register, and from
 * Login to Lobby; the disabled state of the one action button doubles as the busy flag. TestHook
 * logs what the window does and feeds in commands from a path named in the environment.
 */
#include "launcher/game_launcher.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "launcher/launcher_account.h"
#include "launcher/launcher_http.h"
#include "launcher/launcher_update.h"
#include "platform/platform.h"
#include "protocol/records.h"

#include <nlohmann/json.hpp>

// Tk pulls in Xlib, whose macros clash with ordinary names: keep it last and undo them.
#include <tk.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False

namespace tharvik::launcher {

namespace fs = std::filesystem;

namespace {

// COLOR_BG (#202025) and the input background (#303035) are written into the layout script.
constexpr const char* COLOR_ACCENT = "#4444aa";
// Background of the action button while a login or a client start is running. Registration keeps
// its own green while it is busy.
constexpr const char* COLOR_DISABLE = "#555555";
constexpr const char* COLOR_REGISTER = "#008800";

constexpr const char* SEARCHING_WORLDS = "Buscando servidores...";
// The one world offered when fetching or parsing the server list throws.
constexpr const char* FALLBACK_WORLD = "Vesper (EUA)";
// Shown as a listbox row, though it stands for no character: on_character_select returns early
// while characters_ is empty, so the row cannot be picked.
constexpr const char* NO_CHARACTERS = "Nenhum personagem. Crie um no jogo!";

// Widget layout. Fixed text of our own: no value from outside is ever part of it.
constexpr const char* LAYOUT_SCRIPT = R"TCL(
wm title . "Tharvik Launcher"
wm geometry . 800x800
wm resizable . 0 0
. configure -bg #202025
ttk::style theme use clam
ttk::style configure Tharvik.Horizontal.TProgressbar -background #00cc44 -troughcolor #303035 \
    -bordercolor #202025 -lightcolor #00cc44 -darkcolor #00cc44
ttk::style configure TCombobox -fieldbackground #303035 -background #303035 -foreground white \
    -arrowcolor white -bordercolor #202025
ttk::style map TCombobox -fieldbackground {readonly #303035} -foreground {readonly white} \
    -selectbackground {readonly #303035} -selectforeground {readonly white}
option add *TCombobox*Listbox.font {Arial 11}
option add *TCombobox*Listbox.background #303035
option add *TCombobox*Listbox.foreground white

label .bg -bg black -anchor n -bd 0 -highlightthickness 0
label .status -text "Verificando atualizações..." -font {Arial 10} -fg #aaaaaa -bg #202025
ttk::progressbar .progress -orient horizontal -length 400 -mode determinate -maximum 100 \
    -style Tharvik.Horizontal.TProgressbar
place .status -relx 0.5 -y 520 -anchor center
place .progress -relx 0.5 -y 550 -anchor center

frame .form -bg #202025 -padx 20 -pady 20
button .form.action -font {Arial 12 bold} -fg white -bg #4444aa -relief flat -bd 0 \
    -highlightthickness 0 -cursor hand2 -activebackground #5555cc -activeforeground white \
    -disabledforeground white -command tharvik_action
label .form.link -font {Arial 9 underline} -fg #8888ff -bg #202025 -cursor hand2
bind .form.link <Button-1> tharvik_toggle
pack .form.action -side bottom -fill x -pady {0 10}
pack .form.link -side bottom -pady {0 20}

proc tharvik_field {parent name caption show} {
  label $parent.${name}_caption -text $caption -font {Arial 9 bold} -fg #bbbbbb -bg #202025 -anchor w
  entry $parent.$name -font {Arial 11} -fg white -insertbackground white -bg #303035 \
      -relief flat -bd 5 -highlightthickness 0 -show $show
  pack $parent.${name}_caption -fill x -pady {10 0}
  pack $parent.$name -fill x
  bind $parent.$name <Return> tharvik_action
}

frame .form.login -bg #202025
tharvik_field .form.login email EMAIL ""
tharvik_field .form.login pass SENHA *
frame .form.login.checks -bg #202025
foreach {name text side} {rem_email "Lembrar E-mail" left rem_pass "Lembrar Senha" right} {
  checkbutton .form.login.checks.$name -text $text -variable ::tharvik_$name -fg #bbbbbb \
      -bg #202025 -selectcolor #303035 -activebackground #202025 -activeforeground white \
      -highlightthickness 0 -bd 0 -cursor hand2
  pack .form.login.checks.$name -side $side
}
pack .form.login.checks -fill x -pady {15 0}

frame .form.register -bg #202025
tharvik_field .form.register nick NICKNAME ""
tharvik_field .form.register email EMAIL ""
tharvik_field .form.register pass SENHA *
tharvik_field .form.register confirm "CONFIRMAR SENHA" *
label .form.register.world_caption -text "ESCOLHA SEU MUNDO" -font {Arial 9 bold} -fg #bbbbbb \
    -bg #202025 -anchor w
ttk::combobox .form.register.world -state readonly -font {Arial 11}
pack .form.register.world_caption -fill x -pady {10 0}
pack .form.register.world -fill x

frame .form.lobby -bg #202025
frame .form.lobby.left -bg #202025 -width 200
canvas .form.lobby.left.preview -width 200 -height 300 -bg #202025 -highlightthickness 0 -bd 0
pack .form.lobby.left.preview
pack .form.lobby.left -side left -fill y -padx 10
frame .form.lobby.right -bg #202025
label .form.lobby.right.caption -text "Seus Personagens:" -font {Arial 10 bold} -fg #bbbbbb \
    -bg #202025 -anchor w
listbox .form.lobby.right.list -font {Arial 11} -fg white -bg #303035 -selectbackground #4444aa \
    -selectforeground white -relief flat -bd 0 -highlightthickness 0 -activestyle none \
    -exportselection 0
bind .form.lobby.right.list <<ListboxSelect>> tharvik_select
pack .form.lobby.right.caption -fill x
pack .form.lobby.right.list -fill both -expand 1
pack .form.lobby.right -side left -fill both -expand 1

image create photo tharvik_avatar
image create photo tharvik_piece
image create photo tharvik_display
)TCL";

// Both overloads return a fresh Tcl object with reference count zero. It must go to call(), which
// takes and drops a reference, or into a list that does; otherwise nothing frees it.
Tcl_Obj* obj(std::string_view s) { return Tcl_NewStringObj(s.data(), static_cast<int>(s.size())); }
Tcl_Obj* obj(int v) { return Tcl_NewIntObj(v); }

// Flushed on each line, so the text shows at once even when stdout is a pipe or a file.
void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Keeps empty fields: "a", tab, tab, "b" gives three strings with an empty one in the middle. An
// empty line gives one empty string, so the result has at least one element and callers may read
// index 0.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t t = line.find('\t', start);
    out.push_back(line.substr(start, t == std::string::npos ? std::string::npos : t - start));
    if (t == std::string::npos) break;
    start = t + 1;
  }
  return out;
}

// Adapts a member function to the C signature Tcl expects. The ClientData given at registration
// must be the GameLauncher itself; the command's arguments are ignored and Tcl is told of success
// whatever the method did.
template <auto Method>
int command_proc(ClientData data, Tcl_Interp*, int, Tcl_Obj* const[]) {
  (static_cast<GameLauncher*>(data)->*Method)();
  return TCL_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

UiPoster::UiPoster() {
  // Non-blocking at both ends: drain() reads until the pipe is empty and must not hang there, and
  // post() must not stall a worker when the pipe is full. O_CLOEXEC keeps both ends out of the
  // client process started later.
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

// Runs when the last shared_ptr goes, which may be in a worker that outlives the window. Until
// then the descriptors stay open, so a late post() cannot write to a number reused by something
// else.
UiPoster::~UiPoster() {
  if (fds_[0] >= 0) ::close(fds_[0]);
  if (fds_[1] >= 0) ::close(fds_[1]);
}

// Callable from any thread. The closure is queued before the byte is written, so a drain() woken
// by that byte finds it. After close() the closure is dropped without a word.
void UiPoster::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(fn));
  }
  char b = 1;
  (void)!::write(fds_[1], &b, 1);  // a full pipe already guarantees a wake-up
}

// Runs on the Tk thread, as the file handler of the pipe. The pipe is emptied before the queue:
// the other way round, a closure posted between the two steps would lose its wake-up byte and wait
// for the next post.
void UiPoster::drain() {
  char buf[256];
  while (::read(fds_[0], buf, sizeof buf) > 0) {
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty() || closed_) return;
      // Taken out under the lock but run outside it. A closure may open a message box, whose own
      // event loop can enter drain() again; with the mutex held, that would deadlock.
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

// Queued closures hold a raw pointer to the launcher, so this must come before the launcher's
// members go away. From here on post() and drain() do nothing with new work.
void UiPoster::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
}

// Each part is switched on by its own environment variable, and an empty value counts as unset.
// The log is opened for appending, so several runs can share one file.
TestHook::TestHook() {
  if (const char* p = std::getenv("THARVIK_LAUNCHER_TEST_LOG"); p && *p) log_.open(p, std::ios::app);
  if (const char* p = std::getenv("THARVIK_LAUNCHER_TEST_INPUT"); p && *p) input_path_ = p;
}

// Writes one record per line with its words separated by tabs. Tabs and newlines inside a word
// become two-character escapes, so a message box text with a line break still takes one line and
// the number of fields stays as written.
void TestHook::log(std::initializer_list<std::string> words) {
  if (!log_.is_open()) return;
  std::string line;
  bool first = true;
  for (const auto& w : words) {
    if (!first) line += '\t';
    first = false;
    for (char c : w) {
      if (c == '\n') line += "\\n";
      else if (c == '\t') line += "\\t";
      else line += c;
    }
  }
  // Only the write is under the lock; the line is put together beforehand.
  std::lock_guard lock(mu_);
  log_ << line << '\n';
  log_.flush();
}

// ---------------------------------------------------------------------------------------------

GameLauncher::GameLauncher(fs::path install_dir, fs::path own_executable, const char* argv0)
    : install_dir_(std::move(install_dir)),
      own_executable_(std::move(own_executable)),
      argv0_(argv0 ? argv0 : ""),
      settings_(load_settings(install_dir_)),
      poster_(std::make_shared<UiPoster>()),
      hook_(std::make_shared<TestHook>()) {}

// The order matters. The poster is closed first so no worker result can reach a launcher being
// torn down, then the timer and the file handlers go, since both carry pointers to this object or
// its poster. The input descriptor is closed only after its handler is removed, or the event loop
// would still be watching a closed number.
GameLauncher::~GameLauncher() {
  poster_->close();
  cancel_animation();
  if (interp_) {
    Tcl_DeleteFileHandler(poster_->read_fd());
    if (input_fd_ >= 0) Tcl_DeleteFileHandler(input_fd_);
    Tcl_DeleteInterp(interp_);
  }
  if (input_fd_ >= 0) ::close(input_fd_);
}

// Runs one Tcl command from ready-made words. They are never parsed as script, so spaces, brackets
// or dollar signs in an e-mail or a server text stay plain characters. The references taken here
// keep the objects alive during the call, and dropping them frees the fresh ones. On false,
// result() holds Tcl's error text.
bool GameLauncher::call(std::initializer_list<Tcl_Obj*> words) {
  std::vector<Tcl_Obj*> objv(words);
  for (auto* o : objv) Tcl_IncrRefCount(o);
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (auto* o : objv) Tcl_DecrRefCount(o);
  return rc == TCL_OK;
}

// The same as call() for words that are all strings; it makes the Tcl objects itself.
bool GameLauncher::call_strs(std::initializer_list<std::string> words) {
  std::vector<Tcl_Obj*> objv;
  for (const auto& w : words) {
    objv.push_back(obj(w));
    Tcl_IncrRefCount(objv.back());
  }
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (auto* o : objv) Tcl_DecrRefCount(o);
  return rc == TCL_OK;
}

// The interpreter keeps a single result, which the next command overwrites. Read it straight after
// the call it belongs to, before any other call, call_strs or entry_get.
std::string GameLauncher::result() {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(Tcl_GetObjResult(interp_), &len);
  return std::string(s, static_cast<std::size_t>(len));
}

// Returns false when Tk or the window cannot be set up, and true after a normal end, whether by
// request_quit() or by the user closing the window.
bool GameLauncher::run() {
  // Has to come before the interpreter is created: Tcl uses it to work out where its executable is
  // and to set up its encodings.
  Tcl_FindExecutable(argv0_.c_str());
  interp_ = Tcl_CreateInterp();
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    say("[LAUNCHER] Falha ao iniciar Tk: " + result());
    return false;
  }
  if (!build_window()) return false;
  hook_->log({"READY"});

  while (!quit_ && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
  // After request_quit() the window still exists and is destroyed here. When the user closed it,
  // the count is already zero and there is nothing left to destroy.
  if (Tk_GetNumMainWindows() > 0) call_strs({"destroy", "."});
  hook_->log({"EXIT"});
  return true;
}

// Builds the widgets, fills them, connects the event sources and starts the update worker last.
// The form stays unplaced until that worker asks for the login screen. Only a failing layout
// script makes this return false; a missing or unreadable background does not.
bool GameLauncher::build_window() {
  Tcl_CreateObjCommand(interp_, "tharvik_action", command_proc<&GameLauncher::on_action_click>, this, nullptr);
  Tcl_CreateObjCommand(interp_, "tharvik_toggle", command_proc<&GameLauncher::toggle_mode>, this, nullptr);
  Tcl_CreateObjCommand(interp_, "tharvik_select", command_proc<&GameLauncher::on_character_select>, this, nullptr);
  if (Tcl_Eval(interp_, LAYOUT_SCRIPT) != TCL_OK) {
    say("[LAUNCHER] Falha ao montar a janela: " + result());
    return false;
  }

  fs::path bg = install_dir_ / "assets" / "login_bg.png";
  if (fs::exists(bg)) {
    if (call({obj("image"), obj("create"), obj("photo"), obj("tharvik_bg"), obj("-file"), obj(bg.string())})) {
      call_strs({".bg", "configure", "-image", "tharvik_bg"});
      // Stretched over the whole window, then lowered so that it stays behind the status line, the
      // progress bar and the form.
      call_strs({"place", ".bg", "-x", "0", "-y", "0", "-relwidth", "1", "-relheight", "1"});
      call_strs({"lower", ".bg"});
      call_strs({".status", "configure", "-fg", "white", "-bg", "black"});
      bg_loaded_ = true;
    } else {
      say("Erro imagem: " + result());
    }
  }

  load_credentials();
  load_servers_list();
  // The layout script gives the button and the link no text. They are set here for the login
  // screen, which show_login_screen() later reveals without touching either.
  set_button("ENTRAR", COLOR_ACCENT, true);
  set_link("Não tem conta? Cadastre-se.");

  // The server list worker is already running and may have posted by now. Nothing is lost: its
  // byte stays in the pipe, and the event loop reports the descriptor as readable once it runs.
  Tcl_CreateFileHandler(
      poster_->read_fd(), TCL_READABLE, [](ClientData d, int) { static_cast<UiPoster*>(d)->drain(); },
      poster_.get());

  if (!hook_->input_path().empty()) {
    // O_NONBLOCK lets on_input_readable() stop when there is nothing more to read. If the path is
    // a FIFO, opening it for writing too means, on Linux, that the open does not wait for a writer
    // and that reads see no end of file when the writer leaves.
    input_fd_ = ::open(hook_->input_path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (input_fd_ >= 0)
      Tcl_CreateFileHandler(
          input_fd_, TCL_READABLE, [](ClientData d, int) { static_cast<GameLauncher*>(d)->on_input_readable(); },
          this);
  }

  // The update worker: it only posts, and the process may end while it still runs.
  UpdateContext ctx;
  ctx.install_dir = install_dir_;
  ctx.own_executable = own_executable_;
  ctx.settings = settings_;
  // The copied shared_ptr keeps the queue and pipe alive for as long as the worker runs. The
  // worker only passes the launcher pointer along; it is used inside the posted closures, which
  // run on the Tk thread and are discarded once the poster is closed. The other workers below
  // follow the same pattern.
  auto poster = poster_;
  ctx.hooks.status = [this, poster](const std::string& text, int value) {
    poster->post([this, text, value] { update_status_ui(text, value); });
  };
  ctx.hooks.show_login = [this, poster] { poster->post([this] { show_login_screen(); }); };
  // The wait blocks the worker thread, never the event loop.
  ctx.hooks.wait = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  std::thread([ctx] { check_updates(ctx); }).detach();
  return true;
}

// --- update screen ---------------------------------------------------------------------------

void GameLauncher::update_status_ui(const std::string& text, int value) {
  call({obj(".status"), obj("configure"), obj("-text"), obj(text)});
  call({obj(".progress"), obj("configure"), obj("-value"), obj(value)});
  hook_->log({"STATUS", std::to_string(value), text});
}

// Sizes are in pixels and the form is centred: 400 x 400 in the 800 x 800 window has its top left
// corner at 200,200. Placing it again simply gives it the new size.
void GameLauncher::place_form(int w, int h) {
  call({obj("place"), obj(".form"), obj("-relx"), obj("0.5"), obj("-rely"), obj("0.5"), obj("-anchor"),
        obj("center"), obj("-width"), obj(w), obj("-height"), obj(h)});
}

void GameLauncher::show_login_screen() {
  // Only the first request counts. A later one must not pull the user back from the register
  // screen or the lobby.
  if (screen_ != Screen::Hidden) return;
  call_strs({"place", "forget", ".status"});
  call_strs({"place", "forget", ".progress"});
  place_form(400, 400);
  call_strs({"pack", ".form.login", "-side", "top", "-fill", "both", "-expand", "1"});
  screen_ = Screen::Login;
  log_screen();
}

void GameLauncher::log_screen() {
  // Indexed by the numeric value of screen_, so the names must stay in the order of the Screen
  // enumerators.
  static const char* names[] = {"hidden", "login", "register", "lobby"};
  hook_->log({"SCREEN", names[static_cast<int>(screen_)]});
}

// The enabled flag is more than looks: on_action_click() and toggle_mode() read the widget's state
// back to tell whether a request is running. Any path that disables the button must end in one
// that enables it, leaves it off on purpose or quits.
void GameLauncher::set_button(const std::string& text, const char* colour, bool enabled) {
  call({obj(".form.action"), obj("configure"), obj("-text"), obj(text), obj("-bg"), obj(colour), obj("-state"),
        obj(enabled ? "normal" : "disabled")});
  hook_->log({"BUTTON", text, enabled ? "normal" : "disabled", colour});
}

void GameLauncher::set_link(const std::string& text) {
  call({obj(".form.link"), obj("configure"), obj("-text"), obj(text)});
  hook_->log({"LINK", text});
}

// Outside the test hook the box is modal, so this returns only once the user has answered. Code
// after it in the same closure waits until then.
void GameLauncher::show_message(const char* icon, const std::string& title, const std::string& text) {
  hook_->log({"BOX", icon, title, text});
  if (hook_->active()) return;  // under the test hook boxes are answered at once
  call({obj("tk_messageBox"), obj("-icon"), obj(icon), obj("-title"), obj(title), obj("-message"), obj(text),
        obj("-type"), obj("ok"), obj("-parent"), obj(".")});
}

// Works for the entries and the world combobox alike, as both know the get subcommand. A failed
// call gives an empty string, the same as an empty field.
std::string GameLauncher::entry_get(const char* path) {
  if (!call({obj(path), obj("get")})) return {};
  return result();
}

void GameLauncher::entry_set(const char* path, const std::string& value) {
  call({obj(path), obj("delete"), obj("0"), obj("end")});
  call({obj(path), obj("insert"), obj("0"), obj(value)});
}

// A missing variable or one that is no boolean counts as unticked. The null interpreter keeps a
// failed conversion from leaving an error message behind.
bool GameLauncher::check_get(const char* var) {
  Tcl_Obj* v = Tcl_GetVar2Ex(interp_, var, nullptr, TCL_GLOBAL_ONLY);
  int on = 0;
  if (!v || Tcl_GetBooleanFromObj(nullptr, v, &on) != TCL_OK) return false;
  return on != 0;
}

// The checkbutton is tied to this global variable, so setting it also redraws the tick.
void GameLauncher::check_set(const char* var, bool on) {
  Tcl_SetVar2Ex(interp_, var, nullptr, Tcl_NewIntObj(on ? 1 : 0), TCL_GLOBAL_ONLY);
}

// --- account screens -------------------------------------------------------------------------

void GameLauncher::on_action_click() {
  // Enter acts like the button, so it is ignored too while the button is disabled: one
  // account request, one client start at a time.
  if (call_strs({".form.action", "cget", "-state"}) && result() == "disabled") return;
  // On the Hidden screen no branch matches and the action does nothing.
  if (screen_ == Screen::Register) do_register();
  else if (screen_ == Screen::Lobby) play_selected_character();
  else if (screen_ == Screen::Login) do_login();
}

void GameLauncher::toggle_mode() {
  // Switching while a request runs would re-enable the button and let its answer land on the
  // other screen.
  if (call_strs({".form.action", "cget", "-state"}) && result() == "disabled") return;
  // The check above is for clicks on the link. do_register() calls switch_mode() directly, because
  // the button is still disabled when its successful answer arrives.
  switch_mode();
}

// Swaps the two forms by unpacking one and packing the other, so what was typed in the hidden one
// is kept. Register needs 550 pixels of height for its extra fields. On the other two screens it
// changes nothing and logs nothing.
void GameLauncher::switch_mode() {
  if (screen_ == Screen::Login) {
    call_strs({"pack", "forget", ".form.login"});
    call_strs({"pack", ".form.register", "-side", "top", "-fill", "both", "-expand", "1"});
    set_button("CADASTRAR", COLOR_REGISTER, true);
    set_link("Já tem conta? Fazer Login.");
    place_form(400, 550);
    screen_ = Screen::Register;
  } else if (screen_ == Screen::Register) {
    call_strs({"pack", "forget", ".form.register"});
    call_strs({"pack", ".form.login", "-side", "top", "-fill", "both", "-expand", "1"});
    set_button("ENTRAR", COLOR_ACCENT, true);
    set_link("Não tem conta? Cadastre-se.");
    place_form(400, 400);
    screen_ = Screen::Login;
  } else {
    return;
  }
  log_screen();
}

// Checks the fields, then hands the request to a worker. Success leads to show_lobby_screen(),
// which sets the button again; failure shows the reason and enables the login button.
void GameLauncher::do_login() {
  std::string email = entry_get(".form.login.email");
  std::string password = entry_get(".form.login.pass");
  if (email.empty() || password.empty()) {
    show_message("warning", "Aviso", "Digite e-mail e senha.");
    return;
  }
  // Happens before the server has answered, so the remembered values are the ones last submitted,
  // not the ones last accepted.
  save_credentials(email, password);
  set_button("AUTENTICANDO...", COLOR_DISABLE, false);

  auto poster = poster_;
  // Copied here so that the worker reads no members while the Tk thread may be using them.
  std::string host = settings_.game_server_ip;
  int port = settings_.game_server_port;
  std::thread([this, poster, host, port, email, password] {
    WireValue req = WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", email}, {"p", password}});
    auto resp = send_packet_sync(host, port, req);
    if (is_ok_response(resp)) {
      WireValue chars = (*resp)["characters"];
      std::string token = get_str(*resp, "token");
      poster->post([this, chars, token] { show_lobby_screen(chars, token); });
      return;
    }
    std::string text = login_error_text(resp);
    poster->post([this, text] {
      show_message("error", "Login Falhou", text);
      // Comes after the box on purpose: the button stays disabled, and with it Enter and the link,
      // until the user has closed the message.
      set_button("ENTRAR", COLOR_ACCENT, true);
    });
  }).detach();
}

void GameLauncher::do_register() {
  std::string nick = entry_get(".form.register.nick");
  std::string email = entry_get(".form.register.email");
  std::string password = entry_get(".form.register.pass");
  std::string confirm = entry_get(".form.register.confirm");
  // The confirmation is left out of this test; when it is empty, the comparison with the non-empty
  // password below catches it.
  if (nick.empty() || email.empty() || password.empty()) {
    show_message("warning", "Aviso", "Preencha todos os campos.");
    return;
  }
  if (!is_valid_email(email)) {
    show_message("error", "Erro", "Formato de e-mail inválido.");
    return;
  }
  if (password != confirm) {
    show_message("error", "Erro", "As senhas não coincidem.");
    return;
  }
  std::string world = entry_get(".form.register.world");
  set_button("CADASTRANDO...", COLOR_REGISTER, false);

  auto poster = poster_;
  std::string host = settings_.game_server_ip;
  int port = settings_.game_server_port;
  std::thread([this, poster, host, port, nick, email, password, world] {
    WireValue req = WireValue::map(
        {{"type", "REGISTER_ACCOUNT"}, {"u", nick}, {"e", email}, {"p", password}, {"sv", world}});
    auto resp = send_packet_sync(host, port, req);
    if (is_ok_response(resp)) {
      poster->post([this, email] {
        show_message("info", "Sucesso", "Conta criada! Faça login.");
        // Both passwords are cleared while the nickname and e-mail stay in the hidden form. The
        // e-mail is then carried over to the login form, so only the password is left to type.
        entry_set(".form.register.pass", "");
        entry_set(".form.register.confirm", "");
        switch_mode();
        entry_set(".form.login.email", email);
      });
      return;
    }
    std::string text = register_error_text(resp);
    poster->post([this, text] {
      show_message("error", "Erro", "Falha: " + text);
      set_button("CADASTRAR", COLOR_REGISTER, true);
    });
  }).detach();
}

void GameLauncher::load_credentials() {
  // Any failure stops here and leaves the remaining fields as they are, without a message.
  auto creds = read_credentials_file(install_dir_ / CREDENTIALS_FILE);
  if (!creds) return;
  if (creds->rem_email) {
    if (!creds->email) return;
    entry_set(".form.login.email", *creds->email);
    check_set("tharvik_rem_email", true);
  }
  if (creds->rem_pass) {
    // The entry name comes from the install directory, as in save_credentials(), so both reach the
    // same entry. An unreachable store ends the loading here, with the e-mail already filled in; a
    // store that answers but has no entry falls back to the password in the file.
    auto stored = platform::secret_lookup(credential_entry_name(install_dir_));
    if (stored.state == platform::SecretLookup::Unavailable) return;
    std::string password;
    if (stored.state == platform::SecretLookup::Found) {
      password = stored.value;
    } else {
      if (!creds->file_password) return;
      password = *creds->file_password;  // a file written by an earlier version
    }
    entry_set(".form.login.pass", password);
    check_set("tharvik_rem_pass", true);
  }
}

// Reads the two ticks and brings both places in line with them. With the password tick off, an
// entry stored earlier is removed from the credential store.
void GameLauncher::save_credentials(const std::string& email, const std::string& password) {
  bool rem_email = check_get("tharvik_rem_email");
  bool rem_pass = check_get("tharvik_rem_pass");
  // The password is never written to the file; without a credential store it is not kept.
  write_credentials_file(install_dir_ / CREDENTIALS_FILE, rem_email, rem_pass, email);
  std::string entry = credential_entry_name(install_dir_);
  if (rem_pass) platform::secret_store(entry, "Tharvik Launcher", password);
  else platform::secret_remove(entry);
}

// --- world list and lobby --------------------------------------------------------------------

void GameLauncher::load_servers_list() {
  // The -values option takes a Tcl list. As a plain string this text would be split at its space
  // into two choices, so it is wrapped in a list of one element.
  call({obj(".form.register.world"), obj("configure"), obj("-values"),
        Tcl_NewListObj(1, std::array<Tcl_Obj*, 1>{obj(SEARCHING_WORLDS)}.data())});
  call({obj(".form.register.world"), obj("set"), obj(SEARCHING_WORLDS)});

  auto poster = poster_;
  LauncherSettings settings = settings_;
  std::thread([this, poster, settings] {
    std::vector<std::string> names;
    try {
      auto now = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
      std::string body;
      // The query changes every second, so a cache keyed on the full address does not answer with
      // an older list.
      HttpRequest req{trim_base_url(settings.update_server_url) + "/servers.json?nocache=" + std::to_string(now),
                      {"User-Agent: Mozilla/5.0", "Cache-Control: no-cache", "Pragma: no-cache"},
                      5,
                      settings.ca_file};
      HttpResult r = http_get_text(req, body);
      // Turns a failed transfer into an exception, so it ends in the same handler as a list that
      // cannot be parsed, and both give the fallback world.
      if (!r.ok) throw std::runtime_error(r.error);
      names = parse_servers_list(body);
    } catch (const std::exception& e) {
      say(std::string("[LAUNCHER] Erro ao buscar lista de servidores em tempo real: ") + e.what());
      names = {FALLBACK_WORLD};
    }
    poster->post([this, names] {
      // Guards the front() below. With no names the combobox keeps what it showed before.
      if (!names.empty()) {
        Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
        // Appending is only allowed on an unshared list, which this fresh one is. call() then
        // takes it over and releases it with the other words.
        for (const auto& n : names) Tcl_ListObjAppendElement(nullptr, list, obj(n));
        call({obj(".form.register.world"), obj("configure"), obj("-values"), list});
        call({obj(".form.register.world"), obj("set"), obj(names.front())});
      }
      hook_->log({"WORLDS", entry_get(".form.register.world"), std::to_string(names.size())});
    });
  }).detach();
}

// Entered from a successful login. It replaces all earlier lobby state: the token for the client
// start, the character list, the selection and any running animation.
void GameLauncher::show_lobby_screen(const WireValue& characters, const std::string& token) {
  token_ = token;
  characters_.clear();
  for (const auto& c : characters.as_list()) characters_.push_back(c);
  selected_.reset();
  cancel_animation();

  call_strs({"pack", "forget", ".form.login"});
  // There is no way back from the lobby to the account forms, so the link that switches between
  // them is taken away.
  call_strs({"pack", "forget", ".form.link"});
  place_form(550, 400);
  call_strs({"pack", ".form.lobby", "-side", "top", "-fill", "both", "-expand", "1"});
  screen_ = Screen::Lobby;
  log_screen();
  set_button("JOGAR", COLOR_ACCENT, true);

  call_strs({".form.lobby.right.list", "delete", "0", "end"});
  // With no characters the placeholder row is shown, selected_ stays empty and the button stays
  // off, so play_selected_character() has nothing to start.
  if (characters_.empty()) {
    call_strs({".form.lobby.right.list", "insert", "end", NO_CHARACTERS});
    hook_->log({"LIST", "0", NO_CHARACTERS});
    set_button("JOGAR", COLOR_ACCENT, false);
    return;
  }
  for (std::size_t i = 0; i < characters_.size(); ++i) {
    std::string line = character_line(characters_[i]);
    call({obj(".form.lobby.right.list"), obj("insert"), obj("end"), obj(line)});
    hook_->log({"LIST", std::to_string(i), line});
  }
  call_strs({".form.lobby.right.list", "selection", "set", "0"});
  // Tk raises <<ListboxSelect>> for the user's actions, not for a selection set by a command, so
  // the handler is called by hand to start the preview.
  on_character_select();
}

// Listbox rows and characters_ share the same indices. An empty selection or an index outside the
// list leaves the current choice as it is.
void GameLauncher::on_character_select() {
  if (characters_.empty()) return;
  if (!call_strs({".form.lobby.right.list", "curselection"})) return;
  std::string sel = result();
  if (sel.empty()) return;
  int index = std::atoi(sel.c_str());
  if (index < 0 || static_cast<std::size_t>(index) >= characters_.size()) return;
  selected_ = characters_[static_cast<std::size_t>(index)];
  hook_->log({"SELECT", std::to_string(index)});
  // The old timer must go before a new chain starts; otherwise two chains would run and the
  // preview would step twice as fast.
  cancel_animation();
  frame_ = 0;
  animate_lobby_avatar();
}

void GameLauncher::cancel_animation() {
  if (anim_timer_) {
    Tcl_DeleteTimerHandler(static_cast<Tcl_TimerToken>(anim_timer_));
    anim_timer_ = nullptr;
  }
}

// Draws one frame and books the next 250 ms later, so the frames run 0, 1, 2, 3, 0 and a full
// cycle takes about a second.
void GameLauncher::animate_lobby_avatar() {
  // Tcl timers fire once. The stored token is spent when this runs, so it is cleared to keep
  // cancel_animation() from using it.
  anim_timer_ = nullptr;
  if (!selected_) return;
  update_preview_canvas_frame(*selected_, frame_);
  frame_ = (frame_ + 1) % 4;
  anim_timer_ = Tcl_CreateTimerHandler(
      250, [](ClientData d) { static_cast<GameLauncher*>(d)->animate_lobby_avatar(); }, this);
}

// Returns the name of a Tk photo holding the sheet, loading it on first use. The "_walk.png" file
// wins over the plain one. A file that exists but cannot be read as an image ends the search at
// once, without trying the next suffix.
std::optional<std::string> GameLauncher::load_sheet(const std::string& art) {
  if (!is_safe_art_name(art)) return std::nullopt;
  for (const char* suffix : {"_walk.png", ".png"}) {
    fs::path p = install_dir_ / "assets" / (art + suffix);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    // Keyed by full path. The preview is redrawn four times a second, so without the cache each
    // frame would read the files again and create new photos.
    auto it = sheet_cache_.find(p.string());
    if (it != sheet_cache_.end()) return it->second;
    std::string name = "tharvik_sheet_" + std::to_string(++photo_counter_);
    if (!call({obj("image"), obj("create"), obj("photo"), obj(name), obj("-file"), obj(p.string())}))
      return std::nullopt;
    sheet_cache_[p.string()] = name;
    return name;
  }
  return std::nullopt;
}

// Cuts the frame in column `frame` of the top row of a 4 x 4 sheet into photo `dest`.
bool GameLauncher::cut_frame(const std::string& sheet, int frame, const std::string& dest, int* w, int* h) {
  if (!call_strs({"image", "width", sheet})) return false;
  int sw = std::atoi(result().c_str());
  if (!call_strs({"image", "height", sheet})) return false;
  int sh = std::atoi(result().c_str());
  // A 128 x 192 sheet gives frames of 32 x 48, and frame 3 starts at x 96 and ends at 128. A sheet
  // under 4 pixels wide counts as one frame: with a width of 3, frame 1 would end at 6 and is
  // refused below.
  int fw = sw < 4 ? sw : sw / 4;
  int fh = sh < 4 ? sh : sh / 4;
  int x0 = frame * fw;
  if (fw <= 0 || fh <= 0 || x0 + fw > sw) return false;
  // Blanked and resized first, since the photo is reused and may hold a larger frame from before.
  call_strs({dest, "blank"});
  call({obj(dest), obj("configure"), obj("-width"), obj(fw), obj("-height"), obj(fh)});
  // The "set" rule copies transparent pixels as well, so nothing underneath shows through.
  if (!call({obj(dest), obj("copy"), obj(sheet), obj("-from"), obj(x0), obj(0), obj(x0 + fw), obj(fh), obj("-to"),
             obj(0), obj(0), obj("-compositingrule"), obj("set")}))
    return false;
  *w = fw;
  *h = fh;
  return true;
}

// Redraws the whole canvas for one animation frame: name and class, then the body frame, the
// outfit pieces on top of it and a fourfold enlargement. Work goes through three fixed photos:
// tharvik_piece into tharvik_avatar, and that into tharvik_display.
void GameLauncher::update_preview_canvas_frame(const WireValue& summary, int frame) {
  const char* canvas = ".form.lobby.left.preview";
  call_strs({canvas, "delete", "all"});
  std::string name = get_str(summary, "username", "Desconhecido");
  call({obj(canvas), obj("create"), obj("text"), obj(100), obj(20), obj("-text"), obj(name), obj("-font"),
        obj("Arial 12 bold"), obj("-fill"), obj("#5555cc"), obj("-anchor"), obj("center")});
  call({obj(canvas), obj("create"), obj("text"), obj(100), obj(40), obj("-text"), obj(class_caption(summary)),
        obj("-font"), obj("Arial 10 bold"), obj("-fill"), obj("#5555cc"), obj("-anchor"), obj("center")});
  try {
    int aw = 0, ah = 0;
    std::string skin = get_str(summary, "skin", "player_m1");
    auto body = load_sheet(skin);
    bool cut = false;
    if (body) {
      cut = cut_frame(*body, frame, "tharvik_avatar", &aw, &ah);
    } else {
      // No body art: a transparent 128 x 192 sheet, whose frame is 32 x 48.
      cut = true;
      aw = 32;
      ah = 48;
      call_strs({"tharvik_avatar", "blank"});
      call({obj("tharvik_avatar"), obj("configure"), obj("-width"), obj(aw), obj("-height"), obj(ah)});
    }
    // cut_frame() writes the sizes only on success, so after a failure both are still 0. The
    // default transparent frame gives the outfit something to be drawn on.
    if (!cut) {
      aw = 32;
      ah = 48;
      call_strs({"tharvik_avatar", "blank"});
      call({obj("tharvik_avatar"), obj("configure"), obj("-width"), obj(aw), obj("-height"), obj(ah)});
    }
    const WireValue* outfit = summary.find("outfit");
    // Pieces are drawn in the order the names come back, so a later one covers an earlier one. A
    // piece without usable art is skipped and the rest still appear.
    for (const auto& art : outfit_art_names(outfit ? *outfit : wire_nil())) {
      auto sheet = load_sheet(art);
      int pw = 0, ph = 0;
      if (!sheet || !cut_frame(*sheet, frame, "tharvik_piece", &pw, &ph)) continue;
      // Bottom-aligned and centred on the avatar; what overhangs is cut off.
      int x = (aw - pw) / 2;
      // A 48 x 40 piece on a 32 x 48 avatar: x is -8, so 8 columns are skipped on the left, sx 8
      // and dx 0, and w is the smaller of 40 and 32. y is 8 and h is 40, so the feet line up.
      int y = std::max(0, ah - ph);
      int sx = x < 0 ? -x : 0;
      int dx = std::max(0, x);
      int w = std::min(pw - sx, aw - dx);
      int h = std::min(ph, ah - y);
      if (w <= 0 || h <= 0) continue;
      // Unlike "set", "overlay" keeps the avatar visible where the piece is transparent.
      call({obj("tharvik_avatar"), obj("copy"), obj("tharvik_piece"), obj("-from"), obj(sx), obj(0), obj(sx + w),
            obj(h), obj("-to"), obj(dx), obj(y), obj("-compositingrule"), obj("overlay")});
    }
    call_strs({"tharvik_display", "blank"});
    // A 32 x 48 frame becomes 128 x 192. Centred on 100,160 it covers y 64 to 256, below the two
    // captions and inside the canvas of 200 x 300.
    call({obj("tharvik_display"), obj("configure"), obj("-width"), obj(aw * 4), obj("-height"), obj(ah * 4)});
    if (!call({obj("tharvik_display"), obj("copy"), obj("tharvik_avatar"), obj("-zoom"), obj(4), obj(4),
               obj("-compositingrule"), obj("set")}))
      throw std::runtime_error(result());
    if (!call({obj(canvas), obj("create"), obj("image"), obj(100), obj(160), obj("-image"), obj("tharvik_display"),
               obj("-anchor"), obj("center")}))
      throw std::runtime_error(result());
    hook_->log({"PREVIEW", std::to_string(frame), name, std::to_string(aw * 4) + "x" + std::to_string(ah * 4)});
  } catch (const std::exception& e) {
    say(std::string("[LAUNCHER] Erro ao renderizar frame do avatar: ") + e.what());
    // Takes the place of the picture. The captions drawn before the try block stay, and the
    // animation timer goes on, so the next frame tries again.
    call({obj(canvas), obj("create"), obj("text"), obj(100), obj(160), obj("-text"), obj("Erro ao gerar Avatar"),
          obj("-fill"), obj("#888")});
  }
}

// Starts the client on a worker with the character name, the token and the server address. The
// launcher quits if that succeeds; otherwise it shows the error and enables the button again.
void GameLauncher::play_selected_character() {
  if (!selected_) return;
  set_button("INICIANDO JOGO...", COLOR_DISABLE, false);
  std::string name = get_str(*selected_, "username");
  // The character's own server wins; the configured one is used when the summary names none.
  std::string address = get_str(*selected_, "server_ip", settings_.game_server_ip);
  std::string token = token_;
  fs::path dir = install_dir_;
  auto poster = poster_;
  std::thread([this, poster, name, address, token, dir] {
    // The pause is on the worker, so the window keeps repainting and shows the new button text.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto err = platform::start_detached((dir / CLIENT_PROGRAM).string(), {name, token, address}, dir.string());
    if (!err) {
      poster->post([this] {
        hook_->log({"CLIENT_STARTED"});
        request_quit();
      });
      return;
    }
    std::string text = *err;
    poster->post([this, text] {
      show_message("error", "Erro Crítico", "Falha ao iniciar cliente:\n" + text);
      set_button("JOGAR", COLOR_ACCENT, true);
    });
  }).detach();
}

// Only sets a flag. The loop in run() looks at it after the current event is done, so the calling
// handler can finish with the widgets still in place.
void GameLauncher::request_quit() { quit_ = true; }

// --- test hook -------------------------------------------------------------------------------

void GameLauncher::on_input_readable() {
  // Reads everything that is there, then runs each complete line. A line cut by the read boundary
  // stays in input_buffer_ until the rest arrives: "qu" alone does nothing, and "it" with a
  // newline then runs quit.
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(input_fd_, buf, sizeof buf);
    if (n <= 0) break;
    input_buffer_.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t nl;
  while ((nl = input_buffer_.find('\n')) != std::string::npos) {
    std::string line = input_buffer_.substr(0, nl);
    // Removed before it is run, so the buffer already starts at the next line whatever the command
    // does.
    input_buffer_.erase(0, nl + 1);
    handle_test_command(line);
  }
}

// Runs one tab-separated command. The number of words must match exactly, and what fits no branch
// is logged as UNKNOWN. "set", "login_email" and an empty third word clear the field, while a
// value holding a tab makes a fourth word and is rejected.
void GameLauncher::handle_test_command(const std::string& line) {
  static const std::map<std::string, const char*> fields = {
      {"login_email", ".form.login.email"},  {"login_pass", ".form.login.pass"},
      {"reg_nick", ".form.register.nick"},   {"reg_email", ".form.register.email"},
      {"reg_pass", ".form.register.pass"},   {"reg_confirm", ".form.register.confirm"}};
  // Widgets shown by an earlier command or post are only mapped once pending layout runs, and
  // Tk drops events generated at an unmapped window; a user, too, acts on what is on screen.
  call_strs({"update", "idletasks"});
  auto w = split_tabs(line);
  const std::string& cmd = w[0];
  if (cmd == "set" && w.size() == 3 && fields.count(w[1])) {
    entry_set(fields.at(w[1]), w[2]);
  } else if (cmd == "check" && w.size() == 3 && (w[1] == "rem_email" || w[1] == "rem_pass")) {
    check_set(("tharvik_" + w[1]).c_str(), w[2] == "1");
  } else if (cmd == "click" && w.size() == 2 && w[1] == "action") {
    // Tk ignores invoke on a disabled button, so a scripted click is held back during a request
    // just as a real one is.
    call_strs({".form.action", "invoke"});
  } else if (cmd == "click" && w.size() == 2 && w[1] == "link") {
    // The link is a label and has no invoke command, so its mouse binding is triggered with a
    // generated event.
    call_strs({"event", "generate", ".form.link", "<Button-1>"});
  } else if (cmd == "enter" && w.size() == 2 && fields.count(w[1])) {
    // Key events go to the focus window, so the entry takes the focus first.
    call_strs({"focus", "-force", fields.at(w[1])});
    call_strs({"event", "generate", fields.at(w[1]), "<KeyPress-Return>", "-when", "now"});
  } else if (cmd == "select" && w.size() == 2) {
    call_strs({".form.lobby.right.list", "selection", "clear", "0", "end"});
    call({obj(".form.lobby.right.list"), obj("selection"), obj("set"), obj(w[1])});
    // Changing the selection by command raises no event, so it is sent here to reach
    // on_character_select() the way a user's click would.
    call_strs({"event", "generate", ".form.lobby.right.list", "<<ListboxSelect>>"});
  } else if (cmd == "dump") {
    for (const auto& [key, path] : fields) hook_->log({"FIELD", key, entry_get(path)});
    hook_->log({"CHECK", "rem_email", check_get("tharvik_rem_email") ? "1" : "0"});
    hook_->log({"CHECK", "rem_pass", check_get("tharvik_rem_pass") ? "1" : "0"});
    hook_->log({"FIELD", "world", entry_get(".form.register.world")});
    call_strs({".form.action", "cget", "-text"});
    // Saved now because the next command overwrites the interpreter's result.
    std::string text = result();
    call_strs({".form.action", "cget", "-state"});
    hook_->log({"DUMPED", text, result()});
  } else if (cmd == "probe" && w.size() == 3) {
    // Colour and transparency are asked for separately, as the colour alone does not tell whether
    // the pixel is visible. Coordinates outside the picture are logged as "error".
    std::string rgb = call_strs({"tharvik_display", "get", w[1], w[2]}) ? result() : "error";
    std::string t = call_strs({"tharvik_display", "transparency", "get", w[1], w[2]}) ? result() : "error";
    hook_->log({"PIXEL", w[1], w[2], rgb, t});
  } else if (cmd == "sync") {
    call_strs({"update", "idletasks"});
    // Lines run in order, so this record shows that the earlier commands were handled. It does not
    // wait for workers they started, whose results arrive later as separate events.
    hook_->log({"SYNCED"});
  } else if (cmd == "quit") {
    request_quit();
  } else {
    hook_->log({"UNKNOWN", line});
  }
}

}  // namespace tharvik::launcher
