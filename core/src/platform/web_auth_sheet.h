// The web sign-in sheet of this platform: a stand-in for a system browser
// sheet that opens a sign-in page and ends when the page redirects to the
// application's registered callback. Linux has no such sheet, so what the
// "page" does comes from a script that tests drive; without one the sheet
// cannot start. Every method runs on the main queue, and the completion is
// called there, at most once.
//
// The script (the setting BX_WEB_AUTH_SHEET, read when a sheet starts) is
// "[after MS] ACTION ...":
//   refuse                        the sheet cannot start
//   redirect URL...               the page goes through these URLs; the first
//                                 that matches the callback ends the sheet,
//                                 others are ignored as the system ignores them
//   error DOMAIN CODE DESCRIPTION the system reports an error
//   end                           it ends with neither URL nor error
//   close                         the user closes it (a cancelled login)
//   wait                          nothing happens until it is cancelled
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bx::platform {

// Where the sheet may end: a custom URL scheme, or an HTTPS host and path.
struct SheetCallback {
  std::optional<std::string> scheme;
  std::string host;
  std::string path;
};

struct SheetError {
  std::string domain;
  int64_t code = 0;
  std::string description;
};
// The sheet's own error domain; code 1 is a cancelled login.
extern const char* const kSheetErrorDomain;
constexpr int64_t kSheetCanceledLogin = 1;

using SheetCompletion = std::function<void(std::optional<std::string> url, std::optional<SheetError> error)>;

// An absolute URL ("scheme:" and no spaces or control characters, a host
// after "//" for http and https), as the sheet takes it; none otherwise.
std::optional<std::string> parse_sheet_url(std::string_view text);
// Whether a URL ends the sheet: the callback's scheme (any case), or https
// with exactly the callback's host (any case) and path.
bool callback_matches(const SheetCallback& callback, std::string_view url);

class WebAuthSheet {
 public:
  static std::shared_ptr<WebAuthSheet> create(std::string url, SheetCallback callback, SheetCompletion completion);
  // The stand-in keeps no cookies either way; kept for the calls' shape.
  void set_prefers_ephemeral(bool ephemeral) { ephemeral_ = ephemeral; }
  // False when the sheet cannot start; then it never completes.
  bool start();
  // Ends a running sheet as a cancelled login.
  void cancel();

 private:
  WebAuthSheet() = default;
  void finish(std::optional<std::string> url, std::optional<SheetError> error);

  std::weak_ptr<WebAuthSheet> self_;
  std::string url_;
  SheetCallback callback_;
  SheetCompletion completion_;
  bool ephemeral_ = false;
  bool done_ = false;
};

// Tests: a script used instead of the setting (none: back to the setting).
void set_sheet_script(std::optional<std::string> script);

}  // namespace bx::platform
