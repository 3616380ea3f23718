// The reference game server: one event-loop thread owns the whole game state; the database
// and password hashing run off that thread inside the persistence module.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "protocol/wire_value.h"
#include "server/rules.h"
#include "server/server_config.h"
#include "server/session.h"
#include "server/world_state.h"

namespace tharvik::server {

// What the server keeps for a player in the world beyond the record itself.
struct OnlinePlayer {
  std::string id;
  std::shared_ptr<Session> session;
  bool ready = false;  // the initial state went out; regular state messages may follow
  double next_step_at = 0.0;     // server clock: earliest start of the next step
  WireList chat_outbox;          // lines for this player's next state message
  double joined_at = 0.0;
  std::string key;               // the character's name key
  std::uint64_t claim_seq = 0;   // when this server's claim on the character was granted
};

// Launcher requests that check a password wait here: a few at a time, served in turn by
// source address, so one address's flood never queues in front of everyone else.
class FairGate {
 public:
  FairGate(std::size_t slots, std::size_t queue_limit, std::size_t per_address)
      : slots_(slots), queue_limit_(queue_limit), per_address_(per_address) {}
  // False when too many already wait; the caller must `release()` after a true.
  asio::awaitable<bool> acquire(const std::string& address);
  void release();

 private:
  struct Waiter {
    std::shared_ptr<asio::steady_timer> wake;
    std::shared_ptr<bool> granted;
  };
  std::size_t slots_, queue_limit_, per_address_, busy_ = 0, waiting_ = 0;
  std::unordered_map<std::string, std::deque<Waiter>> queues_;
  std::deque<std::string> turn_;  // addresses with waiters, in the order they are served
};

struct ServerStats {
  std::size_t connections = 0;
  std::size_t snapshots_sent = 0;
  std::size_t snapshot_bytes = 0;
  double last_tick_ms = 0.0;
  double worst_tick_ms = 0.0;
  // Since the last "[STATS]" line: samples of the step and snapshot round, the bytes written
  // to clients (a counter every session adds to) and the seconds of state messages served.
  std::vector<double> step_ms;
  double step_cpu_ms_worst = 0.0;  // the same steps in the thread's CPU time
  std::vector<double> snapshot_ms;
  std::shared_ptr<std::size_t> bytes_written = std::make_shared<std::size_t>(0);
  double client_seconds = 0.0;
};

class GameServer {
 public:
  GameServer(asio::io_context& io, ServerConfig config);
  ~GameServer();

  // Loads the world and libraries and opens the listening socket; false on failure.
  bool start();
  // Saves every player and closes the database pool; returns when done.
  asio::awaitable<void> shutdown();

  std::uint16_t port() const { return bound_port_; }
  bool failed() const { return failed_; }
  const ServerStats& stats() const { return stats_; }

 private:
  bool listen();
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> handle_connection(std::shared_ptr<Session> session);
  asio::awaitable<void> handle_launcher(std::shared_ptr<Session> session, WireValue request);
  asio::awaitable<void> handle_handshake(std::shared_ptr<Session> session, WireValue request);
  asio::awaitable<void> play(std::shared_ptr<Session> session, std::string player_id);
  asio::awaitable<void> leave(std::string player_id);

  asio::awaitable<void> world_loop();
  asio::awaitable<void> snapshot_loop();
  asio::awaitable<void> housekeeping_loop();
  asio::awaitable<void> stats_loop();
  asio::awaitable<void> chat_saver();
  // Stores every player in the world and every one who left unsaved, in one transaction.
  asio::awaitable<void> store_all();
  void store_soon();
  // A game master's reload: the VIP status and orbcoins of the characters in `reloads_`, read
  // again from their rows. Runs inside the store task, so no store writes the row meanwhile.
  asio::awaitable<void> reload_from_database();
  // The live record of a character: in the world, or waiting to be stored; null otherwise.
  WireValue* live_record(const std::string& key);
  // Takes a player out of the world now (kick, ban, leaving): its record waits in `parked_`.
  void remove_player(const std::string& player_id);
  // Launcher request limits by source address and by account.
  bool login_allowed(const std::string& address, double now);
  bool account_backing_off(const std::string& email, double now);
  void account_result(const std::string& email, bool ok, double now);
  // One character in one world at a time across servers, through the claims in the database.
  asio::awaitable<void> report_alive();
  asio::awaitable<void> claims_loop();
  // Claims the character, waiting while its holder elsewhere saves it and lets go; false when
  // it is still held at the end of the wait. Sets `seq` to the grant's sequence number.
  asio::awaitable<bool> claim(const std::string& name, std::uint64_t& seq);
  // Another server asked for the character: out of this world, saved, then the claim handed over.
  void hand_over(const std::string& name);
  // Gives up the claim of a character this server no longer has in any form.
  void release_if_idle(const std::string& name);
  // Deletes this server's claim of the character; a failure is printed as "Falha ao <what>".
  asio::awaitable<void> release_claim(const std::string& name, const char* what);
  // Characters whose claims another server took while this one was not seen: out of this world
  // unsaved, so that nothing stored here overwrites the new holder's progress.
  void forget_lost(const std::vector<std::string>& held, std::uint64_t seq);
  // The character's drops on the ground go back into its record and leave the ground.
  void take_drops_home(const std::string& key, WireValue* record);

  void handle_command(OnlinePlayer& online, const WireValue& command);
  void send_snapshot(OnlinePlayer& online, bool initial);
  std::string refusal(std::string_view prefix, std::string_view text) const;

  asio::io_context& io_;
  ServerConfig config_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t bound_port_ = 0;
  std::string server_id_;  // names this server in the shared tables; set once it listens
  WorldState world_;
  std::unordered_map<std::string, OnlinePlayer> online_;       // player id -> session data
  std::unordered_map<std::string, std::string> id_by_key_;      // character name key -> player id
  // Characters who left whose last state is not stored yet, or who still own drops on the
  // ground (stored with them until taken): name key -> record. They are stored with the rest.
  struct Parked {
    WireValue record;
    std::uint64_t gen = 0;         // tells this stay apart from a later one of the same character
    bool stored = false;           // its row holds `record` plus drops whose encoding hashes to `owed_hash`
    std::size_t owed_hash = 0;
    std::uint64_t claim_seq = 0;
  };
  std::unordered_map<std::string, Parked> parked_;
  std::uint64_t next_gen_ = 1;
  std::unordered_map<std::string, int> entering_;  // name key -> logins past their claim, not yet in the world
  std::unordered_set<std::string> releasing_;      // name keys whose claim is being given up
  std::uint64_t claim_seq_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool store_running_ = false, store_again_ = false;
  std::unordered_set<std::string> reloads_;                     // name keys to reload at the next store
  std::size_t failed_stores_ = 0;
  std::unordered_map<std::string, std::size_t> per_address_;    // open connections by address
  struct Bucket {
    double tokens = 10.0, at = 0.0;
  };
  std::unordered_map<std::string, Bucket> login_buckets_;       // by address
  struct Failures {
    int count = 0;
    double last = 0.0;
  };
  std::unordered_map<std::string, Failures> failures_;          // by e-mail, lower case
  FairGate auth_gate_;
  std::deque<rules::ChatLine> chats_to_save_;                   // in the order they were said
  bool chat_saver_running_ = false;
  long long next_player_id_ = 1;
  bool stopping_ = false;
  bool failed_ = false;
  ServerStats stats_;
};

}  // namespace tharvik::server
