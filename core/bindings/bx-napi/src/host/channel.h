// The two channels between the module's pool threads and the engine thread:
// an unbounded first-in-first-out queue with many senders and one receiver,
// and a one-slot reply channel that a receiver can see closed unanswered.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace bx::napi {

template <class T>
class Queue {
 public:
  void send(T v) {
    {
      std::lock_guard lock(m_);
      q_.push_back(std::move(v));
    }
    cv_.notify_one();
  }
  T receive() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !q_.empty(); });
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
};

// One value from the engine thread to one waiting caller. The sending side is
// a ReplySender; if it is dropped without sending, the receiver wakes with
// nothing.
template <class T>
class ReplySlot {
 public:
  void put(T v) {
    {
      std::lock_guard lock(m_);
      if (done_) return;
      value_ = std::move(v);
      done_ = true;
    }
    cv_.notify_all();
  }
  void abandon() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
  }
  std::optional<T> wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return done_; });
    return std::move(value_);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool done_ = false;
};

template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ReplySender(const ReplySender&) = delete;
  ~ReplySender() {
    if (slot_) slot_->abandon();
  }
  void send(T v) {
    if (slot_) slot_->put(std::move(v));
    slot_.reset();
  }

 private:
  std::shared_ptr<ReplySlot<T>> slot_;
};

}  // namespace bx::napi
