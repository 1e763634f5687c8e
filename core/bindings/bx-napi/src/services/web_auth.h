// The web sign-in sheet for the JavaScript side: reading the callback
// description, starting the sheet on the main queue, waiting for its end on
// a pool thread (360 seconds at most) and the result text. The sheet itself
// is the platform's (platform/web_auth_sheet.h).
//
// One slot on the main queue holds the newest sheet: a new sheet cancels the
// one it replaces, an ending sheet empties the slot only while it is still
// the one held, and a waiter that gives up cancels its own sheet only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/web_auth_sheet.h"

namespace bx::napi {

using WebAuthCallback = platform::SheetCallback;

// From {"scheme": "..."} or {"https": {"host": "...", "path": "..."}}, a
// scheme winning over https. Errors: "callback: {JSON error}", "callback:
// https.host", "callback: https.path", "callback: https or scheme".
Result<WebAuthCallback, std::string> web_auth_request(std::string_view text);

struct WebAuthResult {
  enum class Kind { Url, Cancelled, Error };
  Kind kind;
  std::string text;  // the callback URL, or the error text
  bool operator==(const WebAuthResult&) const = default;
};

// Starts a sheet on `url` and waits for its end; "timed out" when `wait`
// passes first, and then the sheet is told to cancel.
WebAuthResult web_auth_wait(const std::string& url, const WebAuthCallback& callback,
                            std::chrono::milliseconds wait = std::chrono::seconds(360));
// Queues the cancellation of the sheet in the slot; returns at once.
void cancel_web_auth();

// {"url":"..."}, {"cancelled":true} or {"error":"..."}.
std::string web_auth_result(const WebAuthResult& r);
// How the sheet's end reads: an error wins over a URL; the sheet's cancelled
// login is "cancelled"; another error is "{domain} {code}: {description}".
WebAuthResult web_auth_end(const std::optional<std::string>& url, const std::optional<platform::SheetError>& error);

// The start as the main queue runs it, callable elsewhere by tests (it then
// answers "not on the main thread").
void start_web_auth_for_testing(const std::string& url, const WebAuthCallback& callback,
                                std::chrono::milliseconds wait, WebAuthResult& out);

}  // namespace bx::napi
