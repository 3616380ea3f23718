/*
 * Runs the client's life: construction, login, the network and logic threads, the render loop on
 * the calling thread and the ordered shutdown. The logic thread drains player input and server
 * messages into game_state, predicts and animates, then publishes a render snapshot and a
 * read-only live copy. The renderer picks up the newest snapshot, and notifications and camera
 * snaps from older ones are carried forward. `running` is the shared stop flag, and start() does
 * not launch the logic thread before the network side has signalled net_ready.
 */
#include "client/engine/game_client.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>

#include "client/engine/animation.h"
#include "client/engine/data_files.h"
#include "client/engine/log.h"
#include "client/engine/network_session.h"
#include "client/engine/prediction.h"
#include "client/engine/snapshot_merge.h"
#include "protocol/commands.h"
#include "protocol/records.h"

namespace tharvik::client {

double wall_clock_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

ClientSettings settings_from_environment() {
  ClientSettings s;
  // An empty variable counts as unset and leaves the default.
  if (const char* host = std::getenv("THARVIK_SERVER_HOST"); host && *host) s.remote_host = host;
  if (const char* port = std::getenv("THARVIK_SERVER_PORT"); port && *port) {
    int p = 0;
    auto [end, ec] = std::from_chars(port, port + std::char_traits<char>::length(port), p);
    // The whole text must be a number from 1 to 65535: "8080x", "0" and "65536" are ignored and
    // the default port stays.
    if (ec == std::errc() && *end == '\0' && p > 0 && p < 65536) s.remote_port = p;
  }
  return s;
}

void OneShotEvent::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
  cv_.notify_all();
}

void OneShotEvent::wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers both a wake-up without cause and a set() that came before the wait.
  cv_.wait(lock, [this] { return set_; });
}

// Returns whether the event is set, so false means the time ran out first.
bool OneShotEvent::wait_for(double seconds) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
}

bool OneShotEvent::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

// Keys given through copy_or are present in each snapshot, with an empty map or list as default.
// Those given through copy_if stay absent when the state lacks them, so a reader must check for
// them.
RenderSnapshot build_render_snapshot(const WireValue& state, std::shared_ptr<const DrawnPositions> mob_positions) {
  WireMap out;
  out.reserve(11);
  auto copy_or = [&](std::string_view key, WireValue fallback) {
    const WireValue* v = state.find(key);
    out.set(key, v ? *v : std::move(fallback));
  };
  auto copy_if = [&](std::string_view key) {
    if (const WireValue* v = state.find(key)) out.set(key, *v);
  };
  copy_or("players", WireValue::map());
  copy_or("mobs", WireValue::map());
  copy_or("loot", WireValue::list());
  copy_or("effects", WireValue::list());
  copy_or("doors", WireValue::list());
  copy_or("group_data", WireValue::list());
  copy_if("trade_data");
  copy_if("trade_invite");
  copy_or("new_chats", WireValue::list());
  copy_if("my_group_id");
  copy_if("my_invite");
  return RenderSnapshot{WireValue(std::move(out)), std::move(mob_positions)};
}

// A thread whose end can be awaited with a bound; one that overruns is left behind.
struct GameClient::ThreadSlot {
  std::thread thread;
  OneShotEvent done;
};

namespace {

std::shared_ptr<GameClient::ThreadSlot> spawn_slot(std::function<void()> body);

}  // namespace

GameClient::GameClient(FrontEnd* front_end, ClientSettings settings, Clock clock, WorldAccess world)
    : front_end_(front_end), clock_(std::move(clock)), world_(std::move(world)) {
  print_line(">>> INICIANDO CLIENTE... <<<");
  // Published before anything else, so live_game_state() has a state to return before the first
  // tick.
  live_state_ = std::make_shared<const WireValue>(game_state);
  load_item_prices(*this);
  if (front_end_) {
    front_end_->init_media(*this);
    front_end_->init_audio(*this);
    front_end_->init_fonts(*this);
    front_end_->init_window(*this);
    front_end_->load_sprites(*this);
  }
  // Must come before the icons, which are loaded for the spells read here.
  load_spells_lib(*this);
  if (front_end_) front_end_->load_spell_icons(*this);
  // Read after init_audio, so that the saved flags reach the audio manager if there is one.
  load_local_settings(*this);
  REMOTE_HOST = settings.remote_host;
  REMOTE_PORT = settings.remote_port;
}

// Waits without a bound, because both threads use this object. After a normal shutdown the slots
// are already done and joined, and this passes straight through.
GameClient::~GameClient() {
  running = false;
  // In-process users (tests) end here; the program itself exits before a straggler is awaited.
  for (auto* slot : {&logic_thread_, &net_thread_}) {
    // Empty when start() was not called or ended before the logic thread was launched.
    if (!*slot) continue;
    (*slot)->done.wait();
    if ((*slot)->thread.joinable()) (*slot)->thread.join();
  }
}

bool GameClient::apply_command_line(const std::vector<std::string>& args) {
  // Further arguments are ignored. The printed line names character and server but not the token.
  if (args.size() >= 3) {
    char_name = args[0];
    token = args[1];
    REMOTE_HOST = args[2];
    print_line("[CLIENT] Logando com personagem: " + char_name + " no Servidor: " + REMOTE_HOST);
    return true;
  }
  // Without a host argument, the address the constructor took from the settings stays in force.
  if (args.size() == 2) {
    char_name = args[0];
    token = args[1];
    print_line("[CLIENT] Logando (Legacy IP): " + char_name);
    return true;
  }
  print_line("[CLIENT] ERRO FATAL: Por favor, abra o jogo através do Launcher.");
  return false;
}

namespace {

std::shared_ptr<GameClient::ThreadSlot> spawn_slot(std::function<void()> body) {
  auto slot = std::make_shared<GameClient::ThreadSlot>();
  // The thread holds its own reference to the slot, so `done` outlives the caller's pointer.
  // `body` must not throw, since an exception leaving a thread function ends the program.
  slot->thread = std::thread([slot_ref = slot, body = std::move(body)] {
    body();
    slot_ref->done.set();
  });
  return slot;
}

// True when the thread ended within the bound (and is joined); otherwise it is left running.
bool join_within(const std::shared_ptr<GameClient::ThreadSlot>& slot, double seconds) {
  // A thread that was never started counts as ended.
  if (!slot) return true;
  if (!slot->done.wait_for(seconds)) return false;
  if (slot->thread.joinable()) slot->thread.join();
  return true;
}

}  // namespace

// Blocks until the session is over. One path ends before login, with the refusal lines if there
// are any; the other goes through the render loop and shutdown_threads(). Each closes the front
// end once.
void GameClient::start() {
  print_line("[START] Inicializando Motor Multicore...");
  net_thread_ = spawn_slot([this] { run_network_thread(); });
  // No time limit on the connection, but a console interrupt still ends the wait.
  while (!net_ready.wait_for(0.1)) {
    // Checked every 0.1 s, as a cleared `running` does not itself wake the wait.
    if (!running) break;
  }
  if (!running) {
    if (!refusal_lines.empty() && front_end_) front_end_->show_refusal(refusal_lines);
    if (front_end_) front_end_->shutdown();
    if (!join_within(net_thread_, 1.0)) threads_left_running_ = true;
    return;
  }
  print_line("[START] Login Concluído! Ligando Game Logic...");
  logic_thread_ = spawn_slot([this] { logic_loop(); });
  try {
    if (front_end_) front_end_->run(*this);
  } catch (const std::exception& e) {
    print_line(std::string("[RENDER CRITICAL ERROR] ") + e.what());
    // Stops the other threads too, then falls through to the ordinary shutdown.
    running = false;
  } catch (...) {
    print_line("[RENDER CRITICAL ERROR] erro desconhecido");
    running = false;
  }
  shutdown_threads();
}

void GameClient::shutdown_threads() {
  print_line("[SHUTDOWN] Desligando subsistemas...");
  running = false;
  // Queued while the session still exists, before the network thread is waited for.
  send_to_server(WireValue("QUIT"));
  // The logic tick calls the audio manager, so this thread gets up to a second to finish before
  // the front end closes audio.
  bool logic_done = join_within(logic_thread_, 1.0);
  if (front_end_) front_end_->shutdown();
  bool net_done = join_within(net_thread_, 1.0);
  threads_left_running_ = !logic_done || !net_done;
  print_line("[SHUTDOWN] Cliente encerrado com sucesso.");
}

void GameClient::send_to_server(WireValue command) {
  std::shared_ptr<NetworkSession> session;
  {
    std::lock_guard lock(session_mutex_);
    // Copied under the lock and used outside it: the session stays alive during enqueue, and the
    // mutex is held only briefly.
    session = session_;
  }
  if (!session) return;  // before the network loop exists the command is lost
  session->enqueue(std::move(command));
}

void GameClient::attach_session(std::shared_ptr<NetworkSession> session) {
  std::lock_guard lock(session_mutex_);
  session_ = std::move(session);
}

std::shared_ptr<const WireValue> GameClient::live_game_state() const {
  std::lock_guard lock(live_mutex_);
  // The caller shares ownership of an unchanging state, which stays valid after newer ones are
  // published.
  return live_state_;
}

void GameClient::publish_live_state() {
  // Built before the lock is taken. After the swap `fresh` holds the old state, which is released
  // after the lock, because locals are destroyed in reverse order.
  auto fresh = std::make_shared<const WireValue>(game_state);
  std::lock_guard lock(live_mutex_);
  live_state_.swap(fresh);
}

void carry_unshown(const WireValue& older_record, WireValue& newer_record, bool camera_snap) {
  // Records sharing storage are the same record; joining their notifications would show each text
  // twice.
  if (!older_record.is_map() || !newer_record.is_map() || older_record.shares_storage_with(newer_record)) return;
  const WireValue& old_notes = older_record["notifications"];
  if (old_notes.is_list() && old_notes.size() > 0) {
    const WireValue& fresh = std::as_const(newer_record)["notifications"];
    // Older texts go first: ["a"] carried into ["b"] gives ["a", "b"].
    WireList all = old_notes.as_list();
    if (fresh.is_list()) all.insert(all.end(), fresh.as_list().begin(), fresh.as_list().end());
    newer_record.as_map().set("notifications", WireValue(std::move(all)));
  }
  if (!camera_snap) return;
  // A snap already in the newer record wins over the older one.
  if (const WireValue* snap = older_record.find("force_camera_snap"); snap && !newer_record.contains("force_camera_snap"))
    newer_record.as_map().set("force_camera_snap", *snap);
}

void carry_unshown_players(const RenderSnapshot& older, RenderSnapshot& newer) {
  const WireValue& old_players = older.state["players"];
  if (!old_players.is_map()) return;
  for (const auto& e : old_players.as_map()) {
    const WireValue& notes = e.value["notifications"];
    // Skips players with nothing to carry before their newer record is touched for writing.
    if (!(notes.is_list() && notes.size() > 0) && !e.value.contains("force_camera_snap")) continue;
    // A player gone from the newer state takes its unshown texts with it.
    const WireValue* target = std::as_const(newer.state)["players"].find(e.key);
    if (!target || !target->is_map()) continue;
    carry_unshown(e.value, *newer.state.as_map()["players"].as_map().find(e.key));
  }
}

// False leaves the previous state on display. State and creature positions are replaced together,
// because a position is looked up by its creature's place in that state's map.
bool GameClient::pick_up_render_snapshot() {
  std::optional<RenderSnapshot> newest = render_queue.take_newest(carry_unshown_players);
  if (!newest) return false;
  current_visual_state = std::move(newest->state);
  current_mob_positions = std::move(newest->mob_positions);
  return true;
}

// Only queues the held keys; they take effect when the next logic tick drains the queue.
void GameClient::queue_movement_input(bool up, bool down, bool left, bool right) {
  input_queue.push(WireValue::map({
      {"type", "continuous"},
      {"keys", WireValue::map({{"up", up}, {"down", down}, {"left", left}, {"right", right}})},
  }));
}

// One step in fixed order: input, server messages, prediction, animation, publishing, clearing of
// one-time fields, ping. Clearing before publishing would lose the notifications.
void GameClient::logic_tick() {
  for (WireValue& input : input_queue.drain()) process_logic_input(*this, input);
  const std::uint64_t merges_before = state_merges;
  for (WireValue& msg : incoming_snapshots.drain()) apply_server_snapshot(*this, msg);
  // The sweep over all ids runs only when a merge happened in this tick.
  if (state_merges != merges_before) forget_departed_timers();
  update_physics_and_prediction(*this, LOGIC_STEP);

  // Until there is a state no render snapshot is pushed, but the live state and the ping below
  // still go out.
  if (game_state.size() > 0) {
    const double t = now();
    WireMap& state = game_state.as_map();
    if (WireValue* group = state.find("players"); group && group->is_map()) {
      for (auto& entry : group->as_map()) {
        if (!entry.value.is_map()) continue;
        auto [it, fresh] = player_anim_timers.try_emplace(std::string(entry.key), 0.0);
        // A player new to the table starts from the record's own timer; from then on only the
        // table's value advances.
        if (fresh) it->second = get_num(std::as_const(entry.value), "anim_timer", 0.0);
        update_creature_animation(entry.value, LOGIC_STEP, it->second);
        // Players keep their drawn position in the record, unlike creatures, whose positions
        // travel in a separate table.
        update_visual_position(entry.value, t);
      }
    }
    animate_creatures(t);

    if (AudioControl* a = audio(); a && my_id) {
      const WireValue& players = std::as_const(game_state)["players"];
      if (const WireValue* me = players.find(*my_id)) {
        update_music_state_hook(*a, *me);
      }
    }

    // Moving the table out leaves the member null. A tick without a "mobs" map thus publishes no
    // table, and drawn_position_of falls back on the records.
    render_queue.push(build_render_snapshot(game_state, std::move(tick_mob_positions_)), carry_unshown_players);

    // Each notification and camera snap reaches exactly one published snapshot.
    if (WireValue* players = game_state.as_map().find("players"); players && players->is_map()) {
      for (auto& entry : players->as_map()) {
        const WireValue* notes = entry.value.find("notifications");
        // An empty list is left alone, which spares the record a needless copy on each tick.
        if (notes && !(notes->is_list() && notes->size() == 0)) entry.value.as_map().set("notifications", WireValue::list());
      }
      if (my_id) {
        if (WireValue* me = players->as_map().find(*my_id); me && me->contains("force_camera_snap")) {
          me->as_map().erase("force_camera_snap");
        }
      }
    }
  }
  // Comes after the clearing above, so the live copy no longer holds the texts just published.
  publish_live_state();

  const double t = now();
  if (t - last_ping_sent > ping_interval) {
    send_to_server(commands::ping_probe(t));
    last_ping_sent = t;
  }
}

// Without this the three tables would keep an entry for each id ever met. An id that comes back
// starts again from its record.
void GameClient::forget_departed_timers() {
  for (auto [key, timers] : {std::pair{"players", &player_anim_timers}, std::pair{"mobs", &mob_anim_timers}}) {
    const WireValue& group = std::as_const(game_state)[key];
    std::erase_if(*timers, [&](const auto& kv) { return !group.contains(kv.first); });
  }
  const WireValue& mobs = std::as_const(game_state)["mobs"];
  std::erase_if(mob_drawn_positions, [&](const auto& kv) { return !mobs.contains(kv.first); });
}

void GameClient::animate_creatures(double t) {
  WireValue* group = game_state.as_map().find("mobs");
  if (!group || !group->is_map()) return;
  // A new table each tick, since the previous one may still be in use with an older snapshot.
  auto published = std::make_shared<DrawnPositions>();
  published->reserve(group->size());
  for (auto& entry : group->as_map()) {
    // A skipped entry shifts those after it: with the second of three not a map, the third has map
    // index 2 but table index 1. DrawnPositions::find searches backwards from the index for this
    // reason.
    if (!entry.value.is_map()) continue;
    auto [it, fresh] = mob_anim_timers.try_emplace(std::string(entry.key), 0.0);
    if (fresh) it->second = get_num(std::as_const(entry.value), "anim_timer", 0.0);
    update_creature_animation(entry.value, LOGIC_STEP, it->second);
    // A new creature gets a position not yet known, which the call below fills from the record.
    DrawnPosition& pos = mob_drawn_positions[std::string(entry.key)];
    update_visual_position(entry.value, t, pos);
    published->add(entry.key, pos.x, pos.y);
  }
  // Handed over through the member; logic_tick moves it into the snapshot it builds next.
  tick_mob_positions_ = std::move(published);
}

void GameClient::update_music_state_hook(AudioControl& a, const WireValue& me) {
  a.update_music_state(me, std::as_const(game_state)["mobs"], game_state);
}

void GameClient::logic_loop() {
  print_line(">>> LOGIC LOOP THREAD INICIADO <<<");
  using clock = std::chrono::steady_clock;
  while (running) {
    const auto started = clock::now();
    try {
      logic_tick();
    } catch (const std::exception& e) {
      // No exception may leave the thread; a broken tick ends the session in order.
      print_line(std::string("[CLIENT] Erro no logic_loop: ") + e.what());
      // Ends the render loop as well, since it watches the same flag.
      running = false;
      break;
    }
    const auto spent = std::chrono::duration<double>(clock::now() - started).count();
    // Sleeps for what is left of the step: with a step of 0.05 s and 0.02 s spent, 0.03 s. A tick
    // that overran still yields for 1 ms, and lost time is not made up.
    const double pause = std::max(0.001, LOGIC_STEP - spent);
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  }
}

}  // namespace tharvik::client

namespace tharvik::client {

namespace {

const char* type_name(const WireValue& v) {
  switch (v.type()) {
    case WireType::Nil: return "nil";
    case WireType::Bool: return "bool";
    case WireType::Int:
    case WireType::UInt: return "int";
    case WireType::Float: return "float";
    case WireType::Text: return "text";
    case WireType::Bytes: return "bytes";
    case WireType::List: return "list";
    case WireType::Map: return "map";
  }
  return "unknown";
}

}  // namespace

// Takes over the libraries sent at login. Without "ankil_locations" it returns early and leaves
// quests and prices as they are.
void GameClient::setup_initial_state() {
  if (!initial_state.is_map()) {
    print_line(std::string("[DEBUG] Estado inicial inválido ou vazio: ") + type_name(initial_state));
    return;
  }
  const WireValue* ankil = initial_state.find("ankil_locations");
  if (!ankil) return;
  if (world_.set_ankil_locations) world_.set_ankil_locations(*ankil);
  const WireValue& quests = std::as_const(initial_state)["quests_lib"];
  // Made a map in either case, so that later lookups need no type check.
  quests_lib = quests.is_map() ? quests : WireValue::map();
  const WireValue& items = std::as_const(initial_state)["items_lib"];
  // An empty or missing library keeps the prices read from items.json, which the rebuild would
  // otherwise clear.
  if (items.is_map() && items.size() > 0) {
    print_line("[CLIENT] Sincronizando " + std::to_string(items.size()) + " itens do servidor...");
    rebuild_item_prices(*this, items);
  }
}

}  // namespace tharvik::client
