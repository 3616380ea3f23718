// The network thread's event loop and its outgoing command queue (`net_loop`, `outgoing_queue`).
#pragma once

#include <deque>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "protocol/wire_value.h"

namespace tharvik::client {

class NetworkSession {
 public:
  NetworkSession();

  asio::io_context& loop() { return io_; }
  // Any thread: hands the command to the loop; commands from one thread keep their order.
  void enqueue(WireValue command);
  // Loop thread: the next command, or absent once the queue is stopped.
  asio::awaitable<std::optional<WireValue>> next();
  // Loop thread: wakes and ends the waiting sender.
  void stop();
  // Loop thread: takes every queued command (a loop without a sender, as in unit tests).
  std::deque<WireValue> take_all() { return std::exchange(items_, {}); }

 private:
  asio::io_context io_;
  asio::steady_timer wake_;
  std::deque<WireValue> items_;
  bool stopped_ = false;
};

}  // namespace tharvik::client
