/*
 * Sorts an HTTP result first by whether a reply came and then by its status; read_answer_object
 * adds a check of the body's shape.
 */
#include "sync/sync_error.h"

#include "net/answer_bounds.h"

namespace bx::sync {

Result<json::Value, SyncError> classify_http_answer(const net::HttpResult& result) {
  if (!result.reply) return err(sync_error(result.reauth ? "reauth" : "network", 0));
  const net::HttpReply& r = *result.reply;
  if (net::is_success(r.status)) {
    if (r.unreadable) return err(sync_error("unavailable", r.status));
    return r.body;
  }
  // These statuses are settled before the body's "error" is read, so a 503 with a code of its own
  // still gives "unavailable".
  if (r.status == 401) return err(sync_error("reauth", 401));
  if (r.status == 429) return err(SyncError{r.retry_after, "rate_limited", 429});
  if (r.status >= 500) return err(SyncError{r.retry_after, "unavailable", r.status});
  const json::Value* code = r.body.find("error");
  return err(sync_error(
      code && code->is_string() ? net::cut_chars(code->as_string(), net::bounds::kErrorCodeChars) : "network",
      r.status));
}

Result<json::Value, SyncError> read_answer_object(const net::HttpResult& result, std::string_view member) {
  auto body = classify_http_answer(result);
  if (!body) return body;
  // The reply can be dereferenced below because classify_http_answer gives a body only when there
  // is one.
  if (!body->is_object() || (!member.empty() && !body->find(member)))
    return err(sync_error("unavailable", result.reply->status));
  return body;
}

}  // namespace bx::sync
