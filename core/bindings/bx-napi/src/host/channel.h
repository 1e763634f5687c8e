// The channel from the module to the engine thread (an unbounded
// first-in-first-out queue with many senders and one receiver) and the reply
// that travels with each message: a function the engine thread calls once,
// or, when the message is dropped unanswered, once with an error.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.h"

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

// Where a reply goes: called once, on the engine thread, with the value or
// an error text. It must not block (it only hands the value on).
template <class T>
using ReplyFn = std::function<void(Result<T, std::string>)>;

// The sending end of one reply. Dropping it unsent answers "bx-core dropped
// the reply", so a caller always hears back exactly once.
template <class T>
class Reply {
 public:
  explicit Reply(ReplyFn<T> to) : to_(std::move(to)) {}
  Reply(Reply&& o) noexcept : to_(std::exchange(o.to_, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  ~Reply() {
    if (to_) answer(err(std::string("bx-core dropped the reply")));
  }
  void send(Result<T, std::string> v) {
    if (to_) answer(std::move(v));
  }

 private:
  void answer(Result<T, std::string> v) noexcept {
    ReplyFn<T> to = std::exchange(to_, nullptr);
    try {
      to(std::move(v));
    } catch (...) {  // nowhere left to report it
    }
  }
  ReplyFn<T> to_;
};

}  // namespace bx::napi
