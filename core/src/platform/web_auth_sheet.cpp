/*
 * Plays a sign-in sheet from a script of words: start reads the script, works out the outcome at
 * once and queues only its delivery. Deliveries pass through finish, so whichever of a scripted
 * end and a cancel runs first calls the completion, and the later one does nothing. The sheet's
 * own fields have no lock and rely on the main queue's single thread; the script override has a
 * mutex of its own.
 */
#include "platform/web_auth_sheet.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/serial_queue.h"

namespace bx::platform {

const char* const kSheetErrorDomain = "bx.web-auth-sheet";

namespace {

std::mutex script_mutex;
std::optional<std::string> script_override;

std::string current_script() {
  std::lock_guard<std::mutex> lock(script_mutex);
  // An override wins even when it is empty, and an empty script makes start return false.
  if (script_override) return *script_override;
  const char* s = std::getenv("BX_WEB_AUTH_SHEET");
  return s ? s : "";
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const size_t end = std::min(s.find(' ', i), s.size());
    if (end > i) out.emplace_back(s.substr(i, end - i));
    i = end;
  }
  return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Scheme, host and path of an absolute URL (host and path empty without
// "//"); the query and fragment are left out.
struct UrlParts {
  std::string_view scheme, host, path;
};
std::optional<UrlParts> split_url(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // A scheme begins with a letter; digits, "+", "-" and "." are accepted only after it.
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return std::nullopt;
  }
  UrlParts p{url.substr(0, colon), {}, {}};
  std::string_view rest = url.substr(colon + 1);
  // npos is the largest size, so min picks whichever mark comes first, or keeps the whole rest
  // when there is neither.
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    p.host = rest.substr(0, slash);
    p.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else {
    p.path = rest;
  }
  return p;
}

}  // namespace

std::optional<std::string> parse_sheet_url(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the test
  // as control characters.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  auto p = split_url(text);
  if (!p) return std::nullopt;
  const bool web = same_ignoring_case(p->scheme, "http") || same_ignoring_case(p->scheme, "https");
  // This also turns away "https:page", which has no "//" and so no host.
  if (web && p->host.empty()) return std::nullopt;
  return std::string(text);
}

bool callback_matches(const SheetCallback& callback, std::string_view url) {
  auto p = split_url(url);
  if (!p) return false;
  if (callback.scheme) return same_ignoring_case(p->scheme, *callback.scheme);
  return same_ignoring_case(p->scheme, "https") && same_ignoring_case(p->host, callback.host) &&
         p->path == callback.path;
}

void set_sheet_script(std::optional<std::string> script) {
  std::lock_guard<std::mutex> lock(script_mutex);
  script_override = std::move(script);
}

std::shared_ptr<WebAuthSheet> WebAuthSheet::create(std::string url, SheetCallback callback,
                                                   SheetCompletion completion) {
  std::shared_ptr<WebAuthSheet> s(new WebAuthSheet);
  s->self_ = s;
  s->url_ = std::move(url);
  s->callback_ = std::move(callback);
  s->completion_ = std::move(completion);
  return s;
}

void WebAuthSheet::finish(std::optional<std::string> url, std::optional<SheetError> error) {
  if (done_) return;
  // Set before the completion runs, so a cancel from inside it returns at once. Moving the
  // completion out also frees its captures when this call ends, even if the sheet lives on.
  done_ = true;
  auto completion = std::move(completion_);
  completion(std::move(url), std::move(error));
}

bool WebAuthSheet::start() {
  std::vector<std::string> w = words(current_script());
  std::chrono::milliseconds delay(0);
  // "after 50 close" gives a delay of 50 and leaves "close" as the action. "after 50" alone leaves
  // no words, and the sheet does not start.
  if (w.size() >= 2 && w[0] == "after") {
    delay = std::chrono::milliseconds(std::strtol(w[1].c_str(), nullptr, 10));
    w.erase(w.begin(), w.begin() + 2);
  }
  if (w.empty() || w[0] == "refuse") return false;
  const std::string action = w[0];
  std::optional<std::string> url;
  std::optional<SheetError> error;
  if (action == "redirect") {
    for (size_t i = 1; i < w.size() && !url; ++i)
      if (callback_matches(callback_, w[i])) url = w[i];
    // Nothing is queued here or for "wait", so only cancel can end such a sheet.
    if (!url) return true;  // the page never reaches the callback
  } else if (action == "error" && w.size() >= 3) {
    std::string description;
    // "error D 5 no network" gives domain "D", code 5 and the description "no network"; runs of
    // spaces in the script become one. With fewer than three words the action falls through and
    // start returns false.
    for (size_t i = 3; i < w.size(); ++i) description += (i > 3 ? " " : "") + w[i];
    error = SheetError{w[1], std::strtoll(w[2].c_str(), nullptr, 10), description};
  } else if (action == "close") {
    error = SheetError{kSheetErrorDomain, kSheetCanceledLogin, "The user closed the sign-in sheet."};
  } else if (action == "wait") {
    return true;
  } else if (action != "end") {
    return false;  // a script this stand-in does not know
  }
  // The queued end keeps the sheet alive until it has run.
  main_queue().post_after(delay, [s = self_.lock(), url, error] { s->finish(url, error); });
  return true;
}

void WebAuthSheet::cancel() {
  if (done_) return;
  // Posted even on the main queue, so the completion never runs inside the caller's cancel. A
  // scripted end that runs before this task wins, and finish then ignores the cancel.
  main_queue().post([s = self_.lock()] {
    s->finish(std::nullopt, SheetError{kSheetErrorDomain, kSheetCanceledLogin, "The sign-in was cancelled."});
  });
}

}  // namespace bx::platform
