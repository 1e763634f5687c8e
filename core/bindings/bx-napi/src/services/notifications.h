// Notification permission for the JavaScript side: the current state and a
// request to the user, each waiting a bounded time on its pool thread for
// the system's answer. No failure reaches JavaScript: a missing answer reads
// as "denied" or false.
#pragma once

#include <chrono>
#include <string>

namespace bx::napi {

// "default" (never asked), "denied" or "granted" (also provisional and the
// like); "denied" when no answer comes within `wait`.
std::string read_notification_status(std::chrono::milliseconds wait = std::chrono::seconds(5));
// True only when the user grants within `wait`. Asks for alerts and sounds.
bool request_notification_permission(std::chrono::milliseconds wait = std::chrono::seconds(120));

// The answer for an authorization status.
const char* notification_status_text(int status);

}  // namespace bx::napi
