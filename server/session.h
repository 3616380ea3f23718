// One TCP connection of the game server: a frame writer with a bounded queue and the socket.
// Everything runs on the server's single event-loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "protocol/wire_value.h"

namespace tharvik::server {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `sent_total`, when given, is a counter the writer adds every byte written to.
  Session(asio::ip::tcp::socket socket, std::size_t max_pending_bytes,
          std::shared_ptr<std::size_t> sent_total = nullptr);

  // Queues one value as a frame; a client whose unread backlog passes the limit is closed.
  void send(const WireValue& value);
  void send_frame(std::string frame);
  // Starts the writer task; the session stays alive while it runs.
  void start_writer();
  // Closes the connection; queued frames are dropped.
  void close();
  bool closed() const { return closed_; }
  // Stops reading at once and closes once what is queued is written (at most two seconds).
  void close_after_flush();

  asio::ip::tcp::socket& socket() { return socket_; }
  std::string peer() const { return peer_; }
  std::string address() const { return address_; }

  // Session identity once the handshake has succeeded.
  std::string player_id;
  long long account_id = 0;
  std::string char_name;

  // Per-session command budget (token bucket), refilled by the caller's clock.
  double budget = 0.0;
  double budget_time = 0.0;
  double last_activity = 0.0;

  std::size_t pending_bytes() const { return pending_bytes_; }
  std::size_t bytes_sent() const { return bytes_sent_; }

 private:
  asio::awaitable<void> writer();

  asio::ip::tcp::socket socket_;
  asio::steady_timer wake_;
  std::deque<std::string> outbox_;
  std::size_t pending_bytes_ = 0;
  std::size_t bytes_sent_ = 0;
  std::size_t max_pending_bytes_;
  std::shared_ptr<std::size_t> sent_total_;
  bool closed_ = false;
  bool writing_ = false;
  bool closing_ = false;
  std::string peer_;
  std::string address_;
};

}  // namespace tharvik::server
