/*
 * Runs posted tasks from a map ordered by due time on one detached worker. Posting adds an entry
 * under the lock and wakes the worker, which sleeps until the earliest entry is due, takes it out
 * and runs it unlocked.
 */
#include "platform/serial_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace bx::platform {

struct SerialQueue::State {
  using Clock = std::chrono::steady_clock;
  std::mutex m;
  std::condition_variable cv;
  std::multimap<Clock::time_point, Task> due;  // equal times keep their posting order
  std::thread::id thread;

  void run() {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      if (due.empty()) {
        cv.wait(lock);
        continue;
      }
      const auto next = due.begin()->first;
      if (Clock::now() < next) {
        // A wake-up may mean that an earlier task was posted, so the loop looks at the front
        // again.
        cv.wait_until(lock, next);
        continue;
      }
      Task task = std::move(due.begin()->second);
      due.erase(due.begin());
      lock.unlock();
      task();
      // Destroys the captures while the lock is free, so a destructor that posts here cannot
      // deadlock.
      task = nullptr;
      lock.lock();
    }
  }
};

SerialQueue& SerialQueue::make(const char* thread_name) {
  auto* state = new State;
  std::thread worker([state] { state->run(); });
  pthread_setname_np(worker.native_handle(), thread_name);
  // Set before the queue is returned, so no on_queue call can read it too early.
  state->thread = worker.get_id();
  worker.detach();
  return *new SerialQueue(state);
}

void SerialQueue::post_after(std::chrono::milliseconds delay, Task task) {
  {
    std::lock_guard<std::mutex> lock(s_->m);
    s_->due.emplace(State::Clock::now() + delay, std::move(task));
  }
  s_->cv.notify_one();
}

bool SerialQueue::on_queue() const { return std::this_thread::get_id() == s_->thread; }

SerialQueue& main_queue() {
  static SerialQueue& q = SerialQueue::make("bx-main");
  return q;
}

}  // namespace bx::platform
