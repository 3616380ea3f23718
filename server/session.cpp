/*
 * Sends length-limited queues of frames over one TCP connection. Senders add frames to the outbox
 * and wake a single writer coroutine, which sends them in batches and sleeps when there are none.
 * A session ends either at once, dropping what is queued, or after the queue has been flushed. The
 * queue, byte count and flags are shared without a lock, so calls belong on the socket's
 * event-loop thread.
 */
#include "server/session.h"

#include <cstdio>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "protocol/server_protocol.h"

namespace tharvik::server {

Session::Session(asio::ip::tcp::socket socket, std::size_t max_pending_bytes,
                 std::shared_ptr<std::size_t> sent_total)
    : socket_(std::move(socket)), wake_(socket_.get_executor()), max_pending_bytes_(max_pending_bytes),
      sent_total_(std::move(sent_total)) {
  // The timer serves as a signal: it does not expire in practice, and cancelling it wakes the
  // writer.
  wake_.expires_at(std::chrono::steady_clock::time_point::max());
  std::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  address_ = ec ? std::string("?") : ep.address().to_string();
  peer_ = ec ? std::string("?") : address_ + ":" + std::to_string(ep.port());
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

void Session::send(const WireValue& value) {
  if (closed_) return;
  auto frame = server_protocol::encode_frame(value);
  // A value that cannot be encoded is dropped and the connection stays open.
  if (frame) send_frame(std::move(*frame));
}

void Session::send_frame(std::string frame) {
  if (closed_) return;
  // Counts the batch being written as well as the outbox. With a limit of 8 MiB, 7 MiB in flight
  // and a new 2 MiB frame close the connection.
  pending_bytes_ += frame.size();
  if (pending_bytes_ > max_pending_bytes_) {
    std::printf("[SERVER] %s lê devagar demais; conexão encerrada.\n", peer_.c_str());
    close();
    return;
  }
  outbox_.push_back(std::move(frame));
  wake_.cancel_one();
}

void Session::start_writer() {
  if (writing_) return;
  writing_ = true;
  // The captured pointer keeps the session alive while the writer runs.
  asio::co_spawn(socket_.get_executor(), [self = shared_from_this()]() { return self->writer(); },
                 asio::detached);
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  // A batch being written lives in the writer, so clearing the outbox does not free its memory.
  outbox_.clear();
  pending_bytes_ = 0;
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  wake_.cancel();
}

void Session::close_after_flush() {
  if (closed_ || closing_) return;
  closing_ = true;
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_receive, ec);
  // An empty outbox with bytes still pending means a write is under way, and closing now would cut
  // it off.
  if (outbox_.empty() && pending_bytes_ == 0) return close();
  auto deadline = std::make_shared<asio::steady_timer>(socket_.get_executor());
  deadline->expires_after(std::chrono::seconds(2));
  // Closes after two seconds even if the peer has stopped reading. The handler holds the timer
  // too, since destroying it would cancel the wait.
  deadline->async_wait([self = shared_from_this(), deadline](std::error_code) { self->close(); });
  wake_.cancel_one();
}

asio::awaitable<void> Session::writer() {
  std::vector<std::string> batch;
  std::vector<asio::const_buffer> buffers;
  while (!closed_) {
    if (outbox_.empty() && closing_) {
      close();
      break;
    }
    if (outbox_.empty()) {
      std::error_code ec;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Whatever queued up while the last write ran goes out in one system call.
    batch.clear();
    buffers.clear();
    std::size_t total = 0;
    while (!outbox_.empty() && batch.size() < 64) {
      batch.push_back(std::move(outbox_.front()));
      outbox_.pop_front();
      total += batch.back().size();
    }
    // Buffers are made only once the batch is complete, because a growing vector moves its strings
    // and could leave earlier buffers pointing at old memory.
    for (const auto& f : batch) buffers.emplace_back(asio::buffer(f));
    std::error_code ec;
    co_await asio::async_write(socket_, buffers, asio::redirect_error(asio::use_awaitable, ec));
    // close() may have reset the count during the write; subtracting then would wrap the unsigned
    // value.
    pending_bytes_ = pending_bytes_ >= total ? pending_bytes_ - total : 0;
    if (ec) {
      close();
      break;
    }
    bytes_sent_ += total;
    if (sent_total_) *sent_total_ += total;
  }
  writing_ = false;
}

}  // namespace tharvik::server
