/*
 * Turns the notification center's callbacks into blocking calls with a time limit. Each call gives
 * the callback a sender that shares the channel's state, so an answer arriving after the wait has
 * ended still has somewhere valid to go.
 */
#include "services/notifications.h"

#include "platform/notification_center.h"
#include "services/one_shot.h"

namespace bx::napi {

namespace {
constexpr int kAlertAndSound = 4 | 2;  // no badge
}  // namespace

const char* notification_status_text(int status) {
  if (status == 0) return "default";
  if (status == 1) return "denied";
  // Any status other than 0 and 1 counts as granted.
  return "granted";
}

std::string read_notification_status(std::chrono::milliseconds wait) {
  OneShot<int> answer;
  platform::get_notification_settings([sender = answer.sender()](int status) { sender.send(status); });
  auto status = answer.wait_for(wait);
  return status ? notification_status_text(*status) : "denied";
}

bool request_notification_permission(std::chrono::milliseconds wait) {
  OneShot<bool> answer;
  platform::request_notification_authorization(kAlertAndSound,
                                                [sender = answer.sender()](bool granted) { sender.send(granted); });
  return answer.wait_for(wait).value_or(false);
}

}  // namespace bx::napi
