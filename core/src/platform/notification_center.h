// The notification permission of this platform: a stand-in for a system
// notification center, whose answers tests can drive. It keeps an
// authorization status (0 not yet asked, 1 denied, 2 and above allowed) and
// how the user answers a request: a request while not yet asked moves the
// status to 2 on a grant and to 1 on a refusal; later requests answer the
// decision already made. Without a setting the user was never asked and
// grants when asked, as Linux desktops show notifications without a
// permission of their own.
//
// The setting BX_NOTIFICATION_PERMISSION, read on first use, holds words
// "status=N", "answer=grant|deny|none" (none: the user never answers) and
// "delay=MS" (before each completion). Completions run on a thread of the
// stand-in's own; any thread may call.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace bx::platform {

struct NotificationStandIn {
  enum class Answer { Grant, Deny, None };
  int status = 0;
  Answer answer = Answer::Grant;
  std::chrono::milliseconds delay{0};
};
// None when the setting is malformed.
std::optional<NotificationStandIn> parse_notification_stand_in(std::string_view setting);

// Calls `completion` with the current authorization status.
void get_notification_settings(std::function<void(int status)> completion);
// Asks for the permission with the given options; `completion` gets whether
// it was granted (never called while the user does not answer).
void request_notification_authorization(int options, std::function<void(bool granted)> completion);

// Tests: replace the state, and read the options of the last request.
void set_notification_stand_in(const NotificationStandIn& state);
int last_notification_options();

}  // namespace bx::platform
