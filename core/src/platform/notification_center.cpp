/*
 * Answers notification permission queries and requests from a state held in memory, without asking
 * a user. The state is read from the environment on first use and can be replaced at any time.
 * Queries and requests decide their answer under one mutex, then hand the completion to a serial
 * queue with the state's delay.
 */
#include "platform/notification_center.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial_queue.h"

namespace bx::platform {

namespace {

struct Center {
  std::mutex m;
  NotificationStandIn state;
  // Stays -1 until the first authorization request.
  int last_options = -1;
  // Requests the user has not answered: kept, as the system keeps them.
  std::vector<std::function<void(bool)>> unanswered;
  SerialQueue& queue = SerialQueue::make("bx-notify");
};

// Built on the first call and never deleted, so it outlives whatever still uses it at exit. A
// setting that does not parse gives the default state.
Center& center() {
  static Center* c = [] {
    auto* made = new Center;
    if (const char* setting = std::getenv("BX_NOTIFICATION_PERMISSION"))
      made->state = parse_notification_stand_in(setting).value_or(NotificationStandIn{});
    return made;
  }();
  return *c;
}

}  // namespace

// For example, "status=0 delay=50 answer=deny" sets all three fields. An empty setting keeps the
// defaults, a repeated key takes its last value, and one bad word rejects the whole.
std::optional<NotificationStandIn> parse_notification_stand_in(std::string_view setting) {
  NotificationStandIn s;
  size_t i = 0;
  while (i < setting.size()) {
    while (i < setting.size() && setting[i] == ' ') ++i;
    const size_t end = std::min(setting.find(' ', i), setting.size());
    const std::string_view word = setting.substr(i, end - i);
    i = end;
    if (word.empty()) continue;
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = word.substr(0, eq), value = word.substr(eq + 1);
    auto number = [&]() -> std::optional<int> {
      // Six digits at most, so stoi cannot overflow; signs are refused too.
      if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
      return std::stoi(std::string(value));
    };
    if (key == "status" && number()) {
      s.status = *number();
    } else if (key == "delay" && number()) {
      s.delay = std::chrono::milliseconds(*number());
    } else if (key == "answer" && (value == "grant" || value == "deny" || value == "none")) {
      s.answer = value == "grant"  ? NotificationStandIn::Answer::Grant
                 : value == "deny" ? NotificationStandIn::Answer::Deny
                                   : NotificationStandIn::Answer::None;
    } else {
      return std::nullopt;
    }
  }
  return s;
}

void get_notification_settings(std::function<void(int)> completion) {
  Center& c = center();
  std::lock_guard<std::mutex> lock(c.m);
  // Copied now, so a state set during the delay does not change this answer.
  const int status = c.state.status;
  c.queue.post_after(c.state.delay, [status, completion = std::move(completion)] { completion(status); });
}

void request_notification_authorization(int options, std::function<void(bool)> completion) {
  Center& c = center();
  std::lock_guard<std::mutex> lock(c.m);
  c.last_options = options;
  NotificationStandIn& s = c.state;
  // Only status 0 is still undecided. Grant turns it into 2 and deny into 1, and the stored result
  // then answers later requests without consulting `answer` again.
  if (s.status == 0) {
    if (s.answer == NotificationStandIn::Answer::None) {
      // Kept but not called; the options were recorded all the same.
      c.unanswered.push_back(std::move(completion));
      return;
    }
    s.status = s.answer == NotificationStandIn::Answer::Grant ? 2 : 1;
  }
  const bool granted = s.status >= 2;
  c.queue.post_after(s.delay, [granted, completion = std::move(completion)] { completion(granted); });
}

void set_notification_stand_in(const NotificationStandIn& state) {
  Center& c = center();
  std::lock_guard<std::mutex> lock(c.m);
  c.state = state;
}

int last_notification_options() {
  Center& c = center();
  std::lock_guard<std::mutex> lock(c.m);
  return c.last_options;
}

}  // namespace bx::platform
