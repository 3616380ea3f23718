// Small thread-safe queues of the client's hand-offs between its three threads.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tharvik::client {

// Unbounded FIFO; the consumer drains everything present without waiting.
template <class T>
class ThreadQueue {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
  }
  // Everything queued at this moment, oldest first.
  std::vector<T> drain() {
    std::deque<T> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(items_);
    }
    return std::vector<T>(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
};

// FIFO of at most `Capacity` entries whose producer drops the oldest, so the consumer never
// works through a backlog.
template <class T, std::size_t Capacity>
class DropOldestQueue {
 public:
  static constexpr std::size_t capacity = Capacity;
  void push(T value) {
    push(std::move(value), [](const T&, T&) {});
  }
  // `fold(dropped, next)` hands what a dropped entry must not lose to the entry after it.
  template <class Fold>
  void push(T value, Fold&& fold) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    while (items_.size() > Capacity) {
      fold(items_[0], items_[1]);
      items_.pop_front();
    }
  }
  // Takes everything waiting and keeps only the newest one.
  std::optional<T> take_newest() {
    return take_newest([](const T&, T&) {});
  }
  template <class Fold>
  std::optional<T> take_newest(Fold&& fold) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    for (std::size_t i = 0; i + 1 < items_.size(); ++i) fold(items_[i], items_[i + 1]);
    T v = std::move(items_.back());
    items_.clear();
    return v;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
};

// A single value read and written whole by two threads.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mutex_);
    value_ = std::move(v);
  }
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tharvik::client
