// The central object of the client process: its settings, the three threads (network, logic,
// main) and their hand-offs, the live world state and the engine state of prediction, merge and
// the data files. The main thread builds it, calls `start`, and the front end draws from it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "client/engine/animation.h"
#include "client/engine/clock.h"
#include "client/engine/front_end.h"
#include "client/engine/thread_queues.h"
#include "client/engine/world_access.h"
#include "protocol/wire_value.h"

namespace tharvik::client {

// Deployment settings; the server address defaults come from the environment.
struct ClientSettings {
  std::string remote_host = "127.0.0.1";  // THARVIK_SERVER_HOST
  int remote_port = 5555;                 // THARVIK_SERVER_PORT
};
ClientSettings settings_from_environment();

// A one-shot event: set once, waited on by the main thread.
class OneShotEvent {
 public:
  void set();
  void wait();
  bool wait_for(double seconds);
  bool is_set() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct MoveIntent {
  int dx = 0;
  int dy = 0;
  std::optional<std::string> dir;
};

struct QueuedStep {
  int dx = 0;
  int dy = 0;
  std::string dir;
  friend bool operator==(const QueuedStep&, const QueuedStep&) = default;
};

struct PendingMove {
  int from_x = 0, from_y = 0;
  int to_x = 0, to_y = 0;
  double time = 0.0;
};

struct HistoryEntry {
  std::int64_t seq = 0;
  int dx = 0;
  int dy = 0;
  std::string dir;
};

inline constexpr std::size_t MOVE_QUEUE_CAPACITY = 3;
inline constexpr std::size_t INPUT_HISTORY_CAPACITY = 50;
inline constexpr double LOGIC_STEP = 0.016;

// One published copy of the state for drawing: `state` holds exactly the keys players, mobs,
// loot, effects, doors, group_data, new_chats, and, when the live state has them, trade_data,
// trade_invite, my_group_id, my_invite; `mob_positions` the creatures' drawn positions at that
// tick (null: the records' own). The state's copies share storage until written (copy on write),
// so a write by its holder never reaches the live state.
struct RenderSnapshot {
  WireValue state;
  std::shared_ptr<const DrawnPositions> mob_positions;
};
RenderSnapshot build_render_snapshot(const WireValue& state, std::shared_ptr<const DrawnPositions> mob_positions = nullptr);
// What a player record holds for one showing only (its notifications, the camera snap), moved
// from a record that will never be shown into the one that replaces it: older notifications
// first. Each notification is thus shown exactly once however states and frames fall.
void carry_unshown(const WireValue& older_record, WireValue& newer_record, bool camera_snap = true);
// The same for every player of a render snapshot passed over for a newer one.
void carry_unshown_players(const RenderSnapshot& older, RenderSnapshot& newer);

class NetworkSession;

class GameClient {
 public:
  // Runs the construction steps in order, calling the front end's hooks; the command line is
  // applied separately (`apply_command_line`) so a missing one can end the process.
  GameClient(FrontEnd* front_end, ClientSettings settings = settings_from_environment(),
             Clock clock = wall_clock_now, WorldAccess world = default_world_access());
  ~GameClient();
  GameClient(const GameClient&) = delete;
  GameClient& operator=(const GameClient&) = delete;

  // Arguments after the program name. False (after the fatal line) when fewer than two.
  bool apply_command_line(const std::vector<std::string>& args);

  // Main thread: network thread, handshake, logic thread, render loop, shutdown. Returns after
  // shutdown; `threads_left_running()` then tells whether the process must exit without waiting.
  void start();
  bool threads_left_running() const { return threads_left_running_; }

  // Any thread; never blocks. Dropped before the network loop exists; "QUIT" stops the sender.
  void send_to_server(WireValue command);

  // The live state as a whole, for threads other than the logic thread (old or new, never a
  // half-merged one).
  std::shared_ptr<const WireValue> live_game_state() const;
  // Logic thread: makes the current `game_state` the one other threads see.
  void publish_live_state();

  // Main thread, each frame: takes the newest published snapshot into `current_visual_state`
  // and `current_mob_positions`.
  bool pick_up_render_snapshot();
  // Main thread: queues this frame's held movement keys for the logic thread.
  void queue_movement_input(bool up, bool down, bool left, bool right);

  // One logic tick (steps 2 to 8), without the sleep; `logic_loop` repeats it at 60 Hz.
  void logic_tick();
  void logic_loop();

  // Network thread: its event loop, the connection and handshake, then the two session tasks.
  void run_network_thread();
  void setup_initial_state();
  // The network loop's command queue (`net_loop` and `outgoing_queue`); null when absent.
  void attach_session(std::shared_ptr<NetworkSession> session);

  double now() const { return clock_(); }
  FrontEnd* front_end() const { return front_end_; }
  AudioControl* audio() const { return front_end_ ? front_end_->audio() : nullptr; }
  const WorldAccess& world() const { return world_; }

  // ---- session (shared) ----
  std::atomic<bool> running{true};
  std::string char_name;
  std::string token;
  std::string REMOTE_HOST;
  int REMOTE_PORT = 5555;
  std::optional<std::string> my_id;  // written before net_ready, read-only afterwards
  WireValue initial_state;           // nil when absent
  std::vector<std::string> refusal_lines;  // written before net_ready on a refusal
  OneShotEvent net_ready;

  // ---- world state ----
  WireValue game_state = WireValue::map();           // logic thread's own copy
  WireValue current_visual_state = WireValue::map();  // main thread
  std::shared_ptr<const DrawnPositions> current_mob_positions;  // main thread; null: the records' own

  // ---- hand-offs ----
  ThreadQueue<WireValue> input_queue;         // main -> logic, MovementInput
  ThreadQueue<WireValue> incoming_snapshots;  // network -> logic, every decoded message
  DropOldestQueue<RenderSnapshot, 2> render_queue;  // logic -> main

  // ---- ping ----
  double ping_interval = 2.0;
  double last_ping_sent = 0.0;  // logic thread
  std::atomic<std::int64_t> current_ping{0};

  // ---- server messages (logic thread writes, main thread reads) ----
  Guarded<std::optional<std::string>> spectating_id;
  std::atomic<bool> show_gm_panel{false};
  Guarded<WireValue> gm_player_list{WireValue::list()};
  Guarded<WireValue> current_house_popup;  // nil when absent
  Guarded<WireValue> my_properties_data{WireValue::list()};
  Guarded<WireValue> open_bag_container;  // nil when no bag window is open
  std::atomic<bool> show_training{false};
  // Chat lines: appended by the logic thread and the main thread; take the lock to read.
  std::mutex chat_mutex;
  std::vector<WireValue> chat_history;
  int chat_scroll_offset = 0;

  // ---- prediction (logic thread only) ----
  MoveIntent move_intent;
  bool intent_active = false;
  std::deque<QueuedStep> move_queue;
  std::int64_t move_seq = 0;
  std::map<std::int64_t, PendingMove> pending_moves;
  std::deque<HistoryEntry> input_history;

  // Animation timers by player and creature id, kept out of the records so that a record is
  // written (and so copied away from the published snapshots) only when its frame changes.
  std::unordered_map<std::string, double> player_anim_timers;
  std::unordered_map<std::string, double> mob_anim_timers;
  // Drawn positions of creatures by id, the logic thread's own; each tick publishes a copy.
  std::unordered_map<std::string, DrawnPosition> mob_drawn_positions;
  std::uint64_t state_merges = 0;  // state messages merged so far

  // ---- data files ----
  std::map<std::string, std::int64_t> CLIENT_ITEM_PRICES;
  std::map<std::string, std::int64_t> CLIENT_PREMIUM_PRICES;
  WireValue SPELLS_LIB = WireValue::map();
  WireValue quests_lib = WireValue::map();  // from the initial state
  // Local settings (main thread); the audio flags live in the audio manager when there is one.
  bool show_chat_window = true;
  bool show_minimap = true;
  bool show_curved_hp = false;
  bool show_curved_mana = false;
  bool show_curved_stamina = false;
  bool music_enabled = true;  // used only without an audio manager
  bool sound_enabled = true;

 private:
  void shutdown_threads();
  void update_music_state_hook(AudioControl& audio, const WireValue& me);
  void forget_departed_timers();
  void animate_creatures(double now);

  FrontEnd* front_end_;
  Clock clock_;
  WorldAccess world_;
  mutable std::mutex live_mutex_;
  std::shared_ptr<const WireValue> live_state_;
  std::shared_ptr<const DrawnPositions> tick_mob_positions_;  // this tick's, for its snapshot
  std::mutex session_mutex_;
  std::shared_ptr<NetworkSession> session_;

 public:
  struct ThreadSlot;

 private:
  std::shared_ptr<ThreadSlot> net_thread_, logic_thread_;
  bool threads_left_running_ = false;
};

}  // namespace tharvik::client
