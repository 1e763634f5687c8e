// A serial queue: tasks run one at a time, in the order of their due times
// (then of posting), on one thread of the queue's own, started with the
// queue and kept for the life of the process. `main_queue` stands in for the
// main dispatch queue of the platforms that have one: the sign-in sheet is
// started, ended and cancelled only there.
#pragma once

#include <chrono>
#include <functional>

namespace bx::platform {

class SerialQueue {
 public:
  using Task = std::function<void()>;
  // Queues are never destroyed: their thread may still be waiting when the
  // process ends.
  static SerialQueue& make(const char* thread_name);

  void post(Task task) { post_after(std::chrono::milliseconds(0), std::move(task)); }
  void post_after(std::chrono::milliseconds delay, Task task);
  // Whether the caller runs on this queue's thread.
  bool on_queue() const;

 private:
  struct State;
  explicit SerialQueue(State* s) : s_(s) {}
  State* s_;
};

SerialQueue& main_queue();
inline bool on_main_thread() { return main_queue().on_queue(); }

}  // namespace bx::platform
