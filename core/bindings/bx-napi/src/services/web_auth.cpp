/*
 * Runs a browser sign-in for a blocked caller: the caller's thread posts the start to the main
 * queue and waits on a one-shot answer, which the sheet's end handler or a refused start fills. A
 * ticket shared by waiter, start and end handler names that waiter's own sheet, while the slot
 * names the newest one. Sheets are put into and taken out of both on the main queue, so neither
 * has a lock. An end becomes a WebAuthResult first and JSON text last.
 */
#include "services/web_auth.h"

#include <memory>

#include "json/scanner.h"
#include "json/text.h"
#include "platform/serial_queue.h"
#include "services/one_shot.h"

namespace bx::napi {

namespace {

using platform::WebAuthSheet;
using Answer = OneShot<WebAuthResult>;

WebAuthResult error_result(std::string text) { return {WebAuthResult::Kind::Error, std::move(text)}; }

// The sheet one wait started, known to the main queue only.
struct Ticket {
  std::shared_ptr<WebAuthSheet> sheet;
};

// The newest sheet; touched on the main queue only.
std::shared_ptr<WebAuthSheet>& slot() {
  // Allocated once and never freed, so no destructor runs at exit while the queue may still use
  // the slot.
  static auto* s = new std::shared_ptr<WebAuthSheet>;
  return *s;
}

void start_web_auth(const std::string& url, const WebAuthCallback& callback, const Answer::Sender& sender,
                    const std::shared_ptr<Ticket>& ticket) {
  // Both checks answer before a sheet exists, so a bad URL leaves a sheet that is already open
  // alone.
  if (!platform::on_main_thread()) return sender.send(error_result("not on the main thread"));
  auto parsed = platform::parse_sheet_url(url);
  if (!parsed) return sender.send(error_result("bad sign-in URL"));
  auto sheet = WebAuthSheet::create(*parsed, callback, [sender, ticket](auto end_url, auto end_error) {
    sender.send(web_auth_end(end_url, end_error));
    // An older sheet may end after a newer one took the slot, hence the comparison. Emptying the
    // ticket then breaks the ring of sheet, handler and ticket, which would keep the sheet alive.
    if (slot() == ticket->sheet) slot().reset();
    ticket->sheet.reset();
  });
  sheet->set_prefers_ephemeral(false);  // the sheet shares the user's browser cookies
  if (slot() && slot() != sheet) slot()->cancel();
  // Slot and ticket are filled before the start, so an end reported during it finds them.
  slot() = sheet;
  ticket->sheet = sheet;
  if (!sheet->start()) {
    slot().reset();
    ticket->sheet.reset();
    sender.send(error_result("the sign-in sheet could not start"));
  }
}

}  // namespace

Result<WebAuthCallback, std::string> web_auth_request(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return err("callback: " + parsed.error().text());
  const json::Value& v = *parsed;
  if (v.is_object()) {
    // A scheme that is not a string is passed over: {"scheme":5} falls through to https, and
    // without one to the last error.
    if (const json::Value* scheme = v.find("scheme"); scheme && scheme->is_string())
      return WebAuthCallback{scheme->as_string(), {}, {}};
    if (const json::Value* https = v.find("https")) {
      const json::Value* host = https->is_object() ? https->find("host") : nullptr;
      if (!host || !host->is_string()) return err(std::string("callback: https.host"));
      const json::Value* path = https->find("path");
      if (!path || !path->is_string()) return err(std::string("callback: https.path"));
      return WebAuthCallback{std::nullopt, host->as_string(), path->as_string()};
    }
  }
  return err(std::string("callback: https or scheme"));
}

WebAuthResult web_auth_end(const std::optional<std::string>& url, const std::optional<platform::SheetError>& error) {
  if (error) {
    // Domain and code must both match; the same code from another domain stays an error.
    if (error->domain == platform::kSheetErrorDomain && error->code == platform::kSheetCanceledLogin)
      return {WebAuthResult::Kind::Cancelled, {}};
    return error_result(error->domain + " " + std::to_string(error->code) + ": " + error->description);
  }
  if (!url) return error_result("the session ended without a callback");
  return {WebAuthResult::Kind::Url, *url};
}

WebAuthResult web_auth_wait(const std::string& url, const WebAuthCallback& callback,
                            std::chrono::milliseconds wait) {
  Answer answer;
  auto ticket = std::make_shared<Ticket>();
  // Captured by value, because the waiter may time out and return before the start runs. Do not
  // wait on the main queue itself: the start could not run while the wait blocks it.
  platform::main_queue().post(
      [url, callback, sender = answer.sender(), ticket] { start_web_auth(url, callback, sender, ticket); });
  if (auto result = answer.wait_for(wait)) return *result;
  // The queue is serial, so the start has run before this; an empty ticket then means that the
  // sheet has ended or never opened.
  platform::main_queue().post([ticket] {
    if (ticket->sheet) ticket->sheet->cancel();
  });
  return error_result("timed out");
}

void cancel_web_auth() {
  platform::main_queue().post([] {
    if (slot()) slot()->cancel();
  });
}

std::string web_auth_result(const WebAuthResult& r) {
  std::string out;
  switch (r.kind) {
    case WebAuthResult::Kind::Url:
      out = "{\"url\":";
      // This call writes the surrounding quotes as well as the escapes.
      json::append_json_string(out, r.text);
      break;
    case WebAuthResult::Kind::Cancelled:
      return "{\"cancelled\":true}";
    case WebAuthResult::Kind::Error:
      out = "{\"error\":";
      json::append_json_string(out, r.text);
      break;
  }
  out += "}";
  return out;
}

void start_web_auth_for_testing(const std::string& url, const WebAuthCallback& callback,
                                std::chrono::milliseconds wait, WebAuthResult& out) {
  Answer answer;
  // Runs on the caller's thread, past the queue; a refusal is already in the answer when the wait
  // begins.
  start_web_auth(url, callback, answer.sender(), std::make_shared<Ticket>());
  out = answer.wait_for(wait).value_or(error_result("timed out"));
}

}  // namespace bx::napi
