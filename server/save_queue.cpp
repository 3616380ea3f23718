/*
 * Writes batches of player records to the database one at a time, in the order they were queued. A
 * push appends a job and starts the run coroutine if it is not already working; run then takes
 * jobs from the front, retries failures and reports each result through the job's callback.
 * Waiting callers are built on that same callback. The job list and the running flag have no lock,
 * so everything must stay on one thread.
 */
#include "server/save_queue.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "protocol/records.h"
#include "server/backend.h"

namespace tharvik::server {

namespace {

asio::awaitable<void> pause(double seconds) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
  std::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// A failed write is tried again for about half a minute; later jobs wait behind it, so that
// nothing newer lands first.
constexpr double RETRY_DELAYS[] = {0.1, 0.25, 0.5, 1, 2, 4, 8, 8, 8};

}  // namespace

void SaveQueue::push(std::vector<WireValue> records, std::function<void(bool)> landed) {
  jobs_.push_back(Job{std::move(records), std::move(landed)});
  // A running coroutine finds the new job by itself; a second one could write out of order. The
  // flag is set before spawning, so another push cannot start one in between.
  if (running_) return;
  running_ = true;
  asio::co_spawn(io_, run(), asio::detached);
}

asio::awaitable<bool> SaveQueue::save(std::vector<WireValue> records) {
  // The queue's callback may outlive this coroutine, so both sides share ownership of the result
  // and the timer.
  auto done = std::make_shared<std::optional<bool>>();
  auto signal = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
  push(std::move(records), [done, signal](bool ok) {
    *done = ok;
    signal->cancel();
  });
  // The result decides, not the wake-up: if the callback ran before the wait began, its cancel
  // woke nobody, and waiting again would not end.
  while (!*done) {
    std::error_code ec;
    co_await signal->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return **done;
}

asio::awaitable<void> SaveQueue::drain() {
  if (idle()) co_return;
  // An empty job writes nothing but takes its turn, so it finishes after those queued before it.
  co_await save(std::vector<WireValue>());
}

asio::awaitable<void> SaveQueue::run() {
  while (!jobs_.empty()) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    bool ok = job.records.empty() || co_await backend::save_players(job.records);
    // Nine retries follow the first attempt, with 31.85 seconds of pauses in total.
    for (double delay : RETRY_DELAYS) {
      if (ok) break;
      co_await pause(delay);
      ok = co_await backend::save_players(job.records);
    }
    if (!ok) {
      std::string names;
      for (const auto& r : job.records) names += (names.empty() ? "" : ", ") + get_str(r, "username");
      std::printf("[SERVER] Registros não salvos após várias tentativas: %s\n", names.c_str());
      std::fflush(stdout);
    }
    // Runs after success and after giving up alike. A callback that pushes more work finds the
    // flag still set, and this loop picks the job up.
    if (job.landed) job.landed(ok);
  }
  running_ = false;
}

}  // namespace tharvik::server
