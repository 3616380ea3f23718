// Every write of player records goes through one queue, in the order the records were taken:
// a trade's two records land in one transaction, and no save of either player taken before it
// can land after it, nor one taken after it before it. The database so always holds, for any
// two players, records of the same side of each exchange between them. Event-loop thread only.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "protocol/wire_value.h"

namespace tharvik::server {

class SaveQueue {
 public:
  explicit SaveQueue(asio::io_context& io) : io_(io) {}

  // Queues records to write together, all or none, after everything queued before. `landed`
  // runs once they are written (true) or given up on after the retries (false).
  void push(std::vector<WireValue> records, std::function<void(bool)> landed = {});
  // The same, waiting until they are written or given up on.
  asio::awaitable<bool> save(std::vector<WireValue> records);
  // Waits until everything queued so far is written or given up on.
  asio::awaitable<void> drain();
  bool idle() const { return jobs_.empty() && !running_; }

 private:
  struct Job {
    std::vector<WireValue> records;
    std::function<void(bool)> landed;
  };
  asio::awaitable<void> run();

  asio::io_context& io_;
  std::deque<Job> jobs_;
  bool running_ = false;
};

}  // namespace tharvik::server
