// A channel that carries one value from the threads that may answer (a
// completion, a queued block) to the one thread that waits for it, with a
// time limit. The first value sent is kept; a value sent after the waiter
// gave up is dropped; when every sending end is gone without a value, the
// waiter stops waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace bx::napi {

template <class T>
class OneShot {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
    int senders = 0;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { add(1); }
    Sender(const Sender& o) : s_(o.s_) { add(1); }
    Sender& operator=(const Sender&) = delete;
    ~Sender() { add(-1); }
    void send(T v) const {
      {
        std::lock_guard<std::mutex> lock(s_->m);
        if (!s_->value) s_->value = std::move(v);
      }
      s_->cv.notify_all();
    }

   private:
    void add(int d) const {
      {
        std::lock_guard<std::mutex> lock(s_->m);
        s_->senders += d;
      }
      if (d < 0) s_->cv.notify_all();
    }
    std::shared_ptr<State> s_;
  };

  OneShot() : s_(std::make_shared<State>()) {}
  Sender sender() const { return Sender(s_); }

  // The value, or none when the time passes or no sender is left first.
  std::optional<T> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(s_->m);
    s_->cv.wait_for(lock, limit, [&] { return s_->value.has_value() || s_->senders == 0; });
    return std::move(s_->value);
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace bx::napi
