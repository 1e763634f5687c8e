// The channel from the module to the engine thread (an unbounded
// first-in-first-out queue with many senders and one receiver) and the reply
// that travels with each message: a function the engine thread calls once,
// or, when the message is dropped unanswered, once with an error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.h"

namespace bx::napi {

// A short wait on the processor: lets a sibling hardware thread run.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits up to `budget` for `ready()`, without sleeping; true when it became
// ready. Waking a sleeping thread costs more than a short call takes, so
// both ends of the engine's channel look again for a moment before they
// sleep or fall back to the slower road.
template <class Ready>
bool spin_until(Ready ready, std::chrono::nanoseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    cpu_relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
  }
}

// How long the engine thread keeps looking for the next message before it
// sleeps, and how long the JavaScript thread looks for a reply before it
// leaves it to the thread-safe function.
inline constexpr std::chrono::microseconds kReceiveSpin{50};
inline constexpr std::chrono::microseconds kReplySpin{50};

template <class T>
class Queue {
 public:
  void send(T v) {
    {
      std::lock_guard lock(m_);
      q_.push_back(std::move(v));
      size_.fetch_add(1, std::memory_order_release);
    }
    cv_.notify_one();
  }
  T receive() {
    spin_until([&] { return size_.load(std::memory_order_acquire) > 0; }, kReceiveSpin);
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !q_.empty(); });
    T v = std::move(q_.front());
    q_.pop_front();
    size_.fetch_sub(1, std::memory_order_relaxed);
    return v;
  }

 private:
  std::atomic<size_t> size_{0};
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
